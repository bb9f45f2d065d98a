// Two-line action list: row metrics, gradient rows and the band below the last row.
#include "StartActionsList.h"
#include "FontCache.h"
#include "Gradients.h"
#include "Platform.h"
#include <algorithm>

namespace {

// Scales a 96-dpi length, adding half the divisor to round to nearest: 15 at 131 dpi gives 2013 /
// 96 = 20.
int Y(int v) { return (v * g_nDpiY + 48) / 96; }
int X(int v) { return (v * g_nDpiX + 48) / 96; }

} // namespace

// The dpi must be set up before it is tested. The small font is made only off Pocket PC at 96 dpi
// or less; whether it exists also selects the tighter spacing in GetMetrics.
CStartActionsList::CStartActionsList()
{
    InitDpi();
    if (!IsPocketPC() && g_nDpiX <= 96) {
        LOGFONTW lf = {};
        if (GetObjectW(GetFontCache().GetFont(FALSE), sizeof(lf), &lf)) {
            // A negative height asks for a character height of 12 pixels rather than a cell
            // height.
            lf.lfHeight = -12;
            m_smallFont = CreateFontIndirectW(&lf);
        }
    }
}

CStartActionsList::~CStartActionsList()
{
    // The window goes first, while the rows and the font its handlers use still exist.
    if (m_hWnd)
        DestroyWindow();
    if (m_smallFont)
        DeleteObject(m_smallFont);
}

HWND CStartActionsList::Create(HWND parent, const RECT& rect, DWORD style, UINT id)
{
    return CWindowImpl<CStartActionsList>::Create(parent, rect, nullptr, style, 0,
                                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

// The texts stay in m_rows and the list view item holds just the row's index in its lParam, which
// GetItem uses to find the row again. The row is stored before the item is inserted, so a paint
// started by the insertion already finds it.
void CStartActionsList::AddItem(int id, HICON icon, const std::wstring& title, const std::wstring& subtitle)
{
    m_rows.push_back({id, icon, title, subtitle});
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = static_cast<int>(SendMessage(LVM_GETITEMCOUNT));
    item.lParam = static_cast<LPARAM>(m_rows.size() - 1);
    SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Goes from list position to lParam to row instead of indexing m_rows by position, and checks the
// index against the vector's size. The result is a copy, but its icon handle is still the owner's.
ActionListItem CStartActionsList::GetItem(int index) const
{
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    if (m_hWnd && ::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))
        && item.lParam >= 0 && static_cast<size_t>(item.lParam) < m_rows.size())
        return m_rows[static_cast<size_t>(item.lParam)];
    return ActionListItem();
}

// Worked out afresh on each call, so measuring and drawing follow the same rules. Off Pocket PC at
// 96 dpi with the small font this gives a title of 15, a subtitle of 14, a margin of 1 and no gap.
CStartActionsList::Metrics CStartActionsList::GetMetrics() const
{
    const BOOL P = IsPocketPC();
    const bool S = m_smallFont != nullptr;
    const bool L = m_twoLines != FALSE;
    Metrics m;
    m.titleHeight = P ? Y(13) : Y(15);
    m.subtitleHeight = P ? Y(13) : (S ? Y(14) : Y(15));
    m.topMargin = P ? (L ? Y(6) : (g_nDpiY + 6) * 8 / 96) : (S ? 1 : 2);
    m.lineGap = P ? (L ? (g_nDpiY + 48) / 96 : (g_nDpiY + 12) * 4 / 96) : (S ? 0 : 1);
    m.iconX = X(6);
    m.iconY = P ? ScaleByDpi(L ? 6 : 4, g_nDpiY) : 0;
    // Left margin, icon column and gap: 6 + 32 + 6 = 44 at 96 dpi.
    m.textLeft = X(6) + X(32) + X(6);
    m.rightMargin = P ? (g_nDpiX + 12) * 4 / 96 : (g_nDpiX + 24) * 2 / 96;
    return m;
}

// One title, one or two subtitle lines, the gap and a margin at top and bottom. With the small
// font at 96 dpi that is 14 + 2 + 15 + 0 = 31, or 45 with two subtitle lines.
int CStartActionsList::GetRowHeight() const
{
    const Metrics m = GetMetrics();
    return m.subtitleHeight * (1 + (m_twoLines ? 1 : 0)) + 2 * m.topMargin + m.titleHeight + m.lineGap;
}

LRESULT CStartActionsList::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // The list view must finish its own creation before it can take the messages below; -1 makes
    // the window creation fail.
    if (DefWindowProc(uMsg, wParam, lParam) == -1)
        return -1;
    SendMessage(CCM_SETVERSION, 0x020E, 0);
    SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
    RECT r;
    GetClientRect(&r);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    // The single column spans the client area, and OnSize keeps it that wide.
    column.cx = r.right - r.left;
    SendMessage(LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    return 0;
}

LRESULT CStartActionsList::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&)
{
    const LRESULT result = DefWindowProc(uMsg, wParam, lParam);
    RECT r;
    GetClientRect(&r);
    SendMessage(LVM_SETCOLUMNWIDTH, 0, r.right - r.left);
    return result;
}

LRESULT CStartActionsList::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL& bHandled)
{
    MEASUREITEMSTRUCT& mis = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    // Messages about another control are left unhandled so that processing can go on elsewhere.
    if (mis.CtlType != ODT_LISTVIEW || static_cast<int>(mis.CtlID) != ListId()) {
        bHandled = FALSE;
        return 0;
    }
    MeasureItem(mis);
    return 1;
}

void CStartActionsList::MeasureItem(MEASUREITEMSTRUCT& mis)
{
    mis.itemHeight = static_cast<UINT>(GetRowHeight());
}

LRESULT CStartActionsList::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& bHandled)
{
    const DRAWITEMSTRUCT& dis = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (dis.CtlType != ODT_LISTVIEW || static_cast<int>(dis.CtlID) != ListId()) {
        bHandled = FALSE;
        return 0;
    }
    DrawItem(dis);
    return 1;
}

LRESULT CStartActionsList::OnDeleteItem(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    DeleteItem(*reinterpret_cast<const DELETEITEMSTRUCT*>(lParam));
    return 1;
}

// Composes the row in a memory bitmap and copies it over in one step, which avoids flicker.
// Coordinates inside the bitmap start at 0, not at the row's place in the list.
void CStartActionsList::DrawItem(const DRAWITEMSTRUCT& dis)
{
    const int W = dis.rcItem.right - dis.rcItem.left;
    const int H = dis.rcItem.bottom - dis.rcItem.top;
    if (W <= 0 || H <= 0)
        return;
    const Metrics m = GetMetrics();
    // Focus alone highlights a row too, even when it is not selected.
    const BOOL highlighted = (dis.itemState & (ODS_SELECTED | ODS_FOCUS)) != 0;
    HDC mem = CreateCompatibleDC(dis.hDC);
    HBITMAP bitmap = CreateCompatibleBitmap(dis.hDC, W, H);
    HGDIOBJ oldBitmap = SelectObject(mem, bitmap);

    // The row's top in the list goes along because the bitmap starts at 0; without it the gradient
    // could not run on from row to row.
    FillGradientBand(highlighted, mem, 0, 0, W, H, dis.rcItem.top);
    if (IsPocketPC() && !highlighted)
        LightenRowLine(mem, 0, H - 1, W);

    const ActionListItem row = GetItem(static_cast<int>(dis.itemID));
    if (row.icon)
        DrawIconEx(mem, m.iconX, m.iconY, row.icon, 0, 0, 0, nullptr, DI_NORMAL);

    SetTextColor(mem, RGB(255, 255, 255));
    SetBkMode(mem, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(mem, GetFontCache().GetFont(TRUE));
    RECT title = {m.textLeft, m.topMargin, W - m.rightMargin, m.topMargin + m.titleHeight};
    DrawTextW(mem, row.title.c_str(), -1, &title, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(mem, m_smallFont ? m_smallFont : GetFontCache().GetFont(FALSE));
    // Takes the height left between title and bottom margin: in a 45-pixel two-line row, 16 to 44,
    // which is two lines of 14.
    RECT subtitle = {m.textLeft, m.topMargin + m.titleHeight + m.lineGap, W - m.rightMargin, H - m.topMargin};
    DrawTextW(mem, row.subtitle.c_str(), -1, &subtitle,
              m_twoLines ? (DT_WORDBREAK | DT_NOPREFIX) : (DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX));
    // The DC's first font goes back in, so the small or cached font is not left selected.
    SelectObject(mem, oldFont);

    BitBlt(dis.hDC, dis.rcItem.left, dis.rcItem.top, W, H, mem, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC.
    SelectObject(mem, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
}

// Paints only the area below the last row, since DrawItem covers the rows themselves. With three
// 45-pixel rows in a 200-pixel client area, the band runs from 135 to 200. Returning 1 tells the
// system that the background is done.
LRESULT CStartActionsList::OnEraseBkgnd(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    HDC dc = reinterpret_cast<HDC>(wParam);
    RECT client;
    GetClientRect(&client);
    int top = client.top;
    int bottom = client.bottom;
    const int count = static_cast<int>(SendMessage(LVM_GETITEMCOUNT));
    if (count > 0) {
        RECT last = {};
        // On input, the left field says which part of the item is wanted.
        last.left = LVIR_BOUNDS;
        if (SendMessage(LVM_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last)))
            top = std::max(top, static_cast<int>(last.bottom));
    }
    if (top >= bottom)
        return 1;
    RECT clip;
    const int region = GetClipBox(dc, &clip);
    if (region == SIMPLEREGION || region == COMPLEXREGION) {
        if (clip.bottom <= top || clip.top >= bottom)
            return 1;
        // Narrows the band to what needs repainting, so the bitmap is no taller than necessary.
        top = std::max(top, static_cast<int>(clip.top));
        bottom = std::min(bottom, static_cast<int>(clip.bottom));
    }
    const int width = client.right - client.left;
    const int height = bottom - top;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(mem, bitmap);
    // The clipped top is passed on, so a partial repaint lines up with the gradient already on
    // screen.
    FillGradientBand(FALSE, mem, 0, 0, width, height, top);
    BitBlt(dc, client.left, top, width, height, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    return 1;
}
