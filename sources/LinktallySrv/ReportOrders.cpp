// Report orders, cancels and exports of the service window.
#include "ReportOrders.h"
#include "ReportExport.h"
#include "ReportProtocol.h"
#include "ReportWatcher.h"
#include <cstring>
#include <cwchar>
#include <memory>

namespace {

HWND WindowOf(DWORD word)
{
    return static_cast<HWND>(ULongToHandle(word));
}

// The reader forces the path to end within its array; a path that did not is refused here, as
// cutting it would name another file.
bool PayloadPathEnds(const COPYDATASTRUCT& data)
{
    wchar_t path[kProtocolTextChars];
    if (!data.lpData || data.cbData < offsetof(ExportRequest, path) + sizeof path)
        return false;
    memcpy(path, static_cast<const BYTE*>(data.lpData) + offsetof(ExportRequest, path), sizeof path);
    return wcsnlen(path, kProtocolTextChars) < kProtocolTextChars;
}

} // namespace

LRESULT CreateReportOrder(const COPYDATASTRUCT& data, HWND srvWnd)
{
    ReportOrderData order;
    if (!ParseReportOrder(data, order) || !::IsWindow(WindowOf(order.replyWindow)))
        return 0;
    auto watcher = std::make_shared<CReportWatcher>(order.definition, WindowOf(order.replyWindow), order.orderId);
    // Listed first (which re-evaluates timers 2 and 3), answered last: the client never sees a
    // table without its stored history.
    AddWatcher(watcher, srvWnd);
    watcher->BuildReportTable(order.rowCode, order.columnCode);
    watcher->SendAnswer();
    // A client that ended while it was being answered never cancels.
    if (watcher->IsClientGone())
        RemoveWatcherWhere([&watcher](CTrafficWatcher& w) { return &w == watcher.get(); }, srvWnd);
    return 0;
}

LRESULT DeleteReportOrder(HWND client, const COPYDATASTRUCT& data, HWND srvWnd)
{
    DWORD orderId = 0;
    if (!ParseDeleteReportOrder(data, orderId))
        return 0;
    RemoveWatcherWhere(
        [client, orderId](CTrafficWatcher& w) {
            const auto* report = dynamic_cast<const CReportWatcher*>(&w);
            return report && report->IsOrder(client, orderId);
        },
        srvWnd);
    return 0;
}

LRESULT ExportReportRequest(const COPYDATASTRUCT& data)
{
    ExportRequest request;
    if (!ParseExportRequest(data, request) || !PayloadPathEnds(data))
        return kExportFailed;
    // Refused before the history is loaded for nothing; ExportReport checks both again.
    if (!IsVolatileExportPath(request.path)
        || (request.format != EXPORT_FORMAT_HTML && request.format != EXPORT_FORMAT_CSV))
        return kExportFailed;
    if (request.format == EXPORT_FORMAT_CSV) {
        // The CSV needs only the period's sums: the files are priced and summed one at a time.
        CCsvExport csv;
        const CPassiveWatcher watcher(request.definition,
                                      [&csv](const std::vector<PeriodGroup>& groups) { csv.Add(groups); });
        csv.Add(watcher.GetStoredGroups());
        return csv.Write(request.path);
    }
    const CPassiveWatcher watcher(request.definition);
    return ExportReport(request, watcher.GetStoredGroups(), watcher.GetFixedFee());
}

size_t DropGoneReportOrders(HWND srvWnd)
{
    const size_t dropped = GetWatcherList().RemoveAll([](CTrafficWatcher& w) {
        const auto* report = dynamic_cast<const CReportWatcher*>(&w);
        return report && report->IsClientGone();
    });
    if (dropped != 0)
        UpdateTimeCostTimer(srvWnd);
    return dropped;
}

CReportWatcher* FindReportOrder(HWND client, DWORD orderId)
{
    for (const auto& watcher : GetWatcherList().Snapshot()) {
        auto* report = dynamic_cast<CReportWatcher*>(watcher.get());
        if (report && report->IsOrder(client, orderId))
            return report;
    }
    return nullptr;
}
