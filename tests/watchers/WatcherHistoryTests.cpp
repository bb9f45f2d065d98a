// A watcher's period history: which stored groups a period loads from the monthly files and the
// data store, their prices, and the used volume the included volumes are measured against.
#include "DataFiles.h"
#include "Network.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"
#include "WatcherFixture.h"
#include "WatcherHistory.h"

namespace {

// Most tests put traffic into the month files, the data store or both, and then construct a
// CPassiveWatcher, whose constructor resolves the period and loads its groups. The clock, the
// tariffs and the traffic must therefore be in place before the watcher exists. The checks then
// compare the period's bounds, the stored groups with their costs, and the used volume, which also
// counts traffic from before the period when it lies in the same billing month.
// PriceRecordInBillingMonths and GetUnsavedTimeCost are also tested directly, without a watcher.
class WatcherHistoryTest : public WatcherTest {
protected:
    // at() throws when the group has no such item, so a missing item fails the test instead of
    // reading past the vector.
    static PricedItem Item(const PeriodGroup& group, size_t k = 0) { return group.items.at(k); }
};

// One record per day: 1 byte received at 00:00:00 (the day's first sample) and 2 at 12:00.
void WriteDailyHistory(const std::wstring& connection, DWORD firstDay, DWORD lastDay)
{
    const AppNameNode* app = App(L"tmail.exe");
    // lastDay is included. Each day adds two groups, keyed at midnight and at noon, with 3 bytes
    // together; the tests derive their expected counts from this.
    for (DWORD day = firstDay; day <= lastDay; day += 86400)
        AppendToMonthFile(connection, L"", Record({{day, {{app, 1, 0}}}, {day + 43200, {{app, 2, 0}}}}));
}

} // namespace

TEST_F(WatcherHistoryTest, EachPeriodLoadsExactlyItsGroupsFromMidnightOfItsFirstDay)
{
    // The history starts before the earliest begin in the table and runs past the latest end, so a
    // group loaded wrongly from outside a period shows up in the counts.
    WriteDailyHistory(L"usb", T(2007, 12, 1), T(2010, 1, 5));
    struct Case {
        const char* name;
        DWORD now;
        DWORD kind;
        DWORD billingDay;
        DWORD begin;
        DWORD end;
    };
    // The bounds are half-open: begin is the first midnight inside, end the first one outside. A
    // billing day the month lacks falls on its last day, so with day 31 the month around 10 March
    // runs from 28 February to 31 March. A billing year starts on the billing day in January: with
    // day 15, 10 January 2009 still belongs to the year that began on 15 January 2008.
    const Case cases[] = {
        {"today", T(2009, 3, 10, 12), PERIOD_TODAY, 1, T(2009, 3, 10), T(2009, 3, 11)},
        {"yesterday at midnight", T(2009, 3, 10), PERIOD_YESTERDAY, 1, T(2009, 3, 9), T(2009, 3, 10)},
        {"seven days", T(2009, 3, 10, 12), PERIOD_LAST_SEVEN_DAYS, 1, T(2009, 3, 4), T(2009, 3, 11)},
        {"seven days across months", T(2009, 3, 3, 8), PERIOD_LAST_SEVEN_DAYS, 15, T(2009, 2, 25), T(2009, 3, 4)},
        {"billing month, day 1", T(2009, 3, 10, 12), PERIOD_BILLING_MONTH, 1, T(2009, 3, 1), T(2009, 4, 1)},
        {"billing month, day 15", T(2009, 3, 10, 12), PERIOD_BILLING_MONTH, 15, T(2009, 2, 15), T(2009, 3, 15)},
        {"billing month, day 31", T(2009, 3, 10, 12), PERIOD_BILLING_MONTH, 31, T(2009, 2, 28), T(2009, 3, 31)},
        {"previous billing month, day 31", T(2009, 3, 10, 12), PERIOD_PREV_BILLING_MONTH, 31, T(2009, 1, 31),
         T(2009, 2, 28)},
        {"previous billing month, day 15", T(2009, 1, 10, 12), PERIOD_PREV_BILLING_MONTH, 15, T(2008, 11, 15),
         T(2008, 12, 15)},
        {"billing year, day 1", T(2009, 3, 10, 12), PERIOD_BILLING_YEAR, 1, T(2009, 1, 1), T(2010, 1, 1)},
        {"billing year, day 15 in January", T(2009, 1, 10, 12), PERIOD_BILLING_YEAR, 15, T(2008, 1, 15),
         T(2009, 1, 15)},
        {"previous billing year, day 31", T(2009, 3, 10, 12), PERIOD_PREV_BILLING_YEAR, 31, T(2008, 1, 31),
         T(2009, 1, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TariffParams tariff;
        tariff.billing_month_start = c.billingDay;
        // The billing day comes from the stored tariff, so the tariff has to be written before the
        // watcher is constructed and works out its bounds.
        WriteTariff(L"usb", tariff);
        SetNow(c.now);
        CPassiveWatcher watcher(Definition(L"usb", c.kind));

        EXPECT_EQ(c.begin, watcher.GetDefinition().begin);
        EXPECT_EQ(c.end, watcher.GetDefinition().end);
        const std::vector<PeriodGroup>& groups = watcher.GetStoredGroups();
        // The seven days up to 10 March, for example, give 7 days, 14 groups and 21 bytes.
        const DWORD days = (c.end - c.begin) / 86400;
        // An assertion rather than an expectation, because front() and back() below are undefined
        // on an empty vector.
        ASSERT_EQ(2u * days, groups.size());
        EXPECT_EQ(c.begin, groups.front().key);
        // The last group is noon of the last day. The next one in the file is keyed exactly at end
        // and must stay out.
        EXPECT_EQ(c.end - 43200, groups.back().key);
        EXPECT_EQ(3u * days, TotalBytes(groups));
    }
}

TEST_F(WatcherHistoryTest, BillingYearCostsTheSumOfItsBillingMonths)
{
    // 100 bytes a day against 2500 included a month: every billing month pays its days
    // beyond the 25th, also those whose calendar month began with traffic of the month before.
    WriteConnection(L"GPRS1", L"internet");
    WriteTariff(L"GPRS1", BytePriceTariff(2500, 15));
    const AppNameNode* app = App(L"iexplore.exe");
    // Traffic starts two weeks before the billing year and goes on for weeks after it, so neither
    // edge of the year coincides with an edge of the data.
    for (DWORD day = T(2008, 1, 1); day < T(2009, 2, 20); day += 86400)
        AppendToMonthFile(L"GPRS1", L"internet", Record({{day + 6 * 3600, {{app, 60, 40}}}}));

    // The clock stands in March 2009, after the billing day in January, so the previous billing
    // year is the one that ended on 15 January 2009.
    CPassiveWatcher year(Definition(L"GPRS1", PERIOD_PREV_BILLING_YEAR));
    ASSERT_EQ(T(2008, 1, 15), year.GetDefinition().begin);
    ASSERT_EQ(T(2009, 1, 15), year.GetDefinition().end);

    double monthsCost = 0.0;
    SYSTEMTIME month = SecondsToSystemTime(T(2008, 1, 15));
    for (int i = 0; i < 12; ++i) {
        const DWORD begin = SystemTimeToSeconds(month);
        // Advances month in place, so the end of one billing month is the begin of the next and
        // the twelve periods join without gap or overlap.
        NextBillingMonth(month, 15);
        const DWORD end = SystemTimeToSeconds(month);
        CPassiveWatcher one(Definition(L"GPRS1", PERIOD_CUSTOM, begin, end));
        const double days = (end - begin) / 86400.0;
        // The month from 15 January 2008 has 31 days: 3100 bytes less the 2500 included cost 600.
        // The one from 15 February has 29 days in the leap year and costs 400.
        EXPECT_DOUBLE_EQ(days * 100 - 2500, TotalCost(one.GetStoredGroups())) << "billing month " << i;
        monthsCost += TotalCost(one.GetStoredGroups());
    }
    // One watcher over the whole year has to start a fresh included volume at each billing month.
    // Measured against a single 2500, the year would cost far more than the sum of its months.
    EXPECT_DOUBLE_EQ(monthsCost, TotalCost(year.GetStoredGroups()));
    // The year holds 29 February 2008, hence 366 days: 36600 bytes less 30000 included leave 6600.
    EXPECT_DOUBLE_EQ(366.0 * 100 - 12 * 2500, monthsCost);
}

TEST_F(WatcherHistoryTest, RecordAcrossABillingMonthStartIsPricedAgainstEachMonthsVolume)
{
    ConnectionTariff tariff;
    tariff.params = BytePriceTariff(1000, 15);
    tariff.params.peak_price_time = tariff.params.offpeak_price_time = 30; // flat, per record
    tariff.hasPeriod = true;
    tariff.billingDay = 15;
    CUsedVolume used;
    // This uses up the whole included volume of the billing month that ends on 15 March, so the
    // record's first group is beyond it from its first byte.
    used.Add(L"GPRS1", 15, T(2009, 3, 14, 8), 1000);
    const AppNameNode* app = App(L"tmail.exe");
    // The second group is keyed exactly at the midnight that starts the new billing month and must
    // be counted there.
    const TrafficRecordData record = Record({{T(2009, 3, 14, 20), {{app, 500, 0}}},
                                             {T(2009, 3, 15), {{app, 200, 100}}},
                                             {T(2009, 3, 15, 10), {{app, 900, 0}}}});

    PricedRecord priced;
    // The volume was added as GPRS1 and is looked up as gprs1: the connection name is matched
    // without regard to case.
    PriceRecordInBillingMonths(tariff, record, used.For(L"gprs1"), true, priced);

    ASSERT_EQ(3u, priced.groups.size());
    // The flat 30 is charged once for the record and spread over its three groups, 10 each,
    // although they lie in two billing months.
    EXPECT_DOUBLE_EQ(500 + 10, Item(priced.groups[0]).cost);
    // The new month has its 1000 included bytes untouched, so these 300 bytes are free.
    EXPECT_DOUBLE_EQ(0 + 10, Item(priced.groups[1]).cost);
    // 300 bytes of the new month are used already; 900 more make 1200, of which 200 are beyond the
    // included volume.
    EXPECT_DOUBLE_EQ(200 + 10, Item(priced.groups[2]).cost);
}

TEST_F(WatcherHistoryTest, EarlierTrafficOfTheBillingMonthCountsInTheUsedVolumeButAddsNoGroup)
{
    // Billing day 1 makes the billing month the calendar month, so the watcher has to count from 1
    // March although its own period begins on 9 March.
    WriteTariff(L"usb", BytePriceTariff(1000, 1));
    const AppNameNode* app = App(L"tmail.exe");
    AppendToMonthFile(L"usb", L"", Record({{T(2009, 2, 27, 9), {{app, 600, 0}}}}));
    AppendToMonthFile(L"usb", L"", Record({{T(2009, 3, 2, 9), {{app, 600, 0}}}}));
    // Both byte counts of an item go into the used volume, so this record adds 600.
    AppendToMonthFile(L"usb", L"", Record({{T(2009, 3, 5, 9), {{app, 400, 200}}}}));
    AppendToMonthFile(L"usb", L"", Record({{T(2009, 3, 9, 10), {{app, 500, 0}}}}));

    CPassiveWatcher yesterday(Definition(L"usb", PERIOD_YESTERDAY));

    const std::vector<PeriodGroup>& groups = yesterday.GetStoredGroups();
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ(T(2009, 3, 9, 10), groups[0].key);
    EXPECT_DOUBLE_EQ(500, TotalCost(groups)); // 1200 of the month came before it
    // 600 + 600 + 500 from March; the 600 of 27 February would make it 2300.
    EXPECT_EQ(1700u, yesterday.GetUsedVolume()); // February's traffic is another billing month's
}

TEST_F(WatcherHistoryTest, UsedVolumeOfADayReachesBackToItsBillingMonthStartInTheMonthBefore)
{
    // With billing day 15, the month containing 10 March began on 15 February, so February's file
    // must be read as well as March's.
    WriteTariff(L"GPRS1", BytePriceTariff(1000, 15));
    const AppNameNode* app = App(L"tmail.exe");
    // One day before the billing month starts. If these 5000 bytes were counted, all 300 of
    // today's would be charged.
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 2, 14, 9), {{app, 5000, 0}}}}));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 2, 20, 9), {{app, 900, 0}}}}));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 3, 10, 9), {{app, 300, 0}}}}));

    CPassiveWatcher today(Definition(L"GPRS1", PERIOD_TODAY));

    // 900 bytes were used before today, so 100 of today's 300 are still included and 200 are
    // charged.
    EXPECT_DOUBLE_EQ(200, TotalCost(today.GetStoredGroups()));
    EXPECT_EQ(1200u, today.GetUsedVolume());
}

TEST_F(WatcherHistoryTest, GroupKeyedAtBeginIsLoadedFromTheFilesAndTheStore)
{
    const AppNameNode* app = App(L"tmail.exe");
    // One record straddles midnight: its first group belongs to yesterday, its second is keyed
    // exactly at begin. Groups are therefore chosen by their own key and not by the record's
    // start.
    AppendToMonthFile(L"GPRS1", L"internet",
                      Record({{T(2009, 3, 9, 23, 30), {{app, 1, 0}}}, {T(2009, 3, 10), {{app, 10, 0}}}}));
    // Store entry 4 belongs to GPRS1. Its last group is keyed exactly at the end of today and must
    // be left out.
    SetStoreEntry(4, Record({{T(2009, 3, 10), {{app, 100, 0}}}, {T(2009, 3, 10, 11), {{app, 1000, 0}}},
                             {T(2009, 3, 11), {{app, 10000, 0}}}}));

    CPassiveWatcher today(Definition(L"GPRS1", PERIOD_TODAY));

    const std::vector<PeriodGroup>& groups = today.GetStoredGroups();
    ASSERT_EQ(3u, groups.size());
    // A file group and a store group with the same key stay two separate groups, the file's coming
    // first.
    EXPECT_EQ(T(2009, 3, 10), groups[0].key);
    EXPECT_EQ(T(2009, 3, 10), groups[1].key);
    EXPECT_EQ(T(2009, 3, 10, 11), groups[2].key);
    EXPECT_EQ(1110u, TotalBytes(groups));
    // The byte from 23:30 yesterday counts in the used volume but not in the total above; the
    // 10000 at the period's end count in neither.
    EXPECT_EQ(1111u, today.GetUsedVolume());
}

TEST_F(WatcherHistoryTest, StoreEntryIsPricedOnceAgainstTheVolumeUsedBeforeIt)
{
    WriteTariff(L"GPRS1", BytePriceTariff(1000, 1));
    const AppNameNode* app = App(L"tmail.exe");
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 3, 10, 1), {{app, 800, 0}}}}));
    SetStoreEntry(4, Record({{T(2009, 3, 10, 2), {{app, 100, 0}}}, {T(2009, 3, 10, 8), {{app, 300, 0}}},
                             {T(2009, 3, 10, 9), {{app, 400, 0}}}}));

    CPassiveWatcher today(Definition(L"GPRS1", PERIOD_TODAY));

    const std::vector<PeriodGroup>& groups = today.GetStoredGroups();
    ASSERT_EQ(4u, groups.size());
    // Running volume: 800 from the file, 900 after the entry's first group, 1200 after the second,
    // 1600 after the third. The second group crosses 1000 by 200 and the third is charged in full.
    // Adding the entry's own bytes to the volume before pricing it would charge the first group
    // too.
    EXPECT_DOUBLE_EQ(0, Item(groups[0]).cost);
    EXPECT_DOUBLE_EQ(0, Item(groups[1]).cost);
    EXPECT_DOUBLE_EQ(200, Item(groups[2]).cost);
    EXPECT_DOUBLE_EQ(400, Item(groups[3]).cost);
    EXPECT_EQ(1600u, today.GetUsedVolume());
    // The time cost of the entry runs to now: the store's entry was given the load's time.
    EXPECT_EQ(GetLocalTimeSeconds(), GetTrafficStore().FindEntry(4)->GetRecord().saveTime);
}

TEST_F(WatcherHistoryTest, StoreGroupsBeforeBeginCountInTheUsedVolumeOnly)
{
    WriteTariff(L"GPRS1", BytePriceTariff(1000, 1));
    const AppNameNode* app = App(L"tmail.exe");
    SetStoreEntry(4, Record({{T(2009, 3, 9, 20), {{app, 900, 0}}}, {T(2009, 3, 10, 8), {{app, 300, 0}}}}));

    CPassiveWatcher today(Definition(L"GPRS1", PERIOD_TODAY));

    ASSERT_EQ(1u, today.GetStoredGroups().size());
    // Yesterday's 900 bytes, although unsaved and outside the period, leave only 100 included for
    // today's 300.
    EXPECT_DOUBLE_EQ(200, TotalCost(today.GetStoredGroups()));
    EXPECT_EQ(1200u, today.GetUsedVolume());
}

TEST_F(WatcherHistoryTest, CustomPeriodAcrossTheYearEndReadsDecemberAndJanuary)
{
    const AppNameNode* app = App(L"tmail.exe");
    // Each of the two month files holds one record inside the period and one outside, so reading a
    // whole file without checking the keys would change the sum.
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2008, 12, 28, 12), {{app, 1, 0}}}}));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2008, 12, 30, 12), {{app, 10, 0}}}}));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 1, 2, 12), {{app, 100, 0}}}}));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 1, 20, 12), {{app, 1000, 0}}}}));

    CPassiveWatcher custom(Definition(L"GPRS1", PERIOD_CUSTOM, T(2008, 12, 29), T(2009, 1, 10)));

    EXPECT_EQ(T(2008, 12, 29), custom.GetDefinition().begin);
    EXPECT_EQ(2u, custom.GetStoredGroups().size());
    // 10 from December and 100 from January; 1 lies before begin and 1000 after end.
    EXPECT_EQ(110u, TotalBytes(custom.GetStoredGroups()));
}

TEST_F(WatcherHistoryTest, ApplicationFilterKeepsItsItemsAndLeavesTheUsedVolumeAlone)
{
    const AppNameNode* tmail = App(L"tmail.exe");
    const AppNameNode* iexplore = App(L"iexplore.exe");
    // Both applications share this group, so the filter has to drop single items and keep the
    // group; the next group has no tmail item and has to disappear.
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 3, 10, 1), {{tmail, 1, 2}, {iexplore, 10, 20}}}}));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 3, 10, 2), {{iexplore, 100, 200}}}}));
    SetStoreEntry(4, Record({{T(2009, 3, 10, 3), {{tmail, 1000, 2000}}}}));

    CPassiveWatcher all(Definition(L"GPRS1", PERIOD_TODAY));
    // The two zeros stand in the places of begin and end, which PERIOD_TODAY works out from the
    // clock.
    CPassiveWatcher one(Definition(L"GPRS1", PERIOD_TODAY, 0, 0, AppId(tmail)));

    EXPECT_EQ(3u, all.GetStoredGroups().size());
    EXPECT_EQ(3333u, TotalBytes(all.GetStoredGroups()));
    ASSERT_EQ(2u, one.GetStoredGroups().size());
    for (const PeriodGroup& group : one.GetStoredGroups())
        for (const PricedItem& item : group.items)
            EXPECT_EQ(tmail, item.app);
    // 3 from the shared group and 3000 from the store.
    EXPECT_EQ(3003u, TotalBytes(one.GetStoredGroups()));
    EXPECT_EQ(all.GetUsedVolume(), one.GetUsedVolume());
    // The included volume belongs to the connection, so other applications' traffic uses it up as
    // well.
    EXPECT_EQ(3333u, one.GetUsedVolume());
}

TEST_F(WatcherHistoryTest, CustomPeriodWithoutEndLoadsNothing)
{
    const AppNameNode* app = App(L"tmail.exe");
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 3, 5, 1), {{app, 1, 2}}}}));
    SetStoreEntry(4, Record({{T(2009, 3, 10, 3), {{app, 10, 20}}}}));

    // An end of 0 is not taken as open-ended: neither the file nor the store entry after begin is
    // loaded, and the used volume stays 0 too.
    CPassiveWatcher custom(Definition(L"GPRS1", PERIOD_CUSTOM, T(2009, 3, 1), 0));

    EXPECT_TRUE(custom.GetStoredGroups().empty());
    EXPECT_EQ(0u, custom.GetUsedVolume());
}

TEST_F(WatcherHistoryTest, EveryListedConnectionIsLoadedAgainstItsOwnIncludedVolume)
{
    // USB traffic does not use up the cellular connection's included volume.
    WriteTariff(L"GPRS1", BytePriceTariff(1000, 1));
    WriteConnection(L"wifi", L"");
    // A connection marked as not present is not listed, so its 70000 bytes must appear nowhere
    // below.
    TestSupport::SetRegDword(L"Software\\Orn Labs\\Orn Linktally\\ConnSettings\\wifi", L"present", 0);
    const AppNameNode* app = App(L"tmail.exe");
    AppendToMonthFile(L"usb", L"", Record({{T(2009, 3, 10, 1), {{app, 5000, 0}}}}));
    AppendToMonthFile(L"wifi", L"", Record({{T(2009, 3, 10, 1), {{app, 70000, 0}}}}));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 3, 10, 2), {{app, 600, 0}}}}));
    SetStoreEntry(4, Record({{T(2009, 3, 10, 3), {{app, 300, 0}}}}));
    SetStoreEntry(1, Record({{T(2009, 3, 10, 4), {{app, 20, 0}}}}));

    // An empty connection name stands for every listed connection.
    CPassiveWatcher every(Definition(L"", PERIOD_TODAY));

    EXPECT_EQ(4u, every.GetStoredGroups().size());
    // 5000 + 600 from the files and 300 + 20 from the store entries of GPRS1 and usb.
    EXPECT_EQ(5920u, TotalBytes(every.GetStoredGroups()));
    // GPRS1 has used 900 of its 1000 bytes. If the connections shared one volume, the 5000 of usb
    // would already have exceeded it.
    EXPECT_DOUBLE_EQ(0, TotalCost(every.GetStoredGroups()));
    EXPECT_EQ(5920u, every.GetUsedVolume());
}

TEST_F(WatcherHistoryTest, UnsavedTimeCostRunsFromEachEntrysFirstSampleToNow)
{
    TariffParams byTime;
    byTime.time_unit = 60;
    // Equal peak and off-peak prices keep the result independent of the hour.
    byTime.peak_price_time = byTime.offpeak_price_time = 10;
    WriteTariff(L"GPRS1", byTime);
    const AppNameNode* app = App(L"tmail.exe");
    SetStoreEntry(4, Record({{T(2009, 3, 10, 11), {{app, 1, 0}}}}));
    SetStoreEntry(1, Record({{T(2009, 3, 10, 9), {{app, 1, 0}}}})); // usb: no tariff period

    // From 11:00 to the fixture's noon are 60 units of 60 seconds at 10 each, 600. The lower-case
    // name still finds GPRS1.
    EXPECT_DOUBLE_EQ(600, GetUnsavedTimeCost(Definition(L"gprs1", PERIOD_TODAY)));
    // The usb entry started two hours earlier but adds nothing, as it has no time price.
    EXPECT_DOUBLE_EQ(600, GetUnsavedTimeCost(Definition(L"", PERIOD_TODAY)));
    EXPECT_DOUBLE_EQ(0, GetUnsavedTimeCost(Definition(L"usb", PERIOD_TODAY)));
}

TEST_F(WatcherHistoryTest, DamagedMonthFileGivesItsRecordsUpToTheFirstUnreadableOne)
{
    const AppNameNode* app = App(L"tmail.exe");
    std::vector<BYTE> bytes;
    // Appends the value as four bytes, lowest first, which is the byte order the month file is
    // read in.
    const auto word = [&bytes](DWORD value) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    };
    // Writes one record: its total size, two times, then the groups. Each group's size counts the
    // size word itself, so a key and one three-word entry take 20 bytes. A groupSizeOverride other
    // than 0 replaces the size written in each group but leaves the record's own size true.
    const auto record = [&](DWORD first, const std::vector<std::vector<DWORD>>& groups, DWORD groupSizeOverride = 0) {
        DWORD size = 12;
        for (const auto& group : groups)
            size += 4 + static_cast<DWORD>(group.size()) * 4;
        word(size);
        word(first);
        word(first + 60);
        for (const auto& group : groups) {
            word(groupSizeOverride ? groupSizeOverride : 4 + static_cast<DWORD>(group.size()) * 4);
            for (DWORD value : group)
                word(value);
        }
    };
    const DWORD id = AppId(app);
    record(T(2009, 3, 10, 1), {{T(2009, 3, 10, 1), id, 10, 0}});
    // A group whose size is no whole number of entries keeps its key and no entries; the
    // record's other group is read.
    bytes.insert(bytes.end(), {12 + 4 * 3 + 4 * 5, 0, 0, 0});
    word(T(2009, 3, 10, 3));
    word(T(2009, 3, 10, 3));
    // 12 bytes hold the size, the key and a single word, whereas an entry needs three.
    word(12);
    word(T(2009, 3, 10, 3));
    word(id);
    word(5 * 4);
    word(T(2009, 3, 10, 4));
    word(id);
    word(20);
    word(0);
    // A group larger than any group may be ends the reading: this record and the next are lost.
    record(T(2009, 3, 10, 5), {{T(2009, 3, 10, 5), id, 500, 0}}, 700);
    record(T(2009, 3, 10, 6), {{T(2009, 3, 10, 6), id, 1000, 0}});
    const std::wstring path = GetDataFileName(GetConnectionType(L"usb"), L"usb", L"", 3, 2009);
    // The share mode is 0, so the handle has to be closed before the watcher can open the file.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);

    CPassiveWatcher today(Definition(L"usb", PERIOD_TODAY));

    // The 03:00 group without entries is not among the stored groups; the 20 bytes after it in the
    // same record are.
    ASSERT_EQ(2u, today.GetStoredGroups().size());
    EXPECT_EQ(T(2009, 3, 10, 1), today.GetStoredGroups()[0].key);
    EXPECT_EQ(T(2009, 3, 10, 4), today.GetStoredGroups()[1].key);
    EXPECT_EQ(30u, TotalBytes(today.GetStoredGroups()));
    EXPECT_EQ(30u, today.GetUsedVolume());
}
