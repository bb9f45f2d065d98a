// A report table in the shared heap: its root and rows, built from a watcher's stored groups
// and kept up to date by every accepted sample, the current rate and the time-cost shares.
#pragma once
#include "ReportProtocol.h"
#include "ReportTable.h"
#include "TrafficRecord.h"
#include "TrafficSample.h"
#include <string>
#include <vector>

// Old rows stay readable this long after a rebuild or a clear took them out of the root, since
// a client may be walking them; they are freed at a later table operation.
inline constexpr DWORD kRetiredRowsGraceMs = 10000;

// Time aggregation (AGGREGATION_HOUR, _DAY or _MONTH) of a by-time order, by the span of the
// definition (an end of 0 is now): above 32 days months, above 25 hours days, else hours.
int ChooseTimeAggregation(const ReportDefinition& definition);
// Aggregation of a stored row code 3, 4 or 5; -1 for any other code.
int RowCodeAggregation(DWORD rowCode);

// Maps an application key to the key of its display name (the data store's cache).
using AppDisplayKeyFn = const AppNameNode* (*)(const AppNameNode* appKey);

class CReportTable {
public:
    // Takes a zeroed root from the shared heap; without one (a full heap) every operation does
    // nothing and the table's address is 0.
    CReportTable();
    // Frees the rows, old rows included (a client stops reading before it cancels), and the root.
    ~CReportTable();
    CReportTable(const CReportTable&) = delete;
    CReportTable& operator=(const CReportTable&) = delete;

    bool Exists() const { return m_root != nullptr; }
    // The root, as the client reads it; null without a table.
    const ReportResult* GetResult() const { return m_root; }
    // The root's address for the order's answer; 0 without a table.
    DWORD GetAddress() const;
    size_t RetiredRowCount() const;

    // A zeroed row linked at the tail (row count + 1), or null without a table or heap room.
    ReportTableRow* AppendReportRow();
    // Takes every row out of the table and zeroes the counts, totals, time cost and current
    // rate; the codes and the fixed fee stay. The rows are freed only after the grace time.
    void ClearReportTable();

    // Builds the table of the codes from the stored groups: by application (6) through the
    // display-name keys, by hour, day or month (3-5, or 2 choosing by the span), or totals only
    // (1), all with column code 8. The new rows are made first and then swapped into the root.
    // The fee is written for billing-month kinds (the fee) and billing-year kinds (12 times).
    // The caller then shares the unsaved time cost (ShareTimeCost).
    void BuildReportTable(const std::vector<PeriodGroup>& groups, const ReportDefinition& definition,
                          double fixedFee, DWORD rowCode, DWORD columnCode,
                          AppDisplayKeyFn displayKey);

    // Counts one accepted sample with its data cost: into the row of its application (by its
    // display name; only by-application tables use it), of its period, or the totals only.
    // Without heap room for a new row the traffic counts in the totals only.
    void AddSample(const TrafficSample& sample, double cost, const std::wstring& appDisplayName);
    // End of a drain: bytes per second of the bytes the watcher took since the last drain.
    void UpdateCurrentRate(DWORD bytesSinceDrain);
    // By-application tables: every row gets cost / row count as its time-cost share, and the
    // table's time cost is the sum of the shares. Other tables keep a time cost of 0.
    void ShareTimeCost(double cost);
    // Frees the rows retired at least the grace time ago (all of them when `all` is set).
    void FreeRetiredRows(bool all = false);

private:
    struct RetiredRows {
        std::vector<ReportTableRow*> rows;
        DWORD since; // tick count when they left the root
    };

    ReportTableRow* NewRow() const;
    // Writes the rows' links and the root's row list and totals, retiring the previous rows.
    void SwapInRows(std::vector<ReportTableRow*> rows, uint64_t sent, uint64_t received, double cost);
    void RetireRows(std::vector<ReportTableRow*> rows);
    void AddToRow(ReportTableRow* row, DWORD sent, DWORD received, double cost);
    ReportTableRow* FindTimeRow(DWORD time, int aggregation) const;

    ReportResult* m_root = nullptr;
    std::vector<ReportTableRow*> m_rows; // the root's rows in list order, as the service sees them
    std::vector<RetiredRows> m_retired;
};
