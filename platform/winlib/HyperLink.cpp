// The text link control.
#include "HyperLink.h"
#include <shellapi.h>

HWND CHyperLink::Create(HWND parent, const RECT& rect, LPCWSTR text, DWORD style, UINT id)
{
    return CWindowImpl<CHyperLink>::Create(parent, rect, text, WS_CHILD | WS_TABSTOP | style, 0,
                                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

void CHyperLink::SetLinkFont(HFONT font)
{
    m_linkFont = font;
    if (m_hWnd)
        Invalidate();
}

void CHyperLink::Navigate()
{
    if (!m_hWnd)
        return;
    if (m_extendedStyle & HLINK_COMMANDBUTTON) {
        const int id = ::GetDlgCtrlID(m_hWnd);
        ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(m_hWnd));
        return;
    }
    std::wstring target = m_target;
    if (target.empty()) {
        target.resize(static_cast<size_t>(GetWindowTextLength()) + 1);
        target.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, target.data(), static_cast<int>(target.size()))));
    }
    if (!target.empty())
        ::ShellExecuteW(GetParent(), L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT CHyperLink::OnPaint(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    RECT rc;
    GetClientRect(&rc);
    if (HWND parent = GetParent()) {
        // The parent's background, as a static control gets it.
        HBRUSH brush = reinterpret_cast<HBRUSH>(::SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                               reinterpret_cast<LPARAM>(m_hWnd)));
        ::FillRect(dc, &rc, brush ? brush : ::GetSysColorBrush(COLOR_WINDOW));
    }
    std::wstring text(static_cast<size_t>(GetWindowTextLength()) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    HFONT font = m_linkFont ? m_linkFont : m_font;
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::IsWindowEnabled(m_hWnd) ? m_linkColor : ::GetSysColor(COLOR_GRAYTEXT));
    RECT textRect = rc;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (::GetFocus() == m_hWnd) {
        RECT focus = textRect;
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &focus,
                    DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
        const int height = focus.bottom - focus.top;
        focus.top = rc.top + (rc.bottom - rc.top - height) / 2;
        focus.bottom = focus.top + height;
        if (focus.right > rc.right)
            focus.right = rc.right;
        ::DrawFocusRect(dc, &focus);
    }
    if (old)
        ::SelectObject(dc, old);
    ::EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CHyperLink::OnSetFont(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    m_font = reinterpret_cast<HFONT>(wParam);
    if (LOWORD(lParam))
        Invalidate();
    return 0;
}

LRESULT CHyperLink::OnGetFont(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    return reinterpret_cast<LRESULT>(m_linkFont ? m_linkFont : m_font);
}

LRESULT CHyperLink::OnSetText(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    const LRESULT result = DefWindowProc(uMsg, wParam, lParam);
    Invalidate();
    return result;
}

LRESULT CHyperLink::OnLButtonDown(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    m_pressed = true;
    ::SetFocus(m_hWnd);
    ::SetCapture(m_hWnd);
    return 0;
}

LRESULT CHyperLink::OnLButtonUp(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    if (!m_pressed)
        return 0;
    m_pressed = false;
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    RECT rc;
    GetClientRect(&rc);
    const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (::PtInRect(&rc, pt))
        Navigate();
    return 0;
}

LRESULT CHyperLink::OnKeyDown(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled)
{
    if (wParam == VK_RETURN || wParam == VK_SPACE) {
        Navigate();
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

LRESULT CHyperLink::OnGetDlgCode(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // Enter acts on the link instead of the dialog's default button.
    return (wParam == VK_RETURN) ? DLGC_WANTALLKEYS : DLGC_WANTCHARS;
}

LRESULT CHyperLink::OnFocusChange(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    Invalidate();
    return 0;
}

LRESULT CHyperLink::OnSetCursor(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
    return TRUE;
}
