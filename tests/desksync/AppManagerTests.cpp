// The desktop application manager (CEAPPMGR.EXE, found as the installer finds it) on small test
// packages: installed, refused as bad (writing nothing), left waiting while the device is not
// connected and installed at the next connection, or missing; and the build's own device
// packages installed onto a fresh simulated device, whose service then runs from the installed
// folder and counts a replayed capture.
#include "ConnTrackDevice.h"
#include "InstalledService.h"
#include "PacketInjector.h"
#include "PcapTotals.h"
#include "RegistryKey.h"
#include "TestSupport.h"
#include <windows.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";
constexpr wchar_t kAreaKey[] = L"Software\\LinktallySim\\AppManager";
constexpr wchar_t kResultsKey[] = L"Software\\LinktallySim\\AppManager\\Cabinets";
constexpr wchar_t kWaitingKey[] = L"Software\\LinktallySim\\AppManager\\Waiting";
constexpr wchar_t kSyncKey[] = L"Software\\LinktallySim\\Sync";
constexpr wchar_t kSystemKey[] = L"Software\\LinktallySim\\System";
constexpr wchar_t kTestKey[] = L"Software\\LtlyTest\\AppMgr";
// The quotation marks are part of the key's name.
constexpr wchar_t kTodayItemKey[] = L"Software\\Microsoft\\Today\\Items\\\"Orn Linktally\"";
// The desktop folder the inis and cabinets lie in (with a blank, as the installer's does), and
// the device folder the test packages install into.
const std::wstring kDesk = L"C:\\LtlyTest\\app mgr";
const std::wstring kDeviceFolder = L"C:\\LtlyTest\\appmgr";
// The build's package folder, with the backslashes the manager's full paths have.
const std::wstring kPackageDir = [] {
    std::wstring path = LTLY_DEVICE_PACKAGE_DIR;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}();
constexpr DWORD kWaitMs = 60000;

bool FolderExists(const std::wstring& path)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out first or a missing path would pass as a folder.
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The component name doubles as the name of the section that lists the cabinets; cabs may hold
// several names separated by commas.
void WriteIni(const std::wstring& path, const std::string& component, const std::string& cabs)
{
    const std::string text = "[CEAppManager]\r\nVersion=1.0\r\nComponent=" + component + "\r\n\r\n[" + component
                             + "]\r\nDescription=" + component + "\r\nCabFiles=" + cabs + "\r\n";
    ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
}

void SetSyncMode(const wchar_t* mode)
{
    // Without this value, as after Clean, the device counts as connected and packages install at
    // once.
    SetRegString(kSyncKey, L"Mode", mode);
}

// Runs the registered application manager with the parameters; its exit code.
DWORD RunManager(const std::wstring& parameters)
{
    const std::wstring manager = GetRegString(kAppPathsKey, L"").value_or(L"");
    EXPECT_FALSE(manager.empty()) << "the application manager is registered";
    CProgram program;
    // A manager that cannot be started gives a code that differs from the 0 and 1 the tests
    // expect.
    if (!program.Start(manager, parameters))
        return 0xFFFFFFFF;
    return program.Wait(kWaitMs);
}

std::wstring ResultOf(const std::wstring& cab)
{
    // The value's name is the full path of the cabinet, or of the ini when the ini itself is
    // missing. "(none)" marks a path without a recorded result.
    return GetRegString(kResultsKey, cab.c_str()).value_or(L"(none)");
}

std::wstring Quoted(const std::wstring& path)
{
    // The desktop folder has a blank in its name, so an unquoted path would fall apart into two
    // parameters.
    return L"\"" + path + L"\"";
}

class AppManager : public testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    // Runs before a test as well as after it, so what an aborted run left behind does no harm.
    static void Clean()
    {
        DeleteRegistryTree(kAreaKey);
        DeleteRegistryTree(L"Software\\LtlyTest");
        DeleteRegistryTree(kSyncKey);
        RemoveTree(kDeviceFolder);
        // The next two places lie outside the test folders, where a package that climbs out would
        // write, so they need a removal of their own.
        RemoveTree(L"C:\\appmgr-evil");
        DeleteFileW(L"C:\\Windows\\appmgr-evil.txt");
        RemoveTree(kDesk);
        // CreateDirectoryW makes one level at a time, so the parent comes first; it fails
        // harmlessly when the folder is already there.
        CreateDirectoryW(L"C:\\LtlyTest", nullptr);
        CreateDirectoryW(kDesk.c_str(), nullptr);
    }

    // The fixture cabinet copied to the desktop folder under its case name, with its ini.
    static std::wstring Stage(const std::wstring& caseName, const std::wstring& fixture)
    {
        const std::wstring cab = kDesk + L"\\" + caseName + L".cab";
        // With no fixture only the ini is written, and it then names a cabinet that does not
        // exist.
        if (!fixture.empty()) {
            EXPECT_TRUE(CopyFileW(BinPath(L"testdata\\appmgr\\" + fixture + L".cab").c_str(), cab.c_str(), FALSE));
        }
        // Copying character by character is enough because the case names are plain ASCII.
        const std::string name(caseName.begin(), caseName.end());
        WriteIni(kDesk + L"\\" + caseName + L".ini", name, name + ".cab");
        return cab;
    }

    // Nothing of any test package reached the device.
    static void ExpectDeviceUntouched()
    {
        // EXPECT rather than ASSERT, so one run shows every place that was written to.
        EXPECT_FALSE(FolderExists(kDeviceFolder));
        EXPECT_FALSE(RegKeyExists(kTestKey));
        EXPECT_FALSE(FileExists(L"C:\\Windows\\appmgr-evil.txt"));
        EXPECT_FALSE(FolderExists(L"C:\\appmgr-evil"));
        EXPECT_FALSE(FileExists(kDeviceFolder + L"\\source\\win.ini"));
    }
};

// A refused package must leave no trace at all, not even the files or values it lists correctly,
// so each refusal is followed by a check of every place a package could have reached.
TEST_F(AppManager, InstallsAGoodPackageAndRefusesBadOrMissingOnesWritingNothing)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* fixture; // the cabinet made at build time; empty: none on the desktop
        const wchar_t* result;
    };
    const Case cases[] = {
        {L"good", L"good", L"installed"},
        {L"dotdot", L"dotdot", L"bad"},       // "..\" climbs out of the device's folders
        {L"drive", L"drive", L"bad"},         // "C:\..." names a drive
        {L"folder", L"folder", L"bad"},       // a folder that climbs out
        {L"source", L"source", L"bad"},       // a source that is a desktop path, not a cabinet file
        {L"malformed", L"malformed", L"bad"}, // a value that cannot be read
        {L"system", L"system", L"bad"},       // a section no package may write
        {L"nomanifest", L"nomanifest", L"bad"},
        {L"pathincab", L"pathincab", L"bad"}, // a file stored under a folder name
        {L"corrupt", L"", L"bad"},            // cut short: written below
        {L"absent", L"", L"missing"},
    };
    const std::vector<uint8_t> good = ReadFileBytes(BinPath(L"testdata\\appmgr\\good.cab"));
    // A missing or tiny fixture would make the cut below meaningless.
    ASSERT_GT(good.size(), 200u);
    // Compared after each case, because one of the packages tries to write to a system section.
    const std::wstring version = GetRegString(kSystemKey, L"Version").value_or(L"");

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << std::string(c.name, c.name + wcslen(c.name)));
        const std::wstring cab = Stage(c.name, c.fixture);
        if (std::wstring(c.name) == L"corrupt") {
            // Keeps the first two thirds, so that a cabinet of 300 bytes would end after 200.
            ASSERT_TRUE(WriteFileBytes(cab, std::vector<uint8_t>(good.begin(), good.begin() + good.size() * 2 / 3)));
        }
        const bool installs = std::wstring(c.result) == L"installed";

        // The exit code is 0 only when the package was installed; refused and missing ones both
        // give 1. The blank after the closing quote belongs to the parameters as the manager gets
        // them.
        EXPECT_EQ(installs ? 0u : 1u, RunManager(Quoted(kDesk + L"\\" + c.name + L".ini") + L" "));
        EXPECT_EQ(c.result, ResultOf(cab));
        // The manager counts outcomes in values named after the result; Clean at the end of each
        // round keeps this count at 1.
        EXPECT_EQ(1u, GetRegDword(kAreaKey, c.result).value_or(0));
        if (installs) {
            EXPECT_EQ(ReadFileBytes(BinPath(L"testdata\\appmgr\\payload.txt")).size(),
                      ReadFileBytes(kDeviceFolder + L"\\good\\payload.txt").size());
            EXPECT_EQ(1u, GetRegDword(kTestKey, L"good").value_or(0));
        } else {
            ExpectDeviceUntouched();
        }
        EXPECT_EQ(version, GetRegString(kSystemKey, L"Version").value_or(L""));
        Clean();
    }
}

// A waiting package survives several runs and is installed at the first run with a connection. A
// missing one is only reported and not tried again.
TEST_F(AppManager, WaitsWhileTheDeviceIsAwayAndInstallsAtTheNextConnection)
{
    const std::wstring cab = Stage(L"good", L"good");
    // A second ini in a folder of its own lists the same package and one that is not there.
    const std::wstring other = kDesk + L"\\more";
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(cab.c_str(), (other + L"\\good.cab").c_str(), FALSE));
    // The blanks round the comma are part of the test: both names must be found without them.
    WriteIni(other + L"\\more.ini", "More", "good.cab , absent.cab");
    const std::wstring noIni = kDesk + L"\\none.ini";
    const std::wstring parameters =
        Quoted(kDesk + L"\\good.ini") + L" " + Quoted(other + L"\\more.ini") + L" " + Quoted(noIni) + L" ";

    for (const wchar_t* away : {L"refused", L"timeout"}) {
        SetSyncMode(away);
        // The missing cabinet and the missing ini decide the exit code; the device being away
        // shows only in the results.
        EXPECT_EQ(1u, RunManager(parameters)) << "some are missing";
        EXPECT_EQ(parameters, GetRegString(kAreaKey, L"CommandLine").value_or(L""));
        EXPECT_EQ(L"waiting", ResultOf(cab));
        EXPECT_EQ(L"waiting", ResultOf(other + L"\\good.cab"));
        EXPECT_EQ(L"missing", ResultOf(other + L"\\absent.cab"));
        EXPECT_EQ(L"missing", ResultOf(noIni));
        ExpectDeviceUntouched();
    }
    // Outcomes are counted, not packages: two waiting in each of two runs make 4.
    EXPECT_EQ(4u, GetRegDword(kAreaKey, L"waiting").value_or(0));
    EXPECT_TRUE(GetRegDword(kWaitingKey, cab.c_str()).has_value());

    // The next connection: a run without inis installs what waits, once.
    SetSyncMode(L"connected");
    // Returns 0 although two entries were missing earlier, since this run deals only with the
    // waiting list.
    EXPECT_EQ(0u, RunManager(L"/connect"));
    EXPECT_EQ(L"installed", ResultOf(cab));
    EXPECT_EQ(L"installed", ResultOf(other + L"\\good.cab"));
    EXPECT_EQ(2u, GetRegDword(kAreaKey, L"installed").value_or(0));
    EXPECT_TRUE(FileExists(kDeviceFolder + L"\\good\\payload.txt"));
    EXPECT_EQ(1u, GetRegDword(kTestKey, L"good").value_or(0));
    // An installed package has to leave the waiting list, or each later connection would install
    // it again.
    EXPECT_FALSE(GetRegDword(kWaitingKey, cab.c_str()).has_value());

    EXPECT_EQ(0u, RunManager(L""));
    EXPECT_EQ(2u, GetRegDword(kAreaKey, L"installed").value_or(0)) << "nothing waits any more";
    // Two runs while away, one at the connection and one with nothing to do.
    EXPECT_EQ(4u, GetRegDword(kAreaKey, L"Run").value_or(0));
}

// ---- The build's device packages ------------------------------------------------------------

constexpr wchar_t kAppFolder[] = L"C:\\Program Files\\Orn Linktally";
constexpr wchar_t kDataFolder[] = L"C:\\My Documents\\Orn Linktally";
constexpr wchar_t kSystemStandIns[] = L"C:\\LtlyTest\\system";
constexpr wchar_t kServiceNow[] = L"2009-03-15 12:00:00";

std::wstring ModuleOf(DWORD pid, const wchar_t* name)
{
    // The snapshot lists the modules loaded in that process, which shows the copy of a DLL really
    // in use and not merely one that exists on disk.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snap == INVALID_HANDLE_VALUE)
        return L"";
    MODULEENTRY32W entry = {};
    // Module32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    std::wstring path;
    for (BOOL ok = Module32FirstW(snap, &entry); ok; ok = Module32NextW(snap, &entry))
        if (_wcsicmp(entry.szModule, name) == 0)
            path = entry.szExePath;
    CloseHandle(snap);
    return path;
}

std::vector<uint8_t> FileResource(HMODULE module, UINT id)
{
    // Each step runs only if the one before succeeded, and a failure ends in an empty vector. The
    // bytes are copied because LockResource points into the module, which the caller unloads.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"FILE");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    return bytes ? std::vector<uint8_t>(bytes, bytes + SizeofResource(module, found)) : std::vector<uint8_t>();
}

// The product's installer carries the packages and their inis under the ids its engine writes.
TEST(InstallerFiles, CarryTheBuiltPackagesAndTheirInis)
{
    // Loaded as data only, so no code of the installer runs.
    HMODULE setup = LoadLibraryExW(BinPath(L"OrnSetup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, setup);
    const std::pair<UINT, const wchar_t*> carried[] = {
        {103, L"OrnLinktally.arm.cab"},  {104, L"install.ini"},
        {0x102, L"LinktallyToday.cab"},  {0x202, L"LinktallyToday.ini"},
        {0x103, L"LinktallyPopup.cab"},  {0x203, L"LinktallyPopup.ini"},
    };
    for (const auto& [id, name] : carried) {
        SCOPED_TRACE(id);
        const std::vector<uint8_t> file = ReadFileBytes(kPackageDir + L"\\" + name);
        // Two empty vectors would compare equal, so a package missing from both sides must fail
        // here.
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file, FileResource(setup, id));
    }
    const std::vector<uint8_t> ini = FileResource(setup, 104);
    const std::string text(ini.begin(), ini.end());
    // The line end is part of the search, so a longer name that merely starts this way does not
    // match.
    EXPECT_NE(std::string::npos, text.find("Component=Orn Linktally\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("CabFiles=OrnLinktally.arm.cab\r\n")) << text;
    FreeLibrary(setup);
}

// Unlike AppManager, this installs into the product's real folders on the simulated device, so
// Clean removes those, and the device state is reset as well.
class DevicePackage : public testing::Test {
protected:
    void SetUp() override
    {
        Clean();
        ConnTrackDevice::Reset();
        DeleteRegistryTree(kAreaKey);
    }
    void TearDown() override
    {
        // The service runs from the folder that Clean removes, and Windows does not delete the
        // file of a running program.
        m_service.Kill();
        ConnTrackDevice::CleanUp();
        DeleteRegistryTree(kAreaKey);
        Clean();
    }
    static void Clean()
    {
        RemoveTree(kAppFolder);
        RemoveTree(kDataFolder);
        RemoveTree(kSystemStandIns);
        DeleteRegistryTree(kTodayItemKey);
        DeleteRegistryTree(kSyncKey);
    }

    CProgram m_service;
};

TEST_F(DevicePackage, InstalledPackagesRunTheServiceFromTheirFolder)
{
    const std::wstring inis[] = {kPackageDir + L"\\install.ini", kPackageDir + L"\\LinktallyToday.ini",
                                 kPackageDir + L"\\LinktallyPopup.ini"};
    std::wstring parameters;
    // One run gets all three inis, each quoted and followed by a blank.
    for (const std::wstring& ini : inis)
        parameters += Quoted(ini) + L" ";
    ASSERT_EQ(0u, RunManager(parameters));
    EXPECT_EQ(3u, GetRegDword(kAreaKey, L"installed").value_or(0));
    EXPECT_EQ(L"installed", ResultOf(kPackageDir + L"\\OrnLinktally.arm.cab"));

    // Exactly the product's files: none of the system stand-ins.
    const std::vector<std::wstring> productFiles = {L"LinktallyRpConn.exe", L"LinktallySrv.exe", L"LinktallyToday.dll",
                                                L"LtlyRes.dll", L"OrnLinktally.exe", L"PktTap.dll", L"appicons16.bmp",
                                                L"appicons20.bmp", L"appicons32.bmp", L"icons192.bmp", L"icons96.bmp",
                                                L"tariffs.txt"};
    // The lists are compared as a whole, so an extra file fails as much as a missing one. Order
    // counts too, with capitals before small letters.
    EXPECT_EQ(productFiles, FilesIn(kAppFolder));
    EXPECT_TRUE(FolderExists(kDataFolder));
    // The registry holds device paths without a drive; DevicePath turns them into folders on this
    // machine further down.
    EXPECT_EQ(L"\\Program Files\\Orn Linktally", GetRegString(kProductKey, L"AppPath").value_or(L""));
    EXPECT_EQ(L"\\My Documents\\Orn Linktally", GetRegString(kProductKey, L"DataPath").value_or(L""));
    EXPECT_EQ(L"tariffs.txt", GetRegString(kProductKey, L"TrfDb").value_or(L""));
    EXPECT_EQ(L"customtariffs.txt", GetRegString(kProductKey, L"CustomTrfDb").value_or(L""));
    EXPECT_EQ(L"\\Program Files\\Orn Linktally\\LinktallyToday.dll", GetRegString(kTodayItemKey, L"DLL").value_or(L""));
    EXPECT_EQ(1u, GetRegDword(kTodayItemKey, L"Enabled").value_or(0));

    // The service from the installed "AppPath", with only the system stand-ins on PATH.
    ASSERT_TRUE(ConnTrackDevice::StartInstalledService(m_service, kSystemStandIns, kServiceNow, kWaitMs))
        << "packet logging is on";
    // Taken from the registry and not from kAppFolder, so the value the package wrote is tested
    // along with the files.
    const std::wstring appPath = DevicePath(GetRegString(kProductKey, L"AppPath").value_or(L""));
    EXPECT_EQ(0, _wcsicmp((appPath + L"\\PktTap.dll").c_str(), ModuleOf(m_service.Pid(), L"PktTap.dll").c_str()));
    EXPECT_EQ(0, _wcsicmp((std::wstring(kSystemStandIns) + L"\\coredll.dll").c_str(),
                          ModuleOf(m_service.Pid(), L"coredll.dll").c_str()));

    CaptureTotals expected;
    MacAddress mac;
    std::copy(ConnTrackDevice::kWifiAddress.begin(), ConnTrackDevice::kWifiAddress.end(), mac.b);
    // The expected totals are read straight from the capture and do not pass through the service,
    // so they are an independent measure.
    ASSERT_TRUE(ReadEthernetCaptureTotals(BinPath(L"testdata\\pkttap_wifi.pcap"), mac, expected));
    // A capture without traffic would make the final comparison hold without proving anything.
    ASSERT_GT(expected.all.received + expected.all.sent, 0u);
    CProgram replay;
    // The replay is aimed at the running service by its process id.
    ASSERT_TRUE(replay.Start(L"pcapreplay.exe", L"--pid " + std::to_wstring(m_service.Pid()) + L" --batch 5 "
                                                    + Quoted(BinPath(L"testdata\\pkttap_wifi.pcap")) + L" "
                                                    + Quoted(BinPath(L"testdata\\pkttap_wifi.device"))));
    ASSERT_EQ(0u, replay.Wait(kWaitMs * 2));
    const std::wstring data = DevicePath(GetRegString(kProductKey, L"DataPath").value_or(L"")) + L"\\wifi.dat";
    ConnTrackDevice::StoredTraffic stored;
    // The service saves in its own time, so the file is read again until both totals match. stored
    // lives outside the lambda so that the failure message can show the last values read.
    EXPECT_TRUE(WaitUntil(
        [&] {
            stored = ConnTrackDevice::ReadStoredTraffic(data);
            return stored.valid && stored.received == expected.all.received && stored.sent == expected.all.sent;
        },
        kWaitMs))
        << "stored " << stored.received << "/" << stored.sent << ", capture " << expected.all.received << "/"
        << expected.all.sent;
}

} // namespace
