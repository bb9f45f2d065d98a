// Connection tracking in the running LinktallySrv.exe: the device's connection entries and the
// settings that follow them, a cellular connection counted under its record and access point
// file while it is up, and Wi-Fi traffic replayed into the service's own network stack.
#include "ConnTrackDevice.h"
#include "PacketInjector.h"
#include "PcapTotals.h"
#include "RegistryKey.h"
#include "SimProcesses.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <map>

using namespace TestSupport;
using namespace ConnTrackDevice;

namespace {

// The service window's protocol values, as its clients name them.
constexpr wchar_t kSrvWindowClass[] = L"LinktallySrv";
// Repeated as numbers rather than included from the service's headers, so a value changed there
// has to be changed here too.
constexpr UINT SRV_CELLULAR_CHANGED_MESSAGE = WM_USER + 14;
constexpr UINT TODAY_REGISTER_MESSAGE = WM_APP + 0x32;
constexpr UINT TODAY_NEW_SETTINGS_MESSAGE = WM_APP + 0x33;
constexpr UINT PKT_FIRST_COUNTER_MESSAGE = WM_USER + 16;
constexpr UINT PKT_COUNTER_UPDATE_MESSAGE = WM_APP + 0x11;

constexpr wchar_t kServiceNow[] = L"2009-03-15 12:00:00";
constexpr DWORD kWaitMs = 30000;
// The cellular capture: raw IP of the device at 192.168.55.101, replayed over the cellular line.
constexpr DWORD kCellularCaptureAddress = 0xC0A83765;
constexpr DWORD kPppFraming = 1;

const std::wstring kIexplore = L"\\Windows\\iexplore.exe";
const std::wstring kTmail = L"\\Windows\\tmail.exe";

void AddProcess(const std::wstring& key, const std::wstring& image, DWORD handle)
{
    const std::wstring path = std::wstring(SimDevice::kProcessesKey) + L"\\" + key;
    SetRegString(path.c_str(), L"Image", image);
    SetRegDword(path.c_str(), L"Handle", handle);
}

void SeedProcesses()
{
    // Old keys go first, so that just the processes below are listed. The browser and the mail
    // program are the two whose traffic the tests look up by image.
    DeleteRegistryTree(SimDevice::kProcessesKey);
    DeleteRegistryTree(SimDevice::kModulesKey);
    AddProcess(L"services", L"\\Windows\\services.exe", 0x11000010);
    AddProcess(L"shell", L"\\Windows\\shell32.exe", 0x11000020);
    AddProcess(L"device", L"\\Windows\\device.exe", 0x11000030);
    AddProcess(L"browser", kIexplore, 0x11000040);
    AddProcess(L"mail", kTmail, 0x11000050);
    const std::wstring module = std::wstring(SimDevice::kModulesKey) + L"\\tcpstk";
    SetRegString(module.c_str(), L"Image", L"\\Windows\\tcpstk.dll");
    SetRegDword(module.c_str(), L"Base", 0x03F00000);
    SetRegDword(module.c_str(), L"Size", 0x40000);
}

std::wstring Testdata(const std::wstring& name)
{
    return BinPath(L"testdata\\" + name);
}

// Bytes of one application in a stored file, found by its image in the application-id table.
std::pair<uint64_t, uint64_t> AppTraffic(const StoredTraffic& stored, const std::wstring& image)
{
    // Goes from image to id to traffic, as the data files hold ids alone. An application missing
    // from either list yields zeros, which then fail the comparison with a capture's totals.
    for (const auto& [id, name] : ReadAppIds())
        if (name == image)
            for (const auto& [appId, traffic] : stored.byApp)
                if (appId == id)
                    return traffic;
    return {0, 0};
}

class ServiceConnTracking : public testing::Test {
protected:
    // Leaves the service unstarted, so each test can first seed the entries, settings and hardware
    // state that start-up should find.
    void SetUp() override
    {
        Reset();
        SeedProcesses();
        // Stays hidden; it exists to be the address of the service's notices, which WaitForMerge
        // takes from this thread's queue.
        m_today = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, m_today);
    }

    void TearDown() override
    {
        // The service goes first, so it can't write keys or files while they are being removed.
        m_service.Kill();
        DestroyWindow(m_today);
        DeleteRegistryTree(SimDevice::kProcessesKey);
        DeleteRegistryTree(SimDevice::kModulesKey);
        CleanUp();
    }

    // Starts the service and waits until its start-up has finished; the Today window of this
    // test then receives the notice that ends every merge of the connection entries.
    HWND StartService()
    {
        // Failures here don't end the test, since ASSERT can't be used in a function that returns
        // a value; callers check the window returned.
        EXPECT_TRUE(m_service.Start(L"LinktallySrv.exe", L"", m_clock.Env()));
        const HWND window = WaitForWindow(kSrvWindowClass, kSrvWindowClass, m_service.Pid(), kWaitMs);
        EXPECT_NE(nullptr, window);
        DWORD_PTR answer = 0;
        // The call returns once the service's window has handled the message, which is what ties
        // this wait to the end of start-up. Tests therefore check the results of the first merge
        // without waiting. The null check keeps the message from being sent without a window.
        EXPECT_TRUE(window && SendMessageTimeoutW(window, TODAY_REGISTER_MESSAGE, 0, reinterpret_cast<LPARAM>(m_today),
                                                  SMTO_ABORTIFHUNG, kWaitMs, &answer));
        return window;
    }

    bool WaitForMerge()
    {
        MSG msg;
        // Each call takes one notice off the queue, so it stands for one merge, and the filter
        // leaves other messages alone.
        return WaitUntil([&] { return PeekMessageW(&msg, m_today, TODAY_NEW_SETTINGS_MESSAGE, TODAY_NEW_SETTINGS_MESSAGE,
                                                   PM_REMOVE) != 0; },
                         kWaitMs);
    }

    // The connected cellular connections change; the service is told at once, as the shell's
    // notice would tell it a moment later.
    static void ChangeConnectedCellular(HWND service, const std::wstring& descriptions)
    {
        // Set before the message, because the service reads the descriptions when told. The call
        // then waits until the change is handled, so files can be checked right after it.
        SetConnectedCellular(descriptions);
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(service, SRV_CELLULAR_CHANGED_MESSAGE, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer);
    }

    DWORD Replay(const std::wstring& capture, const std::wstring& device)
    {
        // Returns the exit code of the replay program, which the tests require to be 0, or
        // 0xFFFFFFFF if it could not be started. The process id directs the replay to this test's
        // own service.
        CProgram replay;
        const std::wstring args = L"--pid " + std::to_wstring(m_service.Pid()) + L" --batch 5 \"" + Testdata(capture)
                                  + L"\" \"" + Testdata(device) + L"\"";
        if (!replay.Start(L"pcapreplay.exe", args))
            return 0xFFFFFFFF;
        return replay.Wait(kWaitMs * 2);
    }

    static bool WaitForTotals(const std::wstring& file, const Totals& totals)
    {
        return WaitUntil(
            [&] {
                // Polled, because the service writes its files in its own time. A file that is
                // invalid or still short simply gets another look; totals beyond the expected ones
                // do not match either, so traffic counted twice fails here.
                const StoredTraffic stored = ReadStoredTraffic(DataFile(file));
                return stored.valid && stored.received == totals.received && stored.sent == totals.sent;
            },
            kWaitMs);
    }

    static bool SettingExists(const std::wstring& name) { return RegKeyExists(SettingKey(name).c_str()); }
    static DWORD SettingValue(const std::wstring& name, const wchar_t* value)
    {
        return GetRegDword(SettingKey(name).c_str(), value).value_or(0xFFFF);
    }

    // Each StartService call passes this same time, so a service started again still works with
    // the files of March 2009.
    CSimClock m_clock{kServiceNow, 0};
    CProgram m_service;
    HWND m_today = nullptr;
};

} // namespace

TEST_F(ServiceConnTracking, SettingsFollowTheEntriesThatAppearAndVanish)
{
    AddEntry(kInternet, kInternetApn);
    AddEntry(L"MMS", L"mms.example");
    AddSetting(L"Old", L"old.example");
    SetRegDword((SettingKey(L"Old") + L"\\Tariffs\\0").c_str(), L"monthly_price", 500);
    ASSERT_TRUE(WriteFileBytes(DataFile(L"gprs_Old_old.example_022009.dat"), RecordBytes(1234567890, 1, 5, 5)));
    // No data file, so the first merge removes it, unlike Old above.
    AddSetting(L"Stale", L"stale.example");
    ASSERT_NE(nullptr, StartService());

    for (const auto& [name, apn] : std::vector<std::pair<std::wstring, std::wstring>>{
             {kInternet, kInternetApn}, {L"MMS", L"mms.example"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(apn, GetRegString(SettingKey(name).c_str(), L"apn").value_or(L""));
        EXPECT_EQ(1u, SettingValue(name, L"enabled"));
        EXPECT_EQ(1u, SettingValue(name, L"present"));
        EXPECT_EQ(2u, SettingValue(name, L"today"));
        EXPECT_EQ(1u, SettingValue(name, L"show_today"));
        EXPECT_EQ(0u, SettingValue(name, L"tariff_id"));
    }
    EXPECT_EQ(0u, SettingValue(L"Old", L"present")) << "kept for its data file";
    EXPECT_TRUE(RegKeyExists((SettingKey(L"Old") + L"\\Tariffs\\0").c_str()));
    EXPECT_FALSE(SettingExists(L"Stale"));

    RemoveEntry(L"MMS");
    // Without traffic there is no file to keep MMS, so its key goes altogether instead of being
    // marked with present 0.
    EXPECT_TRUE(WaitUntil([] { return !SettingExists(L"MMS"); }, kWaitMs));
    AddEntry(L"Work", L"work.example");
    EXPECT_TRUE(WaitUntil([] { return SettingValue(L"Work", L"present") == 1; }, kWaitMs));
    EXPECT_EQ(1u, SettingValue(kInternet, L"present"));
}

TEST_F(ServiceConnTracking, ProvisioningFailureDeletesNothing)
{
    AddEntry(kInternet, kInternetApn);
    AddSetting(kInternet, kInternetApn);
    AddSetting(L"MMS", L"mms.example");
    // Has to fail before the start, so that the very first read is already incomplete.
    SetConfigManagerFails(true);
    ASSERT_NE(nullptr, StartService());
    EXPECT_EQ(1u, SettingValue(kInternet, L"present"));
    EXPECT_EQ(1u, SettingValue(L"MMS", L"present"));

    // A change read while the configuration manager fails keeps everything as well.
    RemoveEntry(kInternet);
    ASSERT_TRUE(WaitForMerge());
    // That nothing is deleted can't be waited for; the pause gives a late deletion time to show.
    Sleep(500);
    EXPECT_EQ(1u, SettingValue(kInternet, L"present"));
    EXPECT_EQ(1u, SettingValue(L"MMS", L"present"));

    // The first complete read removes what has gone.
    SetConfigManagerFails(false);
    // The added entry is the change that makes the service read again. That read finds Work alone,
    // and the other two have no data files, so both are removed.
    AddEntry(L"Work", L"work.example");
    EXPECT_TRUE(WaitUntil([] { return SettingExists(L"Work"); }, kWaitMs));
    EXPECT_TRUE(WaitUntil([] { return !SettingExists(kInternet) && !SettingExists(L"MMS"); }, kWaitMs));
}

TEST_F(ServiceConnTracking, CellularConnectionIsCountedUnderItsRecordAndAccessPointFileWhileUp)
{
    AddEntry(kInternet, kInternetApn);
    const HWND service = StartService();
    ASSERT_NE(nullptr, service);
    ASSERT_NE(nullptr, NdisInjector::FindInjectorWindow(m_service.Pid())) << "packet logging is on";
    CaptureTotals expected;
    // Worked out from the capture itself, so the service's counts are checked against an
    // independent sum.
    ASSERT_TRUE(ReadRawCaptureTotals(Testdata(L"pkttap_usb.pcap"), kCellularCaptureAddress, kPppFraming, expected));

    ChangeConnectedCellular(service, kInternet);
    ASSERT_EQ(0u, Replay(L"pkttap_usb.pcap", L"conntrack_cellular.device"));
    const std::wstring pending = L"Internet_internet.example.dat";
    ASSERT_TRUE(WaitForTotals(pending, expected.all));
    const StoredTraffic stored = ReadStoredTraffic(DataFile(pending));
    // The capture's port 990 traffic is expected under the browser; at throws if the capture has
    // none, which fails the test.
    EXPECT_EQ(expected.byPort.at(990).received, AppTraffic(stored, kIexplore).first);
    EXPECT_EQ(expected.byPort.at(990).sent, AppTraffic(stored, kIexplore).second);

    // Going away writes the pending traffic into the monthly file of its access point.
    ChangeConnectedCellular(service, L"");
    // No waiting here: ChangeConnectedCellular comes back after the service has handled the
    // change.
    const std::wstring monthly = DataFile(L"gprs_Internet_internet.example_032009.dat");
    const StoredTraffic moved = ReadStoredTraffic(monthly);
    EXPECT_TRUE(moved.valid);
    EXPECT_EQ(expected.all.received, moved.received);
    EXPECT_EQ(expected.all.sent, moved.sent);
    EXPECT_FALSE(FileExists(DataFile(pending)));

    // Traffic while the connection is down is not counted under it.
    ASSERT_EQ(0u, Replay(L"pkttap_usb.pcap", L"conntrack_cellular.device"));
    // Gives traffic counted by mistake time to reach its file before the checks.
    Sleep(3000);
    EXPECT_FALSE(FileExists(DataFile(pending)));
    EXPECT_EQ(moved.received, ReadStoredTraffic(monthly).received);
}

TEST_F(ServiceConnTracking, ConnectionUpBeforeTheServiceStartsIsCountedAtOnce)
{
    AddEntry(kInternet, kInternetApn);
    // Set before the start and not announced by a message, so the service has to look up the
    // connections itself.
    SetConnectedCellular(kInternet);
    ASSERT_NE(nullptr, StartService());
    CaptureTotals expected;
    ASSERT_TRUE(ReadRawCaptureTotals(Testdata(L"pkttap_usb.pcap"), kCellularCaptureAddress, kPppFraming, expected));
    ASSERT_EQ(0u, Replay(L"pkttap_usb.pcap", L"conntrack_cellular.device"));
    EXPECT_TRUE(WaitForTotals(L"Internet_internet.example.dat", expected.all));
}

TEST_F(ServiceConnTracking, ForeignCounterNoticesNeitherStopNorResetTheCounting)
{
    AddEntry(kInternet, kInternetApn);
    SetConnectedCellular(kInternet);
    const HWND service = StartService();
    ASSERT_NE(nullptr, service);
    CaptureTotals once;
    ASSERT_TRUE(ReadRawCaptureTotals(Testdata(L"pkttap_usb.pcap"), kCellularCaptureAddress, kPppFraming, once));
    const std::wstring pending = L"Internet_internet.example.dat";
    ASSERT_EQ(0u, Replay(L"pkttap_usb.pcap", L"conntrack_cellular.device"));
    ASSERT_TRUE(WaitForTotals(pending, once.all)) << "the driver's list is known";

    // Any program can send the driver's notices: lists that are not the driver's are ignored.
    const LPARAM foreign[] = {0x1000, reinterpret_cast<LPARAM>(&once), static_cast<LPARAM>(0x7FFFFFF0)};
    // The address of once is good in this process but means nothing in the service; the others are
    // bare numbers. Each goes out as both kinds of notice. Should the service crash or hang on
    // one, the send fails and ends the test.
    for (LPARAM lParam : foreign)
        for (UINT message : {PKT_FIRST_COUNTER_MESSAGE, PKT_COUNTER_UPDATE_MESSAGE}) {
            DWORD_PTR answer = 0;
            ASSERT_TRUE(SendMessageTimeoutW(service, message, 0, lParam, SMTO_ABORTIFHUNG, kWaitMs, &answer));
        }
    Sleep(1500); // drains run meanwhile

    ASSERT_EQ(0u, Replay(L"pkttap_usb.pcap", L"conntrack_cellular.device"));
    // The pending file adds up both replays. Had a notice reset the count or cut the service off
    // from the driver's list, the sum would fall short of twice the capture.
    Totals twice;
    twice.sent = once.all.sent * 2;
    twice.received = once.all.received * 2;
    EXPECT_TRUE(WaitForTotals(pending, twice)) << "the replay after the notices is counted in full";
}

TEST_F(ServiceConnTracking, WifiTrafficIsCountedUnderItsApplicationsWithTheAdapterAddressFound)
{
    SetRegDword(WifiSettingsKey().c_str(), L"Present", 1);
    SetRegDword(WifiSettingsKey().c_str(), L"enabled", 1);
    // On before the start, so the service has to notice it by itself and store the address during
    // start-up.
    SetWifiHardware(kWifiOn);
    ASSERT_NE(nullptr, StartService());
    ASSERT_NE(nullptr, NdisInjector::FindInjectorWindow(m_service.Pid())) << "packet logging is on";
    EXPECT_EQ(kWifiAddress, GetRegBinary(WifiSettingsKey().c_str(), L"mac_address").value_or(std::vector<uint8_t>()));

    CaptureTotals expected;
    MacAddress device;
    std::copy(kWifiAddress.begin(), kWifiAddress.end(), device.b);
    ASSERT_TRUE(ReadEthernetCaptureTotals(Testdata(L"pkttap_wifi.pcap"), device, expected));
    ASSERT_EQ(0u, Replay(L"pkttap_wifi.pcap", L"pkttap_wifi.device"));
    ASSERT_TRUE(WaitForTotals(L"wifi.dat", expected.all));
    const StoredTraffic stored = ReadStoredTraffic(DataFile(L"wifi.dat"));
    EXPECT_EQ(expected.byPort.at(49152).received, AppTraffic(stored, kIexplore).first);
    EXPECT_EQ(expected.byPort.at(49152).sent, AppTraffic(stored, kIexplore).second);
    EXPECT_EQ(expected.byPort.at(50000).received, AppTraffic(stored, kTmail).first);
    EXPECT_EQ(expected.byPort.at(50000).sent, AppTraffic(stored, kTmail).second);

    // The next start moves the Wi-Fi traffic into its monthly file.
    m_service.Kill();
    // The service was killed, not closed, so what this start moves is what had already reached
    // wifi.dat.
    ASSERT_NE(nullptr, StartService());
    const StoredTraffic monthly = ReadStoredTraffic(DataFile(L"wifi_032009.dat"));
    EXPECT_EQ(expected.all.received, monthly.received);
    EXPECT_EQ(expected.all.sent, monthly.sent);
    // The application ids still resolve to the same images after the restart.
    EXPECT_EQ(AppTraffic(stored, kIexplore), AppTraffic(monthly, kIexplore));
}
