// The time cost of a report: each second of a time-priced connection is charged once, in the
// report's period only, whether it lies in the monthly files or still in the data store.
#include "ReportWatcher.h"
#include "TimeLib.h"
#include "TrafficWatcher.h"
#include "WatcherFixture.h"

namespace {

// 10 hundredths a minute at every hour, and data for free.
TariffParams TimePriceTariff()
{
    TariffParams byTime;
    byTime.time_unit = 60;
    byTime.peak_price_time = byTime.offpeak_price_time = 10;
    return byTime;
}

// What the table charges in all: its rows' costs, the stored time shares included, and the
// unsaved time cost.
double TableCost(const ReportResult& root)
{
    return root.dataCost + root.timeCost;
}

class ReportTimeCostTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        WriteTariff(L"GPRS1", TimePriceTariff());
    }
};

} // namespace

TEST_F(ReportTimeCostTest, ByApplicationTableChargesEachSecondOnceInsideItsPeriod)
{
    const AppNameNode* app = App(L"tmail.exe");
    const DWORD now = T(2009, 3, 10, 12);
    struct Case {
        const char* name;
        DWORD storedFrom, storedTo; // a saved record of today (0: none)
        DWORD unsavedFrom;          // the data store's entry, to now
        double today;               // the table's whole time cost
        double yesterday;
    };
    const Case cases[] = {
        // 09:00-10:00 saved, 11:00-12:00 unsaved: 600 each.
        {"saved and unsaved today", T(2009, 3, 10, 9), T(2009, 3, 10, 10), T(2009, 3, 10, 11), 1200, 0},
        // The entry's first hour is yesterday's; the twelve hours since midnight are today's.
        {"unsaved across midnight", 0, 0, T(2009, 3, 9, 23), 7200, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::RecreateFolder(kWatcherDataFolder);
        if (c.storedFrom != 0)
            AppendToMonthFile(L"GPRS1", L"internet",
                              Record({{c.storedFrom, {{app, 10, 0}}}, {c.storedFrom + 1800, {{app, 10, 0}}}},
                                     c.storedTo));
        SetStoreEntry(4, Record({{c.unsavedFrom, {{app, 1, 0}}}, {now - 1800, {{app, 1, 0}}}}));
        SetNow(now);

        CReportWatcher today(Definition(L"GPRS1", PERIOD_TODAY), nullptr, 1);
        today.BuildReportTable(REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT);
        const ReportResult& root = *today.GetTable().GetResult();
        EXPECT_DOUBLE_EQ(c.today, TableCost(root));
        EXPECT_DOUBLE_EQ(root.timeCost, today.GetWatcherTimeCost());

        CReportWatcher yesterday(Definition(L"GPRS1", PERIOD_YESTERDAY), nullptr, 2);
        yesterday.BuildReportTable(REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT);
        const ReportResult& before = *yesterday.GetTable().GetResult();
        EXPECT_DOUBLE_EQ(c.yesterday, TableCost(before));

        // A timer tick later the unsaved time has grown, and only today's report shows it.
        SetNow(now + 60);
        today.UpdateTimeCost();
        yesterday.UpdateTimeCost();
        EXPECT_DOUBLE_EQ(c.today + 10, TableCost(root));
        EXPECT_DOUBLE_EQ(c.yesterday, TableCost(before));
    }
}

TEST_F(ReportTimeCostTest, LiveTableAgreesWithTheStoredHistoryOfOtherTables)
{
    // A totals table and an export price the unsaved time into the stored groups instead; all
    // three give the same sum for the same traffic.
    const AppNameNode* app = App(L"tmail.exe");
    const AppNameNode* other = App(L"iexplore.exe");
    AppendToMonthFile(L"GPRS1", L"internet",
                      Record({{T(2009, 3, 10, 8), {{app, 10, 0}}}, {T(2009, 3, 10, 8, 30), {{other, 10, 0}}}},
                             T(2009, 3, 10, 9)));
    SetStoreEntry(4, Record({{T(2009, 3, 10, 11), {{app, 1, 0}, {other, 2, 0}}}}));

    CReportWatcher byApp(Definition(L"GPRS1", PERIOD_TODAY), nullptr, 1);
    byApp.BuildReportTable(REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT);
    CReportWatcher totals(Definition(L"GPRS1", PERIOD_TODAY), nullptr, 2);
    totals.BuildReportTable(REPORT_ROWS_TOTALS, REPORT_COLUMNS_DEFAULT);
    CPassiveWatcher export_(Definition(L"GPRS1", PERIOD_TODAY));

    const ReportResult& a = *byApp.GetTable().GetResult();
    const ReportResult& t = *totals.GetTable().GetResult();
    EXPECT_DOUBLE_EQ(600, a.timeCost);
    EXPECT_DOUBLE_EQ(1200, TableCost(a));
    EXPECT_DOUBLE_EQ(1200, TableCost(t));
    EXPECT_DOUBLE_EQ(1200, TotalCost(export_.GetStoredGroups()));
}
