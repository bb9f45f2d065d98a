// Report protocol: record set-up, the senders of the report orders and exports, the payload
// readers and the pending-order list.
#include "ReportProtocol.h"
#include <algorithm>
#include <atomic>
#include <cstring>


// Carries report orders, cancels and exports between a client and the service window as fixed-size
// WM_COPYDATA records. A client fills a definition, turns it into a CliReport with a fresh order
// id, keeps that record in this list and sends the order made from it. The service side parses the
// same payloads back into its own copies. The list holds pointers only, so a record must outlive
// its entry here, and both id allocation and cancelling search it.
CPendingReportList g_lstPendingReports;

namespace {

// The client's next order id: counted, never 0, and never one of its pending orders (the count
// wraps only after four thousand million orders).
DWORD NextOrderId()
{
    static std::atomic<DWORD> s_last{0};
    for (;;) {
        const DWORD id = ++s_last;
        // After 0xFFFFFFFF the counter wraps to 0, which is skipped because CancelReportOrder
        // takes 0 as no order; the next candidate is 1. Ids still pending are passed over too.
        if (id != 0 && !FindPendingReport(id))
            return id;
    }
}

bool CopyText(wchar_t (&field)[kProtocolTextChars], const std::wstring& text)
{
    // Clears the whole array first, so a refused text leaves it empty and no old memory contents
    // travel to the other process.
    std::fill(std::begin(field), std::end(field), L'\0');
    // The longest text accepted has 259 characters, leaving one place for the zero. An embedded
    // zero is refused because the receiver would see only the part before it.
    if (text.size() >= kProtocolTextChars || text.find(L'\0') != std::wstring::npos)
        return false;
    std::copy(text.begin(), text.end(), field);
    return true;
}

void TerminateText(wchar_t (&field)[kProtocolTextChars])
{
    // Overwrites the last character whether or not the text was terminated, so later string reads
    // stop inside the array.
    field[kProtocolTextChars - 1] = L'\0';
}

// A payload is read only when it has exactly the record's size.
template <class Record>
bool ReadPayload(const COPYDATASTRUCT& data, Record& record)
{
    if (data.cbData != sizeof(Record) || !data.lpData)
        return false;
    // Copied out because the data behind lpData is valid only while the message is being handled.
    memcpy(&record, data.lpData, sizeof(Record));
    return true;
}

LRESULT SendCopyData(HWND window, WPARAM wParam, ULONG_PTR kind, const void* payload, DWORD bytes)
{
    COPYDATASTRUCT data = {};
    data.dwData = kind;
    data.cbData = bytes;
    data.lpData = const_cast<void*>(payload);
    // SendMessageW returns only after the receiver has handled the message, so callers may pass
    // payloads from their own stack. A posted message would not give that guarantee.
    return SendMessageW(window, WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&data));
}

} // namespace

bool InitReportDefinition(ReportDefinition& definition, const std::wstring& connection, DWORD begin,
                          DWORD end, DWORD periodKind)
{
    definition.begin = begin;
    definition.end = end;
    definition.appId = kAllApplications;
    definition.periodKind = periodKind;
    // The other fields are filled even when this fails. The caller has to heed false, since an
    // empty connection means every connection and the report would silently widen.
    return CopyText(definition.connection, connection);
}

bool InitExportRequest(ExportRequest& request, const ReportDefinition& definition, const std::wstring& path,
                       DWORD format)
{
    request.definition = definition;
    TerminateText(request.definition.connection);
    request.format = format;
    return CopyText(request.path, path);
}

void InitCliReport(CliReport& report, const ReportDefinition& definition, DWORD rowCode, DWORD columnCode,
                   HWND replyWindow)
{
    // Each call takes a new id, so calling this again on a pending record would change the id its
    // answer is matched by.
    report.orderId = NextOrderId();
    report.definition = definition;
    TerminateText(report.definition.connection);
    report.rowCode = rowCode;
    report.columnCode = columnCode;
    // Window handles have only 32 significant bits, so the 32-bit word is enough and
    // CancelReportOrder can turn it back into a handle.
    report.replyWindow = HandleToULong(replyWindow);
    report.reserved = 0;
}

ReportOrderData MakeReportOrderData(const CliReport& report)
{
    // The client's result address is not part of the order; only the definition, codes, window and
    // id cross over.
    ReportOrderData order = {};
    order.definition = report.definition;
    order.rowCode = report.rowCode;
    order.columnCode = report.columnCode;
    order.replyWindow = report.replyWindow;
    order.reserved = 0;
    order.orderId = report.orderId;
    return order;
}

HWND FindServiceWindow()
{
    return FindWindowW(kSrvWindowClass, nullptr);
}

// The answer arrives before this returns, so a record that is to be found by FindPendingReport
// during the answer must be in the pending list beforehand.
BOOL SendCreateReportOrder(const CliReport& report)
{
    return SendCreateReportOrderTo(FindServiceWindow(), report.replyWindow, MakeReportOrderData(report));
}

BOOL SendCreateReportOrderTo(HWND service, WPARAM replyWindow, const ReportOrderData& order)
{
    if (!service)
        return FALSE;
    SendCopyData(service, replyWindow, CD_CREATE_REPORT, &order, sizeof order);
    // TRUE means that a window was there to send to; the service's own return value is not passed
    // on.
    return TRUE;
}

BOOL SendDeleteReportOrder(HWND service, DWORD orderId, HWND client)
{
    if (!service)
        return FALSE;
    const DeleteReportOrderData payload = {orderId};
    // The client window goes in wParam because ids are unique only within one client; the service
    // needs both to pick the order.
    SendCopyData(service, reinterpret_cast<WPARAM>(client), CD_DELETE_REPORT, &payload, sizeof payload);
    return TRUE;
}

LRESULT SendExportRequest(const ExportRequest& request)
{
    return SendExportRequestTo(FindServiceWindow(), request);
}

LRESULT SendExportRequestTo(HWND service, const ExportRequest& request)
{
    if (!service)
        return 1;
    return SendCopyData(service, 0, CD_EXPORT_REPORT, &request, sizeof request);
}

bool ParseReportOrder(const COPYDATASTRUCT& data, ReportOrderData& order)
{
    if (!ReadPayload(data, order))
        return false;
    TerminateText(order.definition.connection);
    return true;
}

bool ParseDeleteReportOrder(const COPYDATASTRUCT& data, DWORD& orderId)
{
    DeleteReportOrderData payload;
    if (!ReadPayload(data, payload))
        return false;
    orderId = payload.orderId;
    return true;
}

bool ParseExportRequest(const COPYDATASTRUCT& data, ExportRequest& request)
{
    if (!ReadPayload(data, request))
        return false;
    TerminateText(request.definition.connection);
    // The payload comes from another process, so both texts are terminated here before anyone
    // reads them as strings.
    TerminateText(request.path);
    return true;
}

BOOL AddPendingReport(CliReport* report)
{
    g_lstPendingReports.push_front(report);
    return TRUE;
}

BOOL InsertPendingReportAfter(CliReport* previous, CliReport* report)
{
    auto it = previous ? std::find(g_lstPendingReports.begin(), g_lstPendingReports.end(), previous)
                       : g_lstPendingReports.end();
    // An end iterator covers both a null and an unknown previous, and it must not reach std::next
    // below.
    if (it == g_lstPendingReports.end())
        return AddPendingReport(report);
    // insert places the record before the given position, hence the step forward: with A, B
    // pending and previous A, the list becomes A, report, B.
    g_lstPendingReports.insert(std::next(it), report);
    return TRUE;
}

CliReport* FindPendingReport(DWORD orderId, CliReport** previous)
{
    CliReport* before = nullptr;
    for (CliReport* report : g_lstPendingReports) {
        if (report->orderId == orderId) {
            if (previous)
                *previous = before;
            return report;
        }
        before = report;
    }
    if (previous)
        *previous = nullptr;
    return nullptr;
}

BOOL CancelReportOrder(DWORD orderId)
{
    if (orderId == 0)
        return FALSE;
    auto it = std::find_if(g_lstPendingReports.begin(), g_lstPendingReports.end(),
                           [orderId](const CliReport* report) { return report->orderId == orderId; });
    if (it == g_lstPendingReports.end())
        return FALSE;
    const CliReport* report = *it;
    // Removes only the list node, so report can still be read below. It comes before the send
    // because SendMessageW can let other sent messages in while it waits, and those must no longer
    // find the order.
    g_lstPendingReports.erase(it);
    SendDeleteReportOrder(FindServiceWindow(), report->orderId, static_cast<HWND>(ULongToHandle(report->replyWindow)));
    return TRUE;
}
