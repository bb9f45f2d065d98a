// The view base.
#include "ViewDialog.h"
#include "FontCache.h"
#include "Help.h"
#include "Platform.h"
#include "ResourceLibrary.h"

namespace {

// DrawText: single line, vertically centred, no prefix processing, cut with an ellipsis at a word.
constexpr UINT kTitleFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_WORD_ELLIPSIS;

// The child's own visibility: during set-up the dialog itself is not shown yet.
bool IsShown(HWND child)
{
    return (::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0;
}

int Inset()
{
    // Does not read the dpi itself: until InitDpi has run, the result is 0.
    return (7 * g_nDpiX + 48) / 96;
}

} // namespace

CViewDialog::CViewDialog(const std::wstring& title, const std::wstring& helpTopic)
    : m_title(title), m_helpTopic(helpTopic)
{
}

CViewDialog::CViewDialog(UINT titleId, const std::wstring& helpTopic)
    : m_title(LoadResString(titleId)), m_helpTopic(helpTopic)
{
}

int CViewDialog::BandHeight()
{
    InitDpi();
    return ScaleByDpi(24, g_nDpiY);
}

int CViewDialog::ContentTop()
{
    InitDpi();
    // One scaled unit below the band, leaving room for the line OnPaint draws. At 96 dpi the band
    // is 24 high and content starts at 25; at 192 dpi these are 48 and 50.
    return (25 * g_nDpiY + 48) / 96;
}

RECT CViewDialog::BandRect() const
{
    RECT rc = {};
    ::GetClientRect(m_hWnd, &rc);
    rc.left += Inset();
    rc.right -= Inset();
    rc.bottom = rc.top + BandHeight();
    return rc;
}

void CViewDialog::SetTitle(const std::wstring& title)
{
    if (title == m_title)
        return;
    m_title = title;
    // A title set before the window exists is only stored; the first paint shows it.
    if (!::IsWindow(m_hWnd))
        return;
    RECT rc = BandRect();
    rc.bottom += ScaleByDpi(1, g_nDpiX); // the line under the band
    ::InvalidateRect(m_hWnd, &rc, TRUE);
    ::UpdateWindow(m_hWnd);
}

LRESULT CViewDialog::OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    SHINITDLGINFO info = {};
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = m_hWnd;
    info.dwFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLG | SHIDIF_SIPDOWN;
    if (!SHInitDialog(&info))
        return TRUE;
    // The changed style affects the frame only once SetWindowPos runs with SWP_FRAMECHANGED.
    ModifyStyle(0, 0x00010000);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // SHHandleWMActivate and SHHandleWMSettingChange both work on this one structure, so its size
    // must be set before either message is handled.
    m_activateInfo = {};
    m_activateInfo.cbSize = sizeof(m_activateInfo);
    return TRUE;
}

LRESULT CViewDialog::OnCloseCmd(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    // The command id becomes the dialog's result, which tells the caller of a modal view how it
    // was closed.
    EndDialog(wID);
    return 0;
}

LRESULT CViewDialog::OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    // Shifting comes first because it moves the shown children by a fixed offset, content controls
    // included; stretching then puts those back at the content top. In the other order they could
    // end up one offset too low.
    ShiftChildrenBelowBand();
    StretchContentControls(LOWORD(lParam), HIWORD(lParam));
    return 0;
}

void CViewDialog::ShiftChildrenBelowBand()
{
    // Controls laid out from the top move below the band once; after that none lies above it.
    const int top = ContentTop();
    // The first pass only decides. One shown child above the content top makes the second pass
    // move all shown children by the same distance, which keeps their layout: at 96 dpi, tops of
    // 10 and 60 become 35 and 85.
    bool shift = false;
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!IsShown(child))
            continue;
        RECT rc;
        ::GetWindowRect(child, &rc);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rc), 2);
        if (rc.top < top) {
            shift = true;
            break;
        }
    }
    if (!shift)
        return;
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!IsShown(child))
            continue;
        RECT rc;
        ::GetWindowRect(child, &rc);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rc), 2);
        ::SetWindowPos(child, nullptr, rc.left, rc.top + top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CViewDialog::StretchContentControls(int width, int height)
{
    const int top = ContentTop();
    // A window shorter than the band gives height 0 instead of a negative one.
    const int contentHeight = height > top ? height - top : 0;
    // Every existing control in the id range gets the same rectangle, hidden ones too, so they lie
    // on top of each other and a hidden one has the right size when it is shown.
    for (int id = kFirstContentId; id <= kLastContentId; ++id) {
        if (HWND control = ::GetDlgItem(m_hWnd, id)) {
            ::MoveWindow(control, 0, top, width, contentHeight, TRUE);
        }
    }
}

LRESULT CViewDialog::OnActivate(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    SHHandleWMActivate(m_hWnd, wParam, lParam, &m_activateInfo, 0);
    // Leaves the message to default processing as well.
    bHandled = FALSE;
    return 0;
}

LRESULT CViewDialog::OnSetFocus(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled)
{
    // Focus goes to the shown content control with the lowest id; if there is none, default
    // processing decides.
    for (int id = kFirstContentId; id <= kLastContentId; ++id) {
        HWND control = ::GetDlgItem(m_hWnd, id);
        if (control && IsShown(control)) {
            ::SetFocus(control);
            return 0;
        }
    }
    bHandled = FALSE;
    return 0;
}

LRESULT CViewDialog::OnPaint(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled)
{
    // Without a title BeginPaint is not called, so the update region is left for default
    // processing, which bHandled = FALSE lets run. OnPostPaint is called in both cases, after
    // EndPaint, so the DC used here is no longer available to it.
    if (!m_title.empty()) {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(m_hWnd, &ps);
        RECT client = {};
        ::GetClientRect(m_hWnd, &client);
        const int band = BandHeight();
        RECT text = client;
        text.left += Inset();
        text.right -= Inset();
        text.bottom = client.top + band - 1;
        ::SetBkMode(dc, TRANSPARENT);
        // The font belongs to the cache, so it is selected out again before EndPaint and not
        // deleted.
        HGDIOBJ oldFont = ::SelectObject(dc, GetFontCache().GetFont(TRUE));
        ::SetTextColor(dc, ::GetSysColor(COLOR_ACTIVECAPTION));
        ::DrawTextW(dc, m_title.c_str(), static_cast<int>(m_title.size()), &text, kTitleFormat);
        ::SelectObject(dc, oldFont);
        HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
        ::MoveToEx(dc, 0, client.top + band, nullptr);
        ::LineTo(dc, client.right, client.top + band);
        // From 144 dpi on, where one 96-dpi unit rounds to 2 or more, a second line thickens the
        // rule.
        if ((g_nDpiY + 48) / 96 > 1) {
            ::MoveToEx(dc, 0, client.top + band + 1, nullptr);
            ::LineTo(dc, client.right, client.top + band + 1);
        }
        ::SelectObject(dc, oldPen);
        ::EndPaint(m_hWnd, &ps);
    }
    OnPostPaint();
    bHandled = FALSE;
    return 0;
}

LRESULT CViewDialog::OnSettingChange(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    SHHandleWMSettingChange(m_hWnd, wParam, lParam, &m_activateInfo);
    return 0;
}

LRESULT CViewDialog::OnHelp(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    ShowHelp(m_helpTopic);
    return 0;
}

HWND CreateViewMenuBar(HWND owner, UINT barId, DWORD flags)
{
    SHMENUBARINFO bar = {};
    bar.cbSize = sizeof(bar);
    bar.hwndParent = owner;
    bar.dwFlags = flags;
    bar.nToolBarId = barId;
    // The bar's resource is looked up in the resource library, not in the program's own module.
    bar.hInstRes = GetResourceLibrary();
    return SHCreateMenuBar(&bar) ? bar.hwndMB : nullptr;
}
