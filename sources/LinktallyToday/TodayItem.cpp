// The Today item's entry points, module state and window procedure.
#include "TodayItem.h"
#include "ConnSettings.h"
#include "RegistryKey.h"
#include "ResourceLibrary.h"
#include "SrvProtocol.h"
#include "TodayLines.h"
#include <commctrl.h>

HINSTANCE g_hInstance = nullptr;
HWND g_hWnd = nullptr;
// Number of lines shown, counted from the settings; at 0 a tap or the action key opens the
// settings instead of a report.
DWORD g_dwConnNum = 0;
// Counted from 1; 0 means no line is selected. The matching index in g_reports is one less.
DWORD g_dwSelLine = 0;
BOOL InTabShell = FALSE;
HICON g_hItemIcon = nullptr;

namespace {

// The three message numbers are handed out by the system at process attach and stay 0 until then.
UINT g_uiMetricChange = 0;
UINT m_nCreateReportResponse = 0;
UINT m_nReportChanged = 0;

HICON LoadOwnIcon(UINT id, int width, int height)
{
    return static_cast<HICON>(LoadImageW(g_hInstance, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, 0));
}

// The resource library beside the plug-in first: the host's folder is not the plug-in's.
HINSTANCE LoadItemResources()
{
    wchar_t path[MAX_PATH] = {};
    // A result of MAX_PATH means the path was cut off, so it is not used and the general search
    // below takes over.
    const DWORD n = GetModuleFileNameW(g_hInstance, path, MAX_PATH);
    if (n && n < MAX_PATH) {
        std::wstring own(path, n);
        // Keeps the folder with its separator and swaps the file name. Without a separator, npos +
        // 1 is 0 and the bare library name remains.
        own = own.substr(0, own.find_last_of(L"\\/") + 1) + L"LtlyRes.dll";
        if (HINSTANCE lib = LoadLibraryExW(own.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
            SetResourceLibrary(lib);
            return lib;
        }
    }
    return LoadResourceLibrary();
}

void RegisterTodayItemClass();

DWORD LineFromY(int y)
{
    return static_cast<DWORD>(y) / static_cast<DWORD>(ScaleByDpi(16, g_nDpiY)) + 1;
}

LRESULT OnTap(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    // The cast to short keeps the sign of coordinates left of or above the window.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    // The strip on the left is not part of a line. In the tab shell the tap is passed to the
    // parent, converted to its coordinates; otherwise it starts the main program without
    // arguments.
    if (x < ScaleByDpi(18, g_nDpiX)) {
        if (InTabShell) {
            POINT pt = {x, y};
            HWND parent = GetParent(hwnd);
            MapWindowPoints(hwnd, parent, &pt, 1);
            return SendMessageW(parent, WM_LBUTTONUP, wParam, MAKELPARAM(pt.x, pt.y));
        }
        LaunchMainProgram(L"");
        return DefWindowProcW(hwnd, WM_LBUTTONUP, wParam, lParam);
    }
    // A tap below the last line finds no report and opens nothing.
    if (g_dwConnNum == 0)
        LaunchMainProgram(L"/settings");
    else if (y >= 0)
        if (TodayReport* report = g_reports.GetByIndex(LineFromY(y) - 1))
            OpenLineReport(*report);
    return DefWindowProcW(hwnd, WM_LBUTTONUP, wParam, lParam);
}

// TRUE tells the host that the item's height has changed. Three lines of 16 need 3 * 16 + 4 = 52;
// without connections one line is still reserved for the notice.
LRESULT OnQueryRefresh(TODAYLISTITEM* item)
{
    int h = ScaleByDpi(16, g_nDpiY) * static_cast<int>(g_dwConnNum ? g_dwConnNum : 1) + 4;
    if (!item)
        return TRUE;
    if (item->cyp != static_cast<DWORD>(h)) {
        item->cyp = h;
        return TRUE;
    }
    return FALSE;
}

LRESULT OnNavigation(HWND hwnd, WPARAM key)
{
    InvalidateRect(hwnd, nullptr, FALSE);
    switch (key) {
    case VK_UP:
        if (g_dwSelLine > 1) {
            --g_dwSelLine;
            return TRUE;
        }
        g_dwSelLine = 0;
        return FALSE;
    case VK_DOWN:
        if (g_dwSelLine < g_dwConnNum) {
            ++g_dwSelLine;
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

// Registered messages have no constant number and so cannot be case labels. The extra test of
// message keeps a failed registration, which leaves 0, from matching WM_NULL.
LRESULT CALLBACK TodayItemWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == g_uiMetricChange && message) {
        CreateItemFont();
        InvalidateRect(hwnd, nullptr, TRUE);
    } else if (message == m_nCreateReportResponse && message) {
        // wParam carries the order id and lParam the table's address in the report heap.
        g_reports.OnResponse(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
    } else if (message == m_nReportChanged && message) {
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
    } else {
        switch (message) {
        case WM_CREATE:
            InitDpi();
            g_dwSelLine = 0;
            break;
        case WM_DESTROY:
            KillTimer(hwnd, kRetryTimer);
            KillTimer(hwnd, kWatchTimer);
            // The host unloads the library next and the unload sends nothing: cancel here.
            g_reports.DeleteAll();
            g_hRegisteredService = nullptr;
            // Cleared only after DeleteAll, which names this window in its cancellations.
            if (g_hWnd == hwnd)
                g_hWnd = nullptr;
            return 0;
        case WM_PAINT:
            CTodayView::OnPaint(hwnd, InTabShell);
            break;
        case WM_ERASEBKGND:
        case WM_COPYDATA:
            return 1;
        // Positioning the window starts the watch for the service. Setting a timer with the same
        // id replaces the running one, so repeated moves do not pile up timers.
        case WM_WINDOWPOSCHANGED:
            SetTimer(hwnd, kWatchTimer, kWatchPeriodMs, nullptr);
            return 0;
        case WM_TIMER:
            if (wParam == kRetryTimer) {
                // Until a service is found the timer keeps running. ReorderAll goes first because
                // it repeats the orders already listed; UpdateOptions then fits that list to the
                // current settings.
                if (RegisterWithService()) {
                    // Lines ordered from a service that went away are ordered again in place.
                    g_reports.ReorderAll();
                    UpdateOptions();
                    KillTimer(hwnd, kRetryTimer);
                }
            } else if (wParam == kWatchTimer) {
                CheckService();
            }
            break;
        case WM_LBUTTONUP:
            return OnTap(hwnd, wParam, lParam);
        case kQueryRefreshCache:
            return OnQueryRefresh(reinterpret_cast<TODAYLISTITEM*>(wParam));
        case kReceivedSelection:
            // Entering from above selects the first line, entering from below the last one, or 1
            // when there are no connections.
            if (wParam == VK_DOWN)
                g_dwSelLine = 1;
            else if (wParam == VK_UP)
                g_dwSelLine = g_dwConnNum ? g_dwConnNum : 1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case kLostSelection:
            g_dwSelLine = 0;
            InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case kUserNavigation:
            return OnNavigation(hwnd, wParam);
        case kItemAction:
            OnItemAction();
            break;
        case TODAY_NEW_SETTINGS_MESSAGE:
            UpdateOptions();
            break;
        default:
            break;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

namespace {

void RegisterTodayItemClass()
{
    // A class left from an earlier load would make the registration fail and could point to a
    // procedure that is no longer there. Without one this call simply fails.
    UnregisterClassW(kTodayItemClass, g_hInstance);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = TodayItemWndProc;
    wc.hInstance = g_hInstance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kTodayItemClass;
    RegisterClassW(&wc);
}

// The window must exist before the service is contacted, since both the registration and the
// orders carry g_hWnd. It starts with height 0; the host learns the real height from the refresh
// query.
HWND InitializeCustomItemCommon(TODAYLISTITEM* item, HWND parent)
{
    if (!item || !item->fEnabled)
        return nullptr;
    g_hWnd = CreateWindowExW(0, kTodayItemClass, kTodayItemClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0,
                             GetSystemMetrics(SM_CXSCREEN), 0, parent, nullptr, g_hInstance, nullptr);
    if (!g_hWnd)
        return nullptr;
    const HWND service = RegisterWithService();
    const BOOL ordered = UpdateOptions();
    // Either a missing service or a failed order is enough to start the retry.
    if (!service || !ordered)
        SetTimer(g_hWnd, kRetryTimer, kRetryPeriodMs, nullptr);
    ShowWindow(g_hWnd, SW_SHOWNORMAL);
    UpdateWindow(g_hWnd);
    return g_hWnd;
}

} // namespace

extern "C" {

HWND WINAPI InitializeCustomItem(TODAYLISTITEM* item, HWND parent)
{
    wchar_t subkey[128];
    // The quotes are part of the key's name.
    wsprintfW(subkey, L"%ls\\\"Orn Linktally\"", kTodayItemsKey);
    CRegistryKey key(HKEY_LOCAL_MACHINE, subkey, TRUE, TRUE, KEY_ALL_ACCESS);
    // The item counts as hosted in the tab shell when its own Enabled value is 0.
    InTabShell = key.GetDWORD(L"Enabled", 0) == 0 ? TRUE : FALSE;
    key.Close();
    return InitializeCustomItemCommon(item, parent);
}

HWND WINAPI InitializeCustomItemTabShell(void*, TODAYLISTITEM* item, HWND parent)
{
    InTabShell = TRUE;
    return InitializeCustomItemCommon(item, parent);
}

// Serves only as a way into the main program's settings: ending the dialog during its
// initialisation closes it before it is shown.
BOOL WINAPI CustomItemOptionsDlgProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG) {
        InitDpi();
        LaunchMainProgram(L"/settings");
        EndDialog(dialog, 1);
    }
    return FALSE;
}

// A new icon is loaded on each call and no handle is kept here, so it belongs to the caller.
HICON WINAPI GetTabIcon()
{
    InitDpi();
    return LoadOwnIcon(IDI_TODAY_TAB, ScaleByDpi(12, g_nDpiX), ScaleByDpi(11, g_nDpiY));
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Set first, because the icon, the resource path and the window class below all depend on
        // it.
        g_hInstance = instance;
        m_nCreateReportResponse = RegisterWindowMessageW(kOrderRpRespMsgName);
        m_nReportChanged = RegisterWindowMessageW(kRpChangedMsgName);
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        LoadItemResources();
        // The icon sizes below are scaled with these values.
        InitDpi();
        std::vector<ConnSetting> settings;
        ReadConnectionSettings(settings);
        g_dwConnNum = CountTodayLines(settings);
        g_hItemIcon = LoadOwnIcon(IDI_TODAY_ITEM, ScaleByDpi(16, g_nDpiX), ScaleByDpi(16, g_nDpiY));
        g_uiMetricChange = RegisterWindowMessageW(L"SH_UIMETRIC_CHANGE");
        CreateItemFont();
        RegisterTodayItemClass();
        g_hWnd = nullptr;
    } else if (reason == DLL_PROCESS_DETACH) {
        if (g_hItemIcon)
            DestroyIcon(g_hItemIcon);
        // Nulled so that a handle already destroyed is not used again.
        g_hItemIcon = nullptr;
        DeleteItemFont();
        UnregisterClassW(kTodayItemClass, g_hInstance);
        FreeResourceLibrary();
        // The host may load the item again: the heap's base must be free for the next view.
        GetReportHeapView().Unmap();
    }
    return TRUE;
}

} // extern "C"
