// The shell's pop-up window on the simulated device: a captioned top-level window of the device
// desktop whose close control and a tap outside it become the caller's command 1.
#include "ShellPopup.h"
#include "ShellScreen.h"
#include "SimDevice.h"
#include <algorithm>
#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr wchar_t kPopupClass[] = L"LtlySimPopup";
// Posted to the pop-up to give its callback command 1 in the pop-up's own turn. Its wParam is 0,
// so a loop that ends on it ends with 0.
constexpr UINT kCloseRequest = WM_USER + 0x44;

struct PopupState {
    PFN_SHPOPUPCALLBACK callback = nullptr;
    bool closing = false; // command 1 already given: one close per pop-up
};

// The one pop-up of this thread that watches for taps outside it.
thread_local HWND t_watched = nullptr;
thread_local HHOOK t_mouseHook = nullptr;

PopupState* StateOf(HWND hwnd)
{
    return reinterpret_cast<PopupState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void RequestClose(HWND hwnd)
{
    PopupState* state = StateOf(hwnd);
    if (!state || state->closing || !state->callback)
        return;
    state->closing = true;
    state->callback(hwnd, WM_COMMAND, 1);
    // The callback may have declined to close: a later tap asks again.
    if (IsWindow(hwnd))
        state->closing = false;
}

LRESULT CALLBACK MouseWatch(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && t_watched &&
        (wParam == WM_LBUTTONDOWN || wParam == WM_RBUTTONDOWN || wParam == WM_MBUTTONDOWN)) {
        const MSLLHOOKSTRUCT* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        RECT rc;
        if (IsWindowVisible(t_watched) && GetWindowRect(t_watched, &rc) && !PtInRect(&rc, info->pt))
            PostMessageW(t_watched, kCloseRequest, 0, 0);
    }
    return CallNextHookEx(t_mouseHook, code, wParam, lParam);
}

// The frame the stand-in draws itself: the system's caption glyphs need a font the simulated
// device may lack, and the close control must read as one at every dpi.
int BorderWidth() { return 1; }
int CaptionHeight() { return GetSystemMetrics(SM_CYCAPTION); }

RECT CloseBox(HWND hwnd) // window coordinates
{
    RECT rc;
    GetWindowRect(hwnd, &rc);
    const int b = BorderWidth(), c = CaptionHeight();
    const int right = rc.right - rc.left - b;
    return {right - c, b, right, b + c};
}

void PaintFrame(HWND hwnd)
{
    HDC dc = GetWindowDC(hwnd);
    if (!dc)
        return;
    RECT rc;
    GetWindowRect(hwnd, &rc);
    OffsetRect(&rc, -rc.left, -rc.top);
    const int b = BorderWidth(), c = CaptionHeight();
    HBRUSH frame = CreateSolidBrush(RGB(64, 64, 64));
    FrameRect(dc, &rc, frame);
    DeleteObject(frame);
    RECT caption = {b, b, rc.right - b, b + c};
    HBRUSH fill = CreateSolidBrush(GetSysColor(COLOR_ACTIVECAPTION));
    FillRect(dc, &caption, fill);
    DeleteObject(fill);

    wchar_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    LOGFONTW lf = {};
    lf.lfHeight = -(c * 11 / 20);
    lf.lfWeight = FW_BOLD;
    wcscpy(lf.lfFaceName, L"Tahoma");
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    const RECT box = CloseBox(hwnd);
    RECT text = {caption.left + c / 4, caption.top, box.left - c / 4, caption.bottom};
    DrawTextW(dc, title, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);

    // The close control: a light square with a cross of lines, no glyph font needed.
    RECT square = box;
    InflateRect(&square, -c / 8, -c / 8);
    FillRect(dc, &square, GetSysColorBrush(COLOR_BTNFACE));
    HPEN pen = CreatePen(PS_SOLID, std::max(1, c / 10), GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    const int inset = c / 4;
    MoveToEx(dc, square.left + inset, square.top + inset, nullptr);
    LineTo(dc, square.right - inset, square.bottom - inset);
    MoveToEx(dc, square.right - inset, square.top + inset, nullptr);
    LineTo(dc, square.left + inset, square.bottom - inset);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    ReleaseDC(hwnd, dc);
}

LRESULT CALLBACK PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_NCCREATE: {
        auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_CREATE:
        if (PopupState* state = StateOf(hwnd))
            state->callback(hwnd, WM_CREATE, 0);
        if (!t_watched) {
            t_watched = hwnd;
            t_mouseHook = SetWindowsHookExW(WH_MOUSE_LL, MouseWatch, reinterpret_cast<HINSTANCE>(&__ImageBase), 0);
        }
        return 0;
    case WM_NCCALCSIZE: {
        RECT* r = reinterpret_cast<RECT*>(lParam); // rgrc[0] leads both forms of the parameter
        const int b = BorderWidth();
        r->left += b;
        r->right -= b;
        r->top += b + CaptionHeight();
        r->bottom -= b;
        if (r->bottom < r->top)
            r->bottom = r->top;
        return 0;
    }
    case WM_NCPAINT:
        PaintFrame(hwnd);
        return 0;
    case WM_NCACTIVATE:
        PaintFrame(hwnd);
        return TRUE;
    case WM_NCHITTEST: {
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        RECT rc;
        GetWindowRect(hwnd, &rc);
        const RECT box = CloseBox(hwnd);
        const POINT local = {pt.x - rc.left, pt.y - rc.top};
        if (PtInRect(&box, local))
            return HTCLOSE;
        if (local.y < BorderWidth() + CaptionHeight())
            return HTCAPTION;
        return HTCLIENT;
    }
    case WM_NCLBUTTONDOWN:
        if (wParam == HTCLOSE)
            PostMessageW(hwnd, kCloseRequest, 0, 0);
        return 0; // the pop-up stays where the shell put it
    case WM_CLOSE:
        PostMessageW(hwnd, kCloseRequest, 0, 0);
        return 0;
    case kCloseRequest:
        RequestClose(hwnd);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE && IsWindowVisible(hwnd)) {
            const HWND next = reinterpret_cast<HWND>(lParam);
            if (!next || (next != hwnd && !IsChild(hwnd, next)))
                PostMessageW(hwnd, kCloseRequest, 0, 0);
        }
        break;
    case SHPM_DESTROY:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        if (t_watched == hwnd) {
            if (t_mouseHook)
                UnhookWindowsHookEx(t_mouseHook);
            t_mouseHook = nullptr;
            t_watched = nullptr;
        }
        if (PopupState* state = StateOf(hwnd))
            state->callback(hwnd, WM_DESTROY, 0);
        return 0;
    case WM_NCDESTROY:
        delete StateOf(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

std::wstring Text(LPCWSTR text)
{
    return text ? std::wstring(text) : std::wstring();
}

void Record(const SHPOPUPINFO& info)
{
    const wchar_t* k = kPopupRecordKey;
    SimDevice::WriteDword(k, L"Calls", SimDevice::ReadDword(k, L"Calls", 0) + 1);
    SimDevice::WriteDword(k, L"Size", info.cbSize);
    SimDevice::WriteDword(k, L"Flags", info.dwFlags);
    SimDevice::WriteDword(k, L"Field60", info.dw60);
    SimDevice::WriteDword(k, L"Field64", info.w64);
    SimDevice::WriteDword(k, L"Field76", info.w76);
    SimDevice::WriteDword(k, L"X", static_cast<DWORD>(info.x));
    SimDevice::WriteDword(k, L"Y", static_cast<DWORD>(info.y));
    SimDevice::WriteDword(k, L"Width", static_cast<DWORD>(info.cx));
    SimDevice::WriteDword(k, L"Height", static_cast<DWORD>(info.cy));
    SimDevice::WriteDword(k, L"Field112", info.dw112);
    SimDevice::WriteString(k, L"Title", Text(info.pszTitle));
    SimDevice::WriteString(k, L"Text", Text(info.pszText));
    SimDevice::WriteDword(k, L"Window", 0);
}

} // namespace

extern "C" BOOL WINAPI ShellSHShowPopup(SHPOPUPINFO* ppi)
{
    if (!ppi || ppi->cbSize != sizeof(SHPOPUPINFO) || !ppi->pfnCallback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Record(*ppi);
    const HINSTANCE module = reinterpret_cast<HINSTANCE>(&__ImageBase);
    WNDCLASSW cls = {};
    if (!GetClassInfoW(module, kPopupClass, &cls)) {
        cls.lpfnWndProc = PopupProc;
        cls.hInstance = module;
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        cls.lpszClassName = kPopupClass;
        if (!RegisterClassW(&cls))
            return FALSE;
    }
    auto* state = new PopupState;
    state->callback = ppi->pfnCallback;
    // The caption and its close control are the stand-in's own frame (WM_NCCALCSIZE, WM_NCPAINT).
    // The position is the work area's, as the shell's own pop-ups keep the top bar in sight.
    const RECT work = ShellScreen::WorkArea();
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kPopupClass, ppi->pszTitle ? ppi->pszTitle : L"",
                                WS_POPUP | WS_CLIPCHILDREN, work.left + ppi->x, work.top + ppi->y, ppi->cx,
                                ppi->cy, nullptr, nullptr, module, state);
    if (!hwnd)
        return FALSE; // the state went with WM_NCDESTROY, or was never taken
    ppi->hwndPopup = HandleToULong(hwnd);
    SimDevice::WriteDword(kPopupRecordKey, L"Window", ppi->hwndPopup);
    return TRUE;
}
