// The installer's downloads in process: the device's platform and screen class, the offered
// products, the download list, file names, and the worker against a local HTTP server whose paths
// cut, change, refuse or slow their answers. A window of the test stands in for the page and
// answers the worker's prompts.
#include <gtest/gtest.h>
#include "Downloads/DeviceClass.h"
#include "Downloads/Downloader.h"
#include "Setup/SetupConfig.h"
#include "TestSupport.h"
#include <objbase.h>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// The tests write the platform name and screen size of the simulated device under this key, and
// the device queries then return them, so one test can play several devices.
constexpr wchar_t kScreenKey[] = L"Software\\LinktallySim\\Screen";
// "connected" in the value Mode lets the simulated device answer. With "refused" no screen size
// can be had from it.
constexpr wchar_t kSyncKey[] = L"Software\\LinktallySim\\Sync";
// The default value of this key leads to the application manager, beside which the install folder
// lies. Without the key BuildDownloadList finds no folder and fetches nothing.
constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";
// The last part must equal the AppFolderName that SetUp sets. The closing backslash belongs to it:
// file names are appended directly, and fresh list items are compared with this exact text.
constexpr wchar_t kFolder[] = L"C:\\Desktop Sync\\Ltly Download Test\\";

std::wstring ServerState()
{
    return TestServerState();
}

std::string ReadText(const std::wstring& path)
{
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::wstring Server()
{
    return L"http://" + TestServerHost();
}

// Request log lines ("GET PATH RANGE") of one path.
std::vector<std::string> Requests(const std::wstring& path)
{
    std::vector<std::string> found;
    std::istringstream log(ReadText(ServerState() + L"\\requests.log"));
    // The blank after the path keeps a longer path out: the cases below use the same address with
    // and without a trailing "b", and a bare prefix would count both. Narrowing character by
    // character is enough because the paths asked for are plain ASCII.
    const std::string wanted = "GET " + std::string(path.begin(), path.end()) + " ";
    // Keeps what follows the path, in log order: "-" for a request without a range, else for
    // example "bytes=15360-".
    for (std::string line; std::getline(log, line);)
        if (line.rfind(wanted, 0) == 0)
            found.push_back(line.substr(wanted.size()));
    return found;
}

Bytes Fixture(const wchar_t* name)
{
    return ReadFileBytes(BinPath(std::wstring(L"testdata\\setup\\") + name));
}

std::wstring Hex(const uint8_t digest[32])
{
    std::wstring text;
    for (int i = 0; i < 32; ++i) {
        // Two digits and the terminator. The padding to two digits keeps the text at 64 characters
        // for 32 bytes.
        wchar_t pair[3];
        swprintf(pair, 3, L"%02x", digest[i]);
        text += pair;
    }
    return text;
}

std::wstring DigestOf(const wchar_t* fixture)
{
    uint8_t digest[32] = {};
    Sha256OfFile(BinPath(std::wstring(L"testdata\\setup\\") + fixture).c_str(), digest);
    return Hex(digest);
}

OtherProductRecord Product(const wchar_t* name, uint32_t mask, const std::wstring& package = L"",
                           const std::wstring& ini = L"")
{
    // Zeroed first, since wcsncpy writes no terminator when it stops at its limit: 63 characters
    // at most go into the 64 of the name, and the last one stays zero.
    OtherProductRecord r = {};
    wcsncpy(r.name, name, 63);
    wcsncpy(r.packageAddress, package.c_str(), 2083);
    wcsncpy(r.iniAddress, ini.c_str(), 2083);
    r.platformMask = mask;
    // Ticked, as if the user had chosen it, so that a table made of such records can go straight
    // into BuildDownloadList. SelectOfferedProducts clears the mark again.
    r.checked = 1;
    return r;
}

ProductTable Table(std::initializer_list<OtherProductRecord> records)
{
    ProductTable t = {};
    for (const OtherProductRecord& r : records)
        t.slots[t.count++] = r;
    return t;
}

// What the page window was told, and the answers it gives to the prompts in order (Abort when
// none is left).
struct PageLog {
    // Message and wParam in the order in which the window handled them.
    std::vector<std::pair<UINT, WPARAM>> messages;
    std::deque<int> answers;
    int Count(UINT message) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.first == message;
        return n;
    }
};
// PageProc gets no pointer of its own, so RunWorker hands it the log through this global. The
// window belongs to the test's thread and its procedure runs there, so the log needs no lock
// although another thread sends the messages.
PageLog* g_log = nullptr;

LRESULT CALLBACK PageProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Relies on the download messages having consecutive numbers, from the first file's beginning
    // to the last kind of prompt.
    if (msg >= WM_DOWNLOAD_FILE_BEGIN && msg <= WM_DOWNLOAD_READ_FAILED && g_log) {
        g_log->messages.push_back({msg, wParam});
        // From this number on the messages are prompts, and the result of the procedure is the
        // button the worker acts on. The lower ones are notices and get 0.
        if (msg >= WM_DOWNLOAD_NO_INTERNET) {
            // An unexpected prompt is answered too, so a wrong run ends and fails on its counts
            // instead of asking on without end.
            if (g_log->answers.empty())
                return IDABORT;
            const int answer = g_log->answers.front();
            g_log->answers.pop_front();
            return answer;
        }
        return 0;
    }
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

// Runs the worker over the current list until it ends, answering as the log says.
void RunWorker(PageLog& log, HINTERNET (*open)() = nullptr)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PageProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LtlyTestDownloadPage";
    // Fails from the second run in the process on, because the class is already there. That does
    // no harm: the window is then made from the first registration, which has the same procedure.
    RegisterClassW(&wc);
    // A message-only window is not shown and takes no part in broadcasts, yet it receives what is
    // sent or posted to its handle.
    HWND page = CreateWindowW(L"LtlyTestDownloadPage", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Set before the thread starts, or the first messages would go to DefWindowProcW and be
    // missing from the counts.
    g_log = &log;
    DownloadContext context;
    context.page = page;
    context.openInternet = open;
    // The thread works on the context in this function's frame, which is why the function waits
    // for its end.
    HANDLE thread = CreateThread(nullptr, 0, DownloadThread, &context, 0, nullptr);
    for (;;) {
        // Must wake for messages as well as for the thread's end. The worker gets its answer as
        // the result of a message that this thread has to handle, so waiting on the handle alone
        // would leave both threads waiting for each other.
        const DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, 60000, QS_ALLINPUT);
        MSG msg;
        // Runs after the thread's end too, so a message posted just before it is still logged.
        // PeekMessageW also delivers messages sent from the other thread, which do not appear in
        // msg.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        // WAIT_OBJECT_0 + 1 means that messages are waiting. Anything else ends the loop: the
        // thread has ended, or sixty seconds went by without a message.
        if (woken != WAIT_OBJECT_0 + 1)
            break;
    }
    CloseHandle(thread);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    // Cleared after the queue is drained, because PageProc stops logging from here on, and because
    // the log belongs to the caller and may not outlive the call.
    g_log = nullptr;
    DestroyWindow(page);
}

std::vector<std::wstring> FolderFiles()
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((std::wstring(kFolder) + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        // Leaves out "." and ".." along with real subfolders, so an empty folder gives an empty
        // list, as a missing one does above.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

class Downloads : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        // The whole configuration is kept because it is shared by the process and the tests
        // overwrite parts of it. The leading "::" is needed: testing::Test declares a Setup of its
        // own to catch a misspelt SetUp, and that one would hide the global function here.
        m_saved = ::Setup().config;
        wcscpy(::Setup().config.AppFolderName, L"Ltly Download Test");
        // Makes "OrnLinktally.arm.cab" a name the install writes itself, which a download may then
        // not take.
        wcscpy(::Setup().config.CabFileName, L"OrnLinktally");
        ::Setup().languageCode[0] = 0;
        ::Setup().deviceScreenWidth = ::Setup().deviceScreenHeight = 0;
        // Creates the parent of kFolder. If it already exists the call fails without changing
        // anything.
        CreateDirectoryW(L"C:\\Desktop Sync", nullptr);
        RecreateFolder(kFolder);
        DownloadList().Clear();
    }
    void TearDown() override
    {
        ::Setup().config = m_saved;
        DownloadList().Clear();
        // Takes the simulated device's answers away, so that the next test starts without a
        // platform, a size or a mode from this one.
        DeleteRegistryTree(kScreenKey);
        DeleteRegistryTree(kSyncKey);
        CoUninitialize();
    }
    SetupConfig m_saved;
};

} // namespace

TEST_F(Downloads, ScreenClassesAndPlatformMasks)
{
    const struct {
        LONG cx, cy;
        const wchar_t* screenClass;
    } screens[] = {{240, 240, L"square"}, {480, 480, L"vga"}, {240, 320, L"qvga"}, {320, 240, L"qvga"},
                   {480, 640, L"vga"},   {320, 320, L"qvga"}, {640, 480, L"vga"}};
    // Turning the screen makes no difference: 240x320 and 320x240 are both "qvga". Equal sides do
    // not make "square" by themselves, since 320x320 is "qvga" and 480x480 is "vga".
    for (const auto& s : screens) {
        std::wstring screenClass;
        EXPECT_TRUE(GetScreenClass(SIZE{s.cx, s.cy}, screenClass));
        EXPECT_EQ(screenClass, s.screenClass) << s.cx << "x" << s.cy;
    }
    // A zero or negative side is refused, and the caller's string must then keep what it had.
    std::wstring untouched = L"kept";
    EXPECT_FALSE(GetScreenClass(SIZE{0, 320}, untouched));
    EXPECT_FALSE(GetScreenClass(SIZE{240, -1}, untouched));
    EXPECT_EQ(untouched, L"kept");

    // A product of mask 0x1003 on every device, one of mask 1 only on a Pocket PC in any case.
    BYTE file[4 + 2 * sizeof(OtherProductRecord)] = {};
    // The file is a four-byte count with the records directly behind it, without padding, which is
    // why they are copied to 4 and 4 + sizeof.
    const uint32_t two = 2;
    memcpy(file, &two, 4);
    const OtherProductRecord everywhere = Product(L"Everywhere", 0x1003), pocket = Product(L"Pocket", 1);
    memcpy(file + 4, &everywhere, sizeof(everywhere));
    memcpy(file + 4 + sizeof(everywhere), &pocket, sizeof(pocket));
    const struct {
        const wchar_t* platform;
        uint32_t mask;
        uint32_t offered;
    } devices[] = {{L"PocketPC", 1, 2}, {L"pocketpc", 1, 2}, {L"POCKETPC", 1, 2}, {L"SmartPhone", 2, 1},
                   {L"smartphone", 2, 1}, {L"Pocket PC", 0x1000, 1}, {L"WindowsCE", 0x1000, 1}};
    SetRegString(kSyncKey, L"Mode", L"connected");
    for (const auto& d : devices) {
        SetRegString(kScreenKey, L"Platform", d.platform);
        EXPECT_EQ(GetDevicePlatformMask(), d.mask) << std::string(d.platform, d.platform + wcslen(d.platform));
        ProductTable table;
        // A record is offered when its mask shares a bit with the device's. For a SmartPhone,
        // 0x1003 & 2 is 2 and 1 & 2 is 0, so one of the two remains. A name that is not
        // recognised, "Pocket PC" with its blank included, gives 0x1000, which again matches just
        // the first.
        EXPECT_EQ(SelectOfferedProducts(file, sizeof(file), d.mask, table), d.offered);
        EXPECT_EQ(std::wstring(table.slots[0].name), L"Everywhere");
        // Product() wrote 1 into the record, so this shows that an offer starts unticked whatever
        // the file says.
        EXPECT_EQ(table.slots[0].checked, 0u);
    }
}

TEST_F(Downloads, TheProductTableHoldsAtMostThreeAndNoMoreThanTheFileHas)
{
    std::vector<BYTE> file(4 + 5 * sizeof(OtherProductRecord));
    const uint32_t count = 5;
    memcpy(file.data(), &count, 4);
    for (int i = 0; i < 5; ++i) {
        OtherProductRecord r = Product(std::to_wstring(i).c_str(), i == 1 ? 2 : 1);
        // A name without its terminator ends inside the field.
        if (i == 4)
            wmemset(r.name, L'x', 64);
        memcpy(file.data() + 4 + i * sizeof(r), &r, sizeof(r));
    }
    ProductTable table;
    // Record 1 has mask 2 and drops out, so 0, 2 and 3 fill the three slots and the last slot is
    // named "3".
    EXPECT_EQ(SelectOfferedProducts(file.data(), file.size(), 1, table), 3u);
    EXPECT_EQ(std::wstring(table.slots[2].name), L"3");
    // A count beyond the data: only whole records are read.
    const uint32_t many = 1000;
    memcpy(file.data(), &many, 4);
    // Two records fit whole, and the 100 bytes behind them are less than a third. Record 1 fails
    // the mask, which leaves one product although the count says 1000.
    EXPECT_EQ(SelectOfferedProducts(file.data(), 4 + 2 * sizeof(OtherProductRecord) + 100, 1, table), 1u);
    // Three bytes do not even hold the count.
    EXPECT_EQ(SelectOfferedProducts(file.data(), 3, 1, table), 0u);
}

TEST_F(Downloads, TheListTakesChosenComponentsAndTickedProductsWithTheirTemplatesFilled)
{
    std::vector<ChosenComponent> components = {
        {L"Today item", L"http://a.example/today.cab", L"http://a.example/today.ini", L"", L"", true},
        {L"Unticked", L"http://a.example/no.cab", L"", L"", L"", false},
        {L"Carried", L"", L"", L"Carried.cab", L"Carried.ini", true},
    };
    ProductTable products = Table({Product(L"Notes", 1, L"http://p.example/n?l=%LANGUAGE%&s=%SCREEN%", L"http://p.example/i?l=%LANGUAGE%"),
                                   Product(L"Unchecked", 1, L"http://p.example/u"),
                                   Product(L"Carried product", 1, L"")});
    // Product() ticks its record, so an unticked one has to be cleared by hand.
    products.slots[1].checked = 0;
    ::Setup().deviceScreenWidth = 480;
    ::Setup().deviceScreenHeight = 640;
    EXPECT_EQ(BuildDownloadList(components, &products), 4u);
    std::vector<DownloadItem> items = DownloadList().Snapshot();
    // An item needs a tick and an address to fetch: "Today item" and "Notes" have both. The
    // carried ones have no address, and the remaining two are not ticked.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::wstring(items[0].name), L"Today item");
    EXPECT_EQ(std::wstring(items[0].secondAddress), L"http://a.example/today.ini");
    // Before the worker runs, a destination is just the folder. The file name is added during the
    // download, when the server's answer is known.
    EXPECT_EQ(std::wstring(items[0].firstDestination), kFolder);
    EXPECT_EQ(std::wstring(items[0].secondDestination), kFolder);
    // Without a language "%LANGUAGE%" stays as it is.
    EXPECT_EQ(std::wstring(items[1].firstAddress), L"http://p.example/n?l=%LANGUAGE%&s=vga");
    EXPECT_EQ(std::wstring(items[1].secondAddress), L"http://p.example/i?l=%LANGUAGE%");
    // What the install writes itself is no download's name.
    for (const wchar_t* name : {L"install.ini", L"INSTALL.INI", L"OrnLinktally.arm.cab", L"Carried.cab", L"Carried.ini",
                                L"Carried product.ini", L"uninstall.exe"})
        EXPECT_TRUE(DownloadList().IsReserved(name)) << std::string(name, name + wcslen(name));

    // With a language, and the screen asked of the device when still unknown.
    wcscpy(::Setup().languageCode, L"de");
    ::Setup().deviceScreenWidth = ::Setup().deviceScreenHeight = 0;
    SetRegString(kSyncKey, L"Mode", L"connected");
    SetRegDword(kScreenKey, L"Width", 240);
    SetRegDword(kScreenKey, L"Height", 240);
    EXPECT_EQ(BuildDownloadList({}, &products), 2u);
    items = DownloadList().Snapshot();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::wstring(items[0].firstAddress), L"http://p.example/n?l=de&s=square");
    EXPECT_EQ(std::wstring(items[0].secondAddress), L"http://p.example/i?l=de");
    // The size asked of the device is stored in the shared setup state, not just used for this one
    // address.
    EXPECT_EQ(::Setup().deviceScreenWidth, 240);

    // No screen size at all: "qvga".
    SetRegString(kSyncKey, L"Mode", L"refused");
    ::Setup().deviceScreenWidth = ::Setup().deviceScreenHeight = 0;
    SIZE screen = {};
    // The size passed in is zero and the device refuses, so the fallback applies. It must reach
    // both places in the address, not just the first.
    EXPECT_EQ(FillAddressTemplates(L"x/%SCREEN%/%SCREEN%", L"", screen), L"x/qvga/qvga");
}

TEST_F(Downloads, NoInstallFolderMeansNothingToFetch)
{
    ProductTable products = Table({Product(L"Notes", 1, L"http://p.example/n")});
    // The name becomes part of a path beside the manager, so it must be one plain folder name:
    // separators and dot names are refused, and so is ".." in the middle of a name.
    for (const wchar_t* name : {L"", L".", L"..", L"a\\b", L"a/b", L"x..y"}) {
        wcscpy(::Setup().config.AppFolderName, name);
        EXPECT_EQ(BuildDownloadList({}, &products), 0u) << std::string(name, name + wcslen(name));
        // A refused folder also leaves no items in the list for a worker to start on.
        EXPECT_EQ(DownloadList().Count(), 0u);
    }
    wcscpy(::Setup().config.AppFolderName, L"Ltly Download Test");
    wchar_t saved[MAX_PATH] = {};
    // RegGetValueW counts in bytes, terminator included, not in characters.
    DWORD size = sizeof(saved);
    // ASSERT, because the key is deleted next: without a saved value the test must stop before it,
    // as the manager's entry could not be put back.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kAppPathsKey, nullptr, RRF_RT_REG_SZ, nullptr, saved, &size), ERROR_SUCCESS);
    DeleteRegistryTree(kAppPathsKey);
    // EXPECT and not ASSERT: a failure here must still reach the next line, which restores the
    // entry.
    EXPECT_EQ(BuildDownloadList({}, &products), 0u);
    SetRegString(kAppPathsKey, L"", saved);
    EXPECT_EQ(BuildDownloadList({}, &products), 1u);
}

TEST_F(Downloads, ServerFileNamesCountOnlyWhenPlainAndFree)
{
    const struct {
        const wchar_t* header;
        const wchar_t* name; // null: no "filename="
    } headers[] = {{L"attachment; filename=\"Notes-2.cab\"", L"Notes-2.cab"},
                   {L"attachment; FileName=\"Notes 2.cab\" ; size=3", L"Notes2.cab"},
                   {L"attachment; filename=..\\..\\evil.cab", L"..\\..\\evil.cab"},
                   {L"inline", nullptr}};
    for (const auto& h : headers) {
        std::wstring name;
        // Reading the header does not judge the name: quotes and blanks go, so "Notes 2.cab"
        // becomes "Notes2.cab", but "..\\..\\evil.cab" comes back as sent. Refusing it is the work
        // of IsAcceptableServerName, so a caller needs both steps.
        EXPECT_EQ(GetContentDispositionName(h.header, name), h.name != nullptr);
        if (h.name) {
            EXPECT_EQ(name, h.name);
        }
    }
    // Nothing here is to be downloaded. The call reserves the names of the carried component and
    // of the install itself, which the table below then finds taken.
    BuildDownloadList({{L"Pop-up", L"", L"", L"LinktallyPopup.cab", L"LinktallyPopup.ini", true}}, nullptr);
    const struct {
        const wchar_t* name;
        bool first;
        bool accepted;
    } names[] = {{L"Notes-2.cab", true, true},     {L"notes_2.CAB", true, true},   {L"Notes.ini", false, true},
                 {L"Notes.ini", true, false},      {L"Notes.cab", false, false},   {L".cab", true, false},
                 {L"..\\..\\evil.cab", true, false}, {L"a:b", true, false},        {L"a b.cab", true, false},
                 {L"install.ini", false, false},   {L"LinktallyPopup.cab", true, false}, {L"CON.cab", true, false},
                 {L"com1.cab", true, false},       {L"nul.ini", false, false},     {L"com10.cab", true, true},
                 {L"Ünïcode.cab", true, false}};
    // The flag tells the item's first file, a cabinet, from its second, an ini, and the extension
    // must fit it. Windows device names are refused with an extension too and in any case, while
    // "com10" is not one of them. Blanks, colons, separators and letters outside ASCII are refused
    // as well.
    for (const auto& n : names)
        EXPECT_EQ(IsAcceptableServerName(n.name, n.first), n.accepted) << std::string(n.name, n.name + wcslen(n.name));
    // 60 letters and ".cab" make 64 characters, the longest name accepted. One letter more makes
    // 65.
    std::wstring long64(60, L'a');
    EXPECT_TRUE(IsAcceptableServerName(long64 + L".cab", true));
    EXPECT_FALSE(IsAcceptableServerName(long64 + L"a.cab", true));
    // Derived names avoid the taken ones.
    EXPECT_EQ(DerivedFileName(L"Orn Pocket Notes", true), L"Orn_Pocket_Notes.cab");
    DownloadList().Reserve(L"Orn_Pocket_Notes.cab");
    EXPECT_EQ(DerivedFileName(L"Orn Pocket Notes", true), L"Orn_Pocket_Notes_2.cab");
    // "install.ini" is a name the install writes itself, so the number is added without an earlier
    // Reserve. The flag false gives the ini extension.
    EXPECT_EQ(DerivedFileName(L"install", false), L"install_2.ini");
    // No character of "::" can stay in a file name, so a fixed word takes its place.
    EXPECT_EQ(DerivedFileName(L"::", true), L"download.cab");
}

namespace {

struct Case {
    const char* name;
    std::wstring path;       // on the server; a full address when it starts with "http"
    std::deque<int> answers; // to the prompts, in order
    // True when the whole file and its item must remain, false when neither may.
    bool complete;
    int readPrompts;         // string 13
    int openPrompts;         // string 12
    const char* range;       // a request asked for this range, when set
};

} // namespace

TEST_F(Downloads, CutChangedMissingAndUnreachableFilesEndCompleteOrGone)
{
    const std::wstring server = Server();
    // Makes the paths new in each run, so that lines an earlier run left in the request log are
    // not counted.
    const std::wstring run = L"?" + std::to_wstring(GetTickCount());
    const Bytes cab = Fixture(L"notes.cab");
    // The expected ranges rest on this size: half of 30720 is 15360, so a transfer cut in the
    // middle has bytes 0 to 15359 and resumes with "bytes=15360-".
    ASSERT_EQ(cab.size(), 30720u);
    const std::wstring digest = DigestOf(L"notes.cab");
    const Case cases[] = {
        {"cut, Retry resumes", L"/dl/cutonce/notes.cab" + run, {IDRETRY}, true, 1, 0, "bytes=15360-"},
        {"cut, Retry gets 200", L"/dl/cutonce200/notes.cab" + run, {IDRETRY}, true, 1, 0, "bytes=15360-"},
        {"cut, Retry gets another range", L"/dl/cutoncebadrange/notes.cab" + run, {IDRETRY}, true, 1, 0, "bytes=15360-"},
        {"cut, Abort", L"/dl/cutalways/notes.cab" + run, {IDABORT}, false, 1, 0, nullptr},
        {"cut, Retry, Ignore", L"/dl/cutalways/notes.cab" + run + L"b", {IDRETRY, IDIGNORE}, false, 2, 0, nullptr},
        {"a changed byte, Retry fetches anew", L"/dl/changed/notes.cab" + run, {IDRETRY, IDABORT}, false, 2, 0, nullptr},
        {"another digest", L"/dl/whole/notes.ini" + run, {IDIGNORE}, false, 1, 0, nullptr},
        {"no digest listed", L"/dl/whole/notes.cab" + run + L"unlisted", {IDIGNORE}, false, 1, 0, nullptr},
        {"404", L"/status/404" + run, {IDRETRY, IDABORT}, false, 0, 2, nullptr},
        {"closed port", L"http://127.0.0.1:9/dl/whole/notes.cab", {IDIGNORE}, false, 0, 1, nullptr},
        {"no Content-Length", L"/dl/nolength/notes.cab" + run, {}, true, 0, 0, nullptr},
    };
    std::wstring digests;
    for (const Case& c : cases) {
        const std::wstring address = c.path.rfind(L"http", 0) == 0 ? c.path : server + c.path;
        // A digest is looked up by the full address, query included. The case marked "unlisted" is
        // left out here, so its file arrives whole and must be dropped all the same.
        if (c.path.find(L"unlisted") == std::wstring::npos)
            digests += digest + L" " + address + L"\r\n";
    }
    // The ini is listed with the cabinet's digest: its own does not match.
    DownloadDigests().Parse(digests);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecreateFolder(kFolder);
        const std::wstring address = c.path.rfind(L"http", 0) == 0 ? c.path : server + c.path;
        // The product's name matters: these answers give no usable file name, so the worker
        // derives "Orn_Pocket_Notes.cab" from it.
        ProductTable products = Table({Product(L"Orn Pocket Notes", 1, address)});
        ASSERT_EQ(BuildDownloadList({}, &products), 1u);
        PageLog log;
        log.answers = c.answers;
        RunWorker(log);
        // A cut transfer and a digest that is wrong or absent raise the same prompt. A 404 and a
        // closed port raise the other one, since no file was opened.
        EXPECT_EQ(log.Count(WM_DOWNLOAD_READ_FAILED), c.readPrompts);
        EXPECT_EQ(log.Count(WM_DOWNLOAD_OPEN_FAILED), c.openPrompts);
        // Comes once even when the single item was given up: Abort and Ignore at a file still let
        // the worker finish its list.
        EXPECT_EQ(log.Count(WM_DOWNLOAD_ALL_DONE), 1);
        const std::wstring file = std::wstring(kFolder) + L"Orn_Pocket_Notes.cab";
        if (c.complete) {
            ASSERT_EQ(DownloadList().Count(), 1u);
            DownloadItem item;
            DownloadList().Get(0, item);
            EXPECT_EQ(std::wstring(item.firstDestination), file);
            // Comparing the bytes shows that a resumed file was put together correctly. Had the
            // full answer of "cutonce200" been appended to the first half, the file would have
            // 15360 + 30720 = 46080 bytes.
            EXPECT_TRUE(ReadFileBytes(file) == cab);
            EXPECT_EQ(log.Count(WM_DOWNLOAD_FILE_DONE), 1);
        } else {
            // The manager never sees it: no item, no file.
            EXPECT_EQ(DownloadList().Count(), 0u);
            EXPECT_EQ(log.Count(WM_DOWNLOAD_FILE_DONE), 0);
        }
        // Counts whatever lies in the folder, so a partial file left under another name would be
        // found too.
        EXPECT_EQ(FolderFiles().size(), c.complete ? 1u : 0u);
        if (c.range) {
            // The log holds paths, not full addresses, so the path is passed without the server.
            const std::vector<std::string> requests = Requests(c.path);
            // ASSERT, since the next two lines index the vector. It also shows that one Retry
            // makes one further request.
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0], "-");
            EXPECT_EQ(requests[1], c.range);
        }
    }
    DownloadDigests().Parse(L"");
}

TEST_F(Downloads, ServerNamesThatFallBackAndBothFilesOfAnItem)
{
    const std::wstring server = Server();
    const std::wstring run = L"?" + std::to_wstring(GetTickCount());
    const struct {
        const wchar_t* key;
        const wchar_t* file;
    } cases[] = {{L"good", L"Notes-2.cab"}, {L"evil", L"Orn_Pocket_Notes.cab"}, {L"colon", L"Orn_Pocket_Notes.cab"},
                 {L"install", L"Orn_Pocket_Notes.cab"}, {L"device", L"Orn_Pocket_Notes.cab"}};
    std::wstring digests;
    for (const auto& c : cases)
        digests += DigestOf(L"notes.cab") + L" " + server + L"/dl/disp-" + c.key + L"/notes.cab" + run + L"\r\n";
    const std::wstring ini = server + L"/dl/disp-goodini/notes.ini" + run;
    digests += DigestOf(L"notes.ini") + L" " + ini + L"\r\n";
    DownloadDigests().Parse(digests);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key, c.key + wcslen(c.key)));
        RecreateFolder(kFolder);
        // One case has a second address as well, so the same loop covers an item of one file and
        // an item of two.
        const bool both = wcscmp(c.key, L"good") == 0;
        ProductTable products = Table({Product(L"Orn Pocket Notes", 1, server + L"/dl/disp-" + c.key + L"/notes.cab" + run,
                                               both ? ini : L"")});
        BuildDownloadList({}, &products);
        // No answers are given: a prompt would be met with Abort, the item would be dropped and
        // the count below would fail.
        PageLog log;
        RunWorker(log);
        ASSERT_EQ(DownloadList().Count(), 1u);
        DownloadItem item;
        DownloadList().Get(0, item);
        EXPECT_EQ(std::wstring(item.firstDestination), std::wstring(kFolder) + c.file);
        EXPECT_TRUE(FileExists(std::wstring(kFolder) + c.file));
        // One level above the install folder, where a name that climbed out of it with "..\\"
        // could have landed.
        EXPECT_FALSE(FileExists(L"C:\\Desktop Sync\\evil.cab"));
        if (both) {
            EXPECT_EQ(std::wstring(item.secondDestination), std::wstring(kFolder) + L"Notes-2.ini");
            EXPECT_TRUE(ReadFileBytes(item.secondDestination) == Fixture(L"notes.ini"));
            // The message is sent for each file, not for each item.
            EXPECT_EQ(log.Count(WM_DOWNLOAD_FILE_DONE), 2);
        }
    }
    DownloadDigests().Parse(L"");
}

namespace {
// The hook in the context takes no argument, so the count has to be global. The test reads it
// after RunWorker has returned, when the worker no longer writes it.
int g_opens = 0;
HINTERNET NoInternet()
{
    ++g_opens;
    return nullptr;
}
} // namespace

TEST_F(Downloads, NoInternetHandleAsksAndIgnoreDropsTheList)
{
    ProductTable products = Table({Product(L"Orn Pocket Notes", 1, L"http://127.0.0.1:9/x")});
    BuildDownloadList({}, &products);
    PageLog log;
    // Used from the front: the first prompt gets Retry, the second Ignore.
    log.answers = {IDRETRY, IDIGNORE};
    g_opens = 0;
    RunWorker(log, NoInternet);
    // Five attempts, then the prompt; Retry gives five more.
    EXPECT_EQ(g_opens, 10);
    EXPECT_EQ(log.Count(WM_DOWNLOAD_NO_INTERNET), 2);
    // Ignore at this prompt differs from Ignore at a file: without a connection the whole list is
    // dropped, and the worker ends without reporting that all is done.
    EXPECT_EQ(log.Count(WM_DOWNLOAD_ALL_DONE), 0);
    EXPECT_EQ(DownloadList().Count(), 0u);
}
