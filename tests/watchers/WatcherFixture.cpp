// Shared set-up of the watcher tests.
#include "WatcherFixture.h"
#include "KernelHeap.h"
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "Clock.h"
#include "ConnSettings.h"
#include "DataFiles.h"
#include "Network.h"
#include "RegistryKey.h"
#include "TariffPeriods.h"
#include "TimeLib.h"
#include "TrafficFile.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"

using namespace TestSupport;

namespace {

// Before main, so the first read of the clock already sees it.
const bool g_clockFrozen = SetEnvironmentVariableW(L"LTLY_CLOCK", L"2009-03-10 12:00:00*0") != 0;

// Flushes the front entry until none is left, then drops the records. Entries name their
// connection by record id, so the records go last; clearing them lets the next SetUp number its
// connections from 1 again.
void EmptyStore()
{
    CTrafficStore& store = GetTrafficStore();
    // An entry whose pending file cannot be written stays; it is given up after a few tries.
    for (int tries = 0; tries < 16 && !store.GetEntries().empty(); ++tries)
        store.FlushConnection(store.GetEntries().front()->GetConnectionId());
    store.GetConnectionRecords().clear();
}

} // namespace

void SetNow(DWORD t)
{
    // Both times are widened before subtracting, because the clock may also move back. From 12:00
    // to 09:00 the jump is -10800 seconds; in DWORD arithmetic it would wrap to 4294956496.
    ClockJump(static_cast<int64_t>(t) - static_cast<int64_t>(GetLocalTimeSeconds()));
}

const AppNameNode* App(const wchar_t* name)
{
    return InternAppName(name);
}

DWORD AppId(const AppNameNode* app)
{
    return KAddressToWord(app);
}

// Keeps the groups in the order given, without sorting, so callers list them by ascending time. An
// empty list leaves firstSample and saveTime at their defaults. Time costs run up to the save
// time: groups at 08:00 and 08:30 saved at 09:00 cover a full hour, but only half an hour if
// saveTime is left at 0.
TrafficRecordData Record(std::initializer_list<GroupData> groups, DWORD saveTime)
{
    TrafficRecordData record;
    for (const GroupData& data : groups) {
        TrafficGroup group{data.key, {}};
        for (const EntryData& e : data.entries)
            group.entries.push_back({e.app, e.received, e.sent});
        record.groups.push_back(group);
    }
    if (!record.groups.empty()) {
        record.firstSample = record.groups.front().key;
        record.saveTime = saveTime ? saveTime : record.groups.back().key;
    }
    return record;
}

void WriteConnection(const std::wstring& name, const std::wstring& apn)
{
    ConnSetting setting;
    setting.name = name;
    setting.apn = apn;
    setting.enabled = TRUE;
    setting.present = TRUE;
    WriteConnectionSettings({setting});
}

// A failed ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
// test goes on.
void WriteTariff(const std::wstring& name, const TariffParams& params)
{
    TariffPeriod period;
    period.trf_name = L"test";
    period.params = params;
    ASSERT_TRUE(SaveConnectionTariff(name, period));
}

// Peak and off-peak prices are equal, so the cost does not depend on the hour: it is the number of
// bytes beyond `inclusive` in the billing month.
TariffParams BytePriceTariff(int64_t inclusive, DWORD billingDay)
{
    TariffParams p;
    p.inclusive = inclusive;
    p.data_unit = 1;
    p.peak_price_data = 1;
    p.offpeak_price_data = 1;
    p.billing_month_start = billingDay;
    return p;
}

// The record's first sample alone picks the file, so a record that runs past the end of a month is
// not split.
void AppendToMonthFile(const std::wstring& connection, const std::wstring& apn, const TrafficRecordData& record)
{
    const std::wstring path = GetMonthDataFileName(GetConnectionType(connection), connection, apn, record.firstSample);
    ASSERT_TRUE(AppendRecord(path, record, FALSE)) << "cannot append to " << std::string(path.begin(), path.end());
}

void SetStoreEntry(DWORD connectionId, const TrafficRecordData& record)
{
    CTrafficStore& store = GetTrafficStore();
    // This sample only makes the store create the entry; its two bytes disappear when the whole
    // record is replaced below. Its time comes from the record, which should therefore not be
    // empty.
    store.AddSample({1, 1, connectionId, 0, 0, record.firstSample});
    CConnectionTraffic* entry = store.FindEntry(connectionId);
    ASSERT_NE(nullptr, entry);
    entry->GetRecord() = record;
}

ReportDefinition Definition(const std::wstring& connection, DWORD kind, DWORD begin, DWORD end, DWORD appId)
{
    ReportDefinition definition = {};
    InitReportDefinition(definition, connection, begin, end, kind);
    // Set after InitReportDefinition, which is not given the application.
    definition.appId = appId;
    return definition;
}

uint64_t TotalBytes(const std::vector<PeriodGroup>& groups)
{
    uint64_t bytes = 0;
    for (const PeriodGroup& group : groups)
        for (const PricedItem& item : group.items)
            bytes += item.received + item.sent;
    return bytes;
}

// Item costs include the stored shares of time cost, but not the fixed monthly fee, which a
// watcher reports through GetFixedFee.
double TotalCost(const std::vector<PeriodGroup>& groups)
{
    double cost = 0.0;
    for (const PeriodGroup& group : groups)
        for (const PricedItem& item : group.items)
            cost += item.cost;
    return cost;
}

void WatcherTest::SetUp()
{
    ASSERT_TRUE(g_clockFrozen);
    ASSERT_TRUE(ClockIsSimulated());
    SetNow(T(2009, 3, 10, 12));
    ASSERT_TRUE(StartAppNameNodes());
    // Flushing can write files, so the store is emptied before the data folder is made anew.
    EmptyStore();
    ResetProductKey();
    SetRegString(kProductKey, L"DataPath", kWatcherDataFolder);
    RecreateFolder(kWatcherDataFolder);
    LoadAppIdTable();
    CTrafficStore& store = GetTrafficStore();
    store.RegisterFixedConnections();
    // The fixed connections take ids 1 to 3, and the tests write 4 for GPRS1 as a plain number. A
    // failed ASSERT here skips the test body.
    ASSERT_EQ(4u, store.AddConnectionRecord(L"GPRS1", L"internet", 1, 1));
    WriteConnection(L"usb", L"");
    WriteConnection(L"GPRS1", L"internet");
}

void WatcherTest::TearDown()
{
    // Walks a snapshot because Remove changes the list. Watchers go first, so the clean-up below
    // cannot reach one whose onSample refers to locals of the finished test.
    for (const auto& watcher : GetWatcherList().Snapshot())
        GetWatcherList().Remove(watcher->GetId());
    // Done while the product key still names the test's data folder, so that flushed entries do
    // not end up elsewhere.
    EmptyStore();
    ResetProductKey();
}
