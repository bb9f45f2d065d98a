// The main window's action list: one row per action with an icon, a bold title and a subtitle,
// over a gradient that runs through the whole list as one band.
#pragma once
#include "WinLib.h"
#include <commctrl.h>
#include <string>
#include <vector>

struct ActionListItem {
    int id = 0;
    HICON icon = nullptr; // the owner's
    std::wstring title;
    std::wstring subtitle;
};

class CStartActionsList : public CWindowImpl<CStartActionsList> {
public:
    DECLARE_WND_SUPERCLASS(L"StartActionsList", WC_LISTVIEWW)

    CStartActionsList();
    virtual ~CStartActionsList();

    HWND Create(HWND parent, const RECT& rect, DWORD style, UINT id);

    // Set before rows are added: subtitles may wrap over two lines.
    void SetTwoLines(BOOL twoLines) { m_twoLines = twoLines; }
    BOOL GetTwoLines() const { return m_twoLines; }
    void AddItem(int id, HICON icon, const std::wstring& title, const std::wstring& subtitle);
    // The row of a list item; id 0, no icon and empty texts when the item holds no valid row.
    ActionListItem GetItem(int index) const;
    int GetRowHeight() const;

    virtual void MeasureItem(MEASUREITEMSTRUCT& mis);
    virtual void DrawItem(const DRAWITEMSTRUCT& dis);
    virtual void DeleteItem(const DELETEITEMSTRUCT& /*dis*/) {}

private:
    HFONT m_smallFont = nullptr;
    std::vector<ActionListItem> m_rows;
    BOOL m_twoLines = FALSE;

    BEGIN_MSG_MAP(CStartActionsList)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
        MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
        MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
        MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
        MESSAGE_HANDLER(OCM_MEASUREITEM, OnMeasureItem)
        MESSAGE_HANDLER(WM_DELETEITEM, OnDeleteItem)
        MESSAGE_HANDLER(OCM_DELETEITEM, OnDeleteItem)
        MESSAGE_HANDLER(WM_COMPAREITEM, OnCompareItem)
        MESSAGE_HANDLER(OCM_COMPAREITEM, OnCompareItem)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnEraseBkgnd(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnGetDlgCode(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/) { return DLGC_WANTMESSAGE; }
    LRESULT OnDrawItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& bHandled);
    LRESULT OnMeasureItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& bHandled);
    LRESULT OnDeleteItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnCompareItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/) { return 0; }

    // Row metrics of this screen and platform.
    struct Metrics {
        int titleHeight, subtitleHeight, topMargin, lineGap, iconX, iconY, textLeft, rightMargin;
    };
    Metrics GetMetrics() const;
    int ListId() const { return GetDlgCtrlID(m_hWnd); }
};
