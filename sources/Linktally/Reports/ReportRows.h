// The rows of one report as the Reports view shows them, rebuilt from the service's live table.
#pragma once
#include "ReportTable.h"
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

// Traffic: A bytes sent, B bytes received. Cost: A whole hundredths of the currency, B 0.
struct ReportRow {
    std::wstring name;
    uint64_t a = 0;
    uint64_t b = 0;

    uint64_t Sum() const { return a + b; }
};

struct ReportRowSet {
    std::vector<ReportRow> rows; // in the table's order; by-application rows sorted afterwards
    ReportRow total;             // text 260
    ReportRow fee;               // text 261
};

// Amount kinds of the view and the model.
enum : int { AMOUNT_TRAFFIC = 0, AMOUNT_COST = 1 };

// Whole hundredths of a money amount; negative and NaN give 0, too large gives the largest.
uint64_t WholeHundredths(double amount);

// The label of a table row: "14:00" for hours, "Mar 16" for days, "March" for months, the
// program's name for application rows (empty when its name node lies outside the heap).
std::wstring FormatReportRowLabel(CReportHeapView& heap, const ReportTableRow& row, DWORD rowCode);

// Larger sum first.
bool CompareReportRowsByTotal(const ReportRow& a, const ReportRow& b);

// Fills the row set from a table read in place through the heap view.
void BuildRowsFromTable(ReportRowSet& set, CReportHeapView& heap, const ReportResult& table, int amountKind);
