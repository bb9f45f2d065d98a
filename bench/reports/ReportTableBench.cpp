// Prints the time BuildReportTable takes by application and by time for a month and for a year
// of stored groups (one connection, 20 applications in every half hour), made in memory. Run
// under Wine from drive C: (tools/wine-run). Targets: a month under 10 ms, a year under 60 ms.
#include "BenchSupport.h"
#include "AppNameNodes.h"
#include "ReportTableBuilder.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kApplications = 20;
constexpr int kRuns = 20;

// The hour, minute and second stay zero, so the result is the start of the day and can also serve
// as the exclusive end of the period before it.
DWORD Time(int year, int month, int day)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    return SystemTimeToSeconds(st);
}

// Makes one group for each 1800 seconds from begin up to, but not including, end. March gives 31 *
// 48 = 1488 groups with 29,760 items, the year 365 * 48 = 17,520 groups with 350,400 items.
std::vector<PeriodGroup> MakeGroups(DWORD begin, DWORD end)
{
    // Each name is interned once, and all groups then point to the same node for an application.
    // StartAppNameNodes must have succeeded before this.
    std::vector<const AppNameNode*> apps;
    for (int i = 0; i < kApplications; ++i) {
        const std::wstring number = std::to_wstring(i);
        apps.push_back(InternAppName(L"\\Program Files\\App" + number + L"\\app" + number + L".exe"));
    }
    std::vector<PeriodGroup> groups;
    for (DWORD key = begin; key < end; key += 1800) {
        PeriodGroup group = {key, {}};
        // The figures differ by application but repeat in every group: application 3 gets 1003,
        // 100 and 0.75.
        for (int i = 0; i < kApplications; ++i)
            group.items.push_back({apps[static_cast<size_t>(i)], 1000u + static_cast<uint64_t>(i), 100, 0.25 * i});
        groups.push_back(std::move(group));
    }
    return groups;
}

// The target is only printed beside the best and mean times; a slower result does not change the
// exit code.
void Measure(const char* what, const std::vector<PeriodGroup>& groups, const ReportDefinition& definition,
             DWORD rowCode, double targetMs)
{
    double best = 1e9, total = 0;
    DWORD rows = 0;
    for (int run = 0; run < kRuns; ++run) {
        // A new table for each run, made before the stopwatch starts and destroyed after it is
        // read, so neither cost is counted and no run builds on an earlier one's rows.
        CReportTable table;
        if (!table.Exists()) {
            std::printf("%s: the shared heap gave no table\n", what);
            return;
        }
        const CStopwatch watch;
        // Both calls are inside the timed span, so the figure is for the build and the sharing of
        // the time cost together.
        table.BuildReportTable(groups, definition, 1990, rowCode, REPORT_COLUMNS_DEFAULT, GetAppDisplayKey);
        table.ShareTimeCost(0);
        const double ms = watch.Milliseconds();
        best = std::min(best, ms);
        total += ms;
        rows = table.GetResult()->rowCount;
    }
    std::printf("%-34s %6zu groups %4lu rows  best %7.3f ms  mean %7.3f ms  (target %g ms)\n", what, groups.size(),
                static_cast<unsigned long>(rows), best, total / kRuns, targetMs);
}

} // namespace

int wmain()
{
    SetCurrentDirectoryW(L"C:\\");
    if (!StartAppNameNodes()) {
        std::printf("the shared heap cannot be made\n");
        return 1;
    }
    ReportDefinition month = {};
    month.begin = Time(2009, 3, 1);
    month.end = Time(2009, 4, 1);
    month.appId = kAllApplications;
    month.periodKind = PERIOD_BILLING_MONTH;
    // The copy keeps appId, so the year differs from the month only in its range and period kind.
    ReportDefinition year = month;
    year.begin = Time(2009, 1, 1);
    year.end = Time(2010, 1, 1);
    year.periodKind = PERIOD_BILLING_YEAR;

    // Built once and passed by const reference, so both row kinds are measured over the same
    // input.
    const std::vector<PeriodGroup> monthGroups = MakeGroups(month.begin, month.end);
    const std::vector<PeriodGroup> yearGroups = MakeGroups(year.begin, year.end);
    std::printf("BuildReportTable, %d applications in every half hour, %d runs each\n", kApplications, kRuns);
    Measure("month by application", monthGroups, month, REPORT_ROWS_BY_APPLICATION, 10);
    Measure("month by time (days)", monthGroups, month, REPORT_ROWS_BY_TIME, 10);
    Measure("year by application", yearGroups, year, REPORT_ROWS_BY_APPLICATION, 60);
    Measure("year by time (months)", yearGroups, year, REPORT_ROWS_BY_TIME, 60);
    return 0;
}
