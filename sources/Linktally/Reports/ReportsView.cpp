// Reports view.
#include "ReportsView.h"
#include "CustomPeriodDialog.h"
#include "Format.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "SrvProtocol.h"
#include "StringUtil.h"
#include "TextTemplate.h"
#include "TimeLib.h"
#include <algorithm>
#include <iterator>

namespace {

// Orders a report from the service and shows its live table as a list or a chart. A menu command
// changes the definition or the row choice and calls OrderReport; the answer arrives in
// OnReportResponse during the send, replaces the earlier order and leads to Refresh. Refresh
// rebuilds m_rowSet, which the table model and the chart both read, before either is drawn. Each
// order stays in m_records until DropOrder or DropAllOrders cancels it. Stored settings are read
// when the dialog starts, and the full set is written back in OnCloseCmd.
constexpr UINT IDS_TRAFFIC = 109;
constexpr UINT IDS_COST = 118;
constexpr UINT IDS_CUSTOM_RANGE = 139;
constexpr UINT IDS_ALL_CONNECTIONS_MENU = 140;
constexpr UINT IDS_ALL_CONNECTIONS = 150;
constexpr UINT IDS_EXIT_CAPTION = 252;
constexpr UINT IDMB_REPORTS = 103;
constexpr UINT IDS_REPORTS_CAPTION = 111;

// Ties a menu command to the period kind put into the definition and to the text used in the
// title.
struct PeriodEntry {
    UINT command;
    DWORD kind;
    UINT titleId;
};

const PeriodEntry kPeriods[] = {
    {ID_PERIOD_TODAY, 0, 133},           {ID_PERIOD_YESTERDAY, 1, 134},
    {ID_PERIOD_BILLING_MONTH, 3, 135},   {ID_PERIOD_PREV_BILLING_MONTH, 4, 136},
    {ID_PERIOD_BILLING_YEAR, 5, 137},    {ID_PERIOD_PREV_BILLING_YEAR, 6, 138},
    {ID_PERIOD_CUSTOM, 7, IDS_CUSTOM_RANGE},
};

// Null for a command outside the table, which a stored period may hold; the title then leaves the
// period out.
const PeriodEntry* FindPeriod(UINT command)
{
    for (const PeriodEntry& p : kPeriods)
        if (p.command == command)
            return &p;
    return nullptr;
}

// One command settles three things: how rows are grouped, which amount is shown and the row code
// to order.
struct RowsEntry {
    UINT command;
    int grouping;
    int amountKind;
    DWORD rowCode;
};

const RowsEntry kRows[] = {
    {ID_ROWS_APP_TRAFFIC, 0, AMOUNT_TRAFFIC, REPORT_ROWS_BY_APPLICATION},
    {ID_ROWS_TIME_TRAFFIC, 1, AMOUNT_TRAFFIC, REPORT_ROWS_BY_TIME},
    {ID_ROWS_APP_COST, 0, AMOUNT_COST, REPORT_ROWS_BY_APPLICATION},
    {ID_ROWS_TIME_COST, 1, AMOUNT_COST, REPORT_ROWS_BY_TIME},
};

// Radio marks by command, wherever in the menu's sub-menus the items lie.
void RadioCheck(HMENU menu, UINT first, UINT last, UINT checked)
{
    for (UINT id = first; id <= last; ++id) {
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_FTYPE | MIIM_STATE;
        // An id that this menu and its sub-menus lack fails here and is skipped.
        if (!GetMenuItemInfoW(menu, id, FALSE, &mii))
            continue;
        mii.fType |= MFT_RADIOCHECK;
        // The other state bits were read first and are kept. A checked id of 0 clears the mark
        // throughout the range.
        mii.fState = (mii.fState & ~MFS_CHECKED) | (id == checked ? MFS_CHECKED : 0);
        SetMenuItemInfoW(menu, id, FALSE, &mii);
    }
}

} // namespace

// Longer periods give higher levels, from which the model picks the icon of its time rows. An
// unknown kind gives 0, for which no time icon exists.
int GetReportTimeLevel(const ReportDefinition& definition)
{
    switch (definition.periodKind) {
    case 0:
    case 1:
    case 8:
        return 1;
    case 2:
    case 3:
    case 4:
        return 2;
    case 5:
    case 6:
        return 3;
    case 7: {
        // A custom period ends on the last second of its day: one day spans 86399 and gives level
        // 1, 31 days span 2678399 and give 2, 33 days span 2851199 and give 3.
        const DWORD span = definition.end - definition.begin;
        if (span <= 90000)
            return 1;
        if (span <= 2764800)
            return 2;
        return 3;
    }
    default:
        return 0;
    }
}

CReportsView::CReportsView()
    : CViewDialog(std::wstring(), L"Reports_View"),
      m_nCreateReportResponse(RegisterWindowMessageW(kOrderRpRespMsgName)),
      m_nReportChanged(RegisterWindowMessageW(kRpChangedMsgName)),
      m_table(&m_model),
      m_chart(&m_rowSet.rows)
{
    // The model and the chart keep pointers into this member, so its rows are refilled in place.
    m_model.m_rowSet = &m_rowSet;
    m_definition.appId = kAllApplications;
}

CReportsView::~CReportsView()
{
    DropAllOrders();
}

void CReportsView::BuildRows(ReportRowSet& set, DWORD currentOrderId, int amountKind)
{
    set.rows.clear();
    // A missing order, a missing answer and an address the heap view rejects all lead to the same
    // empty set.
    const CliReport* report = currentOrderId ? FindPendingReport(currentOrderId) : nullptr;
    const ReportResult* table = report && report->result ? GetReportHeapView().GetTable(report->result) : nullptr;
    if (!table) {
        // No live table: no rows, and no fee or total left from an earlier one.
        set.total = ReportRow();
        set.fee = ReportRow();
        return;
    }
    BuildRowsFromTable(set, GetReportHeapView(), *table, amountKind);
}

LRESULT CReportsView::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled);
    InitDpi();
    // The top bar names the view; the band shows the report.
    SetWindowText(LoadResString(IDS_REPORTS_CAPTION).c_str());
    ReadLastReportDefinition(m_definition);
    ReadLastReportAggregation(m_aggregation);
    m_viewType = static_cast<int>(ReadLastReportType());
    m_grouping = static_cast<int>(ReadLastDataType());
    m_periodCommand = ReadLastPeriod();
    if (m_periodCommand == 0)
        m_periodCommand = ID_PERIOD_TODAY;
    m_amountKind = static_cast<int>(ReadLastCountingUnit());
    m_model.m_grouping = m_grouping;
    m_model.m_amountKind = m_amountKind;
    // Depends on the period just read into m_definition.
    m_model.m_timeLevel = GetReportTimeLevel(m_definition);
    m_chart.m_rowKind = m_grouping;
    m_chart.m_valueKind = m_amountKind;

    CreateViewMenuBar(m_hWnd, IDMB_REPORTS);
    // The main program passes 1 for "/report", when this view is all that runs; its first button
    // then gets the exit caption.
    if (lParam == 1)
        SetFirstButtonCaption();

    // Tables are read in place: the heap is mapped before the first answer can name one.
    GetReportHeapView().Map();
    OrderReport();
    return TRUE;
}

void CReportsView::SetFirstButtonCaption()
{
    m_firstButtonCaption = LoadResString(IDS_EXIT_CAPTION);
    HWND bar = SHFindMenuBar(m_hWnd);
    if (!bar)
        return;
    TBBUTTONINFOW info = {};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT;
    info.pszText = const_cast<LPWSTR>(m_firstButtonCaption.c_str());
    ::SendMessageW(bar, TB_SETBUTTONINFOW, IDOK, reinterpret_cast<LPARAM>(&info));
}

// On return the order is either current or dropped. A failed one leaves m_currentOrderId, and so
// the earlier report, in place.
void CReportsView::OrderReport()
{
    auto record = std::make_unique<CliReport>();
    *record = {};
    InitCliReport(*record, m_definition, m_aggregation.rowCode, m_aggregation.columnCode, m_hWnd);
    CliReport* raw = record.get();
    // The pending list holds the raw pointer; when m_records grows, only the owning pointers move
    // and the record keeps its address.
    m_records.push_back(std::move(record));
    // Must precede the send, because OnReportResponse looks the order up while the send is still
    // running.
    AddPendingReport(raw);
    const DWORD id = raw->orderId;
    m_sendingId = id;
    SendCreateReportOrder(*raw);
    m_sendingId = 0;
    // The answer comes inside the send; an order left unanswered is given up at once, so no
    // record or service order outlives it.
    if (m_currentOrderId != id)
        DropOrder(id);
}

void CReportsView::OnReportResponse(DWORD orderId, DWORD resultAddress)
{
    // Only the answer to the order being sent counts; anything else (another process's forged
    // message, a late or repeated answer) is ignored.
    if (m_sendingId == 0 || orderId != m_sendingId)
        return;
    CliReport* report = FindPendingReport(orderId);
    if (!report || report->result)
        return;
    // An address that yields no table leaves the order unanswered, and OrderReport then drops it.
    if (!GetReportHeapView().GetTable(resultAddress))
        return;
    report->result = resultAddress;
    const DWORD previous = m_currentOrderId;
    // Set before the old order is dropped: DropOrder zeroes m_currentOrderId only when it names
    // the dropped order, so the new one stays current.
    m_currentOrderId = orderId;
    if (previous)
        DropOrder(previous);
    Refresh();
}

void CReportsView::DropOrder(DWORD orderId)
{
    if (orderId == 0)
        return;
    // Cancelled while the record still exists, since the pending list was given a pointer to it.
    CancelReportOrder(orderId);
    if (orderId == m_currentOrderId)
        m_currentOrderId = 0;
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                   [orderId](const std::unique_ptr<CliReport>& r) { return r->orderId == orderId; }),
                    m_records.end());
}

// Closing, destruction of the window and the destructor all come here; after the first call
// m_records is empty and nothing is cancelled twice.
void CReportsView::DropAllOrders()
{
    for (const auto& record : m_records)
        CancelReportOrder(record->orderId);
    m_records.clear();
    m_currentOrderId = 0;
}

void CReportsView::Refresh()
{
    if (!m_hWnd)
        return;
    RECT content = {};
    GetClientRect(&content);
    // Keeps the rectangle from turning over in a very low window: a content top of 40 in a height
    // of 30 becomes 30, leaving height 0.
    content.top = std::min<LONG>(ContentTop(), content.bottom);

    // Each control is created on first use and later only hidden. A stored view type other than 0
    // or 1 touches neither.
    if (m_viewType == 1) {
        if (!m_chart.m_hWnd)
            m_chart.Create(m_hWnd, content, nullptr, WS_CHILD | WS_VISIBLE, 0,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRpBarControlId)));
        m_chart.m_rowKind = m_grouping;
        m_chart.m_valueKind = m_amountKind;
        // The table branch sorts this same set, so it is rebuilt here to give the chart the
        // service's order again.
        BuildRows(m_rowSet, m_currentOrderId, m_amountKind);
        if (m_chart.m_hWnd) {
            m_chart.Layout();
            m_chart.Invalidate();
            m_chart.UpdateWindow();
            m_chart.ShowWindow(SW_SHOW);
        }
        if (m_table.m_hWnd)
            m_table.ShowWindow(SW_HIDE);
    } else if (m_viewType == 0) {
        if (!m_table.m_hWnd)
            m_table.Create(m_hWnd, content, nullptr, WS_CHILD | WS_VISIBLE, 0,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kReportsListId)));
        BuildRows(m_rowSet, m_currentOrderId, m_amountKind);
        // Only application rows are sorted; time rows keep the table's order. Fee and total lie
        // outside the vector and stay last.
        if (m_grouping == 0 && m_rowSet.rows.size() >= 2)
            std::stable_sort(m_rowSet.rows.begin(), m_rowSet.rows.end(), CompareReportRowsByTotal);
        if (m_table.m_hWnd) {
            m_table.Refresh();
            m_table.ShowWindow(SW_SHOW);
        }
        if (m_chart.m_hWnd)
            m_chart.ShowWindow(SW_HIDE);
    }
    UpdateTitle();
}

void CReportsView::UpdateTitle()
{
    // The parts are amount, period and connection: today's traffic over all connections joins
    // texts 109 and 133, a colon and text 150.
    std::wstring title = LoadResString(m_amountKind == AMOUNT_COST ? IDS_COST : IDS_TRAFFIC);
    title += L' ';
    if (const PeriodEntry* period = FindPeriod(m_periodCommand)) {
        if (period->command == ID_PERIOD_CUSTOM)
            title += FormatTextTemplate(LoadResString(IDS_CUSTOM_RANGE), {FormatShortDateSeconds(m_definition.begin),
                                                                         FormatShortDateSeconds(m_definition.end)});
        else
            title += LoadResString(period->titleId);
    }
    title += L": ";
    title += m_definition.connection[0] ? std::wstring(m_definition.connection) : LoadResString(IDS_ALL_CONNECTIONS);
    SetTitle(title);
}

LRESULT CReportsView::OnViewCommand(WORD, WORD wID, HWND, BOOL&)
{
    // 40007 shares the handler but names no view of its own.
    int type = m_viewType;
    if (wID == ID_VIEW_TABLE)
        type = 0;
    else if (wID == ID_VIEW_CHART)
        type = 1;
    // Both views draw from the same table, so switching needs no new order.
    if (type != m_viewType) {
        m_viewType = type;
        Refresh();
    }
    return 0;
}

LRESULT CReportsView::OnPeriodCommand(WORD, WORD wID, HWND, BOOL&)
{
    const PeriodEntry* period = FindPeriod(wID);
    if (!period)
        return 0;
    DWORD begin = 0;
    DWORD end = 0;
    // The custom period asks for its dates even when it is already current, so that they can be
    // changed; any other current period is left alone.
    if (wID == ID_PERIOD_CUSTOM) {
        CCustomPeriodDialog dialog;
        DWORD storedBegin = 0;
        DWORD storedEnd = 0;
        if (ReadLastCustomPeriod(storedBegin, storedEnd)) {
            dialog.m_first = SecondsToSystemTime(storedBegin);
            dialog.m_second = SecondsToSystemTime(storedEnd);
            dialog.m_datesSet = true;
        }
        // No member has changed yet, so cancelling keeps the present report and its period.
        if (dialog.DoModal(::GetActiveWindow(), 0) != IDOK)
            return 0;
        begin = SystemTimeToSeconds(dialog.m_first);
        // Carries the end to 23:59:59 of the last day; choosing the same day twice therefore
        // covers that whole day.
        end = SystemTimeToSeconds(dialog.m_second) + 86399;
    } else if (wID == m_periodCommand) {
        return 0;
    }
    m_periodCommand = wID;
    m_definition.periodKind = period->kind;
    if (wID == ID_PERIOD_CUSTOM) {
        m_definition.begin = begin;
        m_definition.end = end;
        WriteLastCustomPeriod(begin, end);
    }
    // Needs the new kind and dates, and must come before OrderReport, which may redraw before it
    // returns.
    m_model.m_timeLevel = GetReportTimeLevel(m_definition);
    OrderReport();
    return 0;
}

LRESULT CReportsView::OnRowsCommand(WORD, WORD wID, HWND, BOOL&)
{
    for (const RowsEntry& rows : kRows) {
        if (rows.command != wID)
            continue;
        if (rows.grouping == m_grouping && rows.amountKind == m_amountKind)
            return 0;
        // View, model and chart change together before the order, because its answer redraws
        // within the call.
        m_grouping = rows.grouping;
        m_amountKind = rows.amountKind;
        m_model.m_grouping = m_grouping;
        m_model.m_amountKind = m_amountKind;
        m_chart.m_rowKind = m_grouping;
        m_chart.m_valueKind = m_amountKind;
        m_aggregation = {rows.rowCode, REPORT_COLUMNS_DEFAULT};
        m_model.m_timeLevel = GetReportTimeLevel(m_definition);
        OrderReport();
        return 0;
    }
    return 0;
}

void CReportsView::OnConnectionCommand(int index)
{
    // Index 0 keeps the name empty, which stands for all connections; index 2 takes entry 1 of the
    // list read when the menu opened.
    std::wstring name;
    if (index > 0) {
        if (static_cast<size_t>(index - 1) >= m_connections.size())
            return;
        name = m_connections[static_cast<size_t>(index - 1)].name;
    }
    if (_wcsicmp(name.c_str(), m_definition.connection) == 0)
        return;
    // A name that does not fit with its closing zero is refused, since a shortened one would no
    // longer name the chosen connection.
    if (name.size() >= kProtocolTextChars)
        return;
    wcsncpy(m_definition.connection, name.c_str(), kProtocolTextChars);
    m_definition.connection[kProtocolTextChars - 1] = 0;
    OrderReport();
    WriteLastReportDefinition(m_definition);
}

LRESULT CReportsView::OnInitMenuPopup(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    RadioCheck(menu, ID_PERIOD_YESTERDAY, ID_PERIOD_CUSTOM, m_periodCommand);
    static const UINT rows[] = {ID_ROWS_APP_TRAFFIC, ID_ROWS_APP_COST, ID_ROWS_TIME_TRAFFIC, ID_ROWS_TIME_COST};
    // The amount counts 1 and the grouping 2, so cost by time gives 1 + 2 = 3. Both come from
    // stored values, hence the range check before the lookup.
    const int rowIndex = m_amountKind + 2 * m_grouping;
    RadioCheck(menu, ID_ROWS_APP_TRAFFIC, ID_ROWS_TIME_COST,
               rowIndex >= 0 && rowIndex < 4 ? rows[rowIndex] : 0);
    // The low word is the popup's position in its parent. The connections are rebuilt whenever the
    // first popup opens, so they follow the current settings.
    if (LOWORD(lParam) == 0) {
        if (HMENU connections = GetSubMenu(menu, 2)) {
            // Deleting the first item moves the others up, so position 0 serves until the menu is
            // empty.
            while (GetMenuItemCount(connections) > 0)
                DeleteMenu(connections, 0, MF_BYPOSITION);
            AppendMenuW(connections, MF_STRING, ID_CONNECTION_ALL, LoadResString(IDS_ALL_CONNECTIONS_MENU).c_str());
            // Refilled together with the menu, so that the item for entry i has the id
            // ID_CONNECTION_ALL + 1 + i and OnConnectionCommand can find the entry again.
            m_connections.clear();
            ReadConnectionSettings(m_connections);
            // Zero means no match yet; if the chosen connection is gone from the settings, no item
            // gets the mark.
            UINT checked = m_definition.connection[0] ? 0u : UINT(ID_CONNECTION_ALL);
            for (size_t i = 0; i < m_connections.size(); ++i) {
                const UINT id = static_cast<UINT>(ID_CONNECTION_ALL + 1 + i);
                AppendMenuW(connections, MF_STRING, id, m_connections[i].name.c_str());
                if (checked == 0 && m_connections[i].name == m_definition.connection)
                    checked = id;
            }
            RadioCheck(connections, ID_CONNECTION_ALL, static_cast<UINT>(ID_CONNECTION_ALL + m_connections.size()),
                       checked);
        }
    }
    RadioCheck(menu, ID_VIEW_TABLE, ID_VIEW_CHART, m_viewType == 0 ? UINT(ID_VIEW_TABLE) : UINT(ID_VIEW_CHART));
    return 0;
}

LRESULT CReportsView::OnCloseCmd(WORD, WORD wID, HWND, BOOL&)
{
    // The view type, grouping and amount are saved only here; a window destroyed without this
    // command leaves their stored values as they were.
    WriteLastReportType(static_cast<DWORD>(m_viewType));
    WriteLastDataType(static_cast<DWORD>(m_grouping));
    WriteLastCountingUnit(static_cast<DWORD>(m_amountKind));
    WriteLastReportDefinition(m_definition);
    WriteLastPeriod(m_periodCommand);
    WriteLastReportAggregation(m_aggregation);
    DropAllOrders();
    EndDialog(wID);
    return 0;
}

LRESULT CReportsView::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    // Ended from outside (the program closing under the view): no order stays at the service.
    DropAllOrders();
    // Left unhandled so that the base class can still act on the message.
    bHandled = FALSE;
    return 0;
}

void RunReportsView(LPARAM param)
{
    // The view lives just for this modal run; param reaches OnInitDialog as its lParam.
    CReportsView view;
    view.DoModal(::GetActiveWindow(), param);
}
