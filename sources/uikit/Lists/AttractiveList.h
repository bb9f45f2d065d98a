// The list panel: a title strip over an owner-drawn virtual list whose rows come from a data
// provider; one line per row with main and value text, optional check box and icon.
#pragma once
#include "Colors.h"
#include "ListDataProvider.h"
#include "WinLib.h"
#include <commctrl.h>
#include <cstdint>
#include <string>
#include <vector>

// Tap-and-hold query of the shell (the point follows the notification header).
inline constexpr UINT kNmTapAndHoldQuery = static_cast<UINT>(-50);
// The menu resource whose submenus the panels offer on tap-and-hold.
inline constexpr UINT IDM_LIST_CONTEXT = 171;
// The list's control id inside its panel.
inline constexpr UINT kListInteriorId = 1;

class CListTitle : public CWindowImpl<CListTitle> {
public:
    DECLARE_WND_CLASS_EX(L"ListTitle", 0x000B, COLOR_WINDOW)

    // Stores both and repaints at once when the strip exists.
    void SetTexts(const std::wstring& left, const std::wstring& right);
    const std::wstring& GetLeftText() const { return m_left; }
    const std::wstring& GetRightText() const { return m_right; }

private:
    std::wstring m_left;
    std::wstring m_right;

    BEGIN_MSG_MAP(CListTitle)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    END_MSG_MAP()

    LRESULT OnPaint(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnEraseBkgnd(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/) { return 1; }
};

// Superclass of the system list view.
class CListInterior : public CWindowImpl<CListInterior> {
public:
    DECLARE_WND_SUPERCLASS(L"ListInterior", WC_LISTVIEWW)

    CListInterior(CListDataProvider* provider, BOOL shareWidth) : m_provider(provider), m_shareWidth(shareWidth) {}
    ~CListInterior() override { FreePaintCache(); }
    CListInterior(const CListInterior&) = delete;
    CListInterior& operator=(const CListInterior&) = delete;

    HWND Create(HWND parent, const RECT& rect, DWORD style, UINT id);

    // Gives the list the provider's row count and redraws the visible rows whose content differs
    // from what they show; a new count redraws the whole list.
    void SyncRows(int count);

    void SetRowHeight(int height) { m_rowHeight = height; }
    int GetRowHeight() const { return m_rowHeight; }
    // X distance from the row's left edge below which a tap toggles the check box.
    int CheckTapZone() const;

private:
    CListDataProvider* m_provider;
    int m_rowHeight = 0;
    BOOL m_shareWidth;
    HIMAGELIST m_icons = nullptr;

    // What a row shows, read from the provider.
    struct RowContent {
        std::wstring main;
        std::wstring value;
        int icon = -1;
        int check = 0;
        BOOL bold = FALSE;
        BOOL alert[2] = {};
        BOOL grayed[2] = {};
    };
    void ReadRow(int row, RowContent& content) const;
    static uint64_t Signature(const RowContent& content, int hue);
    // The theme hue read once for the rows of one paint (a registry read per row costs more than
    // the row); kNoHue outside a paint.
    static constexpr int kNoHue = -0x7FFF;
    int m_paintHue = kNoHue;
    int RowHue() const { return m_paintHue != kNoHue ? m_paintHue : GetBaseHue(); }

    // Painting state kept for the list's life so that a row costs no GDI object: the row
    // surface (grown to the largest row), solid brushes by colour, and icons already drawn
    // over each row background.
    struct BrushEntry {
        COLORREF colour;
        HBRUSH brush;
    };
    struct IconEntry {
        int icon;
        COLORREF background;
    };
    HDC m_rowDc = nullptr;
    HBITMAP m_rowBitmap = nullptr;
    HGDIOBJ m_rowOldBitmap = nullptr;
    SIZE m_rowSize = {};
    BrushEntry m_brushes[4] = {};
    int m_brushCount = 0;
    HDC m_iconDc = nullptr;
    HBITMAP m_iconBitmap = nullptr;
    HGDIOBJ m_iconOldBitmap = nullptr;
    int m_iconSize = 0;
    IconEntry m_iconSlots[64] = {};
    int m_iconSlotCount = 0;
    // Signature of what each row was last painted with (0: not painted since the count changed).
    std::vector<uint64_t> m_painted;

    HDC RowSurface(HDC target, int width, int height);
    HBRUSH SolidBrush(COLORREF colour);
    void DrawIcon(HDC dc, int icon, COLORREF background, int x, int y);
    void FreePaintCache();

    BEGIN_MSG_MAP(CListInterior)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
        MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
        MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
        MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
        MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
        MESSAGE_HANDLER(OCM_MEASUREITEM, OnMeasureItem)
        MESSAGE_HANDLER(WM_COMPAREITEM, OnCompareItem)
        MESSAGE_HANDLER(WM_DELETEITEM, OnDeleteItem)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    LRESULT OnEraseBkgnd(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnDestroy(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled)
    {
        FreePaintCache();
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnLButtonDown(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& bHandled);
    LRESULT OnGetDlgCode(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnReflectedNotify(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnDrawItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnMeasureItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnCompareItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/) { return 0; }
    LRESULT OnDeleteItem(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/) { return 1; }
    void DrawItem(const DRAWITEMSTRUCT& dis);
    void FillDispInfo(NMLVDISPINFOW& info);
};

class CAttractiveList : public CWindowImpl<CAttractiveList> {
public:
    static CWndClassInfo& GetWndClassInfo()
    {
        static CWndClassInfo wc = {L"AttractiveList", 0, static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH)), IDC_ARROW, 0, nullptr, nullptr};
        return wc;
    }

    CAttractiveList(CListDataProvider* provider, BOOL shareWidth);
    virtual ~CAttractiveList() = default;

    // Re-reads the row count and brings every row up to date (only visible rows whose content
    // changed are painted again); the views call it after a data change.
    void Refresh();
    void FitColumnWidth();

    int GetRowHeight() const { return m_rowHeight; }
    CListTitle& Title() { return m_title; }
    CListInterior& List() { return m_list; }

    // Submenu of menu 171 offered on tap-and-hold; -1 for none.
    int m_contextSubmenu = -1;

protected:
    int m_rowHeight = 0;
    int m_itemCount = 0;
    CListTitle m_title;
    CListInterior m_list;
    CListDataProvider* m_provider;

public:
    BEGIN_MSG_MAP(CAttractiveList)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        NOTIFY_CODE_HANDLER(kNmTapAndHoldQuery, OnGestureQuery)
        MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
        REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

protected:
    LRESULT OnCreate(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnSetFocus(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnGestureQuery(int /*idCtrl*/, LPNMHDR pnmh, BOOL& /*bHandled*/);
    LRESULT OnContextMenu(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);

    // The row height of the normal font, at least a check box or an icon high when rows have them.
    int ComputeRowHeight();
};

// The Reports view's table: filled as soon as its window exists.
class CReportsList : public CAttractiveList {
public:
    explicit CReportsList(CListDataProvider* provider) : CAttractiveList(provider, FALSE) {}

    BEGIN_MSG_MAP(CReportsList)
        MESSAGE_HANDLER(WM_CREATE, OnReportsCreate)
        CHAIN_MSG_MAP(CAttractiveList)
    END_MSG_MAP()

private:
    LRESULT OnReportsCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
};

// Panel metrics in pixels of this screen.
int ListBoxSize();   // check box
int ListIconSize();  // icon column and icon
int ListPad();       // row padding
int ListLine();      // title strip's bottom line
