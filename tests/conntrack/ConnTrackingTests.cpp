// Connection tracking in-process: the driver's records and switches against the connected
// cellular connections, the Wi-Fi hardware state and the settings (every control code caught
// on its way to the driver), and the merge of the connection entries into the settings.
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "ConnSettings.h"
#include "ConnTrackDevice.h"
#include "ConnectionList.h"
#include "ConnectionTracking.h"
#include "PacketLogging.h"
#include "SrvProtocol.h"
#include "TestSupport.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>

using namespace TestSupport;
using namespace ConnTrackDevice;

namespace {

// FrozenNow spells out the same moment field by field, so the two must change together; SetUp
// compares them through the product's clock.
constexpr wchar_t kFrozenNow[] = L"2009-03-15 12:00:00";
// Before main, so the first read of the clock already sees it.
const bool g_clockFrozen = [] {
    const std::wstring value = std::wstring(kFrozenNow) + L"*0";
    return SetEnvironmentVariableW(L"LTLY_CLOCK", value.c_str()) != 0;
}();

// Goes through the product's own conversion, so the result can be compared with
// GetLocalTimeSeconds and used as a record's time. Less 600 it is 11:50 the same day and less
// 86400 it is 14 March, so both still belong to the 032009 files.
DWORD FrozenNow()
{
    SYSTEMTIME st = {};
    st.wYear = 2009;
    st.wMonth = 3;
    st.wDay = 15;
    st.wHour = 12;
    return SystemTimeToSeconds(st);
}

// One control code as the tracking sent it. The id stays 0 for a code that carries no record,
// which is what Plain expects.
struct SentCode {
    DWORD code;
    DWORD id;                // of the record added or removed
    ConnectionRecord record; // as added
};
std::vector<SentCode> g_sent;

// Stands in for the driver call once SetUp has installed it. The input is copied at once, so later
// changes to the store's records don't alter what a test sees as sent. An add or remove of the
// wrong length is still recorded, but with id 0, so it fails the comparison with a real id. TRUE
// tells the tracking that the driver accepted the code.
BOOL CatchControl(DWORD code, LPVOID input, DWORD length)
{
    SentCode sent = {code, 0, {}};
    if (code == IOCTL_PKT_ADD_CONNECTION && input && length == sizeof(ConnectionRecord)) {
        memcpy(&sent.record, input, length);
        sent.id = sent.record.id;
    } else if (code == IOCTL_PKT_REMOVE_CONNECTION && input && length == sizeof(DWORD)) {
        memcpy(&sent.id, input, sizeof(DWORD));
    }
    g_sent.push_back(sent);
    return TRUE;
}

// (code, id) pairs, which is what most checks compare.
std::vector<std::pair<DWORD, DWORD>> Codes()
{
    std::vector<std::pair<DWORD, DWORD>> codes;
    for (const SentCode& s : g_sent)
        codes.emplace_back(s.code, s.id);
    return codes;
}

std::pair<DWORD, DWORD> Add(DWORD id)
{
    return {IOCTL_PKT_ADD_CONNECTION, id};
}

std::pair<DWORD, DWORD> Remove(DWORD id)
{
    return {IOCTL_PKT_REMOVE_CONNECTION, id};
}

std::pair<DWORD, DWORD> Plain(DWORD code)
{
    return {code, 0};
}

std::vector<uint8_t> Mac(const BYTE mac[6])
{
    return std::vector<uint8_t>(mac, mac + 6);
}

const std::vector<uint8_t> kZeroAddress(6, 0);

// A watcher that counts what the tracking asks of it.
class CCountingWatcher : public CTrafficWatcher {
public:
    CCountingWatcher(const std::wstring& connection, DWORD kind, DWORD id)
        : CTrafficWatcher(MakeDefinition(connection, kind)), m_id(id)
    {
    }
    void Reset() override
    {
        ResetWatcher();
        ++resets;
    }
    void ClearResult() override { ++cleared; }
    BOOL OnSample(const TrafficSample& /*sample*/) override { return FALSE; }
    DWORD GetId() override { return m_id; }

    int resets = 0;
    int cleared = 0;

private:
    static ReportDefinition MakeDefinition(const std::wstring& connection, DWORD kind)
    {
        ReportDefinition d = {};
        // copy writes no terminator; the zeroed definition supplies it, since at most
        // kProtocolTextChars - 1 characters are taken.
        connection.copy(d.connection, kProtocolTextChars - 1);
        d.appId = kAllApplications;
        d.periodKind = kind;
        return d;
    }
    DWORD m_id;
};

// The process-wide connection list, filled as the connection-entries thread fills it.
void FillEntries(std::vector<ConnectionEntry> entries, BOOL complete)
{
    // FALSE for complete stands for a read that failed or was cut short, after which the merge
    // must not take a missing entry for a removed one.
    CConnectionList& list = GetConnectionList();
    list.PrepareFilling();
    list.StoreRead(entries, complete, SRV_CONN_ENTRIES_CHANGED_MESSAGE);
    list.SetFilled();
}

class ConnTracking : public testing::Test {
protected:
    // The order matters: Reset prepares the device before the application-id table is loaded, and
    // EmptyStore clears the connection records before the fixed connections are registered. Those
    // take three records, Wi-Fi being id 2, so the first cellular connection a test adds gets id
    // 4.
    void SetUp() override
    {
        ASSERT_TRUE(g_clockFrozen);
        ASSERT_EQ(FrozenNow(), GetLocalTimeSeconds());
        ASSERT_TRUE(StartAppNameNodes());
        Reset();
        LoadAppIdTable();
        EmptyStore();
        GetTrafficStore().RegisterFixedConnections();
        // The switches last sent are process-wide and would carry over from the test before; a
        // switch that matches them is not sent again.
        GetCountingSwitchesSent() = CountingSwitches();
        m_previousControl = SetTrackingPktControl(CatchControl);
        g_sent.clear();
    }

    void TearDown() override
    {
        SetTrackingPktControl(m_previousControl);
        for (const auto& watcher : GetWatcherList().Snapshot())
            GetWatcherList().Remove(watcher->GetId());
        EmptyStore();
        CleanUp();
    }

    static void EmptyStore()
    {
        // Each flush is meant to take the entries of one connection out of the store, so the front
        // moves on to the next. The limit of 16 ends the loop should entries stay behind. Records
        // go last, so the flushes run while they are still there.
        CTrafficStore& store = GetTrafficStore();
        for (int tries = 0; tries < 16 && !store.GetEntries().empty(); ++tries)
            store.FlushConnection(store.GetEntries().front()->GetConnectionId());
        store.GetConnectionRecords().clear();
    }

    static DWORD AddRecord(const std::wstring& name, const std::wstring& apn = L"", DWORD counted = 1)
    {
        return GetTrafficStore().AddConnectionRecord(name, apn, counted, 0);
    }

    // The id must belong to a record, as the pointer is used unchecked. Don't hold the reference
    // while records are being added: they live in a vector that can move.
    static ConnectionRecord& Record(DWORD id) { return *GetTrafficStore().GetConnectionRecord(id); }

    static std::shared_ptr<CCountingWatcher> AddCountingWatcher(const std::wstring& connection, DWORD kind, DWORD id)
    {
        auto watcher = std::make_shared<CCountingWatcher>(connection, kind, id);
        GetWatcherList().Add(watcher);
        return watcher;
    }

    PktControlFunction m_previousControl = nullptr;
    std::vector<std::wstring> m_cellular; // the service window's descriptions last read
};

} // namespace

// What counts is the difference between the names in m_cellular and the new descriptions. From A;B
// to B;C, C is added first, A is removed after it, and B gets no code at all.
TEST_F(ConnTracking, CellularChangeBringsNewNamesUpBeforeTakingLeftOnesDown)
{
    const DWORD a = AddRecord(L"A"), b = AddRecord(L"B"), c = AddRecord(L"C");
    SetConnectedCellular(L"A;B");
    OnCellularChanged(m_cellular, nullptr);
    EXPECT_EQ((std::vector{Add(a), Add(b)}), Codes());
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), m_cellular);
    EXPECT_EQ(1u, g_sent[0].record.active);

    g_sent.clear();
    SetConnectedCellular(L"B;C");
    OnCellularChanged(m_cellular, nullptr);
    EXPECT_EQ((std::vector{Add(c), Remove(a)}), Codes());
    EXPECT_EQ(0u, Record(a).active);
    EXPECT_EQ(1u, Record(b).active);
    EXPECT_EQ(1u, Record(c).active);

    g_sent.clear();
    SetConnectedCellular(L"");
    OnCellularChanged(m_cellular, nullptr);
    EXPECT_EQ((std::vector{Remove(b), Remove(c)}), Codes());
    EXPECT_TRUE(m_cellular.empty());
}

TEST_F(ConnTracking, EscapedSemicolonStaysInTheConnectionName)
{
    const DWORD escaped = AddRecord(L"Op\\;Net");
    // These two would be sent as well if the name were split at its escaped semicolon.
    AddRecord(L"Op");
    AddRecord(L"Net");
    SetConnectedCellular(L";Op\\;Net;");
    OnCellularChanged(m_cellular, nullptr);
    EXPECT_EQ((std::vector{Add(escaped)}), Codes());
    // Leading and trailing separators yield empty names, which match no record here and send
    // nothing.
    EXPECT_EQ((std::vector<std::wstring>{L"", L"Op\\;Net", L""}), m_cellular);
}

TEST_F(ConnTracking, ConnectionUpRegistersItsRecordWithItsAdapterAddress)
{
    const DWORD id = AddRecord(kInternet, kInternetApn);
    const DWORD noAdapter = AddRecord(L"Work", L"work.example");
    EXPECT_TRUE(OnConnectionUp(kInternet));
    EXPECT_TRUE(OnConnectionUp(L"Work"));
    ASSERT_EQ((std::vector{Add(id), Add(noAdapter)}), Codes());
    EXPECT_EQ(kInternetAddress, Mac(Record(id).mac));
    // The address has to be in the copy the driver got, not just filled into the store's record
    // afterwards.
    EXPECT_EQ(kInternetAddress, Mac(g_sent[0].record.mac));
    EXPECT_EQ(1u, g_sent[0].record.counted);
    EXPECT_EQ(1u, g_sent[0].record.active);
    EXPECT_EQ(kZeroAddress, Mac(g_sent[1].record.mac));

    // Names are compared exactly; a connection the settings do not know is not counted.
    g_sent.clear();
    EXPECT_FALSE(OnConnectionUp(L"internet"));
    EXPECT_FALSE(OnConnectionUp(L"Unknown"));
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(ConnTracking, ConnectionGoneWritesItsPendingDataAndEmptiesItsSinceOrderReports)
{
    const DWORD id = AddRecord(kInternet, kInternetApn);
    SetConnectedCellular(kInternet);
    OnCellularChanged(m_cellular, nullptr);
    // Differs from the connection's name in case alone and is still cleared: watchers match
    // without regard to case, unlike the records. The other two watchers each miss one condition,
    // the connection or the kind of period.
    auto sinceOrder = AddCountingWatcher(L"INTERNET", PERIOD_SINCE_ORDER, 1);
    auto otherConnection = AddCountingWatcher(L"Other", PERIOD_SINCE_ORDER, 2);
    auto otherKind = AddCountingWatcher(kInternet, PERIOD_CUSTOM, 3);
    const DWORD time = FrozenNow() - 600;
    GetTrafficStore().AddSample({100, 200, id, 0, 80, time});
    GetTrafficStore().Flush();
    const std::wstring pending = DataFile(L"Internet_internet.example.dat");
    ASSERT_TRUE(FileExists(pending));

    g_sent.clear();
    SetConnectedCellular(L"");
    OnCellularChanged(m_cellular, nullptr);
    // The pending file's content has moved to the file of the connection, access point and month;
    // 032009 is March 2009, the month of the frozen clock.
    EXPECT_FALSE(FileExists(pending));
    const StoredTraffic monthly = ReadStoredTraffic(DataFile(L"gprs_Internet_internet.example_032009.dat"));
    EXPECT_TRUE(monthly.valid);
    EXPECT_EQ(200u, monthly.received);
    EXPECT_EQ(100u, monthly.sent);
    EXPECT_EQ(1, sinceOrder->cleared);
    EXPECT_EQ(0, otherConnection->cleared);
    EXPECT_EQ(0, otherKind->cleared);
    EXPECT_EQ((std::vector{Remove(id)}), Codes());
    EXPECT_EQ(0u, Record(id).active);

    // Going away again without traffic writes nothing and fails nothing.
    OnConnectionGone(kInternet, nullptr);
    OnConnectionGone(L"Unknown", nullptr);
    EXPECT_EQ(monthly.received, ReadStoredTraffic(DataFile(L"gprs_Internet_internet.example_032009.dat")).received);
}

// Of the state 0x11 just the bit kWifiOn is kept, so active becomes 0x10, not 1. The settings hold
// no address at first; storing the one found is what makes the driver reload it.
TEST_F(ConnTracking, WifiHardwareSwitchesTheRecordAndStoresAMissingAddress)
{
    ASSERT_FALSE(GetRegBinary(WifiSettingsKey().c_str(), L"mac_address"));
    SetWifiHardware(kWifiOn | 0x01);
    OnWifiStateChanged(nullptr);
    EXPECT_EQ(kWifiOn, Record(2).active);
    EXPECT_EQ(kWifiAddress, GetRegBinary(WifiSettingsKey().c_str(), L"mac_address").value_or(kZeroAddress));
    EXPECT_EQ((std::vector{Plain(IOCTL_PKT_RELOAD_WIFI_MAC)}), Codes());

    // An unchanged state, going off, and coming on with the address stored send nothing.
    g_sent.clear();
    OnWifiStateChanged(nullptr);
    SetWifiHardware(0);
    OnWifiStateChanged(nullptr);
    EXPECT_EQ(0u, Record(2).active);
    SetWifiHardware(kWifiOn);
    OnWifiStateChanged(nullptr);
    EXPECT_EQ(kWifiOn, Record(2).active);
    EXPECT_TRUE(g_sent.empty());
}

// Without the wireless interfaces key, the one wireless adapter this test names is one the device
// does not have. The hardware bit alone still makes the record active, but with no address to
// store there is no reload to send.
TEST_F(ConnTracking, WifiWithoutAnAdapterIsActiveButStoresNoAddress)
{
    DeleteRegistryTree(L"SOFTWARE\\Microsoft\\WZCSVC");
    DeleteRegistryTree(L"Comm\\LtlyNoSuchAdapter");
    SetRegDword(L"Comm\\LtlyNoSuchAdapter", L"Wireless", 1);
    SetWifiHardware(kWifiOn);
    OnWifiStateChanged(nullptr);
    DeleteRegistryTree(L"Comm\\LtlyNoSuchAdapter");
    EXPECT_EQ(kWifiOn, Record(2).active);
    EXPECT_FALSE(GetRegBinary(WifiSettingsKey().c_str(), L"mac_address"));
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(ConnTracking, SettingsRegisterEnabledConnectionsAndSendTheSwitchesOnce)
{
    AddSetting(kInternet, kInternetApn);
    AddSetting(L"Off", L"off.example", 0);
    // The Wi-Fi settings key under another spelling: no record is made for it.
    SetRegDword(SettingKey(L"WIFI").c_str(), L"Present", 1);
    SetRegDword(SettingKey(L"WIFI").c_str(), L"enabled", 1);
    SetRegDword(UsbSettingsKey().c_str(), L"enabled", 1);
    // Traffic an earlier run left pending goes into its monthly file before new traffic counts.
    const std::vector<uint8_t> earlier = RecordBytes(FrozenNow() - 86400, 1, 20, 10);
    ASSERT_TRUE(WriteFileBytes(DataFile(L"Internet_internet.example.dat"), earlier));
    auto watcher = AddCountingWatcher(L"", PERIOD_SINCE_ORDER, 1);

    OnConnSettingsChanged(m_cellular);
    const std::vector<ConnectionRecord>& records = GetTrafficStore().GetConnectionRecords();
    ASSERT_EQ(4u, records.size());
    EXPECT_STREQ(kInternet, records[3].name);
    EXPECT_STREQ(kInternetApn, records[3].apn);
    EXPECT_EQ(1u, records[3].counted);
    EXPECT_EQ(0u, records[3].active);
    // The address goes into the copy sent, while the store's record stays at zeros as long as the
    // connection is down.
    EXPECT_EQ(kZeroAddress, Mac(records[3].mac));
    EXPECT_EQ((std::vector{Add(4), Plain(IOCTL_PKT_WIFI_ON), Plain(IOCTL_PKT_RELOAD_WIFI_MAC), Plain(IOCTL_PKT_USB_ON)}),
              Codes());
    EXPECT_EQ(kInternetAddress, Mac(g_sent[0].record.mac));
    EXPECT_EQ(earlier, ReadFileBytes(DataFile(L"gprs_Internet_internet.example_032009.dat")));
    EXPECT_FALSE(FileExists(DataFile(L"Internet_internet.example.dat")));
    EXPECT_EQ(1u, Record(2).counted) << "the Wi-Fi record follows the switch";
    EXPECT_EQ(1, watcher->resets);

    g_sent.clear();
    OnConnSettingsChanged(m_cellular);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(4u, records.size());
    EXPECT_EQ(2, watcher->resets);

    SetRegDword(SettingKey(L"WIFI").c_str(), L"enabled", 0);
    SetRegDword(UsbSettingsKey().c_str(), L"enabled", 0);
    OnConnSettingsChanged(m_cellular);
    EXPECT_EQ((std::vector{Plain(IOCTL_PKT_WIFI_OFF), Plain(IOCTL_PKT_USB_OFF)}), Codes());
    EXPECT_EQ(0u, Record(2).counted);
}

TEST_F(ConnTracking, DisablingAndReEnablingACellularConnectionKeepsItsRecord)
{
    AddSetting(kInternet, kInternetApn);
    OnConnSettingsChanged(m_cellular);
    ASSERT_EQ((std::vector{Add(4)}), Codes());

    g_sent.clear();
    SetRegDword(SettingKey(kInternet).c_str(), L"enabled", 0);
    // The second call finds the record no longer counted and sends no second remove. The record
    // itself stays, so enabling the connection again uses id 4 rather than a new one.
    OnConnSettingsChanged(m_cellular);
    OnConnSettingsChanged(m_cellular);
    EXPECT_EQ((std::vector{Remove(4)}), Codes());
    EXPECT_EQ(4u, GetTrafficStore().GetConnectionRecords().size());
    EXPECT_EQ(0u, Record(4).counted);

    g_sent.clear();
    SetRegDword(SettingKey(kInternet).c_str(), L"enabled", 1);
    OnConnSettingsChanged(m_cellular);
    EXPECT_EQ((std::vector{Add(4)}), Codes());
    EXPECT_EQ(1u, g_sent[0].record.counted);
    EXPECT_EQ(4u, GetTrafficStore().GetConnectionRecords().size());
}

TEST_F(ConnTracking, NameLongerThanARecordHoldsGetsOneRecord)
{
    // One character more than a record's name field holds beside its terminator: 255 against 254.
    // The lookup has to compare the shortened name, or the second settings change would find no
    // match and add a fifth record.
    const std::wstring name(255, L'n');
    AddSetting(name, kInternetApn);
    OnConnSettingsChanged(m_cellular);
    OnConnSettingsChanged(m_cellular);
    ASSERT_EQ(4u, GetTrafficStore().GetConnectionRecords().size());
    EXPECT_EQ(name.substr(0, 254), std::wstring(Record(4).name));
    EXPECT_EQ((std::vector{Add(4)}), Codes());

    g_sent.clear();
    SetConnectedCellular(name);
    OnCellularChanged(m_cellular, nullptr);
    EXPECT_EQ((std::vector{Add(4)}), Codes());
    EXPECT_EQ(1u, Record(4).active);
}

TEST_F(ConnTracking, RecordMadeForAConnectionAlreadyUpIsActiveAtOnce)
{
    AddSetting(kInternet, kInternetApn);
    SetConnectedCellular(kInternet);
    // No code is sent, but m_cellular now holds the name. The settings change consults that list
    // when it makes the record, which is why the record starts out active and with its address.
    OnCellularChanged(m_cellular, nullptr);
    EXPECT_TRUE(g_sent.empty()) << "no record yet";

    OnConnSettingsChanged(m_cellular);
    EXPECT_EQ((std::vector{Add(4)}), Codes());
    EXPECT_EQ(1u, g_sent[0].record.active);
    EXPECT_EQ(1u, Record(4).active);
    EXPECT_EQ(kInternetAddress, Mac(Record(4).mac));
}

// ---------------------------------------------------------------------------------------------
// The merge of the connection entries

class ConnEntriesMerge : public ConnTracking {
protected:
    // Sets up the cases of the merge: a connection still there but marked absent, two gone without
    // data, one kept by a monthly file and one by a pending file, and the fixed connections. The
    // base must run first, since its Reset empties the installation.
    void SetUp() override
    {
        ConnTracking::SetUp();
        AddSetting(kInternet, kInternetApn, 1, 0);
        AddSetting(L"Gone1", L"gone1.example");
        SetRegDword((SettingKey(L"Gone1") + L"\\Tariffs\\0").c_str(), L"monthly_price", 500);
        // A second one to remove, so that a key skipped when the first deletion shifts the
        // enumeration would show.
        AddSetting(L"Gone2", L"gone2.example");
        AddSetting(L"Monthly", L"monthly.example");
        SetRegDword((SettingKey(L"Monthly") + L"\\Tariffs\\0").c_str(), L"monthly_price", 500);
        // February, not the frozen March: a file of an earlier month is enough to keep the
        // settings.
        ASSERT_TRUE(WriteFileBytes(DataFile(L"gprs_Monthly_monthly.example_022009.dat"), RecordBytes(FrozenNow(), 1, 1, 1)));
        AddSetting(L"Pending", L"pending.example");
        ASSERT_TRUE(WriteFileBytes(DataFile(L"Pending_pending.example.dat"), RecordBytes(FrozenNow(), 1, 1, 1)));
        AddSetting(L"usb", L"");
        AddSetting(L"bluetooth", L"");
        SetRegDword(SettingKey(L"WIFI").c_str(), L"present", 1);
    }

    static bool Exists(const std::wstring& name) { return RegKeyExists(SettingKey(name).c_str()); }
    static DWORD Present(const std::wstring& name)
    {
        // 0xFFFF stands for a missing value or key, apart from the real values 0 and 1.
        return GetRegDword(SettingKey(name).c_str(), L"present").value_or(0xFFFF);
    }
};

TEST_F(ConnEntriesMerge, NewEntriesGetDefaultsAndVanishedOnesKeepSettingsOnlyWithData)
{
    FillEntries({{kInternet, kInternetApn}, {L"New", L"new.example"}}, TRUE);
    OnConnEntriesChanged();

    const std::wstring added = SettingKey(L"New");
    EXPECT_EQ(L"new.example", GetRegString(added.c_str(), L"apn").value_or(L""));
    for (const auto& [value, expected] : std::vector<std::pair<const wchar_t*, DWORD>>{
             {L"tariff_id", 0}, {L"enabled", 1}, {L"today", 2}, {L"show_today", 1}, {L"present", 1}})
        EXPECT_EQ(expected, GetRegDword(added.c_str(), value).value_or(0xFFFF)) << value;
    EXPECT_EQ(1u, Present(kInternet));
    // Both vanished connections without data are removed, their tariffs too.
    EXPECT_FALSE(Exists(L"Gone1"));
    EXPECT_FALSE(Exists(L"Gone2"));
    // A monthly file or a pending file keeps the settings and tariffs.
    EXPECT_EQ(0u, Present(L"Monthly"));
    EXPECT_TRUE(RegKeyExists((SettingKey(L"Monthly") + L"\\Tariffs\\0").c_str()));
    EXPECT_EQ(0u, Present(L"Pending"));
    // The fixed connections are not connection entries.
    EXPECT_TRUE(Exists(L"usb"));
    EXPECT_TRUE(Exists(L"bluetooth"));
    // Registry key names ignore case, so this reads the key SetUp wrote as WIFI. Its 1 shows that
    // the merge did not mark Wi-Fi as vanished.
    EXPECT_EQ(1u, Present(L"WiFi"));
    // A new entry is counted only from the next settings change on.
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(3u, GetTrafficStore().GetConnectionRecords().size());
}

TEST_F(ConnEntriesMerge, ReadThatFailedOrWasCutShortRemovesNothing)
{
    // Internet is missing from this read as well, yet since the read is incomplete its present
    // value stays at the 0 SetUp gave it.
    FillEntries({{L"New", L"new.example"}}, FALSE);
    OnConnEntriesChanged();
    for (const wchar_t* name : {kInternet, L"Gone1", L"Gone2", L"Monthly", L"Pending"})
        EXPECT_TRUE(Exists(name)) << name;
    EXPECT_EQ(1u, Present(L"Gone1"));
    EXPECT_EQ(1u, Present(L"Gone2"));
    EXPECT_EQ(0u, Present(kInternet)) << "not marked either way";
    EXPECT_EQ(1u, Present(L"New")) << "entries that were read are still added";
}
