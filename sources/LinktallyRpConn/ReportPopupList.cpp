// Pop-up rows: names and values of the pending orders, and the service's answers.
#include "ReportPopupList.h"
#include "ConnSettings.h"
#include "Format.h"
#include "ReportPopup.h"
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <limits>

namespace {

CliReport* g_sending = nullptr;
DWORD g_sendingId = 0;

// A value of the service's table as a count, 0 for NaN or below 0 and capped for a huge one.
template <class Int>
Int ToCount(double value)
{
    if (!(value > 0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

} // namespace

void BeginOrderSend(CliReport* report)
{
    g_sending = report;
    g_sendingId = report ? report->orderId : 0;
}

void EndOrderSend()
{
    g_sending = nullptr;
    g_sendingId = 0;
}

std::wstring FormatPopupValue(const ReportResult& result)
{
    const std::wstring traffic = FormatTraffic(result.bytesSent + result.bytesReceived, 10, TRUE);
    const std::wstring rate = FormatBitRate(ToCount<uint64_t>(result.currentRate));
    wchar_t text[512] = {};
    if (result.dataCost > 0) {
        const std::wstring money = FormatMoney(ToCount<int32_t>(result.dataCost));
        swprintf(text, std::size(text), L"%ls/%ls, %ls", traffic.c_str(), money.c_str(), rate.c_str());
    } else {
        swprintf(text, std::size(text), L"%ls, %ls", traffic.c_str(), rate.c_str());
    }
    return text;
}

CReportPopupList::CReportPopupList()
    : CAttractiveList(this, FALSE), m_responseMessage(RegisterWindowMessageW(kOrderRpRespMsgName)),
      m_changedMessage(RegisterWindowMessageW(kRpChangedMsgName))
{
}

const CliReport* CReportPopupList::OrderAt(int row) const
{
    if (row < 0)
        return nullptr;
    int i = 0;
    for (const CliReport* report : g_lstPendingReports)
        if (i++ == row)
            return report;
    return nullptr;
}

std::wstring CReportPopupList::GetItemText(int row)
{
    const CliReport* report = OrderAt(row);
    return report ? std::wstring(report->definition.connection) : std::wstring();
}

std::wstring CReportPopupList::GetItemValueText(int row)
{
    const CliReport* report = OrderAt(row);
    if (!report || !report->result)
        return std::wstring();
    // Read in place; an address that no longer lies whole in the heap shows nothing.
    const ReportResult* result = GetReportHeapView().GetTable(report->result);
    return result ? FormatPopupValue(*result) : std::wstring();
}

int CReportPopupList::GetItemCount()
{
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    return static_cast<int>(CountShownConnections(settings));
}

LRESULT CReportPopupList::OnReportMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_APP)
        return 0;
    if (uMsg == m_responseMessage) {
        // Only the answer to the order being sent, for its id, with a table inside the heap: a
        // posted or forged answer would make the rows read another program's memory.
        const DWORD id = static_cast<DWORD>(wParam);
        const DWORD address = static_cast<DWORD>(lParam);
        if (g_sending && id == g_sendingId && FindPendingReport(id) == g_sending &&
            static_cast<LPARAM>(address) == lParam && GetReportHeapView().GetTable(address))
            g_sending->result = address;
        else
            OutputDebugStringW(L"LinktallyRpConn: an answer outside its order's send is ignored\n");
    }
    Refresh();
    return 0;
}
