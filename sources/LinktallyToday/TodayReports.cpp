// The item's report orders, kept in line with the connection settings, and the start of the
// main program on a line's report.
#include "TodayItem.h"
#include "ConnSettings.h"
#include "DataFiles.h"
#include "LastReport.h"
#include "SrvProtocol.h"
#include "TodayLines.h"
#include <shellapi.h>
#include <algorithm>

CCliReportManager g_reports;
HWND g_hRegisteredService = nullptr;

namespace {

// Names that differ only in case denote the same connection, in the lookup as well as in the check
// for stale orders.
bool SameName(const wchar_t* a, const std::wstring& b)
{
    return _wcsicmp(a, b.c_str()) == 0;
}

constexpr DWORD kPeriodCmdToday = 40037;
constexpr DWORD kPeriodCmdBillingMonth = 40038;

} // namespace

// The line enters the list before the order is sent, and OnResponse fills it during the send. TRUE
// means the order was answered; the line can still lack a result if the table was not accepted.
BOOL CCliReportManager::CreateReport(const ReportDefinition& definition, size_t place)
{
    HWND service = FindServiceWindow();
    if (!service)
        return FALSE;
    auto report = std::make_unique<TodayReport>();
    InitCliReport(report->record, definition, REPORT_ROWS_TOTALS, REPORT_COLUMNS_DEFAULT, g_hWnd);
    // After 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, so 0 is never given out as an
    // id.
    report->record.orderId = m_nextId++;
    if (!m_nextId)
        m_nextId = 1;
    // Moving the unique_ptr into the list does not move the object, so this pointer stays good as
    // long as the line is listed.
    TodayReport* raw = report.get();
    place = std::min(place, m_reports.size());
    m_reports.insert(m_reports.begin() + static_cast<ptrdiff_t>(place), std::move(report));
    // The service answers inside this send; only that answer, for this id, is taken.
    m_sending = raw;
    m_sendingId = raw->record.orderId;
    const BOOL sent = SendCreateReportOrderTo(service, reinterpret_cast<WPARAM>(g_hWnd), MakeReportOrderData(raw->record));
    // From here on a late answer finds no order being sent and is ignored.
    m_sending = nullptr;
    m_sendingId = 0;
    // A failed order takes its line out again, so the lines behind it move back to their places.
    if (!sent) {
        m_reports.erase(std::find_if(m_reports.begin(), m_reports.end(),
                                     [raw](const std::unique_ptr<TodayReport>& r) { return r.get() == raw; }));
        return FALSE;
    }
    return TRUE;
}

void CCliReportManager::OnResponse(DWORD orderId, DWORD tableAddress)
{
    if (!m_sending || orderId != m_sendingId)
        return;
    CReportHeapView& heap = GetReportHeapView();
    // The address and the pointer are set together, and only when the heap view finds a table
    // there; otherwise the line stays without a result.
    if (const ReportResult* table = heap.GetTable(tableAddress)) {
        m_sending->record.result = tableAddress;
        m_sending->result = table;
    }
}

// The id is passed by value, so callers may hand over the id of the very record that is freed
// here.
BOOL CCliReportManager::Delete(DWORD orderId)
{
    for (auto it = m_reports.begin(); it != m_reports.end(); ++it)
        if ((*it)->record.orderId == orderId) {
            SendDeleteReportOrder(FindServiceWindow(), orderId, g_hWnd);
            m_reports.erase(it);
            return TRUE;
        }
    return FALSE;
}

void CCliReportManager::DeleteAll()
{
    // The list is emptied whether or not a service is found to take the cancellations.
    HWND service = FindServiceWindow();
    for (const auto& r : m_reports)
        SendDeleteReportOrder(service, r->record.orderId, g_hWnd);
    m_reports.clear();
}

// The first match wins, and place is written only when there is one.
TodayReport* CCliReportManager::FindByName(const std::wstring& connection, size_t* place)
{
    for (size_t i = 0; i < m_reports.size(); ++i)
        if (SameName(m_reports[i]->record.definition.connection, connection)) {
            if (place)
                *place = i;
            return m_reports[i].get();
        }
    return nullptr;
}

TodayReport* CCliReportManager::GetByIndex(size_t n)
{
    return n < m_reports.size() ? m_reports[n].get() : nullptr;
}

// The lines and their definitions stay, so the item keeps its layout and ReorderAll still knows
// what to order.
void CCliReportManager::DropResults()
{
    for (const auto& r : m_reports) {
        r->record.result = 0;
        r->result = nullptr;
    }
}

BOOL CCliReportManager::ReorderAll()
{
    // The definitions are copied first because clearing the list frees the records. An order that
    // fails is not kept: from A, B, C with B failing, A and C remain.
    std::vector<ReportDefinition> definitions;
    for (const auto& r : m_reports)
        definitions.push_back(r->record.definition);
    m_reports.clear(); // the old service's orders died with it
    BOOL all = TRUE;
    for (const ReportDefinition& d : definitions)
        if (!CreateReport(d, m_reports.size()))
            all = FALSE;
    return all;
}

// The window found is returned even when the item has no window yet; in that case nothing is
// registered.
HWND RegisterWithService()
{
    HWND service = FindServiceWindow();
    if (service && g_hWnd) {
        SendMessageW(service, TODAY_REGISTER_MESSAGE, 0, reinterpret_cast<LPARAM>(g_hWnd));
        g_hRegisteredService = service;
    }
    return service;
}

void CheckService()
{
    if (!g_hWnd)
        return;
    HWND service = FindServiceWindow();
    // A null window (service gone) and a different one (service restarted) are treated alike.
    // Clearing the registered handle makes this run once per loss; later ticks do nothing until
    // RegisterWithService sets it again.
    if (g_hRegisteredService && service != g_hRegisteredService) {
        // The tables lived in the old service's heap: show "Loading data" until a new one answers.
        g_hRegisteredService = nullptr;
        g_reports.DropResults();
        SetTimer(g_hWnd, kRetryTimer, kRetryPeriodMs, nullptr);
        InvalidateRect(g_hWnd, nullptr, TRUE);
    }
}

// Works in two passes: first the settings are walked to add, remove or replace orders, then orders
// whose connection has no setting are removed. FALSE means that at least one order failed, which
// starts the retry when the item is created.
BOOL UpdateOptions()
{
    BOOL result = TRUE;
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    for (const ConnSetting& s : settings) {
        const bool shown = s.show_today && s.present;
        size_t place = 0;
        TodayReport* r = g_reports.FindByName(s.name, &place);
        if (!r && shown) {
            ReportDefinition d = {};
            // A setting that gives no definition is passed over without turning the result to
            // FALSE.
            if (!InitReportDefinition(d, s.name, 0, 0, TodayModeToPeriodKind(s.today)))
                continue;
            d.appId = kAllApplications;
            if (!g_reports.CreateReport(d, g_reports.Count()))
                result = FALSE;
        } else if (r && !shown) {
            // Hidden or absent connections lose their order although their setting still exists.
            g_reports.Delete(r->record.orderId);
        } else if (r && s.today != PeriodKindToTodayMode(r->record.definition.periodKind)) {
            // Copied before Delete frees the record. The new order goes in at the old place, so a
            // changed period does not move the line.
            ReportDefinition d = r->record.definition;
            d.periodKind = TodayModeToPeriodKind(s.today);
            g_reports.Delete(r->record.orderId);
            if (!g_reports.CreateReport(d, place))
                result = FALSE;
        }
    }
    // Ids are collected first because Delete shifts the indexes this loop runs on.
    std::vector<DWORD> stale;
    for (size_t i = 0; i < g_reports.Count(); ++i) {
        const TodayReport* r = g_reports.GetByIndex(i);
        const bool known = std::any_of(settings.begin(), settings.end(), [r](const ConnSetting& s) {
            return SameName(r->record.definition.connection, s.name);
        });
        if (!known)
            stale.push_back(r->record.orderId);
    }
    for (DWORD id : stale)
        g_reports.Delete(id);
    // Counted from the settings and not from the orders, so the height stays right while no
    // service is running; GetByIndex then returns null for lines without an order.
    g_dwConnNum = CountTodayLines(settings);
    if (g_hWnd) {
        InvalidateRect(g_hWnd, nullptr, TRUE);
        UpdateWindow(g_hWnd);
    }
    return result;
}

void OnItemAction()
{
    if (g_dwConnNum == 0) {
        LaunchMainProgram(L"/settings");
        return;
    }
    if (g_dwSelLine)
        if (TodayReport* r = g_reports.GetByIndex(g_dwSelLine - 1))
            OpenLineReport(*r);
}

void OpenLineReport(const TodayReport& report)
{
    // A copy, so that opening kind 8 as kind 0 leaves the line's own order unchanged. The mode
    // passed on is taken from the changed kind.
    ReportDefinition d = report.record.definition;
    if (d.periodKind == 8)
        d.periodKind = 0;
    OpenReportInLinktally(d, PeriodKindToTodayMode(d.periodKind));
}

void CloseMainProgram()
{
    // SendMessage returns only after the command is handled, so the registry values written next
    // come after it.
    if (HWND main = FindWindowW(L"OrnLinktally", nullptr))
        SendMessageW(main, WM_COMMAND, kAppExitCommand, 0);
}

// The order matters: the running program is closed, the values are written, and only then is it
// started on the report, with the choices already in place.
void OpenReportInLinktally(const ReportDefinition& definition, DWORD todayMode)
{
    CloseMainProgram();
    WriteLastReportDefinition(definition);
    WriteLastReportAggregation({REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT});
    WriteLastReportType(0);
    WriteLastDataType(0);
    // Mode 2 stores the command for today; any other mode falls back to the billing month.
    WriteLastPeriod(todayMode == 2 ? kPeriodCmdToday : kPeriodCmdBillingMonth);
    WriteLastCountingUnit(0);
    LaunchMainProgram(L"/report");
}

BOOL LaunchMainProgram(const std::wstring& arguments)
{
    const std::wstring folder = GetAppPath();
    // Without an installation folder there is nothing to start (never a program at the root).
    if (folder.empty())
        return FALSE;
    // The strings must outlive the call, since the structure holds only pointers to them.
    const std::wstring path = folder + L"\\OrnLinktally.exe";
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_SHOW;
    info.hInstApp = g_hInstance;
    // TRUE means the start succeeded; the call does not wait for the program to end.
    return ShellExecuteExW(&info);
}
