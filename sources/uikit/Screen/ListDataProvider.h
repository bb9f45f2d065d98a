// The data model a list panel draws its rows from. row is zero-based; part is 0 for a row's main
// text and 1 for its value text.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

class CListDataProvider {
public:
    virtual ~CListDataProvider() = default;

    // Main text, drawn left-aligned.
    virtual std::wstring GetItemText(int row) = 0;
    // Value text, drawn right-aligned on the same line.
    virtual std::wstring GetItemValueText(int row) = 0;
    // The title strip shows only when one of these is not empty.
    virtual std::wstring GetTitleText() = 0;
    virtual std::wstring GetTitleValueText() = 0;
    // 0 no check box, 1 unchecked, 2 checked.
    virtual int GetCheckState(int /*row*/) { return 0; }
    // The part in the system grey-text colour.
    virtual BOOL IsItemGrayed(int /*row*/, int /*part*/) { return FALSE; }
    // The part in alert red; part 0 also makes the row bold.
    virtual BOOL IsItemAlert(int /*row*/, int /*part*/) { return FALSE; }
    virtual BOOL IsItemBold(int /*row*/) { return FALSE; }
    // A tap near the row's left edge, or Enter on the selected row.
    virtual void ToggleItemCheck(int /*row*/) {}
    virtual int GetItemCount() = 0;
    // Rows at least as high as a check box.
    virtual BOOL HasCheckBoxes() { return FALSE; }
    // Drawn centred when there are no rows.
    virtual std::wstring GetEmptyText() { return std::wstring(); }
    // An icon column, and rows at least as high as an icon.
    virtual BOOL HasIcons() { return FALSE; }
    // Index in the application icon strip, -1 for none.
    virtual int GetItemIcon(int /*row*/) { return 0; }
};

// Rows of a name and a check box (1 unchecked, 2 checked) that the user toggles; TRow has `name`
// and `check`.
template <class TRow>
class CCheckRowsProvider : public CListDataProvider {
public:
    const std::vector<TRow>& Rows() const { return m_rows; }

    std::wstring GetItemText(int row) override { return Valid(row) ? m_rows[row].name : std::wstring(); }
    std::wstring GetTitleText() override { return std::wstring(); }
    std::wstring GetTitleValueText() override { return std::wstring(); }
    int GetCheckState(int row) override { return Valid(row) ? m_rows[row].check : 0; }
    void ToggleItemCheck(int row) override
    {
        if (Valid(row))
            m_rows[row].check = m_rows[row].check == 2 ? 1 : 2;
    }
    int GetItemCount() override { return static_cast<int>(m_rows.size()); }
    BOOL HasCheckBoxes() override { return TRUE; }

protected:
    bool Valid(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
    std::vector<TRow> m_rows;
};

// Alert text colour.
inline constexpr COLORREF kAlertColor = RGB(230, 28, 28);
