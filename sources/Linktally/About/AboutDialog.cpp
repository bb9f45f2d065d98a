// About dialog.
#include "AboutDialog.h"
#include "FontCache.h"
#include "Help.h"
#include "MainRes.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include <cstdint>
#include <vector>

namespace {

// X and Y turn design units into pixels through g_nDpiX and g_nDpiY, so InitDpi runs first in both
// ShowAboutDialog and OnInitDialog.
int X(int v) { return ScaleByDpi(v, g_nDpiX); }
int Y(int v) { return ScaleByDpi(v, g_nDpiY); }

// "%1"/"%2" template of the resource library filled with two strings.
std::wstring FormatTwo(const std::wstring& pattern, const std::wstring& a, const std::wstring& b)
{
    if (pattern.empty())
        return std::wstring();
    // FORMAT_MESSAGE_ARGUMENT_ARRAY makes FormatMessageW read pointer-sized values from this array
    // instead of a va_list. The pointers borrow from a and b, which must outlive the call.
    const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(a.c_str()), reinterpret_cast<DWORD_PTR>(b.c_str())};
    LPWSTR out = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                        pattern.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&out), 0,
                                        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
    // The system allocated the buffer, so the text is copied before LocalFree. A failed call gives
    // an empty string.
    std::wstring text = length && out ? std::wstring(out, length) : std::wstring();
    if (out)
        LocalFree(out);
    return text;
}

HWND CreateLine(HWND parent, const std::wstring& text, int top, int bottom, int width)
{
    return CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER, 0, top, width,
                           bottom - top, parent, nullptr, _Module.GetModuleInstance(), nullptr);
}

} // namespace

CAboutDialog::~CAboutDialog()
{
    // The dialog owns m_icon: it is loaded without LR_SHARED, and the static control showing it
    // does not destroy it.
    if (m_icon)
        DestroyIcon(m_icon);
}

INT_PTR CAboutDialog::DoModal(HWND parent)
{
    // WS_POPUP | WS_CAPTION | WS_SYSMENU, no controls, 132 x 145 units, no menu, default class,
    // empty title: a DLGTEMPLATE followed by three empty words and the DWORD padding.
    std::vector<WORD> words(16, 0);
    // The structure fills 9 of the 16 words and the three empty ones make 12, so the zeroed buffer
    // has room to spare.
    auto* tmpl = reinterpret_cast<DLGTEMPLATE*>(words.data());
    tmpl->style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    tmpl->cdit = 0;
    tmpl->x = 0;
    tmpl->y = 0;
    tmpl->cx = 132;
    tmpl->cy = 145;
    m_modal = TRUE;
    // The dialog procedure already runs inside DialogBoxIndirectParamW and the init parameter is
    // 0, so the object is handed over through this thread-local pointer, set before the call and
    // cleared after it.
    s_creating = this;
    const INT_PTR result = DialogBoxIndirectParamW(_Module.GetModuleInstance(), tmpl, parent, StartDialogProc, 0);
    s_creating = nullptr;
    return result;
}

LRESULT CAboutDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitDpi();
    SHMENUBARINFO bar = {};
    bar.cbSize = sizeof(bar);
    bar.hwndParent = m_hWnd;
    bar.dwFlags = SHCMBF_EMPTYBAR;
    SHCreateMenuBar(&bar);
    SHINITDLGINFO info = {SHIDIM_FLAGS, m_hWnd, 0x0D};
    SHInitDialog(&info);
    if (!m_caption.empty())
        SetWindowText(m_caption.c_str());
    GetFontCache().ApplyToDialog(m_hWnd);
    CreateControls();
    Layout();
    if (HWND first = ::GetWindow(m_hWnd, GW_CHILD))
        ::SetFocus(first);
    return 0;
}

void CAboutDialog::CreateControls()
{
    const std::wstring versionLine = FormatTwo(LoadResString(IDS_ABOUT_VERSION), m_version, m_build);
    const std::wstring secondLine = LoadResString(IDS_ABOUT_SECOND_LINE);
    RECT r;
    GetClientRect(&r);
    const int W = r.right - r.left;
    // These tops are provisional, since Layout restacks the lines right after creation. What lasts
    // is the heights: 27, 29 and 41 units before scaling.
    m_titleCtl = CreateLine(m_hWnd, m_title, Y(45), Y(72), W);
    m_versionCtl = CreateLine(m_hWnd, versionLine, Y(72), Y(101), W);
    m_secondCtl = CreateLine(m_hWnd, secondLine, Y(101), Y(142), W);
    m_iconCtl = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, W / 2 - X(16), Y(162), X(32),
                                Y(32), m_hWnd, nullptr, _Module.GetModuleInstance(), nullptr);
    if (m_icon)
        ::SendMessageW(m_iconCtl, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_icon));
    GetFontCache().ApplyToDialog(m_hWnd);
    SetWindowText(m_title.c_str());
}

void CAboutDialog::Layout()
{
    // WM_SIZE and setting changes can arrive before CreateControls has run.
    if (!m_titleCtl)
        return;
    RECT client;
    GetClientRect(&client);
    const int width = client.right - client.left;
    // At a scale of one the lines land at 30, 57 and 86 and the icon at 127, each top being the
    // previous top plus that control's height.
    int y = client.top + Y(30);
    for (HWND line : {m_titleCtl, m_versionCtl, m_secondCtl}) {
        RECT r;
        ::GetWindowRect(line, &r);
        const int height = r.bottom - r.top;
        ::MoveWindow(line, 0, y, width, height, TRUE);
        y += height;
    }
    if (m_iconCtl) {
        RECT r;
        ::GetWindowRect(m_iconCtl, &r);
        // The width is read back because a static control may resize itself to its icon. A client
        // width of 240 and an icon of 32 give a left edge of 104.
        const int w = r.right - r.left;
        ::MoveWindow(m_iconCtl, (width - w) / 2, y, w, r.bottom - r.top, TRUE);
    }
}

LRESULT CAboutDialog::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    if (m_titleCtl)
        Layout();
    return 0;
}

LRESULT CAboutDialog::OnHelp(UINT, WPARAM, LPARAM, BOOL&)
{
    ShowHelp(m_helpTopic);
    return 0;
}

LRESULT CAboutDialog::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    // Nothing is drawn here, but the pair validates the update region; without it WM_PAINT would
    // keep coming.
    BeginPaint(m_hWnd, &ps);
    EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CAboutDialog::OnQuery62(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    // With bit 0 of m_flags clear, the message passes on to the rest of the map and the default,
    // so the 0 returned here is not the final answer.
    if (!(m_flags & 1)) {
        bHandled = FALSE;
        return 0;
    }
    return 1;
}

LRESULT CAboutDialog::OnSettingChange(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
{
    // Only a change of the input panel moves the controls; other settings go on to default
    // handling.
    if (wParam != SPI_SETSIPINFO) {
        bHandled = FALSE;
        return 0;
    }
    Layout();
    return 0;
}

LRESULT CAboutDialog::OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (owner && ::IsWindow(owner))
        ::EnableWindow(owner, TRUE);
    // Left unhandled so that the default processing still fills the background.
    bHandled = FALSE;
    return 0;
}

LRESULT CAboutDialog::OnCloseCmd(WORD, WORD wID, HWND, BOOL&)
{
    // The command's id becomes the return value of DoModal.
    EndDialog(wID);
    return 0;
}

void ShowAboutDialog(HWND mainWindow)
{
    InitDpi();
    CAboutDialog about;
    about.m_title = L"Orn Linktally";
    wchar_t text[32];
    swprintf(text, 32, L"%d.%d.%d", 3, 0, 1);
    // The member takes its own copy, so the buffer can be reused for the build number.
    about.m_version = text;
    swprintf(text, 32, L"%d", 515);
    about.m_build = text;
    about.m_helpTopic = L"main_contents";
    // The icon is loaded at its scaled size before the dialog exists, hence the InitDpi call
    // above.
    const int size = ScaleByDpi(32, g_nDpiX);
    about.m_icon = static_cast<HICON>(LoadImageW(_Module.GetModuleInstance(), MAKEINTRESOURCEW(IDI_MAINPROGRAM),
                                                 IMAGE_ICON, size, size, 0));
    about.DoModal(mainWindow);
}
