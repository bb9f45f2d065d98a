// List panel: layout, owner-drawn rows, check-box taps and the title strip.
#include "AttractiveList.h"
#include "Colors.h"
#include "FontCache.h"
#include "IconStrips.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include <algorithm>
#include <iterator>

namespace {

// Scales a length given for 96 dpi to the screen. Adding 48, half of 96, rounds to the nearest
// pixel: at 131 dpi X(5) is (655 + 48) / 96 = 7.
int X(int v) { return (v * g_nDpiX + 48) / 96; }

// Gives the height of a text row in pixels, or 0 without a usable font, so that the box and icon
// sizes decide in ComputeRowHeight. A positive lfHeight already is a cell height; a negative one
// leaves out the internal leading and has to be measured.
int FontHeight(HFONT font)
{
    LOGFONTW lf = {};
    if (!font || !GetObjectW(font, sizeof(lf), &lf))
        return 0;
    if (lf.lfHeight >= 0)
        return lf.lfHeight;
    // A character height (Smartphone fonts): the row needs the whole cell.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight;
}

int TextWidth(HDC dc, const std::wstring& text)
{
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// FNV-1a over the bytes of a value.
void Mix(uint64_t& h, const void* data, size_t size)
{
    // Continues from the hash passed in, so successive calls chain several values into one
    // signature.
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
}

} // namespace

int ListBoxSize() { InitDpi(); return X(14); }
// The 3 is added before scaling, and the division cuts off: 99 * 16 / 96 = 16 at 96 dpi, 134 * 16
// / 96 = 22 at 131 dpi.
int ListIconSize() { InitDpi(); return (g_nDpiX + 3) * 16 / 96; }
// Gives 120 * 2 / 96 = 2 pixels at 96 dpi and 216 * 2 / 96 = 4 at 192 dpi.
int ListPad() { InitDpi(); return (g_nDpiY + 24) * 2 / 96; }
int ListLine() { InitDpi(); return (g_nDpiY + 48) / 96; }

// ---------------------------------------------------------------------------------------------
// CListTitle

void CListTitle::SetTexts(const std::wstring& left, const std::wstring& right)
{
    // The texts are kept even before the window exists; the first paint then picks them up. With a
    // window, UpdateWindow paints at once instead of waiting for the message queue to run empty.
    m_left = left;
    m_right = right;
    if (m_hWnd) {
        Invalidate(TRUE);
        UpdateWindow();
    }
}

LRESULT CListTitle::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT r;
    GetClientRect(&r);
    HBRUSH grey = CreateSolidBrush(RGB(192, 192, 192));
    FillRect(dc, &r, grey);
    DeleteObject(grey);
    RECT line = r;
    // The separator takes the bottom ListLine() pixels of the strip, the same amount OnSize adds
    // to the row height for it.
    line.top = r.bottom - ListLine();
    FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT text = r;
    text.left += X(5);
    text.right -= X(5);
    text.bottom -= ListPad();
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, GetFontCache().GetFont(TRUE));
    DrawTextW(dc, m_left.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    DrawTextW(dc, m_right.c_str(), -1, &text, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
    EndPaint(m_hWnd, &ps);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CListInterior

HWND CListInterior::Create(HWND parent, const RECT& rect, DWORD style, UINT id)
{
    // This overload hides the base class one, so the base is named outright. For a child window
    // the menu argument carries the control id.
    return CWindowImpl<CListInterior>::Create(parent, rect, nullptr, style, 0,
                                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

// Must agree with the frame DrawItem computes, or taps miss the box. At 96 dpi the zone ends at 5
// + 14 = 19 without icons and at 5 + 16 + 14 = 35 with them; everything to the left of that edge
// counts as the box, the icon included.
int CListInterior::CheckTapZone() const
{
    // The drawn box's right edge: past the icon column when rows have icons.
    return X(5) + (m_provider && m_provider->HasIcons() ? ListIconSize() : 0) + ListBoxSize();
}

// Fills just the space below the last row, because DrawItem covers each row completely and erasing
// beneath it would flicker. With no rows the whole client area is filled and the provider's empty
// text is centred in it.
LRESULT CListInterior::OnEraseBkgnd(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    HDC dc = reinterpret_cast<HDC>(wParam);
    RECT client;
    GetClientRect(&client);
    RECT r = client;
    const int count = static_cast<int>(SendMessage(LVM_GETITEMCOUNT));
    if (count > 0) {
        RECT last = {};
        // On input the left member says which rectangle is wanted; the call then overwrites it
        // with the result.
        last.left = LVIR_BOUNDS;
        if (!SendMessage(LVM_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last)))
            return 0;
        r.top = last.bottom;
    }
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    if (count > 0 || !m_provider)
        return 1;
    const std::wstring empty = m_provider->GetEmptyText();
    if (empty.empty())
        return 1;
    HGDIOBJ old = SelectObject(dc, GetFontCache().GetFont(FALSE));
    RECT box = {0, 0, client.right - X(14), 100};
    // The first pass only measures: it wraps at the given width and sets the box to the size
    // needed. The box is then centred, so a text 180 wide in a client area of 240 starts at 30.
    DrawTextW(dc, empty.c_str(), -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    const int w = box.right - box.left, h = box.bottom - box.top;
    box.left = (client.right - w) / 2;
    box.top = (client.bottom - h) / 2;
    box.right = box.left + w;
    box.bottom = box.top + h;
    DrawTextW(dc, empty.c_str(), -1, &box, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    SelectObject(dc, old);
    return 1;
}

LRESULT CListInterior::OnPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // The list view draws its rows inside this message.
    m_paintHue = GetBaseHue();
    const LRESULT result = DefWindowProc(uMsg, wParam, lParam);
    m_paintHue = kNoHue;
    return result;
}

LRESULT CListInterior::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& bHandled)
{
    LVHITTESTINFO hit = {};
    // The casts through short keep the sign, so a point left of or above the client area stays
    // negative.
    hit.pt.x = static_cast<short>(LOWORD(lParam));
    hit.pt.y = static_cast<short>(HIWORD(lParam));
    const int row = static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (row >= 0 && m_provider && hit.pt.x < CheckTapZone()) {
        m_provider->ToggleItemCheck(row);
        Invalidate(TRUE);
    }
    bHandled = FALSE; // the list view selects the row
    return 0;
}

// Claims the Return key, which a dialog would otherwise use for its default button; the list view
// can then report it as NM_RETURN. lParam is null when the question is not about a particular
// message.
LRESULT CListInterior::OnGetDlgCode(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg && msg->message >= WM_KEYDOWN && msg->message <= WM_KEYLAST && msg->wParam == VK_RETURN)
        return DLGC_WANTMESSAGE;
    return DefWindowProc(uMsg, wParam, lParam);
}

LRESULT CListInterior::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled)
{
    NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->code == NM_RETURN) {
        // Starting at -1 searches from the first row; the result is -1 when nothing is selected,
        // and then nothing is toggled.
        const int row = static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        if (row >= 0 && m_provider) {
            m_provider->ToggleItemCheck(row);
            Invalidate(TRUE);
        }
        return 0;
    }
    if (header->code == LVN_GETDISPINFOW) {
        FillDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
        return 0;
    }
    // Other notifications are left to the remaining handlers.
    bHandled = FALSE;
    return 0;
}

// Rows read from outside (by LVM_GETITEMTEXT) as "main text<tab>value text".
void CListInterior::FillDispInfo(NMLVDISPINFOW& info)
{
    if (!(info.item.mask & LVIF_TEXT) || !info.item.pszText || info.item.cchTextMax <= 0 || !m_provider)
        return;
    const int row = info.item.iItem;
    // A row outside the provider's range leaves the text empty, so the caller still receives a
    // terminated string.
    std::wstring text;
    if (row >= 0 && row < m_provider->GetItemCount())
        text = m_provider->GetItemText(row) + L"\t" + m_provider->GetItemValueText(row);
    // cchTextMax includes the terminator: a buffer of 10 takes at most 9 characters of text.
    const size_t n = std::min(text.size(), static_cast<size_t>(info.item.cchTextMax - 1));
    text.copy(info.item.pszText, n);
    info.item.pszText[n] = L'\0';
}

LRESULT CListInterior::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = static_cast<UINT>(std::max(m_rowHeight, 1));
    return 1;
}

LRESULT CListInterior::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    return 1;
}

// Takes one snapshot of what the provider says about a row, used both to draw it and to compute
// its signature. The caller must have checked m_provider. Part 0 is the main text and part 1 the
// value; an icon of -1 means none.
void CListInterior::ReadRow(int row, RowContent& content) const
{
    content.main = m_provider->GetItemText(row);
    content.value = m_provider->GetItemValueText(row);
    content.icon = m_provider->HasIcons() ? m_provider->GetItemIcon(row) : -1;
    content.check = m_provider->GetCheckState(row);
    content.bold = m_provider->IsItemBold(row);
    for (int part = 0; part < 2; ++part) {
        content.alert[part] = m_provider->IsItemAlert(row, part);
        content.grayed[part] = m_provider->IsItemGrayed(row, part);
    }
}

// Condenses everything that decides a row's look, apart from selection, into one number, so
// SyncRows can tell whether a painted row is out of date. Anything new that DrawItem takes from
// the provider has to be added here too, or its changes will not be repainted.
uint64_t CListInterior::Signature(const RowContent& content, int hue)
{
    uint64_t h = 0xCBF29CE484222325ull;
    Mix(h, content.main.data(), content.main.size() * sizeof(wchar_t));
    // The length marks where the main text ends; without it "ab" with "c" would hash the same as
    // "a" with "bc".
    const size_t split = content.main.size();
    Mix(h, &split, sizeof(split));
    Mix(h, content.value.data(), content.value.size() * sizeof(wchar_t));
    const int flags[] = {content.icon, content.check, content.bold, content.alert[0], content.alert[1],
                         content.grayed[0], content.grayed[1], hue};
    Mix(h, flags, sizeof(flags));
    return h ? h : 1; // 0 stands for a row not painted
}

// Lends the off-screen surface the rows are composed on. It is shared by the rows and grows but
// never shrinks, so it may be larger than asked for. The caller must not delete it; null means it
// could not be made.
HDC CListInterior::RowSurface(HDC target, int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (m_rowDc && width <= m_rowSize.cx && height <= m_rowSize.cy)
        return m_rowDc;
    if (!m_rowDc)
        m_rowDc = CreateCompatibleDC(target);
    if (!m_rowDc)
        return nullptr;
    // Each dimension keeps its maximum: holding 240 x 20 and asked for 320 x 18, the new bitmap is
    // 320 x 20.
    const SIZE size = {std::max(width, static_cast<int>(m_rowSize.cx)), std::max(height, static_cast<int>(m_rowSize.cy))};
    // Made compatible with the target and not with m_rowDc, since a new memory DC holds a
    // monochrome bitmap and would yield another one.
    HBITMAP bitmap = CreateCompatibleBitmap(target, size.cx, size.cy);
    if (!bitmap)
        return nullptr;
    HGDIOBJ previous = SelectObject(m_rowDc, bitmap);
    // The old row bitmap can be deleted only now that the new one has replaced it in the DC. The
    // first time round, the DC's own bitmap comes out instead and is kept for FreePaintCache to
    // put back.
    if (m_rowBitmap)
        DeleteObject(m_rowBitmap);
    else
        m_rowOldBitmap = previous;
    m_rowBitmap = bitmap;
    m_rowSize = size;
    return m_rowDc;
}

// Returns a cached brush for the colour, creating it on first use. The cache owns the brush:
// callers must not delete it or keep it, because a later call may drop it to make room.
HBRUSH CListInterior::SolidBrush(COLORREF colour)
{
    for (int i = 0; i < m_brushCount; ++i)
        if (m_brushes[i].colour == colour)
            return m_brushes[i].brush;
    HBRUSH brush = CreateSolidBrush(colour);
    if (!brush)
        return nullptr;
    // Rows use three colours at a time; a theme change may bring more, the oldest goes.
    if (m_brushCount == static_cast<int>(std::size(m_brushes))) {
        DeleteObject(m_brushes[0].brush);
        std::move(m_brushes + 1, m_brushes + m_brushCount, m_brushes);
        --m_brushCount;
    }
    m_brushes[m_brushCount++] = {colour, brush};
    return brush;
}

// The strip's icon drawn masked once over each background it is needed on; later rows copy it.
void CListInterior::DrawIcon(HDC dc, int icon, COLORREF background, int x, int y)
{
    int cx = 0, cy = 0;
    if (!ImageList_GetIconSize(m_icons, &cx, &cy) || cx <= 0 || cy <= 0)
        return;
    const int capacity = static_cast<int>(std::size(m_iconSlots));
    // The cache is one bitmap of square cells side by side, built on first use and again when the
    // icon size changes.
    if (!m_iconDc || m_iconSize != std::max(cx, cy)) {
        if (m_iconDc) {
            // A bitmap cannot be deleted while it is selected, so the DC gets its own one back
            // first.
            SelectObject(m_iconDc, m_iconOldBitmap);
            DeleteObject(m_iconBitmap);
            DeleteDC(m_iconDc);
            m_iconDc = nullptr;
            m_iconBitmap = nullptr;
        }
        m_iconSize = std::max(cx, cy);
        m_iconSlotCount = 0;
        HDC cache = CreateCompatibleDC(dc);
        HBITMAP bitmap = cache ? CreateCompatibleBitmap(dc, m_iconSize * capacity, m_iconSize) : nullptr;
        // Without a cache the icon is drawn straight onto the row. m_iconDc stays null, so the
        // next icon tries to build the cache again.
        if (!bitmap) {
            if (cache)
                DeleteDC(cache);
            ImageList_Draw(m_icons, icon, dc, x, y, ILD_TRANSPARENT);
            return;
        }
        m_iconDc = cache;
        m_iconBitmap = bitmap;
        m_iconOldBitmap = SelectObject(m_iconDc, m_iconBitmap);
    }
    int slot = 0;
    // The background is part of the key: the same icon on a white, a tinted and a highlighted row
    // takes three cells.
    while (slot < m_iconSlotCount && (m_iconSlots[slot].icon != icon || m_iconSlots[slot].background != background))
        ++slot;
    if (slot == m_iconSlotCount) {
        // When all cells are taken the cache starts over at cell 0. Resetting the count makes the
        // old entries invisible to the search, and their cells are overwritten one by one.
        if (slot == capacity)
            slot = m_iconSlotCount = 0;
        RECT cell = {slot * m_iconSize, 0, (slot + 1) * m_iconSize, m_iconSize};
        // The background is baked into the cell, which lets the copy below be a plain SRCCOPY
        // without a mask.
        FillRect(m_iconDc, &cell, SolidBrush(background));
        ImageList_Draw(m_icons, icon, m_iconDc, cell.left, 0, ILD_TRANSPARENT);
        m_iconSlots[slot] = {icon, background};
        ++m_iconSlotCount;
    }
    BitBlt(dc, x, y, cx, cy, m_iconDc, slot * m_iconSize, 0, SRCCOPY);
}

// Releases the GDI objects kept between paints. The original bitmaps go back into their DCs before
// anything is deleted, and the handles and counts are reset, so a later paint builds the cache
// anew and a second call finds nothing to free. Clearing m_painted makes the next SyncRows with
// rows repaint them all.
void CListInterior::FreePaintCache()
{
    if (m_rowDc) {
        SelectObject(m_rowDc, m_rowOldBitmap);
        DeleteDC(m_rowDc);
    }
    if (m_rowBitmap)
        DeleteObject(m_rowBitmap);
    m_rowDc = nullptr;
    m_rowBitmap = nullptr;
    m_rowSize = {};
    if (m_iconDc) {
        SelectObject(m_iconDc, m_iconOldBitmap);
        DeleteDC(m_iconDc);
    }
    if (m_iconBitmap)
        DeleteObject(m_iconBitmap);
    m_iconDc = nullptr;
    m_iconBitmap = nullptr;
    m_iconSlotCount = 0;
    for (int i = 0; i < m_brushCount; ++i)
        DeleteObject(m_brushes[i].brush);
    m_brushCount = 0;
    m_painted.clear();
}

// Brings the list view in line with the provider while repainting as little as possible. A changed
// count resets everything; otherwise the visible rows are compared with the signatures DrawItem
// stored, and only those that differ are invalidated. The signatures are not updated here but when
// the rows are really drawn.
void CListInterior::SyncRows(int count)
{
    if (!m_hWnd)
        return;
    count = std::max(count, 0);
    if (static_cast<int>(SendMessage(LVM_GETITEMCOUNT)) != count || m_painted.size() != static_cast<size_t>(count)) {
        // A new count moves the empty space below the rows and the scroll range: all of it again.
        m_painted.assign(static_cast<size_t>(count), 0);
        SendMessage(LVM_SETITEMCOUNT, count, 0);
        Invalidate(TRUE);
        return;
    }
    if (count == 0 || !m_provider) {
        Invalidate(TRUE); // the empty text may have changed
        return;
    }
    // Only rows on screen are painted; the others are drawn from the provider when scrolled in.
    const int top = std::max(static_cast<int>(SendMessage(LVM_GETTOPINDEX)), 0);
    const int page = std::max(static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE)), 0);
    // With 100 rows, top 10 and a page of 8, last is 18; with 15 rows it is 14.
    const int last = std::min(count - 1, top + page); // the row cut by the bottom edge too
    RowContent content;
    const int hue = GetBaseHue();
    int first = -1;
    // Runs one step past the last row, where changed stays false, so that a run reaching the last
    // row is sent too. Neighbouring rows go out together: if 4, 5 and 6 changed, one message
    // covers 4 to 6.
    for (int row = top; row <= last + 1; ++row) {
        bool changed = false;
        if (row <= last) {
            ReadRow(row, content);
            changed = m_painted[static_cast<size_t>(row)] != Signature(content, hue);
        }
        if (changed && first < 0)
            first = row;
        if (!changed && first >= 0) {
            SendMessage(LVM_REDRAWITEMS, first, row - 1);
            first = -1;
        }
    }
}

// Composes the row off screen and copies it to the list in one go, which avoids flicker. The order
// matters: background first, then icon and check box, each moving the left edge of the text, and
// the texts last in whatever width remains.
void CListInterior::DrawItem(const DRAWITEMSTRUCT& dis)
{
    if (!m_provider)
        return;
    const int row = static_cast<int>(dis.itemID);
    const int W = dis.rcItem.right - dis.rcItem.left;
    const int H = dis.rcItem.bottom - dis.rcItem.top;
    HDC dc = RowSurface(dis.hDC, W, H);
    if (!dc)
        return;
    const BOOL selected = (dis.itemState & ODS_SELECTED) != 0;
    RowContent content;
    ReadRow(row, content);
    const int hue = RowHue();
    // Records what is about to be shown, for SyncRows to compare with. The full texts are used,
    // before any shortening. The bounds check covers a row drawn while m_painted is empty or
    // shorter.
    if (row >= 0 && static_cast<size_t>(row) < m_painted.size())
        m_painted[static_cast<size_t>(row)] = Signature(content, hue);

    // Selection wins over the stripes; otherwise odd rows take a light tint of the hue and even
    // rows are white.
    const COLORREF background = selected ? GetSysColor(COLOR_HIGHLIGHT)
                              : (row & 1) ? HsvToRgb(hue, 16, 225)
                                          : RGB(255, 255, 255);
    RECT all = {0, 0, W, H};
    FillRect(dc, &all, SolidBrush(background));
    SetBkMode(dc, TRANSPARENT);

    const int pad = ListPad();
    int iconColumn = 0;
    if (m_provider->HasIcons()) {
        // The column is reserved even for a row without an icon, so the texts of all rows line up.
        iconColumn = ListIconSize();
        if (content.icon != -1) {
            if (!m_icons)
                m_icons = GetAppIconList();
            if (m_icons)
                DrawIcon(dc, content.icon, background, pad, pad);
        }
    }
    RECT text = {X(5) + iconColumn, 0, W - X(5), H};
    // State 0 draws no box, 2 a ticked one and any other value an empty one. The box is centred
    // vertically: in a row of 20 a box of 14 runs from 3 to 17.
    if (content.check != 0) {
        const int box = ListBoxSize();
        RECT frame = {text.left, (H - box) / 2, text.left + box, (H - box) / 2 + box};
        DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONCHECK | (content.check == 2 ? DFCS_CHECKED : 0));
        text.left += box + (g_nDpiX + 12) * 4 / 96;
    }

    // An alert on the main text makes the whole row bold, one on the value does not. The font has
    // to be selected before the widths are measured, as bold text is wider.
    const BOOL bold = content.alert[0] || content.bold;
    HGDIOBJ oldFont = SelectObject(dc, GetFontCache().GetFont(bold));
    // Alert comes before grey and grey before selection, so an alert keeps its colour on a
    // highlighted row.
    const auto colour = [&](int part) {
        if (content.alert[part])
            return kAlertColor;
        if (content.grayed[part])
            return GetSysColor(COLOR_GRAYTEXT);
        return GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    };

    std::wstring& main = content.main;
    std::wstring& value = content.value;
    int M = TextWidth(dc, main);
    const int V = TextWidth(dc, value);
    const int G = X(6);
    const int A = text.right - text.left;
    // Shortens only when both texts and the gap do not fit. With A = 200, M = 150, V = 80 and G =
    // 6, the 236 needed exceed 200. Without sharing, the value stays whole and the main text gets
    // 200 - 80 - 6 = 114.
    if (A < M + V + G) {
        if (!m_shareWidth) {
            main = FitTextWithEllipsis(dc, main, A - V - G);
        } else {
            // Unsigned on purpose: a negative room gives a huge half and nothing is shortened.
            const unsigned half = static_cast<unsigned>(A - G) / 2;
            // In the same example half is 97: only the main text is wider, so it alone is cut,
            // again to 114. A text within its half is never shortened. With room left, two texts
            // that do not fit cannot both be within half.
            const bool mainWide = static_cast<unsigned>(M) > half;
            const bool valueWide = static_cast<unsigned>(V) > half;
            if (mainWide && valueWide) {
                main = FitTextWithEllipsis(dc, main, static_cast<int>(half));
                // Measured again because the fitted text may be narrower than its half; the value
                // gets what is really left. If V were 120 and the main text came out at 92, the
                // value would have 200 - 92 - 6 = 102.
                M = TextWidth(dc, main);
                value = FitTextWithEllipsis(dc, value, A - M - G);
            } else if (mainWide) {
                main = FitTextWithEllipsis(dc, main, A - V - G);
            } else if (valueWide) {
                value = FitTextWithEllipsis(dc, value, A - M - G);
            }
        }
    }
    SetTextColor(dc, colour(0));
    DrawTextW(dc, main.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetTextColor(dc, colour(1));
    DrawTextW(dc, value.c_str(), -1, &text, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // The DC outlives this row and the font belongs to the font cache, so the font is not left
    // selected.
    SelectObject(dc, oldFont);
    // The surface may be larger than this row, hence the explicit width and height.
    BitBlt(dis.hDC, dis.rcItem.left, dis.rcItem.top, W, H, dc, 0, 0, SRCCOPY);
}

// ---------------------------------------------------------------------------------------------
// CAttractiveList

CAttractiveList::CAttractiveList(CListDataProvider* provider, BOOL shareWidth)
    : m_list(provider, shareWidth), m_provider(provider)
{
}

// The tallest of text, check box and icon decides, the latter two with padding above and below. At
// 96 dpi a box needs 14 + 4 = 18 and an icon 16 + 4 = 20, so a 15 pixel font with icons gives 20.
int CAttractiveList::ComputeRowHeight()
{
    int height = FontHeight(GetFontCache().GetFont(FALSE));
    if (m_provider && m_provider->HasCheckBoxes())
        height = std::max(height, ListBoxSize() + 2 * ListPad());
    if (m_provider && m_provider->HasIcons())
        height = std::max(height, ListIconSize() + 2 * ListPad());
    return height;
}

LRESULT CAttractiveList::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    InitDpi();
    m_rowHeight = ComputeRowHeight();
    // Set before the list window is created, because OnMeasureItem answers from this height.
    m_list.SetRowHeight(m_rowHeight);
    RECT none = {0, 0, 0, 0};
    // A control id other than 0: owner-draw requests with id 0 are menu requests.
    if (!m_list.Create(m_hWnd, none, 0x50005405, kListInteriorId))
        return -1;
    m_list.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x10000000);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    wchar_t header[] = L"";
    column.pszText = header;
    column.cx = static_cast<int>(m_list.SendMessage(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(header))) + 15;
    m_list.SendMessage(LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    m_itemCount = m_provider ? m_provider->GetItemCount() : 0;
    m_list.SyncRows(m_itemCount);
    m_list.SendMessage(LVM_ENSUREVISIBLE, 0, FALSE);
    if (!m_title.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE))
        return -1;
    BOOL handled = TRUE;
    // The children were created with an empty rectangle; this gives them their place. OnSize reads
    // the client area itself and ignores the message arguments.
    OnSize(WM_SIZE, 0, 0, handled);
    return 0;
}

// Splits the panel into the title strip and the list below it. The strip is one row plus the
// separator high, for example 20 + 1 = 21, and collapses to nothing when the provider has neither
// title text.
LRESULT CAttractiveList::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    if (!m_list.m_hWnd)
        return 0;
    const bool titled = m_provider && (!m_provider->GetTitleText().empty() || !m_provider->GetTitleValueText().empty());
    const int T = titled ? m_rowHeight + ListLine() : 0;
    RECT r;
    GetClientRect(&r);
    if (m_title.m_hWnd) {
        if (titled)
            m_title.MoveWindow(r.left, r.top, r.right - r.left, T, FALSE);
        else
            m_title.MoveWindow(0, 0, 0, 0, FALSE);
    }
    m_list.MoveWindow(r.left, r.top + T, r.right - r.left, r.bottom - r.top - T, FALSE);
    // Has to follow the move, since the column takes its width from the list's new client area.
    FitColumnWidth();
    return 0;
}

LRESULT CAttractiveList::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&)
{
    // The panel itself has no use for the keyboard; the list inside handles the keys.
    if (m_list.m_hWnd)
        m_list.SetFocus();
    return 0;
}

LRESULT CAttractiveList::OnGestureQuery(int, LPNMHDR pnmh, BOOL&)
{
    // The query's point follows the header, in the panel's client coordinates.
    const POINT* at = reinterpret_cast<const POINT*>(pnmh + 1);
    LVHITTESTINFO hit = {};
    hit.pt = *at;
    // The hit test expects a point in the list's own coordinates, which differ from the panel's by
    // the height of the title strip.
    MapWindowPoints(m_hWnd, m_list.m_hWnd, &hit.pt, 1);
    const int row = static_cast<int>(m_list.SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    return (row < 0 || m_contextSubmenu == -1) ? 1 : 0;
}

LRESULT CAttractiveList::OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    HMENU menu = LoadMenuW(GetResourceLibrary(), MAKEINTRESOURCEW(IDM_LIST_CONTEXT));
    if (!menu)
        return 0;
    // A negative m_contextSubmenu means no menu is shown.
    HMENU sub = m_contextSubmenu >= 0 ? GetSubMenu(menu, m_contextSubmenu) : nullptr;
    if (sub)
        TrackPopupMenuEx(sub, TPM_LEFTALIGN, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)),
                         GetParent(), nullptr);
    // Destroying the loaded menu takes its submenus with it, so sub needs no call of its own.
    DestroyMenu(menu);
    return 0;
}

// To be called when the provider's data may have changed. It reads the count afresh and sets the
// column width before SyncRows decides which rows to repaint; before the list window exists it
// does nothing.
void CAttractiveList::Refresh()
{
    if (!m_list.m_hWnd)
        return;
    m_itemCount = m_provider ? m_provider->GetItemCount() : 0;
    FitColumnWidth();
    m_list.SyncRows(m_itemCount);
}

void CAttractiveList::FitColumnWidth()
{
    if (!m_list.m_hWnd)
        return;
    RECT r;
    m_list.GetClientRect(&r);
    // The client width leaves out a vertical scroll bar, so the single column just fills the
    // visible area. An equal width is not set again, which spares a needless repaint.
    if (m_list.SendMessage(LVM_GETCOLUMNWIDTH, 0) != r.right - r.left)
        m_list.SendMessage(LVM_SETCOLUMNWIDTH, 0, r.right - r.left);
}

LRESULT CReportsList::OnReportsCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    // The base handler builds the child windows; its -1 is passed on so that creation of the
    // window fails as a whole.
    if (CAttractiveList::OnCreate(uMsg, wParam, lParam, bHandled) == -1)
        return -1;
    Refresh();
    return 0;
}
