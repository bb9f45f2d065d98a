// Stand-in view.
#include "NotBuiltView.h"
#include "FontCache.h"
#include "Gradients.h"
#include "MainRes.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "Shell.h"

int CNotBuiltView::BandHeight() const
{
    return (25 * g_nDpiY + 48) / 96;
}

LRESULT CNotBuiltView::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitDpi();
    SHINITDLGINFO info = {SHIDIM_FLAGS, m_hWnd, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
    SHInitDialog(&info);
    m_title = LoadResString(m_titleId);
    SetWindowText(m_title.c_str());
    m_content = CreateWindowExW(0, L"STATIC", L"Not built yet", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                                m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_VIEW_CONTENT)),
                                _Module.GetModuleInstance(), nullptr);
    ::SendMessageW(m_content, WM_SETFONT, reinterpret_cast<WPARAM>(GetFontCache().GetFont(FALSE)), FALSE);
    BOOL handled = TRUE;
    OnSize(WM_SIZE, 0, 0, handled);
    return TRUE;
}

LRESULT CNotBuiltView::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    if (m_content) {
        RECT r;
        GetClientRect(&r);
        const int top = BandHeight() + (12 * g_nDpiY + 48) / 96;
        ::MoveWindow(m_content, 0, top, r.right, (20 * g_nDpiY + 48) / 96, TRUE);
    }
    return 0;
}

LRESULT CNotBuiltView::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT r;
    GetClientRect(&r);
    RECT band = {0, 0, r.right, BandHeight()};
    FillGradientBand(FALSE, dc, 0, 0, r.right, band.bottom, 0);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(dc, GetFontCache().GetFont(TRUE));
    band.left += (5 * g_nDpiX + 48) / 96;
    DrawTextW(dc, m_title.c_str(), -1, &band, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
    EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CNotBuiltView::OnCloseCmd(WORD, WORD wID, HWND, BOOL&)
{
    EndDialog(wID);
    return 0;
}

void RunNotBuiltView(UINT titleId, LPARAM param)
{
    CNotBuiltView view(titleId);
    view.DoModal(::GetActiveWindow(), param);
}
