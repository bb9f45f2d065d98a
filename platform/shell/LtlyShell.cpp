// LtlyShell.exe: the device's top bar. It shows the foreground window's title, the clock and a
// start button, and an "ok" (or "x") that closes the foreground dialog while it asks for one.
#include "Shell.h"
#include "Clock.h"
#include "SimDevice.h"
#include <cwchar>
#include <string>

namespace {

// Runs a topmost bar that never takes the activation and polls the foreground window on a timer.
// Each Refresh picks the target window, reads its title and done-button property, and touches a
// control only when its value differs from the one last shown. A click on the done button is
// turned into a command posted to that target. All state sits in g_bar, whose DPI, font and brush
// must be set before the window is created, because WM_CREATE already uses them.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 200;
enum : int { IDC_START = 100, IDC_TITLE, IDC_CLOCK, IDC_DONE };

struct TopBar {
    HWND hwnd = nullptr;
    HWND start = nullptr;
    HWND title = nullptr;
    HWND clock = nullptr;
    HWND done = nullptr;
    HFONT font = nullptr;
    HBRUSH back = nullptr;
    int dpi = 96;
    HWND target = nullptr;      // the foreground window the bar shows
    INT_PTR doneState = 0;      // its done-button state: 0 none, 1 ok, 2 x
    std::wstring shownTitle;
    std::wstring shownClock;
};

TopBar g_bar;

// Converts sizes meant for 96 DPI to the screen's: 40 becomes 80 at 192 DPI.
int Scale(int px)
{
    return MulDiv(px, g_bar.dpi, 96);
}

// Places the controls from both edges inwards and gives the title what is left. On a 240-pixel bar
// at 96 DPI the clock starts at 200 and the title is 156 wide; with the done button showing, the
// clock moves to 172 and the title shrinks to 128.
void Layout()
{
    RECT rc = {};
    GetClientRect(g_bar.hwnd, &rc);
    const int h = rc.bottom;
    const int startW = Scale(40);
    const int clockW = Scale(40);
    const int doneW = g_bar.doneState ? Scale(28) : 0;
    MoveWindow(g_bar.start, 0, 0, startW, h, TRUE);
    const int doneLeft = rc.right - doneW;
    MoveWindow(g_bar.done, doneLeft, 0, doneW, h, TRUE);
    // SW_SHOWNA shows the button without activating anything, so the dialog it belongs to keeps
    // the foreground.
    ShowWindow(g_bar.done, g_bar.doneState ? SW_SHOWNA : SW_HIDE);
    const int clockLeft = doneLeft - clockW;
    MoveWindow(g_bar.clock, clockLeft, 0, clockW, h, TRUE);
    MoveWindow(g_bar.title, startW + Scale(4), 0, clockLeft - startW - Scale(4), h, TRUE);
}

bool IsOurs(HWND hwnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid == GetCurrentProcessId();
}

// The window a person works in: a menu bar or another tool window stands for its owner; the
// desktop itself for nothing.
HWND WorkingWindow(HWND hwnd)
{
    // A tool window without an owner ends the walk at null, which Refresh treats as no new target.
    while (hwnd && (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW))
        hwnd = GetWindow(hwnd, GW_OWNER);
    return hwnd == GetDesktopWindow() ? nullptr : hwnd;
}

void Refresh()
{
    HWND fg = WorkingWindow(GetForegroundWindow());
    // While the foreground is null or belongs to this process, the earlier target stays, so the
    // title does not vanish for that time. It is dropped once its window is gone.
    if (fg && !IsOurs(fg)) {
        g_bar.target = fg;
    } else if (g_bar.target && !IsWindow(g_bar.target)) {
        g_bar.target = nullptr;
    }
    std::wstring title;
    INT_PTR doneState = 0;
    if (g_bar.target) {
        wchar_t text[256] = {};
        // For another program's window this reads the caption the system keeps, without sending a
        // message, so a hung program cannot stall the bar. Titles are cut at 255 characters.
        GetWindowTextW(g_bar.target, text, 256);
        title = text;
        doneState = reinterpret_cast<INT_PTR>(GetPropW(g_bar.target, kDoneButtonProp));
        // Any other property value counts as no button, so Layout and the click handler see only
        // 0, 1 or 2.
        if (doneState != 1 && doneState != 2)
            doneState = 0;
    }
    if (title != g_bar.shownTitle) {
        g_bar.shownTitle = title;
        SetWindowTextW(g_bar.title, title.c_str());
    }
    // The button's width depends on this state, so a change needs a new layout as well as a new
    // label.
    if (doneState != g_bar.doneState) {
        g_bar.doneState = doneState;
        SetWindowTextW(g_bar.done, doneState == 2 ? L"x" : L"ok");
        Layout();
    }
    SYSTEMTIME st = {};
    ClockGetLocalTime(&st);
    wchar_t clock[16];
    swprintf(clock, 16, L"%u:%02u", st.wHour, st.wMinute);
    if (g_bar.shownClock != clock) {
        g_bar.shownClock = clock;
        SetWindowTextW(g_bar.clock, clock);
    }
}

LRESULT CALLBACK TopBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE: {
        // Stored here because Layout needs the handle before CreateWindowExW has returned it to
        // wWinMain.
        g_bar.hwnd = hwnd;
        const HINSTANCE inst = reinterpret_cast<CREATESTRUCTW*>(lParam)->hInstance;
        const DWORD button = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON;
        g_bar.start = CreateWindowExW(0, L"Button", L"start", button, 0, 0, 0, 0, hwnd,
                                      reinterpret_cast<HMENU>(IDC_START), inst, nullptr);
        g_bar.title = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS,
                                      0, 0, 0, 0, hwnd, reinterpret_cast<HMENU>(IDC_TITLE), inst, nullptr);
        g_bar.clock = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0, 0, 0,
                                      0, hwnd, reinterpret_cast<HMENU>(IDC_CLOCK), inst, nullptr);
        // Created without WS_VISIBLE, as doneState starts at 0; Layout shows it when a target asks
        // for it.
        g_bar.done = CreateWindowExW(0, L"Button", L"ok", WS_CHILD | BS_PUSHBUTTON, 0, 0, 0, 0, hwnd,
                                     reinterpret_cast<HMENU>(IDC_DONE), inst, nullptr);
        for (HWND child : {g_bar.start, g_bar.title, g_bar.clock, g_bar.done})
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(g_bar.font), FALSE);
        Layout();
        Refresh();
        SetTimer(hwnd, kRefreshTimer, kRefreshMs, nullptr);
        return 0;
    }
    case WM_TIMER:
        Refresh();
        return 0;
    case WM_MOUSEACTIVATE:
        // A click still reaches the buttons, but the dialog in front stays active and remains the
        // target.
        return MA_NOACTIVATE;
    case WM_CTLCOLORSTATIC:
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_ACTIVECAPTION));
        // The control paints with this brush but does not own it, so it has to live as long as the
        // bar.
        return reinterpret_cast<LRESULT>(g_bar.back);
    case WM_COMMAND:
        // The target may have closed since the last timer tick, so it is checked again at the
        // click. State 2 sends IDCANCEL and state 1 IDOK, posted so that the bar does not wait for
        // the dialog's handler.
        if (LOWORD(wParam) == IDC_DONE && g_bar.doneState && IsWindow(g_bar.target)) {
            const WORD id = g_bar.doneState == 2 ? IDCANCEL : IDOK;
            PostMessageW(g_bar.target, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    // One top bar per device screen.
    if (FindWindowW(kTopBarClass, nullptr))
        return 0;
    HDC dc = GetDC(nullptr);
    g_bar.dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    if (g_bar.dpi <= 0)
        g_bar.dpi = 96;
    const bool pocketPc = SimDevice::ReadString(kScreenKey, L"Platform") == L"PocketPC";
    const int height = ShellBarHeight(g_bar.dpi, pocketPc);
    // The negative height asks for a 9-point character height in pixels: 12 at 96 DPI.
    g_bar.font = CreateFontW(-MulDiv(9, g_bar.dpi, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    g_bar.back = CreateSolidBrush(GetSysColor(COLOR_ACTIVECAPTION));

    WNDCLASSW wc = {};
    wc.lpfnWndProc = TopBarProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = g_bar.back;
    wc.lpszClassName = kTopBarClass;
    if (!RegisterClassW(&wc))
        return 1;
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kTopBarClass, L"",
                                WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN), height, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd)
        return 1;
    MSG msg;
    // GetMessageW returns -1 on an error, so the test is for more than 0 and not just for nonzero.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // WM_SETFONT hands over no ownership, so the font the controls used is freed here.
    DeleteObject(g_bar.font);
    DeleteObject(g_bar.back);
    return 0;
}
