// The shell's pop-up window on the simulated device: a captioned top-level window of the device
// desktop whose close control and a tap outside it become the caller's command 1.
#include "ShellPopup.h"
#include "SimDevice.h"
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
    case WM_CLOSE: // the caption's close control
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
    // WS_SYSMENU gives the caption its close control.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kPopupClass, ppi->pszTitle ? ppi->pszTitle : L"",
                                WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, ppi->x, ppi->y, ppi->cx,
                                ppi->cy, nullptr, nullptr, module, state);
    if (!hwnd)
        return FALSE; // the state went with WM_NCDESTROY, or was never taken
    ppi->hwndPopup = HandleToULong(hwnd);
    SimDevice::WriteDword(kPopupRecordKey, L"Window", ppi->hwndPopup);
    return TRUE;
}
