// The report pop-up's content: one list panel that is its own data model, a row per pending
// order with the connection's traffic, cost and bit rate read in place from the service's table.
#pragma once
#include "AttractiveList.h"
#include "ReportProtocol.h"
#include "ReportTable.h"
#include <string>

// The row's value text: "traffic/money, rate" when the data cost is above 0, else
// "traffic, rate".
std::wstring FormatPopupValue(const ReportResult& result);

// The order whose create send is under way: only its answer is taken (set by the sender).
void BeginOrderSend(CliReport* report);
void EndOrderSend();

class CReportPopupList : public CAttractiveList, public CListDataProvider {
public:
    CReportPopupList();
    ~CReportPopupList() override = default;

    // CListDataProvider
    std::wstring GetItemText(int row) override;
    std::wstring GetItemValueText(int row) override;
    std::wstring GetTitleText() override { return std::wstring(); }
    std::wstring GetTitleValueText() override { return std::wstring(); }
    std::wstring GetEmptyText() override { return std::wstring(); }
    int GetItemCount() override;
    BOOL HasCheckBoxes() override { return FALSE; }
    BOOL HasIcons() override { return FALSE; }

    UINT ResponseMessage() const { return m_responseMessage; }
    UINT ChangedMessage() const { return m_changedMessage; }

    BEGIN_MSG_MAP(CReportPopupList)
        if (uMsg == m_responseMessage || uMsg == m_changedMessage || uMsg == WM_APP) {
            lResult = OnReportMessage(uMsg, wParam, lParam);
            return TRUE;
        }
        CHAIN_MSG_MAP(CAttractiveList)
    END_MSG_MAP()

private:
    LRESULT OnReportMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    const CliReport* OrderAt(int row) const;

    UINT m_responseMessage;
    UINT m_changedMessage;
};
