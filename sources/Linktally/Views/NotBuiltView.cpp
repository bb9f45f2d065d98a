// Stand-in view.
#include "NotBuiltView.h"
#include "FontCache.h"
#include "MainRes.h"

// Opens a modal view with only a title and a fixed "Not built yet" line; RunNotBuiltView builds it
// on the stack and returns when it closes.
LRESULT CNotBuiltView::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled);
    // The caption is never shown; it names the view for whoever looks for it.
    SetWindowText(GetTitle().c_str());
    HWND content = CreateWindowExW(0, L"STATIC", L"Not built yet", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, ContentTop(), 0, 0,
                                   m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_VIEW_CONTENT)),
                                   _Module.GetModuleInstance(), nullptr);
    ::SendMessageW(content, WM_SETFONT, reinterpret_cast<WPARAM>(GetFontCache().GetFont(FALSE)), FALSE);
    RECT r;
    GetClientRect(&r);
    // The text is created with no width or height, so the client size is sent at once for the
    // view's size handling.
    SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
    return TRUE;
}

void RunNotBuiltView(UINT titleId, LPARAM param)
{
    CNotBuiltView view(titleId);
    view.DoModal(::GetActiveWindow(), param);
}
