// The text link control.
#include "HyperLink.h"
#include <shellapi.h>

// Shows a window's text as a link and acts on it when the label is tapped or Enter or Space is
// typed. The window comes from Create or, through SubclassWindow, from an existing control; taps
// and keys meet in Navigate, which sends the parent a command or opens the target. GetLabelRect
// gives the area for taps, the hand cursor and the focus frame. GetDrawFont caches an underlined
// copy of the window's font, which the control owns and frees here; fonts handed in stay with
// their callers.
CHyperLink::~CHyperLink()
{
    ReleaseUnderlinedFont();
}

HWND CHyperLink::Create(HWND parent, const RECT& rect, LPCWSTR text, DWORD style, UINT id)
{
    // For a child window, the menu argument carries the control's id.
    return CWindowImpl<CHyperLink>::Create(parent, rect, text, WS_CHILD | WS_TABSTOP | style, 0,
                                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

BOOL CHyperLink::SubclassWindow(HWND hWnd)
{
    if (!::IsWindow(hWnd))
        return FALSE;
    // Asked before subclassing: afterwards OnGetFont would answer with the drawing font instead of
    // the font the control was given.
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(hWnd, WM_GETFONT, 0, 0));
    if (!CWindowImplBase::SubclassWindow(hWnd))
        return FALSE;
    m_font = font;
    // A static passes taps to its parent unless told to notify; a link takes them and the focus.
    ModifyStyle(0, SS_NOTIFY | WS_TABSTOP);
    Invalidate();
    return TRUE;
}

void CHyperLink::SetHyperLinkExtendedStyle(DWORD style)
{
    m_extendedStyle = style;
    if (m_hWnd)
        Invalidate();
}

std::wstring CHyperLink::GetLabel() const
{
    if (!m_hWnd)
        return {};
    // One extra character makes room for the terminator; the resize then trims to the count
    // actually copied.
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(m_hWnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

void CHyperLink::SetLabel(const std::wstring& label)
{
    // The window itself holds the label, so without a window there is nowhere to keep it.
    if (m_hWnd)
        ::SetWindowTextW(m_hWnd, label.c_str());
}

std::wstring CHyperLink::GetHyperLink() const
{
    // With no separate target, the visible text serves as the address.
    return m_target.empty() ? GetLabel() : m_target;
}

void CHyperLink::SetLinkFont(HFONT font)
{
    m_linkFont = font;
    if (m_hWnd)
        Invalidate();
}

// Const because GetDrawFont, itself const, refreshes the cache while drawing or measuring.
void CHyperLink::ReleaseUnderlinedFont() const
{
    if (m_underlined)
        ::DeleteObject(m_underlined);
    m_underlined = nullptr;
    m_underlinedFrom = nullptr;
}

// A link font set by the caller wins and is used as it is, with no underline added. Otherwise the
// window's font, or the stock one, is underlined unless the style forbids it.
HFONT CHyperLink::GetDrawFont() const
{
    if (m_linkFont)
        return m_linkFont;
    HFONT base = m_font ? m_font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    if (m_extendedStyle & HLINK_NOTUNDERLINED)
        return base;
    // The copy is rebuilt when the base font's handle differs from the one it was made from.
    if (!m_underlined || m_underlinedFrom != base) {
        ReleaseUnderlinedFont();
        LOGFONTW lf = {};
        if (::GetObjectW(base, sizeof(lf), &lf) == sizeof(lf)) {
            lf.lfUnderline = TRUE;
            m_underlined = ::CreateFontIndirectW(&lf);
            m_underlinedFrom = base;
        }
    }
    // If the copy couldn't be made, the text is drawn without the underline.
    return m_underlined ? m_underlined : base;
}

void CHyperLink::SetVisited(bool visited)
{
    // Avoids a repaint when nothing changes.
    if (m_visited == visited)
        return;
    m_visited = visited;
    if (m_hWnd)
        Invalidate();
}

SIZE CHyperLink::GetLabelExtent() const
{
    SIZE size = {0, 0};
    if (!m_hWnd)
        return size;
    const std::wstring text = GetLabel();
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(dc, GetDrawFont());
    RECT rc = {0, 0, 0, 0};
    // An empty label still has a line's height, so a tap has somewhere to land.
    ::DrawTextW(dc, text.empty() ? L" " : text.c_str(), text.empty() ? 1 : static_cast<int>(text.size()), &rc,
                DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    size.cx = text.empty() ? 0 : rc.right - rc.left;
    size.cy = rc.bottom - rc.top;
    return size;
}

RECT CHyperLink::GetLabelRect() const
{
    RECT client = {0, 0, 0, 0};
    if (!m_hWnd)
        return client;
    ::GetClientRect(m_hWnd, &client);
    const SIZE size = GetLabelExtent();
    RECT rc;
    rc.left = client.left;
    rc.right = client.left + size.cx;
    // Centred like the DT_VCENTER text in DoPaint: in a client area 20 high, a label 14 high runs
    // from 3 to 17.
    rc.top = client.top + (client.bottom - client.top - size.cy) / 2;
    rc.bottom = rc.top + size.cy;
    // Text wider than the window is drawn with an ellipsis, so the area stops at the client edge
    // too.
    RECT clipped;
    ::IntersectRect(&clipped, &rc, &client);
    return clipped;
}

void CHyperLink::Navigate()
{
    if (!m_hWnd)
        return;
    // In this style the parent decides what happens: it gets WM_COMMAND with code 0, as from a
    // button click, and the link is not marked visited.
    if (m_extendedStyle & HLINK_COMMANDBUTTON) {
        const int id = ::GetDlgCtrlID(m_hWnd);
        ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(m_hWnd));
        return;
    }
    const std::wstring target = GetHyperLink();
    if (target.empty())
        return;
    bool opened;
    // A hook replaces the shell, and its result decides whether the link counts as opened.
    if (m_hook) {
        opened = m_hook(target);
    } else {
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(GetParent(), L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success by a value above 32; the lower ones are error codes.
        opened = result > 32;
    }
    if (opened)
        SetVisited(true);
}

void CHyperLink::DoPaint(HDC dc)
{
    RECT rc;
    GetClientRect(&rc);
    // The parent's background, as a static control gets it.
    HBRUSH brush = nullptr;
    if (HWND parent = GetParent())
        brush = reinterpret_cast<HBRUSH>(::SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                        reinterpret_cast<LPARAM>(m_hWnd)));
    ::FillRect(dc, &rc, brush ? brush : ::GetSysColorBrush(COLOR_WINDOW));

    const std::wstring text = GetLabel();
    HGDIOBJ old = ::SelectObject(dc, GetDrawFont());
    ::SetBkMode(dc, TRANSPARENT);
    COLORREF colour = m_visited ? m_visitedColor : m_linkColor;
    // Disabled grey overrides both link colours.
    if (!::IsWindowEnabled(m_hWnd))
        colour = ::GetSysColor(COLOR_GRAYTEXT);
    ::SetTextColor(dc, colour);
    // DT_NOPREFIX matters for addresses, where an ampersand must show as itself and not underline
    // the next letter.
    RECT textRect = rc;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (::GetFocus() == m_hWnd && !text.empty()) {
        RECT focus = GetLabelRect();
        ::DrawFocusRect(dc, &focus);
    }
    ::SelectObject(dc, old);
}

LRESULT CHyperLink::OnPaint(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // A caller may supply the device context in wParam; then BeginPaint is skipped and the drawing
    // goes there.
    if (wParam) {
        DoPaint(reinterpret_cast<HDC>(wParam));
        return 0;
    }
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    DoPaint(dc);
    ::EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CHyperLink::OnPrintClient(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    DoPaint(reinterpret_cast<HDC>(wParam));
    return 0;
}

LRESULT CHyperLink::OnEraseBackground(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    return 1; // painted whole in WM_PAINT
}

LRESULT CHyperLink::OnSetFont(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    m_font = reinterpret_cast<HFONT>(wParam);
    // The zero tells the default handler not to redraw; the caller's redraw flag is honoured
    // below.
    DefWindowProc(uMsg, wParam, 0);
    if (LOWORD(lParam))
        Invalidate();
    return 0;
}

LRESULT CHyperLink::OnGetFont(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // Gives the font used for drawing, which may be the underlined copy and not the handle set
    // earlier.
    return reinterpret_cast<LRESULT>(GetDrawFont());
}

LRESULT CHyperLink::OnSetText(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    const LRESULT result = DefWindowProc(uMsg, wParam, lParam);
    // The new text may be shorter or longer, so the whole window is painted again.
    Invalidate();
    return result;
}

LRESULT CHyperLink::OnLButtonDown(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const RECT label = GetLabelRect();
    // A press beside the text is ignored, even inside the window.
    if (!::PtInRect(&label, pt))
        return 0;
    ::SetFocus(m_hWnd);
    ::SetCapture(m_hWnd);
    m_pressed = true;
    return 0;
}

LRESULT CHyperLink::OnLButtonUp(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    // A release counts just when the press began on this label and the capture has not been lost
    // since.
    if (!m_pressed || ::GetCapture() != m_hWnd)
        return 0;
    // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED before it returns.
    m_pressed = false;
    ::ReleaseCapture();
    const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const RECT label = GetLabelRect();
    // Sliding off the label before letting go cancels the tap.
    if (::PtInRect(&label, pt))
        Navigate();
    return 0;
}

LRESULT CHyperLink::OnCaptureChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // Another window taking the capture cancels a press in progress.
    m_pressed = false;
    return 0;
}

LRESULT CHyperLink::OnChar(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled)
{
    if (wParam == VK_RETURN || wParam == VK_SPACE) {
        Navigate();
        return 0;
    }
    // Other characters go on to the default handling.
    bHandled = FALSE;
    return 0;
}

LRESULT CHyperLink::OnGetDlgCode(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    // Enter on a focused link acts on the link instead of pressing the dialog's default button.
    // The message is optional: a dialog asking for the control's kind in general passes none.
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) && msg->wParam == VK_RETURN)
        return DLGC_WANTMESSAGE;
    // Asks for character messages, which is how Space reaches OnChar inside a dialog.
    return DLGC_WANTCHARS;
}

LRESULT CHyperLink::OnFocusChange(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled)
{
    // The focus frame has to appear or vanish; the message then continues to the default handling.
    Invalidate();
    bHandled = FALSE;
    return 0;
}

LRESULT CHyperLink::OnSetCursor(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    POINT pt;
    ::GetCursorPos(&pt);
    ::ScreenToClient(m_hWnd, &pt);
    const RECT label = GetLabelRect();
    if (::PtInRect(&label, pt)) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    }
    return DefWindowProc(uMsg, wParam, lParam);
}

LRESULT CHyperLink::OnNcHitTest(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // A static control without SS_NOTIFY reports itself as transparent to the mouse; this answer
    // keeps taps coming to the link.
    return HTCLIENT;
}

LRESULT CHyperLink::OnDestroy(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled)
{
    // A window destroyed during a press must give the capture back.
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    m_pressed = false;
    bHandled = FALSE;
    return 0;
}
