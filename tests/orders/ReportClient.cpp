// The tests' report client and its in-place reading of the service's tables.
#include "ReportClient.h"
#include "SrvProtocol.h"

namespace {

// Owns an unshown window on the test's thread, orders reports through it and files the service's
// answers and change notices by order id. The window procedure runs on the thread that created the
// window, while it sends or pumps messages, so the maps need no lock as long as a client stays on
// one thread. The read functions go straight to the service's heap, which must be mapped first.
constexpr wchar_t kClientClass[] = L"LtlyTestReportClient";

void RegisterClientClass(WNDPROC proc)
{
    // The static's initializer runs once even when two threads build their first clients together;
    // registering the same class name twice would fail.
    static const bool registered = [proc] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClientClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
}

} // namespace

CReportClient::CReportClient()
    : m_answerMessage(RegisterWindowMessageW(kOrderRpRespMsgName)),
      m_changedMessage(RegisterWindowMessageW(kRpChangedMsgName))
{
    RegisterClientClass(WindowProc);
    m_window = CreateWindowExW(0, kClientClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), this);
}

CReportClient::~CReportClient()
{
    // Open orders are not cancelled here. They stay with the service until it notices that the
    // window is gone, which some tests rely on.
    if (m_window)
        DestroyWindow(m_window);
}

LRESULT CALLBACK CReportClient::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object's pointer arrives with this message. Any message before it finds no client and
    // falls through to the default handling, as this one does too, so that creation goes on.
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* client = reinterpret_cast<CReportClient*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (client && message == client->m_answerMessage) {
        // Appends instead of overwriting, so that a doubled answer shows in AnswerCount.
        client->m_answers[static_cast<DWORD>(wParam)].push_back(static_cast<DWORD>(lParam));
        return 0;
    }
    if (client && message == client->m_changedMessage) {
        ++client->m_changes[static_cast<DWORD>(wParam)];
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD CReportClient::Order(HWND service, const ReportDefinition& definition, DWORD rowCode, DWORD orderId)
{
    ReportOrderData order = {};
    order.definition = definition;
    order.rowCode = rowCode;
    order.columnCode = REPORT_COLUMNS_DEFAULT;
    order.replyWindow = HandleToULong(m_window);
    order.orderId = orderId;
    // The service answers with a send that gives up on a thread that has not looked at its
    // messages for five seconds and is not yet waiting on them; a test thread that has only
    // started programs since looks so until its own send below starts waiting.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SendCreateReportOrderTo(service, reinterpret_cast<WPARAM>(m_window), order);
    // The answer is already filed, because a thread waiting in a send still handles messages sent
    // to its windows.
    return AnsweredTable(orderId);
}

void CReportClient::Cancel(HWND service, DWORD orderId)
{
    SendDeleteReportOrder(service, orderId, m_window);
}

size_t CReportClient::AnswerCount(DWORD orderId) const
{
    const auto it = m_answers.find(orderId);
    return it == m_answers.end() ? 0 : it->second.size();
}

DWORD CReportClient::AnsweredTable(DWORD orderId) const
{
    const auto it = m_answers.find(orderId);
    return it == m_answers.end() || it->second.empty() ? 0 : it->second.back();
}

size_t CReportClient::ChangeCount(DWORD orderId) const
{
    const auto it = m_changes.find(orderId);
    return it == m_changes.end() ? 0 : it->second;
}

ReportDefinition MakeDefinition(const std::wstring& connection, DWORD periodKind)
{
    ReportDefinition definition = {};
    InitReportDefinition(definition, connection, 0, 0, periodKind);
    return definition;
}

const ReportResult* ReadTable(DWORD address)
{
    return GetReportHeapView().GetTable(address);
}

std::vector<ReportTableRow> ReadRows(DWORD address)
{
    const ReportResult* table = ReadTable(address);
    return table ? GetReportHeapView().ReadRows(*table) : std::vector<ReportTableRow>();
}

std::wstring ReadAppName(DWORD nodeAddress)
{
    return GetReportHeapView().ReadAppName(nodeAddress);
}

bool IsHeapBlockUsed(DWORD address)
{
    constexpr DWORD kHeader = 8;
    // Below 8 the subtraction would wrap: 4 - 8 gives 0xFFFFFFFC as a DWORD.
    if (address < kHeader || !GetReportHeapView().Contains(address - kHeader, kHeader))
        return false;
    const auto* header = reinterpret_cast<const DWORD*>(static_cast<UINT_PTR>(address - kHeader));
    return header[1] != 0;
}
