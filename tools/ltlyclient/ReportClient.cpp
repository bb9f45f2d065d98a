// Report orders of the client tool.
#include "ReportClient.h"
#include "TariffPeriods.h"
#include "TimeLib.h"
#include "KernelHeap.h"

namespace {

// Places report orders with the service and reads the answers out of the shared report heap. Open
// must succeed first: it finds the service, maps the heap and creates the window that receives
// replies. Messages are handled only while PumpMessages runs, which Order, ForgetChanges and
// WaitForChange call; WindowProc then stores answers by order id and counts change notices for
// those methods to pick up.
constexpr wchar_t kClientWindowClass[] = L"LtlyClientReplies";

} // namespace

int GetConnectionBillingDay(const std::wstring& connection)
{
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(connection, periods);
    // Without tariff periods the billing month starts on day 1; otherwise the first period in the
    // list decides.
    return periods.empty() ? 1 : ClampBillingDay(static_cast<int>(periods.front().params.billing_month_start));
}

CReportClient::~CReportClient()
{
    // Orders are cancelled while the window still exists, since each cancellation names it as the
    // order's owner.
    for (const auto& order : m_orders)
        SendDeleteReportOrder(m_service, order->orderId, m_hwnd);
    if (m_hwnd)
        DestroyWindow(m_hwnd);
}

bool CReportClient::Open(std::wstring& error)
{
    m_service = FindServiceWindow();
    if (!m_service) {
        error = L"the service is not running";
        return false;
    }
    if (!Heap().Map()) {
        error = Heap().State() == ReportHeapState::BaseTaken ? L"the report heap's base address is taken in this process"
                                                             : L"the service's report heap does not exist";
        return false;
    }
    // Registering the same name gives the same message number in every process, so these match the
    // numbers the service uses.
    m_answerMessage = RegisterWindowMessageW(kOrderRpRespMsgName);
    m_changedMessage = RegisterWindowMessageW(kRpChangedMsgName);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClientWindowClass;
    // The result is ignored: for a second client in this process the class already exists, and
    // creating the window still works.
    RegisterClassW(&wc);
    // A top-level (not message-only) window, since the service checks the reply window with
    // IsWindow and a client may be any window.
    m_hwnd = CreateWindowExW(0, kClientWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
    if (!m_hwnd) {
        error = L"cannot create the reply window";
        return false;
    }
    // Messages that arrive while the window is being created find no object here yet and go to the
    // default handler.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

const ReportResult* CReportClient::Order(const std::wstring& connection, DWORD periodKind, DWORD rowCode,
                                         DWORD begin, DWORD end)
{
    ReportDefinition definition = {};
    if (!InitReportDefinition(definition, connection, begin, end, periodKind))
        return nullptr;
    auto report = std::make_unique<CliReport>();
    *report = {};
    InitCliReport(*report, definition, rowCode, REPORT_COLUMNS_DEFAULT, m_hwnd);
    // Copied now, because report is moved into m_orders before the answer is looked up.
    const DWORD orderId = report->orderId;
    if (!SendCreateReportOrderTo(m_service, reinterpret_cast<WPARAM>(m_hwnd), MakeReportOrderData(*report)))
        return nullptr;
    // The answer is expected to have arrived when the create call returns; this does not wait for
    // a later one. The order is kept even without an answer, so that the destructor cancels it.
    PumpMessages();
    m_orders.push_back(std::move(report));
    const auto answer = m_answers.find(orderId);
    if (answer == m_answers.end())
        return nullptr;
    m_orders.back()->result = answer->second;
    return Heap().GetTable(answer->second);
}

void CReportClient::Cancel(const ReportResult* table)
{
    const DWORD address = KAddressToWord(table);
    // A zero address matches no order. The loop must end after the erase, because that invalidates
    // the iterator.
    for (auto it = m_orders.begin(); it != m_orders.end(); ++it)
        if ((*it)->result == address && address) {
            SendDeleteReportOrder(m_service, (*it)->orderId, m_hwnd);
            m_orders.erase(it);
            return;
        }
}

void CReportClient::ForgetChanges()
{
    PumpMessages();
    m_changes = 0;
}

bool CReportClient::WaitForChange(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        PumpMessages();
        // One notice is used up per call, so two that arrive together satisfy two calls. Notices
        // are not told apart by table.
        if (m_changes) {
            --m_changes;
            return true;
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // is 512 ms.
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs)
            return false;
        // Any message wakes this, not just a change notice, so the loop pumps again and waits only
        // for the time that is left.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent, QS_ALLINPUT);
    }
}

void CReportClient::PumpMessages()
{
    MSG msg;
    // With no window given, PeekMessageW takes the messages of the whole thread and also lets
    // messages sent from other threads reach WindowProc.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// Runs on the thread that created the window, during its pumping, so the answers and the change
// count need no lock.
LRESULT CALLBACK CReportClient::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CReportClient*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == self->m_answerMessage) {
        // Ids and table addresses are 32-bit words: a wider value is no order and no table.
        const UINT_PTR id = wParam, table = static_cast<UINT_PTR>(lParam);
        if (id <= 0xFFFFFFFFu)
            self->m_answers[static_cast<DWORD>(id)] = table <= 0xFFFFFFFFu ? static_cast<DWORD>(table) : 0;
        return 0;
    }
    if (self && message == self->m_changedMessage) {
        ++self->m_changes;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
