// Report tables: building by application, by time and as totals, live samples, the current
// rate, the time-cost shares, rebuilds that keep old rows readable and a full heap.
#include "AppNameNodes.h"
#include "KernelHeap.h"
#include "Clock.h"
#include "ReportTableBuilder.h"
#include "ReportsFixture.h"
#include "SharedHeap.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include <cstring>

namespace {

// An end of 0 leaves the period open, and its length is then measured to the current time.
ReportDefinition Definition(DWORD begin, DWORD end, DWORD periodKind = PERIOD_CUSTOM)
{
    ReportDefinition definition = {};
    definition.begin = begin;
    definition.end = end;
    definition.appId = kAllApplications;
    definition.periodKind = periodKind;
    return definition;
}

// Takes the bytes sent before the bytes received, the reverse of Item. Swapped arguments would
// compile without a word, so check the order when you add a case.
TrafficSample Sample(DWORD time, DWORD sent, DWORD received)
{
    return {sent, received, 1, 0, 80, time};
}

// Works for rows by application alone, where the key is the address of a name node held in a
// 32-bit word. In rows by time the key is a time and must not be passed here.
std::wstring RowName(const ReportTableRow* row)
{
    return GetAppNodeName(reinterpret_cast<const AppNameNode*>(static_cast<UINT_PTR>(row->key)));
}

// The rows as a client walks them from the root, bounded by the row count.
std::vector<const ReportTableRow*> WalkRows(const ReportResult& root)
{
    std::vector<const ReportTableRow*> rows;
    DWORD address = root.firstRow;
    // Two limits end the walk. A count below the real length cuts the list short, and address 0
    // ends it when the count is too high, so a wrong count shows up as a wrong number of rows.
    for (DWORD i = 0; i < root.rowCount && address != 0; ++i) {
        rows.push_back(reinterpret_cast<const ReportTableRow*>(static_cast<UINT_PTR>(address)));
        address = rows.back()->next;
    }
    return rows;
}

// Stored groups of three applications over two days of March 2009; device.exe and connmgr.exe
// share the display name "system".
std::vector<PeriodGroup> TwoDaysOfGroups()
{
    // The sums that the tests below build on are 375 bytes sent, 1365 received and a cost of
    // 18.25. IEXPLORE.EXE in capitals has to join the row of iexplore.exe.
    return {
        Group(T(2009, 3, 10, 9, 12, 5), {Item(L"\\Windows\\iexplore.exe", 1000, 200, 12.5),
                                         Item(L"\\Windows\\device.exe", 300, 100, 4)}),
        Group(T(2009, 3, 10, 9, 30, 0), {Item(L"\\Windows\\connmgr.exe", 50, 50, 1)}),
        Group(T(2009, 3, 11, 14, 0, 0), {Item(L"\\Windows\\tmail.exe", 10, 20, 0.5),
                                         Item(L"\\Windows\\IEXPLORE.EXE", 5, 5, 0.25)}),
    };
}

class ReportTableTest : public ReportsTest {};

TEST_F(ReportTableTest, ByTimeOrderChoosesHoursDaysOrMonthsFromTheSpan)
{
    // Spans up to 25 hours (90000 seconds) give hours, up to 32 days give days, and longer ones
    // months. Each limit is tested at its last value and one second later: 1 March to 2 April is
    // exactly 32 days. The open period starts 90001 seconds ago, just beyond the first limit.
    struct Case {
        const char* name;
        int periodKind;
        DWORD begin, end; // used for custom periods
        DWORD expected;
    } cases[] = {
        {"yesterday", PERIOD_YESTERDAY, 0, 0, REPORT_ROWS_HOURS},
        {"last seven days", PERIOD_LAST_SEVEN_DAYS, 0, 0, REPORT_ROWS_DAYS},
        {"current billing year", PERIOD_BILLING_YEAR, 0, 0, REPORT_ROWS_MONTHS},
        {"exactly 25 hours", PERIOD_CUSTOM, T(2009, 3, 1, 0, 0, 0), T(2009, 3, 2, 1, 0, 0), REPORT_ROWS_HOURS},
        {"25 hours and a second", PERIOD_CUSTOM, T(2009, 3, 1, 0, 0, 0), T(2009, 3, 2, 1, 0, 1), REPORT_ROWS_DAYS},
        {"exactly 32 days", PERIOD_CUSTOM, T(2009, 3, 1, 0, 0, 0), T(2009, 4, 2, 0, 0, 0), REPORT_ROWS_DAYS},
        {"32 days and a second", PERIOD_CUSTOM, T(2009, 3, 1, 0, 0, 0), T(2009, 4, 2, 0, 0, 1), REPORT_ROWS_MONTHS},
        {"open end measured to now", PERIOD_CUSTOM, FrozenNow() - 90001, 0, REPORT_ROWS_DAYS},
    };
    for (const Case& c : cases) {
        DWORD begin = c.begin, end = c.end;
        if (c.periodKind != PERIOD_CUSTOM) {
            // Periods other than custom ones get their bounds from the frozen time, so the outcome
            // does not depend on the day of the test run.
            ASSERT_TRUE(GetReportPeriodBoundsAt(c.periodKind, 1, FrozenNow(), begin, end)) << c.name;
        }
        CReportTable table;
        ASSERT_TRUE(table.Exists());
        // No groups are needed, as the row code follows from the length of the period and not from
        // the traffic in it.
        table.BuildReportTable({}, Definition(begin, end, c.periodKind), 0, REPORT_ROWS_BY_TIME,
                               REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
        // The result names the unit that was chosen and not the general request by time, so a
        // reader of the table can tell what the row keys stand for.
        EXPECT_EQ(c.expected, table.GetResult()->rowCode) << c.name;
        EXPECT_EQ(REPORT_COLUMNS_DEFAULT, table.GetResult()->columnCode) << c.name;
    }
}

TEST_F(ReportTableTest, ByApplicationMergesItemsByDisplayName)
{
    CReportTable table;
    table.BuildReportTable(TwoDaysOfGroups(), Definition(T(2009, 3, 10, 0, 0, 0), T(2009, 3, 12, 0, 0, 0)), 0,
                           REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    const ReportResult& root = *table.GetResult();
    EXPECT_EQ(REPORT_ROWS_BY_APPLICATION, root.rowCode);
    const std::vector<const ReportTableRow*> rows = WalkRows(root);
    ASSERT_EQ(3u, rows.size());
    // Rows keep the order in which their names were first met.
    EXPECT_EQ(L"Internet Explorer", RowName(rows[0]));
    // 200 bytes of 10 March plus 5 of 11 March; received is 1000 + 5 and the cost 12.5 + 0.25.
    EXPECT_EQ(205u, rows[0]->bytesSent);
    EXPECT_EQ(1005u, rows[0]->bytesReceived);
    EXPECT_DOUBLE_EQ(12.75, rows[0]->dataCost);
    EXPECT_EQ(L"system", RowName(rows[1]));
    // Two different programs share one row because their display names are equal: 100 + 50 sent,
    // 300 + 50 received, cost 4 + 1.
    EXPECT_EQ(150u, rows[1]->bytesSent);
    EXPECT_EQ(350u, rows[1]->bytesReceived);
    EXPECT_DOUBLE_EQ(5, rows[1]->dataCost);
    EXPECT_EQ(L"Messaging", RowName(rows[2]));
    EXPECT_EQ(0u, rows[2]->next);
    // The last row's address must match the end of the chain, where next is 0. A row appended
    // later is linked behind it.
    EXPECT_EQ(root.lastRow, KAddressToWord(rows[2]));

    EXPECT_EQ(375u, root.bytesSent);
    EXPECT_EQ(1365u, root.bytesReceived);
    EXPECT_DOUBLE_EQ(18.25, root.dataCost);
    EXPECT_EQ(0.0, root.fixedFee);
}

TEST_F(ReportTableTest, TotalsOnlyHoldNoRowsAndTheSameTotalsAsByApplication)
{
    const ReportDefinition definition = Definition(T(2009, 3, 10, 0, 0, 0), T(2009, 3, 12, 0, 0, 0));
    // Both tables get the same groups and definition, so a difference in the sums could come only
    // from the row code.
    CReportTable byApplication, totals;
    byApplication.BuildReportTable(TwoDaysOfGroups(), definition, 0, REPORT_ROWS_BY_APPLICATION,
                                   REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    totals.BuildReportTable(TwoDaysOfGroups(), definition, 0, REPORT_ROWS_TOTALS, REPORT_COLUMNS_DEFAULT,
                            GetAppDisplayKey);
    const ReportResult& a = *byApplication.GetResult();
    const ReportResult& t = *totals.GetResult();
    EXPECT_EQ(REPORT_ROWS_TOTALS, t.rowCode);
    EXPECT_EQ(0u, t.rowCount);
    EXPECT_EQ(0u, t.firstRow);
    EXPECT_EQ(a.bytesSent, t.bytesSent);
    EXPECT_EQ(a.bytesReceived, t.bytesReceived);
    EXPECT_DOUBLE_EQ(a.dataCost, t.dataCost);
}

TEST_F(ReportTableTest, ByTimeRowsHoldEachPeriodInTimeOrderAcrossConnections)
{
    // Two connections' groups, one connection after the other, as the history load gives them.
    const std::vector<PeriodGroup> groups = {
        Group(T(2009, 3, 10, 9, 12, 5), {Item(L"\\Windows\\a.exe", 100, 10, 1)}),
        Group(T(2009, 3, 11, 8, 0, 0), {Item(L"\\Windows\\a.exe", 200, 20, 2)}),
        Group(T(2009, 3, 10, 23, 30, 0), {Item(L"\\Windows\\b.exe", 300, 30, 3)}),
        Group(T(2009, 3, 12, 0, 0, 0), {Item(L"\\Windows\\b.exe", 400, 40, 4)}),
    };
    CReportTable table;
    table.BuildReportTable(groups, Definition(T(2009, 3, 10, 0, 0, 0), T(2009, 3, 13, 0, 0, 0)), 0,
                           REPORT_ROWS_BY_TIME, REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    const ReportResult& root = *table.GetResult();
    ASSERT_EQ(REPORT_ROWS_DAYS, root.rowCode);
    const std::vector<const ReportTableRow*> rows = WalkRows(root);
    ASSERT_EQ(3u, rows.size());
    // A stored day is keyed by its midnight and not by its first sample at 9:12:05. The group at
    // midnight on 12 March opens that day and does not close the one before.
    const DWORD keys[] = {T(2009, 3, 10, 0, 0, 0), T(2009, 3, 11, 0, 0, 0), T(2009, 3, 12, 0, 0, 0)};
    // 10 March collects from both connections: 100 + 300 = 400.
    const uint64_t received[] = {400, 200, 400};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(keys[i], rows[i]->key) << i;
        EXPECT_EQ(received[i], rows[i]->bytesReceived) << i;
    }
    EXPECT_DOUBLE_EQ(4, rows[0]->dataCost);
    EXPECT_EQ(100u, root.bytesSent);
    EXPECT_EQ(1000u, root.bytesReceived);
    EXPECT_DOUBLE_EQ(10, root.dataCost);
}

TEST_F(ReportTableTest, FixedFeeFollowsThePeriodKind)
{
    // The fee is charged per month: billing months carry it once, billing years twelve times, 12 *
    // 1990 = 23880. The other kinds carry none, even though the same fee is passed in.
    const struct {
        int periodKind;
        double expected;
    } cases[] = {
        {PERIOD_TODAY, 0},
        {PERIOD_YESTERDAY, 0},
        {PERIOD_LAST_SEVEN_DAYS, 0},
        {PERIOD_BILLING_MONTH, 1990},
        {PERIOD_PREV_BILLING_MONTH, 1990},
        {PERIOD_BILLING_YEAR, 23880},
        {PERIOD_PREV_BILLING_YEAR, 23880},
        {PERIOD_CUSTOM, 0},
        {PERIOD_SINCE_ORDER, 0},
    };
    for (const auto& c : cases) {
        CReportTable table;
        table.BuildReportTable(TwoDaysOfGroups(), Definition(0, 0, static_cast<DWORD>(c.periodKind)), 1990,
                               REPORT_ROWS_TOTALS, REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
        EXPECT_DOUBLE_EQ(c.expected, table.GetResult()->fixedFee) << c.periodKind;
    }
}

TEST_F(ReportTableTest, UnknownCodesKeepNoRowsAndZeroTotals)
{
    // The first two pairs have an unknown row code, the third a valid row code with an unknown
    // column code. Either one is enough to leave the table without content.
    const DWORD codes[][2] = {
        {7, REPORT_COLUMNS_DEFAULT}, {0, REPORT_COLUMNS_DEFAULT}, {REPORT_ROWS_BY_APPLICATION, 9}};
    for (const auto& code : codes) {
        CReportTable table;
        table.BuildReportTable(TwoDaysOfGroups(), Definition(0, 0), 0, code[0], code[1], GetAppDisplayKey);
        // Live samples must be ignored as well, or the totals would begin to grow in a table that
        // was refused when it was built.
        table.AddSample(Sample(FrozenNow(), 10, 10), 1, L"system");
        const ReportResult& root = *table.GetResult();
        EXPECT_EQ(0u, root.rowCount) << code[0];
        EXPECT_EQ(0u, root.bytesSent + root.bytesReceived) << code[0];
        EXPECT_EQ(0.0, root.dataCost) << code[0];
    }
}

TEST_F(ReportTableTest, CurrentRateIsHalfTheBytesOfTheLastDrain)
{
    CReportTable table;
    table.BuildReportTable({}, Definition(0, 0, PERIOD_SINCE_ORDER), 0, REPORT_ROWS_TOTALS, REPORT_COLUMNS_DEFAULT,
                           GetAppDisplayKey);
    // The rate is replaced at every call and not averaged with the one before: 3000 bytes give
    // 1500, and a following drain without traffic brings it straight back to 0.
    table.UpdateCurrentRate(3000);
    EXPECT_DOUBLE_EQ(1500, table.GetResult()->currentRate);
    table.UpdateCurrentRate(0);
    EXPECT_DOUBLE_EQ(0, table.GetResult()->currentRate);
}

TEST_F(ReportTableTest, HourRowsOpenAtEachHourEnd)
{
    // A sample at a row's period end belongs to the next period.
    CReportTable table;
    table.BuildReportTable({Group(T(2009, 3, 15, 9, 30, 0), {Item(L"\\Windows\\a.exe", 5, 5)})},
                           Definition(T(2009, 3, 15, 0, 0, 0), T(2009, 3, 16, 0, 0, 0), PERIOD_TODAY), 0,
                           REPORT_ROWS_BY_TIME, REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    // The step table below assumes hour rows, so any other choice stops the test here.
    ASSERT_EQ(REPORT_ROWS_HOURS, table.GetResult()->rowCode);
    // The first sample opens a row keyed by its own time, 10:17:23, and not by the full hour. That
    // row still ends at 11:00:00, not an hour after its key, so the sample at 10:59:59 joins it
    // and the one at 11:00:00 opens the third row.
    const struct {
        DWORD time;
        size_t rows;
        DWORD lastKey;
    } steps[] = {
        {T(2009, 3, 15, 10, 17, 23), 2, T(2009, 3, 15, 10, 17, 23)},
        {T(2009, 3, 15, 10, 59, 59), 2, T(2009, 3, 15, 10, 17, 23)},
        {T(2009, 3, 15, 11, 0, 0), 3, T(2009, 3, 15, 11, 0, 0)},
        {T(2009, 3, 15, 11, 0, 1), 3, T(2009, 3, 15, 11, 0, 0)},
    };
    for (const auto& step : steps) {
        // The name is empty because rows by time are found by the sample's time.
        table.AddSample(Sample(step.time, 1, 2), 0.5, L"");
        const std::vector<const ReportTableRow*> rows = WalkRows(*table.GetResult());
        ASSERT_EQ(step.rows, rows.size()) << step.time;
        EXPECT_EQ(step.lastKey, rows.back()->key) << step.time;
    }
    const std::vector<const ReportTableRow*> rows = WalkRows(*table.GetResult());
    // The row made from stored groups is keyed by the start of its hour, unlike the live row that
    // follows it.
    EXPECT_EQ(T(2009, 3, 15, 9, 0, 0), rows[0]->key);
    // Two samples of 1 byte sent and 2 received fell into this row.
    EXPECT_EQ(2u, rows[1]->bytesSent);
    EXPECT_EQ(4u, rows[1]->bytesReceived);
    EXPECT_DOUBLE_EQ(1, rows[2]->dataCost);
    // The stored group gives 5 and 5, the four samples add 4 sent and 8 received, and the cost is
    // 4 * 0.5 = 2.
    EXPECT_EQ(9u, table.GetResult()->bytesSent);
    EXPECT_EQ(13u, table.GetResult()->bytesReceived);
    EXPECT_DOUBLE_EQ(2, table.GetResult()->dataCost);
}

TEST_F(ReportTableTest, LiveSampleJoinsTheRowOfItsApplicationWhateverTheCase)
{
    CReportTable table;
    table.BuildReportTable(TwoDaysOfGroups(), Definition(T(2009, 3, 10, 0, 0, 0), 0), 0,
                           REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    // The name is already a display name here, not a path. It differs from the stored one in case
    // alone, so no second row may appear.
    table.AddSample(Sample(FrozenNow(), 40, 60), 2.5, L"INTERNET EXPLORER");
    table.AddSample(Sample(FrozenNow(), 7, 3), 0.5, L"mytool.exe");
    const ReportResult& root = *table.GetResult();
    const std::vector<const ReportTableRow*> rows = WalkRows(root);
    ASSERT_EQ(4u, rows.size());
    // 205 + 40 sent, 1005 + 60 received, cost 12.75 + 2.5.
    EXPECT_EQ(245u, rows[0]->bytesSent);
    EXPECT_EQ(1065u, rows[0]->bytesReceived);
    EXPECT_DOUBLE_EQ(15.25, rows[0]->dataCost);
    // A name without a row gets a new one at the end of the list, so the places of the existing
    // rows stay the same.
    EXPECT_EQ(L"mytool.exe", RowName(rows[3]));
    EXPECT_EQ(7u, rows[3]->bytesSent);
    EXPECT_EQ(3u, rows[3]->bytesReceived);
    // Both samples count in the totals: 375 + 40 + 7 sent, 1365 + 60 + 3 received, 18.25 + 2.5 +
    // 0.5 cost.
    EXPECT_EQ(422u, root.bytesSent);
    EXPECT_EQ(1428u, root.bytesReceived);
    EXPECT_DOUBLE_EQ(21.25, root.dataCost);
}

TEST_F(ReportTableTest, LiveSampleOfATotalsTableGrowsOnlyTheTotals)
{
    CReportTable table;
    table.BuildReportTable({}, Definition(0, 0, PERIOD_SINCE_ORDER), 0, REPORT_ROWS_TOTALS, REPORT_COLUMNS_DEFAULT,
                           GetAppDisplayKey);
    EXPECT_EQ(0u, table.GetResult()->bytesSent + table.GetResult()->bytesReceived);
    // No row is opened for the named application; the sums in the root are all that changes.
    table.AddSample(Sample(FrozenNow(), 1000, 2000), 3, L"system");
    EXPECT_EQ(0u, table.GetResult()->rowCount);
    EXPECT_EQ(1000u, table.GetResult()->bytesSent);
    EXPECT_EQ(2000u, table.GetResult()->bytesReceived);
    EXPECT_DOUBLE_EQ(3, table.GetResult()->dataCost);
}

TEST_F(ReportTableTest, TimeCostIsSharedEquallyAmongApplicationRows)
{
    CReportTable table;
    table.BuildReportTable(TwoDaysOfGroups(), Definition(0, 0), 0, REPORT_ROWS_BY_APPLICATION,
                           REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    // The second, smaller cost shows that a new call replaces the earlier shares: they must end at
    // 10 / 3 and not at 100 / 3.
    for (double cost : {90.0, 10.0}) {
        table.ShareTimeCost(cost);
        double sum = 0;
        for (const ReportTableRow* row : WalkRows(*table.GetResult())) {
            EXPECT_DOUBLE_EQ(cost / 3, row->timeShare);
            sum += row->timeShare;
        }
        // Compared exactly, because the total has to be the sum of the shares as stored. The check
        // against the cost itself needs a tolerance, since three rounded thirds need not add up to
        // it.
        EXPECT_EQ(sum, table.GetResult()->timeCost);
        EXPECT_NEAR(cost, table.GetResult()->timeCost, 1e-9);
    }

    CReportTable byTime;
    // The row code asks for days directly here. Time cost is not shared among rows by time, so
    // shares and total must stay 0.
    byTime.BuildReportTable(TwoDaysOfGroups(), Definition(0, 0), 0, REPORT_ROWS_DAYS, REPORT_COLUMNS_DEFAULT,
                            GetAppDisplayKey);
    byTime.ShareTimeCost(90);
    EXPECT_EQ(0.0, byTime.GetResult()->timeCost);
    EXPECT_EQ(0.0, WalkRows(*byTime.GetResult())[0]->timeShare);
}

TEST_F(ReportTableTest, RebuildKeepsTheOldRowsReadableUntilTheGraceTimeEnds)
{
    CReportTable table;
    const ReportDefinition definition = Definition(0, 0, PERIOD_BILLING_MONTH);
    table.BuildReportTable(TwoDaysOfGroups(), definition, 500, REPORT_ROWS_BY_APPLICATION,
                           REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    // These pointers stand for a client that is still reading the old list. They are used after
    // the rebuild, which is valid only while the rows are retired and not freed.
    const std::vector<const ReportTableRow*> oldRows = WalkRows(*table.GetResult());
    ASSERT_EQ(3u, oldRows.size());
    std::vector<ReportTableRow> oldCopies;
    for (const ReportTableRow* row : oldRows)
        oldCopies.push_back(*row);

    // A client took the first row and the count just before the rebuild.
    table.BuildReportTable({Group(T(2009, 3, 12, 0, 0, 0), {Item(L"\\Windows\\tmail.exe", 1, 1)})}, definition, 500,
                           REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    const std::vector<const ReportTableRow*> newRows = WalkRows(*table.GetResult());
    ASSERT_EQ(1u, newRows.size());
    EXPECT_EQ(L"Messaging", RowName(newRows[0]));
    EXPECT_EQ(1u, table.GetResult()->bytesSent);
    // A billing month carries the fee once, and the rebuild sets it anew and does not add to it.
    EXPECT_DOUBLE_EQ(500, table.GetResult()->fixedFee);
    for (const ReportTableRow* row : oldRows)
        EXPECT_NE(newRows[0], row);

    // New blocks never reuse the old rows while they are retired.
    std::vector<void*> blocks;
    // Eight blocks of exactly the size of a row are more than the three old rows, so rows freed
    // too early would be likely to be handed out again here.
    for (int i = 0; i < 8; ++i)
        blocks.push_back(SharedHeapAlloc(sizeof(ReportTableRow)));
    for (size_t i = 0; i < oldRows.size(); ++i)
        EXPECT_EQ(0, memcmp(&oldCopies[i], oldRows[i], sizeof(ReportTableRow))) << i;
    for (void* block : blocks)
        SharedHeapFree(block);
    EXPECT_EQ(3u, table.RetiredRowCount());

    // Asking to free the rows within the grace time must change nothing, so the count stays at 3.
    table.FreeRetiredRows();
    EXPECT_EQ(3u, table.RetiredRowCount());
    // Milliseconds become whole seconds, and the added second carries the clock beyond the grace
    // time even if the division drops a remainder.
    ClockJump(kRetiredRowsGraceMs / 1000 + 1);
    // Updating the rate also frees retired rows whose time is over, so no separate call is needed.
    table.UpdateCurrentRate(0);
    EXPECT_EQ(0u, table.RetiredRowCount());
    // Sets the clock back by the same amount for the tests that follow. The cast to a signed type
    // comes before the minus, so the value can't wrap around.
    ClockJump(-static_cast<int64_t>(kRetiredRowsGraceMs / 1000 + 1));
}

TEST_F(ReportTableTest, ClearEmptiesTheTableButKeepsCodesAndFee)
{
    CReportTable table;
    table.BuildReportTable(TwoDaysOfGroups(), Definition(0, 0, PERIOD_BILLING_YEAR), 100, REPORT_ROWS_BY_APPLICATION,
                           REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
    table.ShareTimeCost(30);
    table.UpdateCurrentRate(800);
    // Both the address and the value are taken before the clearing, to prove afterwards that the
    // row can still be read.
    const ReportTableRow* first = WalkRows(*table.GetResult())[0];
    const uint64_t firstReceived = first->bytesReceived;

    table.ClearReportTable();
    const ReportResult& root = *table.GetResult();
    EXPECT_EQ(0u, root.rowCount);
    EXPECT_EQ(0u, root.firstRow);
    EXPECT_EQ(0u, root.lastRow);
    EXPECT_EQ(0u, root.bytesSent + root.bytesReceived);
    EXPECT_EQ(0.0, root.dataCost);
    EXPECT_EQ(0.0, root.timeCost);
    EXPECT_EQ(0.0, root.currentRate);
    EXPECT_EQ(REPORT_ROWS_BY_APPLICATION, root.rowCode);
    EXPECT_EQ(REPORT_COLUMNS_DEFAULT, root.columnCode);
    // The fee belongs to the kind of period and not to the traffic, so it survives: 12 * 100.
    EXPECT_DOUBLE_EQ(1200, root.fixedFee);
    // Retired, not yet freed.
    EXPECT_EQ(firstReceived, first->bytesReceived);
    EXPECT_EQ(3u, table.RetiredRowCount());

    // The table must go on working without a new build. The name had a row before the clearing,
    // yet the sample has to open a new one and not find the retired row.
    table.AddSample(Sample(FrozenNow(), 5, 6), 0, L"system");
    ASSERT_EQ(1u, table.GetResult()->rowCount);
    EXPECT_EQ(L"system", RowName(WalkRows(*table.GetResult())[0]));
}

TEST_F(ReportTableTest, FullHeapCountsTrafficInTheTotalsOnly)
{
    const std::vector<PeriodGroup> groups = TwoDaysOfGroups();
    for (const PeriodGroup& group : groups)
        for (const PricedItem& item : group.items)
            GetAppDisplayKey(item.app); // interned before the heap fills
    // The live sample further down uses this name, and interning it later would need memory that
    // is gone by then.
    InternAppName(L"mytool.exe");

    // These two must be constructed before the heap fills, so that they have a root and lack
    // memory for rows alone.
    CReportTable byApplication, byTime;
    std::vector<void*> blocks;
    // Takes blocks of one size until none is left, then halves the size, from 65536 down to 8
    // bytes. The small sizes use up the gaps that the large ones leave, so that no row fits
    // anywhere.
    for (DWORD size = 64 * 1024; size >= 8; size /= 2)
        while (void* block = SharedHeapAlloc(size))
            blocks.push_back(block);

    // Constructed in the full heap, this table gets no root. The calls that follow must all return
    // without touching one; for those without an expectation, getting through is the test.
    CReportTable rootless;
    EXPECT_FALSE(rootless.Exists());
    EXPECT_EQ(0u, rootless.GetAddress());
    EXPECT_EQ(nullptr, rootless.AppendReportRow());
    rootless.BuildReportTable(groups, Definition(0, 0), 0, REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT,
                              GetAppDisplayKey);
    rootless.AddSample(Sample(FrozenNow(), 1, 1), 1, L"system");
    rootless.UpdateCurrentRate(10);
    rootless.ShareTimeCost(10);
    rootless.ClearReportTable();

    byApplication.BuildReportTable(groups, Definition(0, 0), 0, REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT,
                                   GetAppDisplayKey);
    byApplication.AddSample(Sample(FrozenNow(), 7, 3), 0.5, L"mytool.exe");
    // There are no rows to share among, so this call has to cope with a row count of 0.
    byApplication.ShareTimeCost(10);
    EXPECT_EQ(0u, byApplication.GetResult()->rowCount);
    // No row could be made, yet nothing is lost from the sums: 375 + 7 sent, 1365 + 3 received,
    // cost 18.25 + 0.5.
    EXPECT_EQ(382u, byApplication.GetResult()->bytesSent);
    EXPECT_EQ(1368u, byApplication.GetResult()->bytesReceived);
    EXPECT_DOUBLE_EQ(18.75, byApplication.GetResult()->dataCost);

    byTime.BuildReportTable(groups, Definition(0, 0), 0, REPORT_ROWS_HOURS, REPORT_COLUMNS_DEFAULT,
                            GetAppDisplayKey);
    byTime.AddSample(Sample(FrozenNow(), 7, 3), 0.5, L"");
    EXPECT_EQ(0u, byTime.GetResult()->rowCount);
    EXPECT_EQ(382u, byTime.GetResult()->bytesSent);

    for (void* block : blocks)
        SharedHeapFree(block);
    // With memory back, the next sample opens a row again, so a failed allocation does not disable
    // the table. Traffic counted earlier stays in the totals and gets no row afterwards, which is
    // why the count is 1.
    byTime.AddSample(Sample(FrozenNow(), 1, 1), 0, L"");
    EXPECT_EQ(1u, byTime.GetResult()->rowCount);
}

} // namespace
