// Action-list screen.
#include "ListScreen.h"
#include "Platform.h"

// Keeps the action list stretched over the window and passes input on: focus moves to the list,
// while a tap or Enter on a row reaches the derived class through OnAction. Both shell handlers
// work on the same m_activateInfo, which a derived class must size first.
LRESULT CListScreen::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (m_list.m_hWnd) {
        // One pixel at 96 dpi, rounded to the device: at 192 dpi (192 + 48) / 96 gives 2.
        const int p = (g_nDpiX + 48) / 96;
        const int q = (g_nDpiY + 48) / 96;
        // The list's one-pixel border lies outside the visible area.
        m_list.MoveWindow(-p, -q, LOWORD(lParam) + 2 * p, HIWORD(lParam) + 2 * q, TRUE);
    }
    return 0;
}

LRESULT CListScreen::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&)
{
    if (m_list.m_hWnd)
        m_list.SetFocus();
    return 0;
}

LRESULT CListScreen::OnSettingChange(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    SHHandleWMSettingChange(m_hWnd, wParam, lParam, &m_activateInfo);
    return 0;
}

LRESULT CListScreen::OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    SHHandleWMActivate(m_hWnd, wParam, lParam, &m_activateInfo, 0);
    return 0;
}

LRESULT CListScreen::OnListClick(int, LPNMHDR pnmh, BOOL&)
{
    const int item = reinterpret_cast<const NMITEMACTIVATE*>(pnmh)->iItem;
    // A tap beside the rows arrives as -1 and starts nothing.
    if (item != -1)
        OnAction(item);
    return 0;
}

LRESULT CListScreen::OnListReturn(int, LPNMHDR, BOOL&)
{
    const int focused = static_cast<int>(m_list.SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (focused != -1)
        OnAction(focused);
    return 0;
}
