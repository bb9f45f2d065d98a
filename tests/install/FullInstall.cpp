// The whole install on screen: the product build with its offers pointing at the local server,
// German chosen, the licence accepted, USB counting unticked, one product ticked; then what the
// application manager put on the device, the device values, the uninstall entry, the service
// running from the installed folder and counting a replayed capture, and the subscription
// reaching the browser.
#include <gtest/gtest.h>
#include "ConnTrackDevice.h"
#include "InstalledService.h"
#include "DeviceRecord.h"
#include "Downloads/Downloader.h"
#include "Downloads/OtherProducts.h"
#include "PacketInjector.h"
#include "PcapTotals.h"
#include "Wizard/Browser.h"
#include "WizardDriver.h"
#include <commctrl.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace TestSupport;
using namespace WizardDriver;

namespace {

// Drives the setup wizard through its windows from another process, then reads back the files,
// registry values and browser addresses it left behind. The fixture erases the fixed folders and
// keys before and after each test, so two of these tests cannot run at the same time. The sync
// "Mode" value is the switch between a reachable and a refused device, and the tests change it at
// exact points in the wizard's course. One test goes on from a finished install to the running
// service; the other cancels the device step and then uninstalls.
constexpr wchar_t kSyncKey[] = L"Software\\LinktallySim\\Sync";
constexpr wchar_t kScreenKey[] = L"Software\\LinktallySim\\Screen";
constexpr wchar_t kAppManagerKey[] = L"Software\\LinktallySim\\AppManager";
constexpr wchar_t kBrowserKey[] = L"Software\\LinktallySim\\Browser";
constexpr wchar_t kProductKey[] = L"Software\\Orn Labs\\Orn Linktally";
constexpr wchar_t kNotesKey[] = L"Software\\Orn Labs\\Orn Pocket Notes";
// Ends in a backslash, unlike the folders below, so a file name can be appended directly. Calls
// that take a folder get it with the last character cut off.
constexpr wchar_t kInstallFolder[] = L"C:\\Desktop Sync\\Orn Linktally\\";
constexpr wchar_t kAppFolder[] = L"C:\\Program Files\\Orn Linktally";
constexpr wchar_t kNotesFolder[] = L"C:\\Program Files\\Orn Pocket Notes";
constexpr wchar_t kDataFolder[] = L"C:\\My Documents\\Orn Linktally";
constexpr wchar_t kSystemStandIns[] = L"C:\\ltly install\\system";
constexpr wchar_t kServiceNow[] = L"2009-03-15 12:00:00";
// The open command under this class is written with the name spelled out again in
// CBrowserRecorder, so the two must change together.
constexpr wchar_t kHtmClass[] = L"LtlyInstallHtm";
// An upper limit for each wait, not a delay: the waits return as soon as their condition holds.
constexpr DWORD kWaitMs = 60000;

// Quotes inside the text are not escaped. That is enough for paths, since Windows allows no quote
// in a file name.
std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

std::wstring ServerAddress()
{
    return L"http://" + TestServerHost();
}

// FILE 131 with the one product fetched from the address, FILE 151 with its digest.
FileResources OfferedNotes(const std::wstring& address)
{
    // Zeroed first, so whatever the copies below leave unwritten stays zero in the bytes that go
    // into the table.
    OtherProductRecord record = {};
    wcscpy(record.name, L"Orn Pocket Notes");
    wcscpy(record.description, L"Notes, lists and sketches on your handheld.");
    wcsncpy(record.packageAddress, address.c_str(), 2083);
    record.platformMask = kPlatformPocketPC;
    // Four bytes come before the record, and the first of them is set to 1 for the single entry.
    // The record is then copied in whole at offset 4, so its memory layout is the file format.
    Bytes table(4 + sizeof(record), 0);
    table[0] = 1;
    memcpy(table.data() + 4, &record, sizeof(record));
    uint8_t digest[32] = {};
    std::wstring served = LTLY_SERVED_DIR;
    std::replace(served.begin(), served.end(), L'/', L'\\');
    Sha256OfFile((served + L"\\notes.cab").c_str(), digest);
    // The digest list is UTF-16 text with a byte order mark. Its one line is 64 lowercase hex
    // digits, a blank, the address and a line end. The address must be the same string as in the
    // record above.
    std::wstring lines = L"\xFEFF";
    for (uint8_t b : digest) {
        // Room for two digits and the terminator: the byte 0x0A becomes "0a", so the leading zero
        // is kept.
        wchar_t pair[3];
        swprintf(pair, 3, L"%02x", b);
        lines += pair;
    }
    lines += L" " + address + L"\r\n";
    const auto* raw = reinterpret_cast<const uint8_t*>(lines.data());
    return {{kFileOtherProducts, table}, {kFileDownloadDigests, Bytes(raw, raw + lines.size() * sizeof(wchar_t))}};
}

void SetClassesValue(const wchar_t* key, const std::wstring& value)
{
    // The null value name writes the key's default value. The size is in bytes and includes the
    // terminator: the 14 characters of "LtlyInstallHtm" give (14 + 1) * 2 = 30.
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// ".htm" opens with the browser recorder while this lives.
class CBrowserRecorder {
public:
    CBrowserRecorder()
    {
        // The old class is read before it is overwritten, because the destructor puts it back.
        wchar_t previous[256] = {};
        DWORD size = sizeof(previous) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CLASSES_ROOT, L".htm", nullptr, RRF_RT_REG_SZ, nullptr, previous, &size) == ERROR_SUCCESS)
            m_previous = previous;
        SetClassesValue(L".htm", kHtmClass);
        SetClassesValue(L"LtlyInstallHtm\\shell\\open\\command", Quoted(BinPath(L"browserrecord.exe")) + L" \"%1\"");
        // Addresses left by an earlier run would otherwise be counted as opened by this one.
        DeleteRegistryTree(kBrowserKey);
    }
    ~CBrowserRecorder()
    {
        SetClassesValue(L".htm", m_previous);
        DeleteRegistryTree(kHtmClass, HKEY_CLASSES_ROOT);
        DeleteRegistryTree(kBrowserKey);
    }
    // The addresses the browser was given.
    std::vector<std::wstring> Opened() const
    {
        // The addresses are the names of the values under the key, not their data. The destructor
        // deletes that key, so this has to be called while the recorder lives. A missing key gives
        // an empty list.
        std::vector<std::wstring> addresses;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBrowserKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return addresses;
        wchar_t name[4096];
        for (DWORD i = 0;; ++i) {
            // Reset on each pass, because RegEnumValueW replaces the buffer size with the length
            // of the name it found. That length leaves out the terminator, so it can be used
            // directly to build the string.
            DWORD length = 4096;
            if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            addresses.emplace_back(name, length);
        }
        RegCloseKey(key);
        return addresses;
    }

private:
    std::wstring m_previous;
};

class FullInstall : public CScreenTest {
protected:
    void SetUp() override
    {
        // Has to come before the values below, since it deletes the sync and screen keys they are
        // written to. It also removes what a run that never reached TearDown left behind.
        Clean();
        ConnTrackDevice::Reset();
        SetRegString(kSyncKey, L"Mode", L"connected");
        SetRegString(kScreenKey, L"Platform", L"PocketPC");
        SetRegDword(kScreenKey, L"Width", 240);
        SetRegDword(kScreenKey, L"Height", 320);
        // Starts the request count afresh, so the check on CeRegSetValueEx sees the calls of this
        // test.
        SimRecord::ClearRequests(L"Rapi");
    }
    void TearDown() override
    {
        // The service goes first: Windows does not delete the file of a running program, so its
        // folder could not be emptied while it runs.
        m_service.Kill();
        ConnTrackDevice::CleanUp();
        Clean();
        CScreenTest::TearDown();
    }
    static void Clean()
    {
        RemoveTree(kAppFolder);
        RemoveTree(kNotesFolder);
        RemoveTree(kDataFolder);
        RemoveTree(kSystemStandIns);
        std::wstring install = kInstallFolder;
        RemoveTree(install.substr(0, install.size() - 1));
        DeleteRegistryTree(kAppManagerKey);
        DeleteRegistryTree(kNotesKey);
        DeleteRegistryTree(kUninstallKey);
        DeleteRegistryTree(kScreenKey);
        DeleteRegistryTree(kSyncKey);
        DeleteRegistryTree(L"Software\\Microsoft\\Today\\Items\\\"Orn Linktally\"");
    }
    CProgram m_service;
};

} // namespace

TEST_F(FullInstall, GermanInstallWithAnOfferedProductThenTheServiceCountsFromTheInstalledFolder)
{
    // The install relies on the application manager being registered at this path, so a machine
    // without it stops here and not halfway through the wizard.
    ASSERT_EQ(GetRegString(kAppPathsKey, nullptr).value_or(L""), L"C:\\Desktop Sync\\CEAPPMGR.EXE");
    // The tick count changes the address from run to run, so a copy cached under an earlier
    // address does not match.
    const std::wstring notes = ServerAddress() + L"/dl/disp-good/notes.cab?full" + std::to_wstring(GetTickCount());
    // The language is asked rather than taken from the desktop's.
    const std::wstring exe = MakeWizardBuild(L"full", [](SetupConfig& c) { c.AutoDetectLanguage = 0; }, nullptr,
                                             OfferedNotes(notes));
    ASSERT_FALSE(exe.empty());
    // Declared before the wizard and therefore destroyed after it, so ".htm" leads to the recorder
    // for as long as the wizard object exists.
    CBrowserRecorder browser;

    // The language dialog: "Deutsch" picked from the list.
    CWizardUnderTest wizard;
    CProgram& program = wizard.Program();
    RecreateFolder(kTemp);
    ASSERT_TRUE(program.Start(exe, L"", {{L"TEMP", kTemp}, {L"TMP", kTemp}}));
    HWND dialog = WaitForLanguageDialog(program.Pid());
    ASSERT_TRUE(dialog);
    HWND combo = GetDlgItem(dialog, 1036);
    // Searching from -1 covers the list from its first entry. A missing entry gives CB_ERR, which
    // is -1, hence the check for zero or more.
    const LRESULT german = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"Deutsch"));
    ASSERT_GE(german, 0);
    SendMessageW(combo, CB_SETCURSEL, german, 0);
    // Posted, not sent: a sent message would hold the test until the dialog's handler returned.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wizard.Attach());
    // The page ids in this test are 107 welcome, 108 licence, 117 components, 131 products, 132
    // downloading, 111 installing and 112 finish.
    ASSERT_EQ(wizard.PageId(), 107);
    EXPECT_EQ(wizard.Text(1038), L"Willkommen beim Installationsassistenten von Orn Linktally");
    wizard.Capture(L"full_1_welcome");

    ASSERT_TRUE(wizard.Press(kNext, 108));
    wizard.Click(1001);
    wizard.Capture(L"full_2_licence");
    ASSERT_TRUE(wizard.Press(kNext, 117));
    // The page can be showing before this control has its text, so the capture waits for it.
    ASSERT_TRUE(WaitUntil([&] { return !wizard.Text(2003).empty(); }, 5000));
    // "Count USB traffic" starts unticked in the product build and stays so: the device gets 0.
    wizard.Capture(L"full_3_components");

    ASSERT_TRUE(wizard.Press(kNext, 131));
    EXPECT_EQ(wizard.Text(1039), L"Orn Pocket Notes");
    wizard.Click(1039);
    wizard.Capture(L"full_4_products");
    // The device is away when the values are written: string 5 holds the installing page until
    // Retry finds it connected.
    SetRegString(kSyncKey, L"Mode", L"refused");
    PostMessageW(GetDlgItem(wizard.Sheet(), kNext), BM_CLICK, 0, 0);
    // Either page is accepted, because a short download can be over before the first look. The
    // downloading capture is therefore taken only if that page is caught.
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 132 || wizard.PageId() == 111; }, 5000));
    if (wizard.PageId() == 132)
        wizard.Capture(L"full_5_downloading");
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(L"Orn Linktally", program.Pid(), kWaitMs, box));
    EXPECT_EQ(wizard.PageId(), 111);
    wizard.Capture(L"full_6_installing");
    // The device has to be back before Retry is answered, or the new attempt would be refused as
    // well.
    SetRegString(kSyncKey, L"Mode", L"connected");
    AnswerMessageBox(box.hwnd, IDRETRY);
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kWaitMs));
    wizard.Click(1030);
    // The blank, the umlaut, the plus and the at sign each need escaping in an address, which the
    // subscription check further down relies on.
    SetDlgItemTextW(wizard.Page(), 1031, L"anna m\u00fcller+test@example.com");
    wizard.Capture(L"full_7_finish");
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    // The checks that follow read what the wizard left behind, so it must have ended first.
    ASSERT_EQ(program.Wait(kWaitMs), 0u);

    // The manager got every ini quoted, blank-separated, "install.ini" last.
    const std::wstring folder = kInstallFolder;
    const std::wstring expected = Quoted(folder + L"Notes-2.ini") + L" " + Quoted(folder + L"LinktallyToday.ini") + L" "
                                  + Quoted(folder + L"LinktallyPopup.ini") + L" " + Quoted(folder + L"install.ini");
    const std::wstring line = GetRegString(kAppManagerKey, L"CommandLine").value_or(L"");
    // Looks for the list anywhere in the line, so text before or after it does not matter, while
    // the order and the blanks between the names do.
    EXPECT_NE(line.find(expected), std::wstring::npos) << Narrow(line);
    EXPECT_EQ(4u, GetRegDword(kAppManagerKey, L"installed").value_or(0));

    // On the device: the package's files and values, the product's, the language and USB setting.
    const std::vector<std::wstring> productFiles = {L"LinktallyRpConn.exe", L"LinktallySrv.exe", L"LinktallyToday.dll",
                                                    L"LtlyRes.dll", L"OrnLinktally.exe", L"PktTap.dll", L"appicons16.bmp",
                                                    L"appicons20.bmp", L"appicons32.bmp", L"icons192.bmp", L"icons96.bmp",
                                                    L"tariffs.txt"};
    // Whole lists are compared, so an extra file fails as much as a missing one. The expected
    // names are in ordinal order, capitals before small letters.
    EXPECT_EQ(productFiles, FilesIn(kAppFolder));
    EXPECT_EQ(std::vector<std::wstring>{L"notes.txt"}, FilesIn(kNotesFolder));
    EXPECT_EQ(1u, GetRegDword(kNotesKey, L"Installed").value_or(0));
    EXPECT_EQ(L"de", GetRegString(kProductKey, L"Language").value_or(L""));
    // The fallback is 9 so that a missing value fails; with 0 it would pass for the expected
    // setting.
    EXPECT_EQ(0u, GetRegDword((std::wstring(kProductKey) + L"\\ConnSettings\\usb").c_str(), L"enabled").value_or(9));
    EXPECT_GE(SimRecord::GetRequestCount(L"Rapi", L"CeRegSetValueEx"), 2u);

    EXPECT_EQ(L"Orn Linktally", GetRegString(kUninstallKey, L"DisplayName").value_or(L""));
    EXPECT_EQ(L"\"C:\\Desktop Sync\\Orn Linktally\\Uninstall.exe\" Orn Linktally",
              GetRegString(kUninstallKey, L"UninstallString").value_or(L""));

    // The subscription, encoded.
    const std::vector<std::wstring> opened = browser.Opened();
    ASSERT_EQ(opened.size(), 1u);
    // The umlaut is escaped as its two UTF-8 bytes, C3 BC. The blank becomes %20, the plus %2B and
    // the at sign %40.
    EXPECT_NE(opened[0].find(L"email=anna%20m%C3%BCller%2Btest%40example.com"), std::wstring::npos) << Narrow(opened[0]);

    // The service from the installed "AppPath", with only the system stand-ins on PATH.
    CreateDirectoryW(L"C:\\ltly install", nullptr);
    ASSERT_TRUE(ConnTrackDevice::StartInstalledService(m_service, kSystemStandIns, kServiceNow, kWaitMs));

    CaptureTotals totals;
    MacAddress mac;
    std::copy(ConnTrackDevice::kWifiAddress.begin(), ConnTrackDevice::kWifiAddress.end(), mac.b);
    ASSERT_TRUE(ReadEthernetCaptureTotals(BinPath(L"testdata\\pkttap_wifi.pcap"), mac, totals));
    // With an empty capture, stored counters of zero would match and the comparison at the end
    // would prove nothing.
    ASSERT_GT(totals.all.received + totals.all.sent, 0u);
    CProgram replay;
    // The replay is aimed at the service by process id, so the service has to be running by now.
    ASSERT_TRUE(replay.Start(L"pcapreplay.exe", L"--pid " + std::to_wstring(m_service.Pid()) + L" --batch 5 "
                                                    + Quoted(BinPath(L"testdata\\pkttap_wifi.pcap")) + L" "
                                                    + Quoted(BinPath(L"testdata\\pkttap_wifi.device"))));
    ASSERT_EQ(0u, replay.Wait(kWaitMs * 2));
    const std::wstring data = DevicePath(GetRegString(kProductKey, L"DataPath").value_or(L"")) + L"\\wifi.dat";
    // Declared outside the lambda so that the failure message can show the last reading. The
    // totals are polled, as the file may be brought up to date after the replay has ended.
    ConnTrackDevice::StoredTraffic stored;
    EXPECT_TRUE(WaitUntil([&] {
        stored = ConnTrackDevice::ReadStoredTraffic(data);
        return stored.valid && stored.received == totals.all.received && stored.sent == totals.all.sent;
    }, kWaitMs)) << "stored " << stored.received << "/" << stored.sent << ", capture " << totals.all.received << "/"
                 << totals.all.sent;
}

TEST_F(FullInstall, CancelOnARefusedDeviceLeavesThePackagesWaitingAndTheUninstallerCleansUp)
{
    // Refused from the start and never changed back, so neither the wizard's values nor the
    // manager's packages can reach the device.
    SetRegString(kSyncKey, L"Mode", L"refused");
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(BinPath(L"OrnSetup.exe"), L"-language=en"));
    ASSERT_TRUE(wizard.Press(kNext, 108));
    wizard.Click(1001);
    ASSERT_TRUE(wizard.Press(kNext, 117));
    ASSERT_TRUE(wizard.Press(kNext, 131));
    PostMessageW(GetDlgItem(wizard.Sheet(), kNext), BM_CLICK, 0, 0);
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(L"Orn Linktally", wizard.Pid(), kWaitMs, box));
    // Cancel gives up the device values only; the wizard still goes on to its finish page.
    AnswerMessageBox(box.hwnd, IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kWaitMs));
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    ASSERT_EQ(wizard.Program().Wait(kWaitMs), 0u);

    // The manager was started all the same; with the device away every package waits.
    EXPECT_EQ(3u, GetRegDword(kAppManagerKey, L"waiting").value_or(0));
    EXPECT_EQ(0u, GetRegDword(kAppManagerKey, L"installed").value_or(0));
    EXPECT_TRUE(FilesIn(kAppFolder).empty());
    EXPECT_FALSE(GetRegString(kProductKey, L"Language"));

    // The uninstaller removes its entry and the installer's files; the manager's program stays.
    const std::wstring folder = kInstallFolder;
    const std::vector<std::wstring> written = {L"LinktallyPopup.cab", L"LinktallyPopup.ini", L"LinktallyToday.cab",
                                               L"LinktallyToday.ini", L"OrnLinktally.arm.cab", L"install.ini",
                                               L"installed.lst", L"uninstall.exe"};
    // The file is listed as "uninstall.exe" while the registry entry says "Uninstall.exe"; Windows
    // paths ignore case, so both mean the same file.
    EXPECT_EQ(written, FilesIn(folder.substr(0, folder.size() - 1)));
    // Read before the uninstaller runs, since the key is gone afterwards.
    const std::wstring command = GetRegString(kUninstallKey, L"UninstallString").value_or(L"");
    ASSERT_EQ(command, L"\"C:\\Desktop Sync\\Orn Linktally\\Uninstall.exe\" Orn Linktally");
    CProgram uninstaller;
    ASSERT_TRUE(uninstaller.Start(L"C:\\Desktop Sync\\Orn Linktally\\Uninstall.exe", L"Orn Linktally",
                                  {{L"TEMP", kTemp}, {L"TMP", kTemp}}));
    EXPECT_EQ(uninstaller.Wait(kWaitMs), 0u);
    // Polled even though the process has ended: a running program cannot delete its own file, so
    // the folder may disappear a little later.
    EXPECT_TRUE(WaitUntil([&] { return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES; }, kWaitMs));
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_TRUE(FileExists(L"C:\\Desktop Sync\\CEAPPMGR.EXE"));
}
