// The Reports view's table model: the rows, then the grey fee row (cost with a fee), then the
// bold total row.
#pragma once
#include "ListDataProvider.h"
#include "ReportRows.h"

class CReportsModel : public CListDataProvider {
public:
    int m_amountKind = AMOUNT_TRAFFIC;
    int m_grouping = 0;  // 0 by application, 1 by time
    int m_timeLevel = 0; // aggregation kind of the time rows
    ReportRowSet* m_rowSet = nullptr;

    std::wstring GetItemText(int row) override;
    std::wstring GetItemValueText(int row) override;
    std::wstring GetTitleText() override { return std::wstring(); }
    std::wstring GetTitleValueText() override { return std::wstring(); }
    int GetCheckState(int /*row*/) override { return 0; }
    BOOL IsItemGrayed(int row, int part) override;
    BOOL IsItemBold(int row) override;
    void ToggleItemCheck(int /*row*/) override {}
    int GetItemCount() override;
    std::wstring GetEmptyText() override;
    BOOL HasIcons() override { return TRUE; }
    int GetItemIcon(int row) override;

    // The row a table index stands for, or null beyond the layout.
    const ReportRow* RowAt(int row) const;
    bool FeeShown() const;
    int FeeIndex() const;   // -1 when the fee is not shown
    int TotalIndex() const; // -1 when there is no total row
};

// The icon of a program's display name in the application icon strip; 0 for an unknown name.
int GetAppIconByName(const std::wstring& name);
