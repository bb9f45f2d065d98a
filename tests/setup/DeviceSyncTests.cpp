// The synchronisation stand-in's modes as the installer meets them, the library found only in
// the system folder, and the desktop values of the synchronisation software.
#include <gtest/gtest.h>
#include "DeviceSync/DeviceSync.h"
#include "DeviceRecord.h"
#include "TestSupport.h"
#include <optional>
#include <objbase.h>
#include <string>

using namespace TestSupport;

namespace {

constexpr wchar_t kArea[] = L"Rapi";
constexpr wchar_t kSyncKey[] = L"Software\\LinktallySim\\Sync";
constexpr wchar_t kScreenKey[] = L"Software\\LinktallySim\\Screen";
constexpr wchar_t kClassKey[] = L"CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}\\InprocServer32";
constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";

std::wstring SystemRapiPath()
{
    wchar_t path[MAX_PATH] = {};
    GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path) + L"\\RAPI.dll";
}

// Gives no value when the class is not registered, and also when the path does not fit the buffer.
std::optional<std::wstring> ClassPath()
{
    wchar_t value[MAX_PATH] = {};
    // One character less than the buffer is offered, so the last element stays zero and the text
    // is terminated in any case.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, kClassKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

// Writes the path as the key's default value and then the threading model. The first failure skips
// the rest, but the key is closed either way.
bool RegisterClassPath(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // REG_SZ sizes are in bytes and include the terminator: Both takes (4 + 1) * 2 = 10.
    const auto bytes = [](const std::wstring& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)); };
    const std::wstring model = L"Both";
    bool ok = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), bytes(path)) == ERROR_SUCCESS;
    ok = ok && RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()), bytes(model)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

class DeviceSync : public testing::Test {
protected:
    void SetUp() override
    {
        SimRecord::ClearRequests(kArea);
        DeleteRegistryTree(kScreenKey);
        SetMode(L"connected");
    }
    void TearDown() override
    {
        // The mode lives in the registry and outlasts this process, so a test that ends in refused
        // or timeout must not pass it on.
        SetMode(L"connected");
        DeleteRegistryTree(kScreenKey);
    }
    static void SetMode(const wchar_t* mode) { SetRegString(kSyncKey, L"Mode", mode); }
    static DWORD Count(const wchar_t* request) { return SimRecord::GetRequestCount(kArea, request); }
};

} // namespace

TEST_F(DeviceSync, ConnectedDeviceGivesItsScreenAndEndsTheSession)
{
    ASSERT_TRUE(FileExists(SystemRapiPath())) << "the set-up step installs RAPI.dll";
    struct Case {
        DWORD width, height;
    };
    // The first round leaves the registry empty and expects the default of 240 by 320; the second
    // stores 480 by 640. Two queries give two sessions opened and closed, and two metrics read in
    // each, hence the 4 below.
    for (const Case& c : {Case{0, 0}, Case{480, 640}}) {
        if (c.width) {
            SetRegDword(kScreenKey, L"Width", c.width);
            SetRegDword(kScreenKey, L"Height", c.height);
        }
        int width = 0, height = 0;
        ASSERT_TRUE(QueryDeviceScreen(width, height));
        EXPECT_EQ(width, c.width ? static_cast<int>(c.width) : 240);
        EXPECT_EQ(height, c.height ? static_cast<int>(c.height) : 320);
    }
    EXPECT_EQ(Count(L"CeRapiInitEx"), 2u);
    EXPECT_EQ(Count(L"CeRapiUninit"), 2u);
    EXPECT_EQ(Count(L"CeGetSystemMetrics"), 4u);
}

TEST_F(DeviceSync, RefusedAndTimedOutSessionsFailAndUninitialise)
{
    SetMode(L"refused");
    int width = 0, height = 0;
    EXPECT_FALSE(QueryDeviceScreen(width, height));
    // The session is closed even though it was refused, and no metric is asked for.
    EXPECT_EQ(Count(L"CeRapiUninit"), 1u);
    EXPECT_EQ(Count(L"CeGetSystemMetrics"), 0u);

    SetMode(L"timeout");
    const DWORD start = GetTickCount();
    EXPECT_FALSE(QueryDeviceScreen(width, height));
    const DWORD waited = GetTickCount() - start;
    // The lower bound shows that the query really waited for the device, the upper one that it
    // gave up by itself. The unsigned difference stays right even if the tick counter wraps in
    // between.
    EXPECT_GE(waited, 9500u);
    EXPECT_LT(waited, 15000u);
    // Counts add up within a test: one call from the refused query and one from this one.
    EXPECT_EQ(Count(L"CeRapiInitEx"), 2u);
    EXPECT_EQ(Count(L"CeRapiUninit"), 2u);
}

TEST_F(DeviceSync, RegistryWritesReachTheDeviceRegistryAndAnUnknownRootFails)
{
    const wchar_t* key = L"Software\\LinktallySim\\RapiTarget";
    DeleteRegistryTree(key);
    const std::wstring text = L"de";
    // The data includes the terminator, as REG_SZ expects: de becomes three characters, or 6
    // bytes.
    DeviceRegValue language{HKEY_LOCAL_MACHINE, key, L"Language", REG_SZ,
                            std::vector<BYTE>(reinterpret_cast<const BYTE*>(text.c_str()),
                                              reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1))};
    EXPECT_TRUE(WriteDeviceRegistryValues({language}));
    EXPECT_EQ(GetRegString(key, L"Language"), std::optional<std::wstring>(L"de"));
    EXPECT_EQ(Count(L"CeRegSetValueEx"), 1u);
    EXPECT_EQ(Count(L"CeRegCloseKey"), 1u);

    DeviceRegValue bad = language;
    // This handle is none of the predefined roots. The write must fail before a value is set, so
    // that count stays at 1, while the session is still closed a second time.
    bad.root = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000042));
    EXPECT_FALSE(WriteDeviceRegistryValues({bad}));
    EXPECT_EQ(Count(L"CeRegSetValueEx"), 1u);
    EXPECT_EQ(Count(L"CeRapiUninit"), 2u);
    DeleteRegistryTree(key);
}

TEST_F(DeviceSync, PlatformOfTheFirstDeviceAndAnUnregisteredClassFails)
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::wstring platform;
    EXPECT_EQ(GetDevicePlatformName(platform), S_OK);
    EXPECT_EQ(platform, L"PocketPC");
    SetRegString(kScreenKey, L"Platform", L"Smartphone");
    EXPECT_EQ(GetDevicePlatformName(platform), S_OK);
    EXPECT_EQ(platform, L"Smartphone");

    SetMode(L"refused");
    EXPECT_TRUE(FAILED(GetDevicePlatformName(platform)));
    // The variable still held Smartphone from the call before, so an empty text shows that a
    // failure clears it.
    EXPECT_TRUE(platform.empty());
    SetMode(L"connected");

    // The registered path is kept first because the deletion below removes the whole class.
    // Without putting it back, later lookups through this class would fail too.
    const auto registered = ClassPath();
    ASSERT_TRUE(registered.has_value());
    DeleteRegistryTree(L"CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}", HKEY_CLASSES_ROOT);
    EXPECT_TRUE(FAILED(GetDevicePlatformName(platform)));
    ASSERT_TRUE(RegisterClassPath(*registered));
    EXPECT_EQ(GetDevicePlatformName(platform), S_OK);
    CoUninitialize();
}

TEST_F(DeviceSync, LibraryLoadsOnlyFromTheSystemFolder)
{
    // A probe with a planted copy beside it and in the current folder (C:\).
    const std::wstring folder = L"C:\\ltlysetup\\planted";
    CreateDirectoryW(L"C:\\ltlysetup", nullptr);
    RecreateFolder(folder);
    const std::wstring probe = folder + L"\\rapi_probe.exe";
    const std::wstring planted = BinDir() + L"\\planted\\RAPI.dll";
    ASSERT_TRUE(CopyFileW(BinPath(L"rapi_probe.exe").c_str(), probe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(planted.c_str(), (folder + L"\\RAPI.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(planted.c_str(), L"C:\\RAPI.dll", FALSE));
    // The marker files are the test's sign that a planted copy was loaded, so leftovers of an
    // earlier run have to go first.
    DeleteFileW((folder + L"\\RAPI.dll.loaded").c_str());
    DeleteFileW(L"C:\\RAPI.dll.loaded");

    CProgram program;
    ASSERT_TRUE(program.Start(probe));
    EXPECT_EQ(program.Wait(20000), 0u);

    // Without the system folder's library the query fails; the planted ones still never load.
    const std::wstring system = SystemRapiPath();
    const std::wstring aside = system + L".aside";
    ASSERT_TRUE(MoveFileExW(system.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING));
    CProgram without;
    // Nothing may leave the test while the system library is moved aside. The results are
    // therefore stored and checked only after it is back in place; an ASSERT here would leave the
    // system folder without it.
    const bool started = without.Start(probe);
    const DWORD code = started ? without.Wait(20000) : STILL_ACTIVE;
    ASSERT_TRUE(MoveFileExW(aside.c_str(), system.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(code, 1u);
    EXPECT_FALSE(FileExists(folder + L"\\RAPI.dll.loaded"));
    EXPECT_FALSE(FileExists(L"C:\\RAPI.dll.loaded"));
    DeleteFileW(L"C:\\RAPI.dll");
}

TEST(SyncSoftwareValues, AppManagerPathReadWholeWithoutQuotesAndTheVersion)
{
    // The stored value is kept so that it can be written back after the cases, as other tests rely
    // on the application manager's path.
    const auto original = GetRegString(kAppPathsKey, L"");
    ASSERT_TRUE(original.has_value()) << "the set-up step writes the application manager's path";
    EXPECT_EQ(ReadAppManagerPath(), L"C:\\Desktop Sync\\CEAPPMGR.EXE");

    // The parts add up to 3 + 184 + 13 = 200 characters, a long path that must still be read
    // whole.
    const std::wstring longPath = L"C:\\" + std::wstring(184, L'p') + L"\\CEAPPMGR.EXE";
    ASSERT_EQ(longPath.size(), 200u);
    struct Case {
        std::wstring stored;
        std::wstring read;
    };
    // Quotes around the path are stripped. The last path has 303 characters, more than MAX_PATH,
    // and must give an empty text rather than one cut short.
    const Case cases[] = {
        {longPath, longPath},
        {L"\"C:\\Desktop Sync\\CEAPPMGR.EXE\"", L"C:\\Desktop Sync\\CEAPPMGR.EXE"},
        {L"C:\\" + std::wstring(300, L'q'), L""},
    };
    for (const Case& c : cases) {
        SetRegString(kAppPathsKey, L"", c.stored);
        EXPECT_EQ(ReadAppManagerPath(), c.read);
    }
    SetRegString(kAppPathsKey, L"", *original);

    DWORD major = 0, minor = 0;
    EXPECT_TRUE(ReadSyncVersion(major, minor));
    EXPECT_GT(major, 0u);
}
