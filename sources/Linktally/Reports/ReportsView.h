// The Reports view: one live report of the traffic service, as a table or a bar chart, by
// program or by time, traffic or cost, for a period and a connection chosen from its menu.
#pragma once
#include "AttractiveList.h"
#include "ConnSettings.h"
#include "LastReport.h"
#include "ReportProtocol.h"
#include "ReportRows.h"
#include "ReportsModel.h"
#include "RpBar.h"
#include "ViewDialog.h"
#include <memory>
#include <vector>

inline constexpr int kReportsListId = 38259;

enum : UINT {
    ID_VIEW_OTHER = 40007, // in no menu; does nothing
    ID_PERIOD_YESTERDAY = 40036,
    ID_PERIOD_TODAY = 40037,
    ID_PERIOD_BILLING_MONTH = 40038,
    ID_PERIOD_PREV_BILLING_MONTH = 40039,
    ID_PERIOD_BILLING_YEAR = 40040,
    ID_PERIOD_PREV_BILLING_YEAR = 40041,
    ID_PERIOD_CUSTOM = 40042,
    ID_ROWS_APP_TRAFFIC = 40043,
    ID_ROWS_TIME_TRAFFIC = 40044,
    ID_ROWS_APP_COST = 40045,
    ID_ROWS_TIME_COST = 40046,
    ID_VIEW_TABLE = 40067,
    ID_VIEW_CHART = 40068,
    ID_CONNECTION_ALL = 45000,
    ID_CONNECTION_LAST = 45019,
};

// The time unit of rows by time for a period kind (custom: by the span).
int GetReportTimeLevel(const ReportDefinition& definition);

class CReportsView : public CViewDialog {
public:
    CReportsView();
    ~CReportsView() override;

    // Rebuilds the row set from the current order's table (nothing when there is none).
    static void BuildRows(ReportRowSet& set, DWORD currentOrderId, int amountKind);

    BEGIN_MSG_MAP(CReportsView)
        COMMAND_ID_HANDLER(ID_VIEW_OTHER, OnViewCommand)
        COMMAND_ID_HANDLER(ID_VIEW_TABLE, OnViewCommand)
        COMMAND_ID_HANDLER(ID_VIEW_CHART, OnViewCommand)
        MESSAGE_HANDLER(m_nCreateReportResponse, OnReportResponseMsg)
        MESSAGE_HANDLER(m_nReportChanged, OnReportChangedMsg)
        MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        COMMAND_RANGE_HANDLER(ID_PERIOD_YESTERDAY, ID_PERIOD_CUSTOM, OnPeriodCommand)
        COMMAND_RANGE_HANDLER(ID_ROWS_APP_TRAFFIC, ID_ROWS_TIME_COST, OnRowsCommand)
        COMMAND_RANGE_HANDLER(ID_CONNECTION_ALL, ID_CONNECTION_LAST, OnConnectionCommandMsg)
        CHAIN_MSG_MAP(CViewDialog)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled) override;

    void OrderReport();
    void OnReportResponse(DWORD orderId, DWORD resultAddress);
    void Refresh();
    void OnConnectionCommand(int index);

private:
    UINT m_nCreateReportResponse;
    UINT m_nReportChanged;
    int m_viewType = 0;
    DWORD m_currentOrderId = 0;
    CReportsModel m_model;
    ReportRowSet m_rowSet;
    CReportsList m_table;
    CRpBar m_chart;
    UINT m_periodCommand = ID_PERIOD_TODAY;
    int m_grouping = 0;
    int m_amountKind = AMOUNT_TRAFFIC;
    ReportDefinition m_definition = {};
    ReportAggregation m_aggregation = {REPORT_ROWS_BY_APPLICATION, REPORT_COLUMNS_DEFAULT};
    std::wstring m_firstButtonCaption;
    std::vector<ConnSetting> m_connections;

    // The records of this view's orders (the pending list holds them but does not own them),
    // and the id of the one being sent: only the answer given inside that send counts.
    std::vector<std::unique_ptr<CliReport>> m_records;
    DWORD m_sendingId = 0;

    void SetFirstButtonCaption();
    void UpdateTitle();
    // Cancels the order at the service and frees its record.
    void DropOrder(DWORD orderId);
    void DropAllOrders();

    LRESULT OnViewCommand(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnPeriodCommand(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnRowsCommand(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnConnectionCommandMsg(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
    {
        OnConnectionCommand(wID - ID_CONNECTION_ALL);
        return 0;
    }
    LRESULT OnReportResponseMsg(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
    {
        OnReportResponse(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
        return 0;
    }
    LRESULT OnReportChangedMsg(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
    {
        Refresh();
        return 0;
    }
    LRESULT OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnDestroy(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled);
};

// Runs the view modally over the active window; param 1 when started by "/report".
void RunReportsView(LPARAM param);
