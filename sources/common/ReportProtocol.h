// Report protocol records (report definition, report order, export request) as they cross to the
// service window by WM_COPYDATA, and the client's side: orders, cancels, exports and the list of
// pending orders. An order is identified by the pair (client window, client order id).
#pragma once
#include "SrvProtocol.h"
#include <windows.h>
#include <cstddef>
#include <list>
#include <string>

inline constexpr size_t kProtocolTextChars = 260; // every string array, terminating zero included
inline constexpr DWORD kAllApplications = 0xFFFFFFFF;

// Row aggregation codes of an order and of a report table.
enum : DWORD {
    REPORT_ROWS_TOTALS = 1,
    REPORT_ROWS_BY_TIME = 2, // ordered only; the table stores one of the three below
    REPORT_ROWS_HOURS = 3,
    REPORT_ROWS_DAYS = 4,
    REPORT_ROWS_MONTHS = 5,
    REPORT_ROWS_BY_APPLICATION = 6,
};
inline constexpr DWORD REPORT_COLUMNS_DEFAULT = 8; // the column code every client orders

// Export formats (ExportRequest::format).
enum : DWORD {
    EXPORT_FORMAT_HTML = 0,
    EXPORT_FORMAT_CSV = 1,
};

// Fixed little-endian layouts; addresses and windows are 32-bit words.
struct ReportDefinition {
    wchar_t connection[kProtocolTextChars]; // empty: every connection
    DWORD begin;                            // time values; set by the service for kinds 0-6
    DWORD end;
    DWORD appId;      // kAllApplications for every application (every client sends it)
    DWORD periodKind; // ReportPeriodKind of TimeLib.h
};
static_assert(sizeof(ReportDefinition) == 536);
static_assert(offsetof(ReportDefinition, begin) == 520 && offsetof(ReportDefinition, end) == 524);
static_assert(offsetof(ReportDefinition, appId) == 528 && offsetof(ReportDefinition, periodKind) == 532);

// Payload of CD_CREATE_REPORT.
struct ReportOrderData {
    ReportDefinition definition;
    DWORD rowCode;
    DWORD columnCode;
    DWORD replyWindow; // the client window that receives the answers
    DWORD reserved;    // 0
    DWORD orderId;     // the client's id, unique among its own orders
};
static_assert(sizeof(ReportOrderData) == 556);
static_assert(offsetof(ReportOrderData, rowCode) == 536 && offsetof(ReportOrderData, columnCode) == 540);
static_assert(offsetof(ReportOrderData, replyWindow) == 544 && offsetof(ReportOrderData, orderId) == 552);

// Payload of CD_DELETE_REPORT; wParam carries the client window that made the order.
struct DeleteReportOrderData {
    DWORD orderId;
};
static_assert(sizeof(DeleteReportOrderData) == 4);

// Payload of CD_EXPORT_REPORT.
struct ExportRequest {
    ReportDefinition definition;
    wchar_t path[kProtocolTextChars]; // output file
    DWORD format;                     // EXPORT_FORMAT_HTML or EXPORT_FORMAT_CSV
};
static_assert(sizeof(ExportRequest) == 1060);
static_assert(offsetof(ExportRequest, path) == 536 && offsetof(ExportRequest, format) == 1056);

// The client's record of one order, in the client's memory. The order id is a number the client
// gives out, unique among its own live orders: a client finds its record by comparing ids.
struct CliReport {
    DWORD result;  // address of the service's ReportResult, 0 until the service answered
    DWORD orderId;
    ReportDefinition definition;
    DWORD rowCode;
    DWORD columnCode;
    DWORD replyWindow;
    DWORD reserved; // 0
};
static_assert(sizeof(CliReport) == 560);
static_assert(offsetof(CliReport, orderId) == 4 && offsetof(CliReport, definition) == 8);
static_assert(offsetof(CliReport, rowCode) == 544 && offsetof(CliReport, replyWindow) == 552);

// Record set-up. A text that does not fit its 260 characters is refused (false) and the field
// left empty, since a cut name or path would name another connection or file.
bool InitReportDefinition(ReportDefinition& definition, const std::wstring& connection, DWORD begin,
                          DWORD end, DWORD periodKind);
bool InitExportRequest(ExportRequest& request, const ReportDefinition& definition, const std::wstring& path,
                       DWORD format);
// Copies the definition and codes and gives the order the client's next id; result untouched.
void InitCliReport(CliReport& report, const ReportDefinition& definition, DWORD rowCode, DWORD columnCode,
                   HWND replyWindow);
ReportOrderData MakeReportOrderData(const CliReport& report);

// The service window, or null when the service is not running.
HWND FindServiceWindow();

// Senders; each sends nothing and returns FALSE when the window is null. The service answers a
// create order inside the send with "OrnOrderRpRespMsg".
BOOL SendCreateReportOrder(const CliReport& report);
BOOL SendCreateReportOrderTo(HWND service, WPARAM replyWindow, const ReportOrderData& order);
BOOL SendDeleteReportOrder(HWND service, DWORD orderId, HWND client);
// The export's result: 0 when the file was written; 1 when it was not or no service answered.
LRESULT SendExportRequest(const ExportRequest& request);
LRESULT SendExportRequestTo(HWND service, const ExportRequest& request);

// The service's reading of the payloads: a payload of another size is refused, and strings are
// forced to end within their arrays.
bool ParseReportOrder(const COPYDATASTRUCT& data, ReportOrderData& order);
bool ParseDeleteReportOrder(const COPYDATASTRUCT& data, DWORD& orderId);
bool ParseExportRequest(const COPYDATASTRUCT& data, ExportRequest& request);

// The process's pending orders, newest first. The list owns its nodes, not the records.
using CPendingReportList = std::list<CliReport*>;
extern CPendingReportList g_lstPendingReports;

BOOL AddPendingReport(CliReport* report);
// Inserts the record right after previous; at the front when previous is null or not pending.
BOOL InsertPendingReportAfter(CliReport* previous, CliReport* report);
// The first pending record with the id, or null; previous receives the record before it (null
// when it is the first).
CliReport* FindPendingReport(DWORD orderId, CliReport** previous = nullptr);
// Cancels a pending order at the service (when it runs) and drops it from the list; FALSE and
// nothing sent when no pending record has the id. The record itself is not freed.
BOOL CancelReportOrder(DWORD orderId);
