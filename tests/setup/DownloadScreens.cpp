// The other-products and downloading pages on screen: test builds whose products and digests
// point at the local HTTP server, driven through the sheet's buttons, prompts answered as a
// person would, and the pages captured.
#include <gtest/gtest.h>
#include "Downloads/Downloader.h"
#include "Downloads/OtherProducts.h"
#include "WizardDriver.h"
#include <commctrl.h>
#include <cstring>
#include <string>
#include <vector>

using namespace TestSupport;
using namespace WizardDriver;

namespace {

// Ends in a backslash because the tests append file names directly.
constexpr wchar_t kInstallFolder[] = L"C:\\Desktop Sync\\Orn Linktally\\";
// The application manager of the tests that install: the call recorder.
constexpr wchar_t kSync[] = L"C:\\ltly downloads\\Desktop Sync";
constexpr DWORD kEndsWithinMs = 5000;

std::wstring Server()
{
    return L"http://" + TestServerHost();
}

// Gives the SHA-256 as 64 lower-case hex digits. Each byte takes two digits, so 0x0A becomes 0a,
// and the third place in the small buffer holds the terminator.
std::wstring DigestOf(const wchar_t* fixture)
{
    uint8_t digest[32] = {};
    Sha256OfFile(BinPath(std::wstring(L"testdata\\setup\\") + fixture).c_str(), digest);
    std::wstring text;
    for (uint8_t b : digest) {
        wchar_t pair[3];
        swprintf(pair, 3, L"%02x", b);
        text += pair;
    }
    return text;
}

struct Offer {
    const wchar_t* name;
    const wchar_t* description;
    uint32_t icon;
    // A product is offered when its mask fits the connected device. On the Pocket PC these tests
    // set up, 1 and 0x1003 are shown and 2 is not; 0x1003 includes the bit of 1.
    uint32_t mask;
    std::wstring address;
};

// FILE 131 of the offers, and FILE 151 listing the cabinet's digest for each address given.
FileResources ProductFiles(const std::vector<Offer>& offers, const std::vector<std::wstring>& verified)
{
    // The table is a 4-byte count followed by fixed-size records. Each record starts as zeros, so
    // what the texts do not fill stays zero.
    Bytes table(4 + offers.size() * sizeof(OtherProductRecord), 0);
    const uint32_t count = static_cast<uint32_t>(offers.size());
    memcpy(table.data(), &count, 4);
    for (size_t i = 0; i < offers.size(); ++i) {
        OtherProductRecord r = {};
        wcsncpy(r.name, offers[i].name, 63);
        wcsncpy(r.description, offers[i].description, 511);
        wcsncpy(r.packageAddress, offers[i].address.c_str(), 2083);
        r.iconId = offers[i].icon;
        r.platformMask = offers[i].mask;
        memcpy(table.data() + 4 + i * sizeof(r), &r, sizeof(r));
    }
    // The list is UTF-16 text with a mark in front, one line per address: digest, space, address.
    // Every address gets the digest of notes.cab, so a download passes only if it delivers that
    // file complete.
    std::wstring digests = L"\xFEFF";
    for (const std::wstring& address : verified)
        digests += DigestOf(L"notes.cab") + L" " + address + L"\r\n";
    const auto* raw = reinterpret_cast<const uint8_t*>(digests.data());
    return {{kFileOtherProducts, table}, {kFileDownloadDigests, Bytes(raw, raw + digests.size() * sizeof(wchar_t))}};
}

// A component table of one record chosen by default that is fetched from the address.
Bytes FetchedComponent(const wchar_t* name, const std::wstring& address)
{
    // The file starts with 8 bytes, the record size and the count 1, and the record follows. Texts
    // are copied without terminators because the buffer is already zero; only the record's last 16
    // bytes, from 11584 on, are filled with 0xFF.
    constexpr size_t kRecord = 11600;
    Bytes bytes(8 + kRecord, 0);
    const uint32_t header[2] = {kRecord, 1};
    memcpy(bytes.data(), header, 8);
    uint8_t* r = bytes.data() + 8;
    memcpy(r + 4, name, wcslen(name) * 2);
    r[1157] = 1;
    memcpy(r + 3248, address.c_str(), address.size() * 2);
    memset(r + 11584, 0xFF, kRecord - 11584);
    return bytes;
}

// A prompt of the wizard: a message box owned by the sheet; its text.
HWND WaitForPrompt(CWizardUnderTest& wizard, std::wstring& text)
{
    HWND box = nullptr;
    // The sheet and the prompts share a window class, so a prompt is recognised by its owner being
    // the sheet. The first candidate may be another untitled dialog, which is why the search walks
    // on through the windows behind it.
    WaitUntil([&] {
        HWND candidate = FindProgramWindow(L"#32770", L"", wizard.Pid());
        for (; candidate; candidate = FindWindowExW(nullptr, candidate, L"#32770", L""))
            if (GetWindow(candidate, GW_OWNER) == wizard.Sheet() && IsWindowVisible(candidate))
                break;
        box = candidate;
        return box != nullptr;
    }, kTimeoutMs);
    // 0xFFFF is the identifier of the text control in a standard message box. If no prompt appears
    // in time, the caller's text keeps its old value, so the returned handle has to be checked.
    if (box)
        text = GetWindowTextOf(GetDlgItem(box, 0xFFFF));
    return box;
}

// Goes from the welcome page to the licence page (108), accepts it, passes the components page
// (117) if the build has one, and ends on the products page (131). A failed ASSERT leaves only
// this helper; the calling test runs on.
void ToProducts(CWizardUnderTest& wizard, bool components)
{
    ASSERT_TRUE(wizard.Press(kNext, 108));
    wizard.Click(1001);
    if (components) {
        ASSERT_TRUE(wizard.Press(kNext, 117));
    }
    ASSERT_TRUE(wizard.Press(kNext, 131));
}

// Both parameters are zero, which suits queries such as PBM_GETPOS. PBM_GETRANGE with FALSE, as
// used in the tests, returns the upper limit.
LRESULT Bar(CWizardUnderTest& wizard, int id, UINT message)
{
    return SendMessageW(GetDlgItem(wizard.Page(), id), message, 0, 0);
}

class DownloadScreens : public CScreenTest {
protected:
    void SetUp() override
    {
        SetRegString(L"Software\\LinktallySim\\Sync", L"Mode", L"connected");
        SetRegString(L"Software\\LinktallySim\\Screen", L"Platform", L"PocketPC");
        CreateDirectoryW(L"C:\\Desktop Sync", nullptr);
        RecreateFolder(kInstallFolder);
        m_server = Server();
        // The tick count becomes a query string on the addresses, so that an answer kept from an
        // earlier run is not taken for this one.
        m_run = L"?" + std::to_wstring(GetTickCount());
    }
    void TearDown() override
    {
        DeleteRegistryTree(kUninstallKey);
        DeleteRegistryTree(L"Software\\LinktallySim\\Screen");
        CScreenTest::TearDown();
    }
    std::wstring Address(const wchar_t* path) const { return m_server + path + m_run; }
    std::wstring m_server;
    std::wstring m_run;
};

// The doubled backslashes put the four characters \r\n into the record, not a line break. The page
// has to turn them into a real one, which the first test checks.
constexpr wchar_t kLongText[] =
    L"Notes, lists and sketches on your handheld, kept in step with the notes on your desktop computer "
    L"every time you connect.\\r\\nSearch all notes at once, sort them by date or by name, and keep the "
    L"important ones on top of the list where you find them first. Pictures and voice notes go along, "
    L"and a note can remind you at a time you choose, also when the handheld is switched off.";

} // namespace

TEST_F(DownloadScreens, OfferedProductsBothBarsAndCancelDuringASlowBody)
{
    const std::wstring notes = Address(L"/dl/disp-good/notes.cab"), guard = Address(L"/dl/slow/notes.cab");
    // The third product is for another platform. It must not appear, so the page's third group of
    // controls, 1045 to 1047, stays hidden.
    const std::wstring exe = MakeWizardBuild(L"products", [](SetupConfig&) {}, nullptr,
        ProductFiles({{L"Orn Pocket Notes", kLongText, 140, 0x1003, notes},
                      {L"Orn Battery Guard", L"Warns before the battery runs out.", 141, 1, guard},
                      {L"Smartphone only", L"Not for this device.", 0, 2, notes}},
                     {notes, guard}));
    ASSERT_FALSE(exe.empty());
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
    ToProducts(wizard, true);
    EXPECT_EQ(wizard.Text(1010), L"Other Products");
    EXPECT_EQ(wizard.Text(1039), L"Orn Pocket Notes");
    EXPECT_EQ(wizard.Text(1042), L"Orn Battery Guard");
    EXPECT_NE(wizard.Text(1041).find(L"computer every time you connect.\r\nSearch"), std::wstring::npos);
    for (int id : {1045, 1046, 1047})
        EXPECT_FALSE(wizard.ControlVisible(id)) << id;
    EXPECT_EQ(IsDlgButtonChecked(wizard.Page(), 1039), BST_UNCHECKED);
    EXPECT_TRUE(SendMessageW(GetDlgItem(wizard.Page(), 1040), STM_GETICON, 0, 0));
    EXPECT_TRUE(SendMessageW(GetDlgItem(wizard.Page(), 1043), STM_GETICON, 0, 0));
    // The long description grew and pushed the second product down below it.
    const RECT first = wizard.Rect(1041), second = wizard.Rect(1044);
    // The second description is short and serves as the measure for a control that did not grow.
    EXPECT_GT(first.bottom - first.top, second.bottom - second.top);
    EXPECT_GT(wizard.Rect(1042).top, first.bottom);
    EXPECT_GT(wizard.Rect(1043).top, first.bottom);
    wizard.Capture(L"wizard_products_offered");

    wizard.Click(1039);
    wizard.Click(1042);
    ASSERT_TRUE(wizard.Press(kNext, 132));
    // The sheet cannot be moved on or back while files are coming in; Cancel is the way out that
    // this test takes.
    EXPECT_FALSE(wizard.Enabled(kNext));
    EXPECT_FALSE(wizard.Enabled(kBack));
    // The first product is done, the second one comes in slowly.
    ASSERT_TRUE(WaitUntil([&] {
        // Waits until part of the second body has arrived, so that the cancel below falls into a
        // running transfer and not between two files.
        return wizard.Text(1044) == L"Downloading file 2 of 2..." && Bar(wizard, 1043, PBM_GETPOS) > 1024;
    }, kTimeoutMs)) << Narrow(wizard.Text(1044));
    EXPECT_EQ(wizard.Text(1042), L"Downloading Orn_Battery_Guard.cab...");
    // The total bar counts finished files: 1 of 2 while the second is still loading.
    EXPECT_EQ(Bar(wizard, 1045, PBM_GETPOS), 1);
    EXPECT_EQ(SendMessageW(GetDlgItem(wizard.Page(), 1045), PBM_GETRANGE, FALSE, 0), 2);
    EXPECT_EQ(SendMessageW(GetDlgItem(wizard.Page(), 1043), PBM_GETRANGE, FALSE, 0), 30719);
    wizard.Capture(L"wizard_downloading");

    const DWORD start = GetTickCount();
    PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    // The slow body would take longer than a person should wait, so the program has to drop the
    // transfer instead of finishing it. The time limit holds it to that.
    EXPECT_EQ(wizard.Program().Wait(kEndsWithinMs), 0u);
    EXPECT_LT(GetTickCount() - start, kEndsWithinMs);
    // The finished file stays, under a name that comes from neither the product nor the address.
    // The interrupted one, which would be named after its product with underscores for spaces,
    // must be gone.
    EXPECT_TRUE(FileExists(std::wstring(kInstallFolder) + L"Notes-2.cab"));
    EXPECT_FALSE(FileExists(std::wstring(kInstallFolder) + L"Orn_Battery_Guard.cab"));
}

TEST_F(DownloadScreens, ACutAndAMissingFilePromptAndOnlyTheCompleteProductReachesTheManager)
{
    CAppManagerStandIn manager(kSync);
    const std::wstring folder = std::wstring(kSync) + L"\\Orn Linktally\\";
    // The folder text ends in a backslash for appending names; the last character is cut off for
    // the call.
    RecreateFolder(folder.substr(0, folder.size() - 1));
    const std::wstring cut = Address(L"/dl/cutalways/notes.cab"), missing = m_server + L"/status/404" + m_run,
                       album = Address(L"/dl/whole/notes.cab");
    // All three addresses are in the digest list, so the first two fail because of what the server
    // sends and not because they are unlisted.
    const std::wstring exe = MakeWizardBuild(L"prompts", [](SetupConfig&) {}, nullptr,
        ProductFiles({{L"Orn Pocket Notes", L"Cut.", 140, 0x1003, cut}, {L"Orn Battery Guard", L"Missing.", 141, 1, missing},
                      {L"Orn Photo Album", L"Complete.", 140, 0x1003, album}},
                     {cut, missing, album}));
    ASSERT_FALSE(exe.empty());
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
    ToProducts(wizard, true);
    EXPECT_EQ(wizard.Text(1045), L"Orn Photo Album");
    for (int id : {1039, 1042, 1045})
        wizard.Click(id);
    ASSERT_TRUE(wizard.Press(kNext, 132));

    std::wstring text;
    HWND box = WaitForPrompt(wizard, text);
    ASSERT_TRUE(box);
    // The two failures have different wording: a transfer that breaks off is reported as an error
    // while downloading, a file the server does not have as a failed download.
    EXPECT_EQ(text, L"An error occurred while downloading\n" + cut + L".");
    for (int button : {IDABORT, IDRETRY, IDIGNORE})
        EXPECT_TRUE(GetDlgItem(box, button)) << button;
    wizard.Capture(L"wizard_download_error");
    AnswerMessageBox(box, IDIGNORE);

    // The first box must be gone before the next search, or the same window would be found again
    // and taken for the second prompt.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }, kTimeoutMs));
    box = WaitForPrompt(wizard, text);
    ASSERT_TRUE(box);
    EXPECT_EQ(text, L"Failed to download\n" + missing + L".");
    // Neither answer stops the queue: Ignore on the first file and Abort on the second each give
    // up that file, and the third is still fetched.
    AnswerMessageBox(box, IDABORT);

    // The page goes on by itself; the install hands only the complete product to the manager.
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kTimeoutMs));
    // Each path is quoted and followed by a space, including the last. The downloaded product
    // comes first and install.ini last; the two failed products do not appear at all.
    EXPECT_EQ(manager.Parameters(), L"\"" + folder + L"Orn_Photo_Album.ini\" \"" + folder + L"LinktallyToday.ini\" \"" +
                                        folder + L"LinktallyPopup.ini\" \"" + folder + L"install.ini\" ");
    EXPECT_TRUE(ReadFileBytes(folder + L"Orn_Photo_Album.cab") == ReadFileBytes(BinPath(L"testdata\\setup\\notes.cab")));
    for (const wchar_t* gone : {L"Orn_Pocket_Notes.cab", L"Orn_Pocket_Notes.ini", L"Orn_Battery_Guard.cab", L"Orn_Battery_Guard.ini"})
        EXPECT_FALSE(FileExists(folder + gone)) << Narrow(gone);
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
}

TEST_F(DownloadScreens, CancelUnderAPromptEndsTheProgram)
{
    const std::wstring cut = Address(L"/dl/cutalways/notes.cab");
    const std::wstring exe = MakeWizardBuild(L"cancelprompt", [](SetupConfig&) {}, nullptr,
        ProductFiles({{L"Orn Pocket Notes", L"Cut.", 140, 0x1003, cut}}, {cut}));
    ASSERT_FALSE(exe.empty());
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
    ToProducts(wizard, true);
    wizard.Click(1039);
    ASSERT_TRUE(wizard.Press(kNext, 132));
    std::wstring text;
    ASSERT_TRUE(WaitForPrompt(wizard, text));
    const DWORD start = GetTickCount();
    // The prompt is still open, and its own message loop delivers the posted cancel to the sheet.
    // The program must close the box and end by itself, leaving no part of the cut file.
    PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(wizard.Program().Wait(kEndsWithinMs), 0u);
    EXPECT_LT(GetTickCount() - start, kEndsWithinMs);
    EXPECT_FALSE(FileExists(std::wstring(kInstallFolder) + L"Orn_Pocket_Notes.cab"));
}

TEST_F(DownloadScreens, PagesThatHaveNothingToShowStepAside)
{
    // Without components Back from the products page reaches the licence page.
    const std::wstring notes = Address(L"/dl/whole/notes.cab");
    // A component table with the usual record size but the count 0.
    const Bytes none = Le({11600, 0});
    std::wstring exe = MakeWizardBuild(L"noproductcomponents", [](SetupConfig&) {}, &none,
        ProductFiles({{L"Orn Pocket Notes", L"Notes.", 140, 0x1003, notes}}, {notes}));
    ASSERT_FALSE(exe.empty());
    {
        CWizardUnderTest wizard;
        ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
        ToProducts(wizard, false);
        // Back lands on the licence page, since the components page steps aside in this direction
        // as well.
        ASSERT_TRUE(wizard.Press(kBack, 108));
        PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
    }
    // Nothing offered to a Pocket PC: the downloading page still fetches the chosen component,
    // and the install hands it to the manager.
    CAppManagerStandIn manager(kSync);
    const std::wstring folder = std::wstring(kSync) + L"\\Orn Linktally\\";
    RecreateFolder(folder.substr(0, folder.size() - 1));
    const Bytes component = FetchedComponent(L"Today item", notes);
    // The only product has mask 2, so the products page has nothing to offer this device. The
    // download left to do comes from the component table.
    exe = MakeWizardBuild(L"nothingoffered", [](SetupConfig&) {}, &component,
        ProductFiles({{L"Smartphone only", L"Not here.", 140, 2, notes}}, {notes}));
    ASSERT_FALSE(exe.empty());
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
    ASSERT_TRUE(wizard.Press(kNext, 108));
    wizard.Click(1001);
    ASSERT_TRUE(wizard.Press(kNext, 117));
    // The download is quick: the page may already have moved on when looked at.
    PostMessageW(GetDlgItem(wizard.Sheet(), kNext), BM_CLICK, 0, 0);
    // Waits for the last page instead of for 132, which may have come and gone between two looks.
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kTimeoutMs));
    EXPECT_TRUE(ReadFileBytes(folder + L"Today_item.cab") == ReadFileBytes(BinPath(L"testdata\\setup\\notes.cab")));
    // The component's name gives the file name, with an underscore for the space. No product was
    // offered, so its .ini is followed directly by install.ini.
    EXPECT_EQ(manager.Parameters(), L"\"" + folder + L"Today_item.ini\" \"" + folder + L"install.ini\" ");
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
}
