// The install engine's pieces in the test process: names and paths, the cabinet fix-up, device
// roots and writes, the retry prompt, and the install folder's checks.
#include <gtest/gtest.h>
#include "Install/InstallEngine.h"
#include "Setup/SetupConfig.h"
#include "DeviceRecord.h"
#include "TestSupport.h"
#include "WizardDriver.h"
#include <cstring>
#include <thread>

using namespace TestSupport;
using namespace WizardDriver;

namespace {

// Runs the install engine's functions directly in the test process: the plain ones against tables
// of input and expected result, the ones that touch a device or a folder inside a fixture. That
// fixture swaps the global setup state for one using the installer's own resources, and both
// registry keys below are shared by the tests. Calls that raise a message box run on a second
// thread, while the test thread finds the box, answers it and then joins before reading the
// result.
constexpr wchar_t kSyncKey[] = L"Software\\LinktallySim\\Sync";
constexpr wchar_t kValuesKey[] = L"Software\\LinktallySim\\EngineValues";
constexpr wchar_t kCaption[] = L"Orn Linktally Engine";

// The product build's strings and configuration in this process, as the installer has them.
class EngineInProcess : public testing::Test {
protected:
    // Saves the global state before changing it, then points it at the installer's resources, so
    // that strings come from the real binary. The registry starts with a connected device and no
    // values left from an earlier test.
    void SetUp() override
    {
        m_saved = ::Setup();
        // The data file and image resource flags map the installer without running its entry point
        // or resolving its imports; its string table can still be read through the handle.
        m_module = LoadLibraryExW(BinPath(L"OrnSetup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(m_module);
        ::Setup().instance = m_module;
        wcscpy(::Setup().config.ProductName, kCaption);
        SetRegString(kSyncKey, L"Mode", L"connected");
        DeleteRegistryTree(kValuesKey);
    }
    // Google Test calls this even when the assertion in SetUp failed, hence the null check on the
    // module. The saved state goes back before the module is freed, so the global instance handle
    // does not outlive the mapping.
    void TearDown() override
    {
        SetRegString(kSyncKey, L"Mode", L"connected");
        DeleteRegistryTree(kValuesKey);
        ::Setup() = m_saved;
        if (m_module)
            FreeLibrary(m_module);
    }
    static void SetMode(const wchar_t* mode) { SetRegString(kSyncKey, L"Mode", mode); }
    HMODULE m_module = nullptr;
    // A full copy of the state, so a test may overwrite any configuration field without undoing it
    // itself.
    SetupState m_saved;
};

using DeviceWrites = EngineInProcess;
using InstallFolder = EngineInProcess;

// One string and one number, both under the local machine root. The number is 0 on purpose: a
// reader has to tell a written zero from a missing value.
DeviceValueList TwoValues()
{
    DeviceValueList list;
    AddDeviceStringValue(list, 0x80000002, kValuesKey, L"Language", L"de");
    AddDeviceNumberValue(list, 0x80000002, kValuesKey, L"enabled", 0);
    return list;
}

} // namespace

TEST(InstallNames, PackageNamesPathsAndTheManagersParameters)
{
    // A bare name gains the suffix, and so does an empty one, while a name that already carries a
    // cabinet-like extension is kept in its own letter case.
    const struct { const wchar_t* cab; const wchar_t* package; } packages[] = {
        {L"pkg", L"pkg.arm.cab"}, {L"PKG.CAB", L"PKG.CAB"}, {L"x.cabinet", L"x.cabinet"}, {L"", L".arm.cab"}};
    for (const auto& c : packages)
        EXPECT_EQ(MainPackageName(c.cab), c.package) << Narrow(c.cab);

    // Only a dot in the last path component starts an extension: the dot in "x.y" stays, and
    // "a.b.cab" loses just its final part.
    const struct { const wchar_t* path; const wchar_t* ini; } inis[] = {
        {L"C:\\x\\pkg.cab", L"C:\\x\\pkg.ini"}, {L"C:\\x.y\\pkg", L"C:\\x.y\\pkg.ini"},
        {L"C:\\x\\a.b.cab", L"C:\\x\\a.b.ini"}, {L"pkg", L"pkg.ini"}};
    for (const auto& c : inis)
        EXPECT_EQ(IniPathFor(c.path), c.ini) << Narrow(c.path);

    // Backslash, slash and colon each end the folder part, so no folder or drive from the input
    // survives in the name.
    const struct { const wchar_t* path; const wchar_t* name; } names[] = {
        {L"..\\..\\evil.cab", L"evil.cab"}, {L"a/b.cab", L"b.cab"}, {L"a:b", L"b"}, {L"plain.ini", L"plain.ini"}};
    for (const auto& c : names)
        EXPECT_EQ(FileNamePart(c.path), c.name) << Narrow(c.path);

    // Anything that could leave the parent folder is refused, and so is every listed name
    // beginning with two dots, even the harmless-looking "..x". A dot further in, as in "v1.2", is
    // accepted.
    for (const wchar_t* bad : {L"", L".", L"..", L"a\\b", L"a/b", L"..x", L"\\"})
        EXPECT_FALSE(IsSafeAppFolderName(bad)) << Narrow(bad);
    for (const wchar_t* good : {L"Orn Linktally", L"a<b", L"v1.2"})
        EXPECT_TRUE(IsSafeAppFolderName(good)) << Narrow(good);

    // Each entry is followed by a space, the last one included, so the expected text ends in a
    // blank.
    EXPECT_EQ(JoinIniList({L"\"C:\\a b\\x.ini\"", L"\"C:\\a b\\install.ini\""}), L"\"C:\\a b\\x.ini\" \"C:\\a b\\install.ini\" ");
    EXPECT_EQ(UninstallCommand(L"C:\\Desktop Sync\\Orn Linktally\\", L"Orn Linktally"),
              L"\"C:\\Desktop Sync\\Orn Linktally\\Uninstall.exe\" Orn Linktally");
    EXPECT_EQ(DesktopPartArguments(L"C:\\P F\\Orn", false, false), L"/install /path:\"C:\\P F\\Orn\"");
    EXPECT_EQ(DesktopPartArguments(L"C:\\P F\\Orn", true, true), L"/install /path:\"C:\\P F\\Orn\" /addtodesktop /addtostartmenu");
    // A quote inside the path would end the quoted argument early and turn the rest into further
    // switches, so the whole argument string comes back empty.
    EXPECT_EQ(DesktopPartArguments(L"C:\\a\" /evil \"b", true, false), L"");
}

// The size at offset 8 is rewritten only when the signature is "MSCF", the reserve flag (4) is set
// and neither set flag (1 for previous, 2 for next) is. With 64 bytes of data and 999 in the
// header, flags 4 give 64, but flags 5 or 6 leave 999.
TEST(CabHeader, OnlyAReserveHeaderOutsideASetGetsTheFileSize)
{
    // size of the data, cabinet size in the header, flags, expected header size afterwards
    const struct { DWORD size; uint32_t header; uint16_t flags; uint32_t expected; const char* what; } cases[] = {
        {64, 64, 0, 64, "matching, no reserve"},
        {64, 999, 4, 64, "reserve, wrong size"},
        {64, 64, 4, 64, "reserve, right size"},
        {64, 999, 4 | 1, 999, "reserve in a set (previous)"},
        {64, 999, 4 | 2, 999, "reserve in a set (next)"},
        {64, 999, 0, 999, "wrong size without reserve"},
        {40, 999, 4, 999, "too short"},
    };
    // The buffer is 64 bytes in every case, even where a size of 40 is passed, so the short case
    // tests the length argument without reading outside the memory.
    for (const auto& c : cases) {
        std::vector<BYTE> data(64, 0);
        memcpy(data.data(), "MSCF", 4);
        memcpy(data.data() + 8, &c.header, 4);
        memcpy(data.data() + 30, &c.flags, 2);
        const std::vector<BYTE> before = data;
        FixCabHeader(data.data(), c.size);
        uint32_t after = 0;
        memcpy(&after, data.data() + 8, 4);
        EXPECT_EQ(after, c.expected) << c.what;
        // Nothing but the size field ever changes.
        EXPECT_TRUE(std::equal(data.begin() + 12, data.end(), before.begin() + 12)) << c.what;
    }
    // Flags that would ask for a correction, but a signature one letter off: the buffer has to
    // stay identical. The null call after it passes if it merely returns.
    std::vector<BYTE> other(64, 0);
    memcpy(other.data(), "MSCG", 4);
    other[30] = 4;
    const std::vector<BYTE> before = other;
    FixCabHeader(other.data(), 64);
    EXPECT_EQ(other, before);
    FixCabHeader(nullptr, 64);
}

TEST(DeviceRoots, RootWordsAndSignExtendedHandles)
{
    // Root words match in any letter case. An unknown word gives root 0, yet the path behind it is
    // still split off, and a root without a backslash gives an empty path.
    const struct { const wchar_t* key; uint32_t root; const wchar_t* path; } cases[] = {
        {L"hklm\\x", 0x80000002, L"x"}, {L"HKXX\\x", 0, L"x"}, {L"HKCU\\a\\b", 0x80000001, L"a\\b"},
        {L"HkCr\\c", 0x80000000, L"c"}, {L"hku\\d", 0x80000003, L"d"}, {L"HKLM", 0x80000002, L""}};
    for (const auto& c : cases) {
        std::wstring path;
        EXPECT_EQ(SplitRootKey(c.key, path), c.root) << Narrow(c.key);
        EXPECT_EQ(path, c.path) << Narrow(c.key);
    }
    // The predefined handles are sign-extended from 32 bits, so in a 64-bit process 0x80000002 has
    // to become 0xFFFFFFFF80000002 to compare equal.
    EXPECT_EQ(DeviceRootKey(0x80000000), HKEY_CLASSES_ROOT);
    EXPECT_EQ(DeviceRootKey(0x80000002), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(DeviceRootKey(0x80000003), HKEY_USERS);
    const DeviceValueList list = TwoValues();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].type, static_cast<uint32_t>(REG_SZ));
    // Sizes are in bytes and include the terminator: "de" is three UTF-16 units, hence 6.
    EXPECT_EQ(list[0].size, 6u);
    EXPECT_EQ(list[1].type, static_cast<uint32_t>(REG_DWORD));
    EXPECT_EQ(list[1].size, 4u);
}

TEST_F(DeviceWrites, AFailingEntryIsSkippedAndTheRestIsWritten)
{
    DeviceValueList list;
    // Root 0 names no registry root, so this entry cannot be written. It stands first, so the
    // later values can arrive only if the loop goes on after a failure.
    AddDeviceNumberValue(list, 0, kValuesKey, L"lost", 7);
    AddDeviceStringValue(list, 0x80000002, kValuesKey, L"Language", L"de");
    AddDeviceNumberValue(list, 0x80000002, kValuesKey, L"enabled", 0);
    EXPECT_TRUE(WriteDeviceRegistryValues(list));
    EXPECT_EQ(GetRegString(kValuesKey, L"Language").value_or(L""), L"de");
    // The fallback of 9 keeps a missing value from passing as the expected 0.
    EXPECT_EQ(GetRegDword(kValuesKey, L"enabled").value_or(9), 0u);
    EXPECT_FALSE(GetRegDword(kValuesKey, L"lost"));
    SetMode(L"refused");
    // The same list now fails as a whole: a refused session gives false, whereas one bad entry did
    // not.
    EXPECT_FALSE(WriteDeviceRegistryValues(list));
}

// The retry pass expects two prompts and then the values; the cancel pass expects one prompt and
// nothing written.
TEST_F(DeviceWrites, RefusedDevicePromptsUntilRetryWritesOrCancel)
{
    // An empty list never reaches the device.
    SimRecord::ClearRequests(L"Rapi");
    EXPECT_FALSE(WriteDeviceRegistryValuesWithRetry({}));
    EXPECT_EQ(SimRecord::GetRequestCount(L"Rapi", L"CeRapiInitEx"), 0u);

    const std::wstring prompt = LoadSetupStringFrom(m_module, 5);
    ASSERT_NE(prompt.find(L"Retry"), std::wstring::npos);
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "cancel");
        // The retry pass leaves its values behind, and without this the cancel pass would find
        // them.
        DeleteRegistryTree(kValuesKey);
        SetMode(L"refused");
        // Starts as the opposite of the expected result, so the check after the join fails unless
        // the call really returned it.
        bool result = !retry;
        std::thread install([&] { result = WriteDeviceRegistryValuesWithRetry(TwoValues()); });
        MessageBoxSeen box;
        const bool seen = WaitForMessageBox(kCaption, GetCurrentProcessId(), kTimeoutMs, box);
        EXPECT_TRUE(seen);
        EXPECT_EQ(box.text, prompt);
        if (retry) {
            // Retry before the device is there asks again; once connected the values go.
            AnswerMessageBox(box.hwnd, IDRETRY);
            ASSERT_TRUE(WaitForMessageBox(kCaption, GetCurrentProcessId(), kTimeoutMs, box));
            SetMode(L"connected");
        }
        if (seen)
            AnswerMessageBox(box.hwnd, retry ? IDRETRY : IDCANCEL);
        install.join();
        EXPECT_EQ(result, retry);
        EXPECT_EQ(GetRegString(kValuesKey, L"Language").has_value(), retry);
    }
}

// The lower bound shows that the prompt follows a wait rather than an immediate refusal. Waiting
// up to 30 seconds lets a late prompt still be found and then fail the 20 second limit.
TEST_F(DeviceWrites, ADeviceThatNeverAnswersPromptsAfterTheSessionsTimeout)
{
    SetMode(L"timeout");
    const DWORD start = GetTickCount();
    std::thread install([] { WriteDeviceRegistryValuesWithRetry(TwoValues()); });
    MessageBoxSeen box;
    const bool seen = WaitForMessageBox(kCaption, GetCurrentProcessId(), 30000, box);
    const DWORD waited = GetTickCount() - start;
    EXPECT_TRUE(seen);
    EXPECT_GE(waited, 9500u);
    EXPECT_LT(waited, 20000u);
    if (seen)
        AnswerMessageBox(box.hwnd, IDCANCEL);
    install.join();
    EXPECT_FALSE(GetRegString(kValuesKey, L"Language"));
}

TEST_F(InstallFolder, ABadFolderNameShowsString3ThenTheCodeAndWritesNothing)
{
    const std::wstring sync = L"C:\\ltly engine\\Folder Sync";
    CAppManagerStandIn manager(sync);
    const std::wstring refused = LoadSetupStringFrom(m_module, 3);
    // "a<b" passes the name check and fails where the system refuses it.
    const std::wstring invalid = sync + L"\\a<b";
    ASSERT_FALSE(CreateDirectoryW(invalid.c_str(), nullptr));
    // Read straight after the failed call, before another call can replace it. The code Windows
    // gives here becomes the expected one for "a<b".
    const DWORD invalidCode = GetLastError();
    const struct { const wchar_t* name; DWORD code; } cases[] = {
        {L"a<b", invalidCode}, {L"", ERROR_INVALID_NAME}, {L".", ERROR_INVALID_NAME},
        {L"..\\Outside", ERROR_INVALID_NAME}, {L"a/b", ERROR_INVALID_NAME}, {L"..", ERROR_INVALID_NAME}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        wcscpy(::Setup().config.AppFolderName, c.name);
        // Preset to -1 because the expected result is 0, which an untouched variable must not
        // imitate.
        int result = -1;
        std::thread install([&] { result = InstallPackage(nullptr, L"", nullptr, {}); });
        MessageBoxSeen box;
        const bool first = WaitForMessageBox(kCaption, GetCurrentProcessId(), kTimeoutMs, box);
        EXPECT_TRUE(first);
        EXPECT_EQ(box.text, refused);
        if (first)
            AnswerMessageBox(box.hwnd, IDOK);
        wchar_t code[64];
        // The code is printed as eight hexadecimal digits: ERROR_INVALID_NAME, 123, reads
        // 0x0000007B.
        wsprintfW(code, L"GetLastError() returned 0x%08X", c.code);
        const bool second = WaitForMessageBox(L"", GetCurrentProcessId(), kTimeoutMs, box);
        EXPECT_TRUE(second);
        EXPECT_EQ(box.text, code);
        if (second)
            AnswerMessageBox(box.hwnd, IDOK);
        install.join();
        EXPECT_EQ(result, 0);
        // An empty record means that the application manager was not started.
        EXPECT_EQ(RecordedCall(L"ceappmgr.exe"), L"");
    }
    // Nothing was written beside the manager or above it.
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((sync + L"\\*").c_str(), &found);
    // If the search fails the loop body does not run, and the empty list then fails the comparison
    // below instead of passing unnoticed.
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found))
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
            left.push_back(found.cFileName);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    EXPECT_EQ(left, std::vector<std::wstring>{L"CEAPPMGR.EXE"});
    // Where "..\\Outside" would have led from the sync folder, one level up.
    EXPECT_FALSE(FileExists(L"C:\\ltly engine\\Outside"));
}

TEST_F(InstallFolder, NoApplicationManagerShowsString2)
{
    CAppManagerStandIn manager(L"C:\\ltly engine\\Folder Sync");
    // A null value name deletes the key's unnamed default value. The folder name set next is a
    // valid one, so the expected message can't come from the name check.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kAppPathsKey, nullptr);
    wcscpy(::Setup().config.AppFolderName, L"Orn Linktally");
    int result = -1;
    std::thread install([&] { result = InstallPackage(nullptr, L"", nullptr, {}); });
    MessageBoxSeen box;
    const bool seen = WaitForMessageBox(kCaption, GetCurrentProcessId(), kTimeoutMs, box);
    EXPECT_TRUE(seen);
    EXPECT_EQ(box.text, LoadSetupStringFrom(m_module, 2));
    if (seen)
        AnswerMessageBox(box.hwnd, IDOK);
    install.join();
    EXPECT_EQ(result, 0);
}
