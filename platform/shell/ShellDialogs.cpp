// The shell's dialog set-up and its small screen calls: done button, scroll reset, activation and
// setting-change handlers, the hidden input-panel control, UI metrics, the platform type, the
// device's foreground request and string reads from the registry.
#include "Shell.h"
#include "ShellScreen.h"
#include "SimDevice.h"

namespace ShellScreen {

// Reads the simulated device's platform name afresh on each call, so nothing here goes stale when
// the setting changes. ShellPlatformSystemParametersInfo takes an empty result as "no platform
// known".
std::wstring PlatformType()
{
    return SimDevice::ReadString(kScreenKey, L"Platform");
}

// The comparison is exact and case-sensitive; another name, or an empty one, counts as not Pocket
// PC and reaches BarHeight that way.
bool IsPocketPc()
{
    return PlatformType() == L"PocketPC";
}

// The screen's vertical dpi. It falls back to 96 and is above zero, because callers such as
// ShellSHGetUIMetrics divide by it.
int Dpi()
{
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc)
        ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

int BarHeight()
{
    return ShellBarHeight(Dpi(), IsPocketPc());
}

// The screen less one bar's height at the top and one at the bottom: with a 320 pixel high screen
// and 26 pixel bars it runs from 26 to 294. A screen too low for both bars gives an empty
// rectangle at the top bar's edge, not an inverted one.
RECT WorkArea()
{
    const int bar = BarHeight();
    const int height = GetSystemMetrics(SM_CYSCREEN);
    RECT rc = {0, bar, GetSystemMetrics(SM_CXSCREEN), height - bar};
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    return rc;
}

} // namespace ShellScreen

namespace {

// Any one of these flags makes ShellSHInitDialog place and size the dialog; without them it keeps
// its position and size.
constexpr DWORD kSizeFlags = SHIDIF_SIZEDLG | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR;

LRESULT CALLBACK SipPrefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The input-panel preference control is never seen: it stays hidden whatever its creator asks.
    if (msg == WM_WINDOWPOSCHANGING) {
        // The structure is edited before the system applies it, so a request to show the control
        // turns into one to hide it.
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
        reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_HIDEWINDOW;
    } else if (msg == WM_CREATE) {
        // WS_VISIBLE in the creation style is a second way to become visible, so the bit is taken
        // off the window itself.
        SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VISIBLE));
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace

extern "C" BOOL WINAPI ShellSHDoneButton(HWND hwnd, DWORD state)
{
    if (!IsWindow(hwnd) || (state != SHDB_SHOW && state != SHDB_HIDE && state != SHDB_SHOWCANCEL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The state is kept as a window property: 1 for "ok", 2 for "x", none when hidden. Neither
    // value is 0, since a null property cannot be told from a missing one.
    if (state == SHDB_HIDE)
        RemovePropW(hwnd, kDoneButtonProp);
    else
        SetPropW(hwnd, kDoneButtonProp, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(state == SHDB_SHOW ? 1 : 2)));
    return TRUE;
}

// Turns a dialog into a device one in three steps: strip the frame styles, place the window, then
// add the done button and the empty menu bar if asked for. It can be called again for the same
// dialog, as the menu bar is made only when none is found.
extern "C" BOOL WINAPI ShellSHInitDialog(SHINITDLGINFO* pshidi)
{
    if (!pshidi || !IsWindow(pshidi->hDlg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HWND hwnd = pshidi->hDlg;
    // dwFlags counts only when the mask marks it as filled in; otherwise the dialog just loses its
    // frame.
    const DWORD flags = (pshidi->dwMask & SHIDIM_FLAGS) ? pshidi->dwFlags : 0;

    // The device draws no caption or frame; the top bar shows the title instead.
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    style &= ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    // A top-level window that is neither child nor pop-up is an overlapped one, which comes with a
    // caption.
    if (!(style & WS_CHILD))
        style |= WS_POPUP;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
    LONG_PTR exStyle = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    exStyle &= ~static_cast<LONG_PTR>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, exStyle);

    // SWP_FRAMECHANGED makes the window work out its frame again; without it the style changes
    // above would not show in its client area.
    UINT posFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
    RECT rc = {};
    if (flags & kSizeFlags) {
        rc = ShellScreen::WorkArea();
        // With no menu bar below it, the dialog reaches down to the screen's edge.
        if (flags & SHIDIF_FULLSCREENNOMENUBAR)
            rc.bottom = GetSystemMetrics(SM_CYSCREEN);
        // A child is positioned in its parent's client coordinates, while the work area is in
        // screen coordinates.
        if (style & WS_CHILD)
            MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&rc), 2);
    } else {
        // The rectangle stays all zero here and is ignored, but the call below is still needed for
        // the frame change.
        posFlags |= SWP_NOMOVE | SWP_NOSIZE;
    }
    SetWindowPos(hwnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, posFlags);

    if (flags & SHIDIF_DONEBUTTON)
        ShellSHDoneButton(hwnd, SHDB_SHOW);
    if ((flags & SHIDIF_EMPTYMENU) && !ShellSHFindMenuBar(hwnd)) {
        SHMENUBARINFO mbi = {};
        mbi.cbSize = sizeof(mbi);
        mbi.hwndParent = hwnd;
        mbi.dwFlags = SHCMBF_EMPTYBAR;
        ShellSHCreateMenuBar(&mbi);
    }
    return TRUE;
}

// Fits the vertical scroll bar to the dialog's visible direct children: it scrolls back to the
// top, finds the lowest child edge and sets the range from that. Call it again after controls are
// moved, shown or hidden.
extern "C" BOOL WINAPI ShellPlatformResetDialogScroll(HWND hDlg)
{
    if (!IsWindow(hDlg))
        return FALSE;
    // Back to the top first, so the controls' positions below are those of an unscrolled dialog.
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_POS;
    if (GetScrollInfo(hDlg, SB_VERT, &si) && si.nPos != 0) {
        // A dialog scrolled down by nPos has its children that much too high, so they move down by
        // the same amount.
        ScrollWindowEx(hDlg, 0, si.nPos, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
        si.nPos = 0;
        SetScrollInfo(hDlg, SB_VERT, &si, FALSE);
    }
    RECT client = {};
    GetClientRect(hDlg, &client);
    LONG bottom = 0;
    for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child))
            continue;
        RECT rc = {};
        GetWindowRect(child, &rc);
        MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
        if (rc.bottom > bottom)
            bottom = rc.bottom;
    }
    si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nPos = 0;
    // The range's end is inclusive. With children down to 400 in a client area 300 high, the range
    // is 0 to 399 and the page 300, so the furthest position is 100, exactly the hidden part.
    if (bottom > client.bottom) {
        si.nMax = bottom - 1;
        si.nPage = static_cast<UINT>(client.bottom);
    } else {
        si.nMax = 0;
        si.nPage = 0;
    }
    SetScrollInfo(hDlg, SB_VERT, &si, TRUE);
    ShowScrollBar(hDlg, SB_VERT, bottom > client.bottom);
    InvalidateRect(hDlg, nullptr, TRUE);
    return TRUE;
}

// Reports the message as handled and leaves the caller's activation record untouched.
extern "C" BOOL WINAPI ShellSHHandleWMActivate(HWND, WPARAM, LPARAM, SHACTIVATEINFO*, DWORD)
{
    return TRUE;
}

extern "C" BOOL WINAPI ShellSHHandleWMSettingChange(HWND, WPARAM, LPARAM, SHACTIVATEINFO*)
{
    return TRUE;
}

extern "C" BOOL WINAPI ShellSHInitExtraControls()
{
    WNDCLASSW wc = {};
    // A repeated call finds the class and succeeds without registering again.
    if (GetClassInfoW(GetModuleHandleW(nullptr), L"SIPPREF", &wc))
        return TRUE;
    wc.lpfnWndProc = SipPrefProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SIPPREF";
    // A global class can be used by other modules of the process too, although it is registered
    // for the program's instance.
    wc.style = CS_GLOBALCLASS;
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

extern "C" HRESULT WINAPI ShellSHGetUIMetrics(SHUIMETRIC shuim, PVOID pvBuffer, DWORD cbBufferSize, DWORD* pcbRequired)
{
    // Set before any check, so a caller can learn the size even from a call that fails.
    if (pcbRequired)
        *pcbRequired = sizeof(DWORD);
    if (shuim != SHUIM_FONTSIZE_POINT && shuim != SHUIM_FONTSIZE_PIXEL && shuim != SHUIM_FONTSIZE_PERCENTAGE)
        return E_INVALIDARG;
    if (!pvBuffer || cbBufferSize < sizeof(DWORD))
        return E_INVALIDARG;
    const DWORD pixels = SimDevice::ReadDword(kScreenKey, L"FontSizePixel", 0);
    if (pixels == 0)
        return E_FAIL;
    const int dpi = ShellScreen::Dpi();
    // Both conversions round to nearest. The percentage is relative to 11 pixels at 96 dpi, scaled
    // to the screen: at 192 dpi the base is 22, so 22 pixels give 100 percent and 8 points.
    DWORD value = pixels;
    if (shuim == SHUIM_FONTSIZE_POINT)
        value = static_cast<DWORD>(MulDiv(static_cast<int>(pixels), 72, dpi));
    else if (shuim == SHUIM_FONTSIZE_PERCENTAGE)
        value = static_cast<DWORD>(MulDiv(static_cast<int>(pixels), 100, (dpi * 11 + 48) / 96));
    *static_cast<DWORD*>(pvBuffer) = value;
    return S_OK;
}

extern "C" BOOL WINAPI ShellPlatformSystemParametersInfo(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni)
{
    if (uiAction != SPI_GETPLATFORMTYPE)
        return SystemParametersInfoW(uiAction, uiParam, pvParam, fWinIni);
    const std::wstring type = ShellScreen::PlatformType();
    if (type.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    // uiParam is compared as a count of bytes, terminator included: "PocketPC" needs 18.
    const size_t bytes = (type.size() + 1) * sizeof(wchar_t);
    if (!pvParam || uiParam < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(pvParam, type.c_str(), bytes);
    return TRUE;
}

// The lowest bit of the handle is a flag, not part of the window: 0x10025 means window 0x10024
// with the flag set. The flag asks for the window's last active pop-up, so a dialog open over the
// main window comes forward instead of it.
extern "C" BOOL WINAPI ShellPlatformSetForegroundWindow(HWND hwnd)
{
    const auto value = reinterpret_cast<ULONG_PTR>(hwnd);
    HWND target = reinterpret_cast<HWND>(value & ~static_cast<ULONG_PTR>(1));
    if (!IsWindow(target)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (value & 1) {
        HWND popup = GetLastActivePopup(target);
        if (popup && IsWindow(popup))
            target = popup;
    }
    // A minimized window would otherwise become the foreground window while still an icon.
    if (IsIconic(target))
        ShowWindow(target, SW_RESTORE);
    return SetForegroundWindow(target);
}

// Reads a string value into a buffer of cchData characters and leaves it terminated on every path
// past the argument check. An empty or null subkey reads from hKey itself.
extern "C" HRESULT WINAPI ShellRegistryGetString(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPWSTR pszData,
                                                UINT cchData)
{
    if (!pszData || cchData == 0)
        return E_INVALIDARG;
    pszData[0] = 0;
    HKEY key = hKey;
    if (pszSubKey && *pszSubKey) {
        const LONG rc = RegOpenKeyExW(hKey, pszSubKey, 0, KEY_QUERY_VALUE, &key);
        if (rc != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(rc);
    }
    DWORD type = 0;
    DWORD bytes = cchData * sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, pszValueName, nullptr, &type, reinterpret_cast<BYTE*>(pszData), &bytes);
    // Only a key opened here is closed; hKey remains the caller's.
    if (key != hKey)
        RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
        rc = ERROR_INVALID_DATATYPE;
    if (rc != ERROR_SUCCESS) {
        // The query may already have put data of another type in the buffer, so it is emptied
        // again.
        pszData[0] = 0;
        return HRESULT_FROM_WIN32(rc);
    }
    // A stored string need not carry its terminator.
    const UINT chars = bytes / sizeof(wchar_t);
    // The data fills the whole buffer. With room for 4, a stored "abc" plus terminator succeeds,
    // while "abcd" stored without one is cut to "abc" and reported as ERROR_MORE_DATA.
    if (chars >= cchData && (chars == 0 || pszData[cchData - 1] != 0)) {
        pszData[cchData - 1] = 0;
        return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    }
    pszData[chars < cchData ? chars : cchData - 1] = 0;
    return S_OK;
}
