// TodayHost.exe: the device's Today screen. It loads the items listed under HKLM
// Software\Microsoft\Today\Items ("DLL", "Enabled", "Order"), stacks their windows under a date
// row, asks their heights every 2 s, passes the keys to them, answers their colour and
// background queries and runs their options dialog.
//   TodayHost [--tabshell] [--record FILE]    the screen; the record gets windows, heights,
//                                             dialog results, taps, the date row's text and
//                                             every item text drawn
//   TodayHost --command refresh|options|reload|exit   tells the running screen
#include "Clock.h"
#include "ShellUi.h"
#include "Today.h"
#include "TodayRecord.h"
#include <windows.h>
#include <shellapi.h>
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Hosts a stack of plug-in windows under a date row, or passes a command to a host that is already
// running. wWinMain opens the record, creates the window, calls LoadItems and pumps messages;
// HostProc turns the timer, keys, paint requests and WM_COPYDATA commands into calls that work on
// g_items. LoadItems fills that vector and UnloadItems empties it, with a reload running the two
// in turn. g_selected is an index into the vector, so it has to be reset when the vector is
// cleared. Events are written with RecordLine along the way.
constexpr wchar_t kHostClass[] = L"LtlyTodayHost";
constexpr UINT_PTR kQueryTimer = 1;
constexpr UINT kQueryPeriodMs = 2000;
// HostProc checks this tag before it reads the data, so a WM_COPYDATA sent for another purpose is
// refused.
constexpr ULONG_PTR kCommandCopyData = 0x544F4459; // "TODY"

// Holds a library, a window and an icon but has no destructor: UnloadItems must release them. The
// address of record is handed to the item's code, so g_items is not resized or reordered between
// loading and unloading.
struct Item {
    std::wstring name;
    std::wstring dll;
    DWORD order = 0;
    HMODULE module = nullptr;
    TODAYLISTITEM record = {};
    HWND hwnd = nullptr;
    HICON tabIcon = nullptr;
};

HWND g_host = nullptr;
bool g_tabShell = false;
std::vector<Item> g_items;
int g_selected = -1; // -1: the date row
int g_dpiY = 96;
UINT g_tabShellDrawIcon = 0;

int Scale(int v)
{
    // Adding 48, half of 96, rounds to the nearest pixel: at 144 dpi, 1 gives (144 + 48) / 96 = 2.
    // This suits positive sizes; a negative font height is negated after scaling.
    return (v * g_dpiY + 48) / 96;
}

int DateRowHeight()
{
    return Scale(20);
}

// The Today background: a vertical gradient over the whole screen, so a test computes any
// pixel from its screen row alone.
COLORREF BackgroundAt(int screenY)
{
    const int h = std::max(2, GetSystemMetrics(SM_CYSCREEN));
    // A window may reach beyond the screen. Without the clamp its rows would push the colour
    // channels out of 0 to 255.
    const int y = std::clamp(screenY, 0, h - 1);
    return TodayBackgroundColour(y, h);
}

// Works row by row in screen coordinates, so an item's background continues the host's without a
// seam. With the host at screen row 26 and an item 20 rows down, the item's row 0 takes the colour
// of screen row 46, as the host's row 20 does.
void PaintGradient(HDC dc, const RECT& rc, HWND hwnd)
{
    for (int y = rc.top; y < rc.bottom; ++y) {
        POINT pt = {0, y};
        ClientToScreen(hwnd, &pt);
        HBRUSH brush = CreateSolidBrush(BackgroundAt(pt.y));
        RECT row = {rc.left, y, rc.right, y + 1};
        FillRect(dc, &row, brush);
        // A brush is made for each row; left undeleted, a few repaints would use up the process's
        // GDI handles.
        DeleteObject(brush);
    }
}

// Places the windows by the heights last stored in the records. With a date row of 20 and heights
// 40 and 30, the windows start at 20 and 60.
void Layout()
{
    RECT client;
    GetClientRect(g_host, &client);
    int y = DateRowHeight();
    for (Item& item : g_items) {
        // An item that failed to load or made no window takes up no space.
        if (!item.hwnd)
            continue;
        const int h = static_cast<int>(item.record.cyp);
        SetWindowPos(item.hwnd, nullptr, 0, y, client.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
        RecordLine(L"window\t" + item.name + L"\t" + HexWord(reinterpret_cast<UINT_PTR>(item.hwnd)) + L"\t0\t"
                   + std::to_wstring(y) + L"\t" + std::to_wstring(client.right) + L"\t" + std::to_wstring(h));
        y += h;
    }
    // Windows that moved or shrank uncover parts of the host, which must be painted again.
    InvalidateRect(g_host, nullptr, TRUE);
}

// Sends the item its own record; a nonzero answer means that it changed the record, cyp included.
// The send is synchronous, so the new height can be read as soon as it returns.
bool QueryHeights()
{
    bool changed = false;
    for (Item& item : g_items)
        if (item.hwnd && SendMessageW(item.hwnd, kQueryRefreshCache, reinterpret_cast<WPARAM>(&item.record), 0)) {
            changed = true;
            RecordLine(L"height\t" + item.name + L"\t" + std::to_wstring(item.record.cyp));
        }
    // Laying out after the loop costs one pass, however many items changed.
    if (changed) {
        Layout();
        // The background depends on the screen row, so a window that moved would otherwise keep
        // pixels from its old place.
        for (Item& item : g_items)
            if (item.hwnd)
                InvalidateRect(item.hwnd, nullptr, TRUE);
    }
    return changed;
}

// Returns the enabled items in display order, or an empty list if the key can't be opened.
std::vector<Item> ReadItems()
{
    std::vector<Item> items;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTodayItemsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return items;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW overwrites the length with that of the name it found, so the full capacity
        // is set again for each key.
        DWORD length = ARRAYSIZE(name);
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS)
            continue;
        Item item;
        item.name = name;
        wchar_t dll[MAX_PATH] = {};
        // One character is held back: registry strings may lack their terminator, and the zeroed
        // last element then supplies it.
        DWORD size = sizeof(dll) - sizeof(wchar_t), type = 0;
        if (RegQueryValueExW(sub, L"DLL", nullptr, &type, reinterpret_cast<BYTE*>(dll), &size) == ERROR_SUCCESS
            && type == REG_SZ)
            item.dll = dll;
        // An item without a usable Enabled value counts as enabled.
        DWORD enabled = 1, value = 0;
        size = sizeof(value);
        if (RegQueryValueExW(sub, L"Enabled", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS
            && type == REG_DWORD)
            enabled = value;
        size = sizeof(value);
        if (RegQueryValueExW(sub, L"Order", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS
            && type == REG_DWORD)
            item.order = value;
        RegCloseKey(sub);
        if (enabled && !item.dll.empty())
            items.push_back(std::move(item));
    }
    RegCloseKey(key);
    // Items with equal Order, including those left at the default 0, keep the order of
    // enumeration.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
    return items;
}

template <typename Fn>
Fn Entry(HMODULE module, LPCSTR name)
{
    // The name may also be an ordinal packed by MAKEINTRESOURCEA. The result is null if the export
    // is missing, which callers test, and nothing checks that Fn matches the real signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void LoadItems()
{
    // Overwrites the vector without releasing anything, so UnloadItems has to run before a second
    // load.
    g_items = ReadItems();
    for (Item& item : g_items) {
        item.module = LoadLibraryW(item.dll.c_str());
        // A failed item stays in the list with null module and window, and the other loops skip
        // it.
        if (!item.module) {
            RecordLine(L"failed\t" + item.name + L"\t" + item.dll);
            continue;
        }
        // Done before the item's entry point runs, so that text drawn during its set-up is
        // recorded too.
        PatchDrawTextImport(item.module);
        // The record starts zeroed and the copy stops one short, so a name is cut to 31 characters
        // and still ends in a zero.
        wcsncpy(item.record.szName, item.name.c_str(), ARRAYSIZE(item.record.szName) - 1);
        wcsncpy(item.record.szDLLPath, item.dll.c_str(), ARRAYSIZE(item.record.szDLLPath) - 1);
        item.record.fEnabled = TRUE;
        item.record.hinstDLL = item.module;
        item.record.dwOrder = item.order;
        // The tab shell uses a different entry point, with an extra leading argument, and may get
        // an icon that the host then owns.
        if (g_tabShell) {
            if (auto init = Entry<PFN_InitializeCustomItemTabShell>(item.module, MAKEINTRESOURCEA(kTodayInitTabShellOrdinal)))
                item.hwnd = init(nullptr, &item.record, g_host);
            if (auto icon = Entry<PFN_GetTabIcon>(item.module, "GetTabIcon"))
                item.tabIcon = icon();
        } else if (auto init = Entry<PFN_InitializeCustomItem>(item.module, MAKEINTRESOURCEA(kTodayInitOrdinal))) {
            item.hwnd = init(&item.record, g_host);
        }
        item.record.hwndCustom = item.hwnd;
        RecordLine(L"item\t" + item.name + L"\t" + HexWord(reinterpret_cast<UINT_PTR>(item.hwnd)));
    }
    QueryHeights();
    // Needed even when no item reports a change, since new windows have no place yet. If one does,
    // QueryHeights has laid out already and the record gets the window lines twice.
    Layout();
}

void UnloadItems()
{
    // Windows first: an item cancels its work at WM_DESTROY, before its code goes away.
    for (Item& item : g_items)
        if (item.hwnd && IsWindow(item.hwnd))
            DestroyWindow(item.hwnd);
    // Icons and libraries go in a second loop, after the windows, because window procedures live
    // in the libraries.
    for (Item& item : g_items) {
        if (item.tabIcon)
            DestroyIcon(item.tabIcon);
        if (item.module)
            FreeLibrary(item.module);
    }
    g_items.clear();
    // The old index would point into an empty vector.
    g_selected = -1;
    RecordLine(L"unloaded");
}

// Shows the dialog of the first loaded item that exports one, then stops.
void RunOptions()
{
    for (Item& item : g_items) {
        if (!item.module || !item.hwnd)
            continue;
        auto proc = Entry<DLGPROC>(item.module, MAKEINTRESOURCEA(kTodayOptionsOrdinal));
        if (!proc)
            continue;
        // Blocks until the dialog closes, and so does the process that sent the command, as its
        // SendMessageW is still waiting. The template comes from the item's own library.
        const INT_PTR result = DialogBoxParamW(item.module, MAKEINTRESOURCEW(500), g_host, proc, 0);
        RecordLine(L"dialog\t" + item.name + L"\t" + std::to_wstring(result));
        return;
    }
}

// The old item hears of its loss before the new one is told. The target's window isn't checked:
// callers pass -1 or an index from NextItem, which picks items with windows.
void MoveSelection(int to, WPARAM key)
{
    if (g_selected >= 0 && g_items[g_selected].hwnd)
        SendMessageW(g_items[g_selected].hwnd, kLostSelection, 0, 0);
    g_selected = to;
    if (g_selected >= 0)
        SendMessageW(g_items[g_selected].hwnd, kReceivedSelection, key, 0);
    InvalidateRect(g_host, nullptr, FALSE);
}

int NextItem(int from, int step)
{
    for (int i = from + step; i >= 0 && i < static_cast<int>(g_items.size()); i += step)
        if (g_items[i].hwnd)
            return i;
    // -2 means nothing found, as -1 already stands for the date row. From -1 with step 1 the
    // search starts at item 0; from 0 with step -1 it ends at once with -2.
    return -2;
}

void OnKey(WPARAM key)
{
    if (key == VK_RETURN) {
        if (g_selected >= 0)
            SendMessageW(g_items[g_selected].hwnd, kItemAction, 0, 0);
        return;
    }
    if (key != VK_UP && key != VK_DOWN)
        return;
    const int step = key == VK_DOWN ? 1 : -1;
    // The selected item gets the key first; a nonzero answer keeps the selection there, for
    // movement inside the item.
    if (g_selected >= 0 && SendMessageW(g_items[g_selected].hwnd, kUserNavigation, key, 0))
        return;
    // Down on the last item finds nothing and leaves the selection alone, while Up on the first
    // one goes to the date row.
    const int next = NextItem(g_selected, step);
    if (next >= 0)
        MoveSelection(next, key);
    else if (key == VK_UP && g_selected >= 0)
        MoveSelection(-1, key);
}

void OnCommand(const std::wstring& command)
{
    // Written before the command is carried out, so the lines it causes follow it in the record.
    RecordLine(L"command\t" + command);
    if (command == L"refresh")
        QueryHeights();
    else if (command == L"options")
        RunOptions();
    else if (command == L"reload") {
        UnloadItems();
        LoadItems();
    } else if (command == L"exit")
        DestroyWindow(g_host);
}

void PaintHost(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    PaintGradient(dc, client, hwnd);
    SYSTEMTIME now;
    ClockGetLocalTime(&now);
    // Zeroed, so that a failed format call draws an empty date.
    wchar_t date[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &now, nullptr, date, ARRAYSIZE(date));
    RECT row = {Scale(4), 0, client.right, DateRowHeight()};
    SetBkMode(dc, TRANSPARENT);
    if (g_selected < 0) {
        HBRUSH brush = CreateSolidBrush(TodayHostColour(TODAYCOLOR_HIGHLIGHT));
        FillRect(dc, &row, brush);
        DeleteObject(brush);
        SetTextColor(dc, TodayHostColour(TODAYCOLOR_HIGHLIGHTEDTEXT));
    } else {
        SetTextColor(dc, TodayHostColour(TODAYCOLOR_TEXT));
    }
    // A negative height asks for the character height, without the internal leading.
    HFONT font = CreateFontW(-Scale(12), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, FF_SWISS, L"Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    DrawTextW(dc, date, -1, &row, DT_SINGLELINE | DT_VCENTER);
    RecordLine(std::wstring(L"date\t") + date);
    // A font must not be deleted while it is selected into a device context.
    SelectObject(dc, old);
    DeleteObject(font);
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Registration yields 0 on failure, and 0 is also WM_NULL; the second test keeps that from
    // matching.
    if (message == g_tabShellDrawIcon && message) {
        // The other shell's icon over the item, at the place the item leaves for it.
        for (Item& item : g_items)
            if (item.hwnd == reinterpret_cast<HWND>(wParam) && item.tabIcon)
                DrawIconEx(reinterpret_cast<HDC>(lParam), Scale(2), Scale(1), item.tabIcon, 0, 0, 0, nullptr, DI_NORMAL);
        return 0;
    }
    switch (message) {
    case WM_TIMER:
        if (wParam == kQueryTimer)
            QueryHeights();
        return 0;
    case TODAYM_GETCOLOR:
        return TodayHostColour(wParam);
    case TODAYM_DRAWWATERMARK: {
        const auto* info = reinterpret_cast<const TODAYDRAWWATERMARKINFO*>(lParam);
        // The rectangle is in the client coordinates of the window given. If that window is
        // missing or gone, the host's own are used.
        if (info && info->hdc)
            PaintGradient(info->hdc, info->rc, info->hwnd && IsWindow(info->hwnd) ? info->hwnd : hwnd);
        return TRUE;
    }
    case WM_KEYDOWN:
        OnKey(wParam);
        return 0;
    case WM_LBUTTONUP:
        // The halves are signed, so a tap left of or above the client area gives a negative number
        // instead of one near 65535.
        RecordLine(L"tap\t" + std::to_wstring(static_cast<short>(LOWORD(lParam))) + L"\t"
                   + std::to_wstring(static_cast<short>(HIWORD(lParam))));
        return 0;
    case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // Takes at most 64 characters, 128 bytes. The pointer is good just for the duration of
        // this message, hence the copy into a string.
        if (data && data->dwData == kCommandCopyData && data->lpData && data->cbData <= 64 * sizeof(wchar_t)) {
            std::wstring command(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
            // The sender counts the terminating zero: "exit" arrives as 5 characters and is cut to
            // 4. Without a zero, the whole text is kept.
            command = command.substr(0, command.find(L'\0'));
            OnCommand(command);
            return TRUE;
        }
        return FALSE;
    }
    case WM_PAINT:
        PaintHost(hwnd);
        return 0;
    case WM_ERASEBKGND:
        // Claims the erase as done, because PaintHost fills the client area itself; erasing first
        // would flicker.
        return 1;
    case WM_DESTROY:
        KillTimer(hwnd, kQueryTimer);
        // The parent gets WM_DESTROY while its children still exist, so the items can be taken
        // down here in the proper order.
        UnloadItems();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

int SendCommand(const std::wstring& command)
{
    HWND host = FindWindowW(kHostClass, nullptr);
    if (!host) {
        fwprintf(stderr, L"TodayHost: no Today screen is running\n");
        return 1;
    }
    // The size is in bytes and includes the terminator.
    COPYDATASTRUCT data = {kCommandCopyData, static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)),
                           const_cast<wchar_t*>(command.c_str())};
    // WM_COPYDATA has to be sent, not posted, so that the text stays alive until the host has read
    // it. TRUE from the host becomes exit code 0.
    return SendMessageW(host, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) ? 0 : 1;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring record;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        // An option that lacks its value fails the i + 1 test and ends in the usage text with code
        // 2.
        if (a == L"--tabshell")
            g_tabShell = true;
        else if (a == L"--record" && i + 1 < argc)
            record = argv[++i];
        else if (a == L"--command" && i + 1 < argc)
            return SendCommand(argv[++i]);
        else {
            fwprintf(stderr, L"usage: TodayHost [--tabshell] [--record FILE] | --command refresh|options|reload|exit\n");
            return 2;
        }
    }
    LocalFree(argv);
    // Comes before LoadItems, since PatchDrawTextImport does nothing without an open record.
    if (!record.empty() && !OpenRecord(record))
        return 1;
    HDC screen = GetDC(nullptr);
    g_dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // The system gives the same number to everyone who registers this string, so an item library
    // can send the message without sharing a header.
    g_tabShellDrawIcon = RegisterWindowMessageW(L"TabShellDrawIconOverPlugin");

    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kHostClass;
    RegisterClassW(&wc);
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The system's work area knows nothing of the device's top bar: the screen starts below it.
    RECT bar = {};
    if (HWND topBar = FindWindowW(kTopBarClass, nullptr); topBar && GetWindowRect(topBar, &bar) && bar.bottom > work.top)
        work.top = bar.bottom;
    // WS_CLIPCHILDREN keeps the host's gradient from being painted over the item windows.
    g_host = CreateWindowExW(0, kHostClass, L"Today", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, work.left, work.top,
                             work.right - work.left, work.bottom - work.top, nullptr, nullptr, instance, nullptr);
    if (!g_host)
        return 1;
    RecordLine(L"host\t" + HexWord(reinterpret_cast<UINT_PTR>(g_host)) + L"\t" + std::to_wstring(work.top));
    LoadItems();
    SetTimer(g_host, kQueryTimer, kQueryPeriodMs, nullptr);
    MSG msg;
    // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    RecordLine(L"exit");
    CloseRecord();
    return 0;
}
