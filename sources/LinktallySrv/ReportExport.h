// Report exports of a watcher's stored groups: an HTML document (UTF-8) of months, days and
// hours, and CSV text (UTF-16 with a byte-order mark) with a column per application; and the
// check of the path the service writes an export to.
#pragma once
#include "ReportProtocol.h"
#include "TrafficRecord.h"
#include <windows.h>
#include <memory>
#include <string>
#include <vector>

// Answers of an export, as CD_EXPORT_REPORT returns them.
inline constexpr DWORD kExportWritten = 0;
inline constexpr DWORD kExportFailed = 1;

// The only folder the service writes exports to; the Export view moves the file from there.
inline constexpr wchar_t kVolatileFolder[] = L"\\Application Data\\Volatile\\";

// Resource strings: the HTML month, day and hour lines and the CSV headings ("|" between them).
inline constexpr UINT IDS_EXPORT_HTML_MONTH = 205;
inline constexpr UINT IDS_EXPORT_CSV_TRAFFIC_HEADINGS = 208;
inline constexpr UINT IDS_EXPORT_HTML_DAY = 209;
inline constexpr UINT IDS_EXPORT_HTML_HOUR = 210;
inline constexpr UINT IDS_EXPORT_CSV_COST_HEADINGS = 226;

// Date fields of a CSV line.
enum : DWORD {
    CSV_DATE_HOUR = 1,
    CSV_DATE_DAY = 2,
    CSV_DATE_MONTH = 4,
    CSV_DATE_YEAR = 8,
};

// True when the request's path ends within its array and names a file inside the volatile
// folder, with no ".." and no ":" that could lead elsewhere.
bool IsVolatileExportPath(const wchar_t (&path)[kProtocolTextChars]);

// The export a request asks for, of the passive watcher's stored groups and fixed fee:
// kExportFailed, writing nothing, for a path outside the volatile folder or an unknown format.
DWORD ExportReport(const ExportRequest& request, const std::vector<PeriodGroup>& groups, double fixedFee);
// Writes the stored groups as HTML; kExportFailed when they hold no traffic (no file is made)
// or the file cannot be created or written (a part written is removed).
DWORD ExportHtml(const std::vector<PeriodGroup>& groups, double fixedFee, const std::wstring& path);
// Writes the stored groups as CSV; kExportFailed as for ExportHtml.
DWORD ExportCsv(const std::vector<PeriodGroup>& groups, const std::wstring& path);

// The same CSV export fed a part of the groups at a time, in their order, so a long period is
// never held whole: only its sums are. Write writes what ExportCsv writes for all the groups.
class CCsvExport {
public:
    CCsvExport();
    ~CCsvExport();
    CCsvExport(const CCsvExport&) = delete;
    CCsvExport& operator=(const CCsvExport&) = delete;

    void Add(const std::vector<PeriodGroup>& groups);
    DWORD Write(const std::wstring& path);

private:
    struct Sums;
    std::unique_ptr<Sums> m_sums;
};

// Adds the stored group's items to the aggregated group: an application already there sums
// its traffic and cost, any other is appended.
void MergeGroupItems(PeriodGroup& aggregated, const PeriodGroup& stored);
// One CSV line without its line end: the date fields the flags select, the totals (traffic:
// total, sent, received; cost: the cost in currency units) and one field per column.
std::wstring FormatCsvLine(const PeriodGroup& group, const std::vector<const AppNameNode*>& columns,
                           wchar_t separator, DWORD dateFlags, bool cost);
// The heading line of a section: the fixed headings, then the name of every application of the
// overall group, whose keys become the columns.
std::wstring FormatCsvHeader(const PeriodGroup& overall, std::vector<const AppNameNode*>& columns,
                             wchar_t separator, bool cost);

// A CSV text field: an apostrophe before a leading "=", "+", "-" or "@", and quotes (doubled
// inside) around a field that holds the separator, a quote or a line break.
std::wstring EscapeCsvField(const std::wstring& text, wchar_t separator);
// A cost field: the value with four decimals, exactly as the C library's "%.4f" rounds it,
// from our own digits; PrintFixed4 is that print itself.
std::wstring FormatFixed4(double value);
std::wstring PrintFixed4(double value);
// Text for HTML: "&", "<", ">", '"' and "'" as character references.
std::wstring EscapeHtml(const std::wstring& text);
