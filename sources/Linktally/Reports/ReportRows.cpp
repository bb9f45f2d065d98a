// Report rows.
#include "ReportRows.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "TimeLib.h"
#include <cmath>
#include <cstdio>

namespace {
// Copies a live service table into rows that own their text and amounts, so drawing them needs no
// access to the heap. The total and the fee come from the table's own figures, not from adding up
// the rows. Cost amounts pass through WholeHundredths, while traffic keeps sent and received bytes
// apart.
constexpr UINT IDS_ROW_TOTAL = 260;
constexpr UINT IDS_ROW_FEE = 261;
} // namespace

uint64_t WholeHundredths(double amount)
{
    // A 32-bit conversion would turn 3e9 hundredths negative; a 64-bit one keeps them.
    if (!(amount > 0))
        return 0;
    // As a double this limit is 2^64, the first value the cast below could not represent.
    if (amount >= 18446744073709551615.0)
        return UINT64_MAX;
    // The cast drops the fraction: 1234.9 gives 1234.
    return static_cast<uint64_t>(amount);
}

std::wstring FormatReportRowLabel(CReportHeapView& heap, const ReportTableRow& row, DWORD rowCode)
{
    switch (rowCode) {
    case REPORT_ROWS_HOURS: {
        const SYSTEMTIME t = SecondsToSystemTime(GetPeriodStart(row.key, 1));
        wchar_t text[16];
        swprintf(text, 16, L"%02d:%02d", t.wHour, t.wMinute);
        return text;
    }
    case REPORT_ROWS_DAYS:
        return FormatDateByPictureSeconds(GetPeriodStart(row.key, 1), L"MMM dd");
    case REPORT_ROWS_MONTHS:
        return FormatDateByPictureSeconds(GetPeriodStart(row.key, 1), L"MMMM");
    case REPORT_ROWS_BY_APPLICATION:
    case REPORT_ROWS_BY_APPLICATION + 1:
        return heap.ReadAppName(row.key);
    default:
        return std::wstring();
    }
}

bool CompareReportRowsByTotal(const ReportRow& a, const ReportRow& b)
{
    // Strictly greater, as sorting requires: equal sums compare false both ways.
    return a.Sum() > b.Sum();
}

void BuildRowsFromTable(ReportRowSet& set, CReportHeapView& heap, const ReportResult& table, int amountKind)
{
    set.rows.clear();
    set.total.name = LoadResString(IDS_ROW_TOTAL);
    if (amountKind == AMOUNT_COST) {
        // Added before the fraction is cut: 0.6 and 0.6 give 1, where cutting each first would
        // give 0.
        set.total.a = WholeHundredths(table.dataCost + table.timeCost + table.fixedFee);
        set.total.b = 0;
    } else {
        set.total.a = table.bytesSent;
        set.total.b = table.bytesReceived;
    }
    set.fee.name = LoadResString(IDS_ROW_FEE);
    // Filled for traffic too; the model decides whether it shows.
    set.fee.a = WholeHundredths(table.fixedFee);
    set.fee.b = 0;
    for (const ReportTableRow& row : heap.ReadRows(table)) {
        ReportRow r;
        r.name = FormatReportRowLabel(heap, row, table.rowCode);
        if (amountKind == AMOUNT_COST) {
            r.a = WholeHundredths(row.dataCost + row.timeShare);
        } else {
            r.a = row.bytesSent;
            r.b = row.bytesReceived;
        }
        set.rows.push_back(std::move(r));
    }
}
