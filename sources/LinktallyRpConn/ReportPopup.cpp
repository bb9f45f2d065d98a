// The report pop-up's start, its orders and its end.
#include "ReportPopup.h"
#include "FontCache.h"
#include "Platform.h"
#include "ReportPopupList.h"
#include "ReportTable.h"
#include "ResourceLibrary.h"
#include "ShellPopup.h"
#include "WinLib.h"
#include <algorithm>
#include <cwchar>
#include <memory>

// Shows a pop-up with a report row per shown connection and runs until it closes. RunReportPopup
// admits one instance, opens the pop-up and pumps messages; on WM_CREATE the callback builds the
// list and has SyncReportOrders match the service's orders to the connection settings. Orders are
// looked up by connection name in g_lstPendingReports, the state these functions share. On the way
// out the orders are cancelled before windows, list and resources go.
CAppModule _Module;

namespace {

HWND g_hOwner = nullptr;
// Set by the callback on WM_DESTROY and read by the message loop as its signal to stop.
bool g_quit = false;
std::unique_ptr<CReportPopupList> g_list;

bool SameName(const wchar_t* a, const wchar_t* b)
{
    return _wcsicmp(a, b) == 0;
}

// The normal font's whole cell: a Smartphone font's height value is a character height.
int CellHeight()
{
    HFONT font = GetFontCache().GetFont(FALSE);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight;
}

DWORD ShownCount()
{
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    return CountShownConnections(settings);
}

void CancelAndFree(CliReport* report)
{
    // The cancel frees the table at once: no row may read it afterwards.
    report->result = 0;
    // The order's id is read from the report here, so the delete must come last.
    CancelReportOrder(report->orderId);
    delete report;
}

} // namespace

int PopupMargin(int dpiX)
{
    // Four pixels at 96 dpi, rounded to the nearest: 96 gives 432 / 96 = 4, 192 gives 816 / 96 =
    // 8.
    return (dpiX + 12) * 4 / 96;
}

int PopupHeight(DWORD rows, int cellHeight, int caption, int dpiY, int screenHeight)
{
    // At least 75 pixels at 96 dpi, scaled and rounded: 192 dpi gives 150. With a caption of 26
    // and cells of 18, two rows need 62 and get 75, five rows need 116 and get 116. The 64-bit sum
    // keeps a large row count from overflowing before the clamp to the screen.
    const long long base = (75LL * dpiY + 48) / 96;
    const long long needed = static_cast<long long>(caption) + static_cast<long long>(rows) * std::max(cellHeight, 0);
    return static_cast<int>(std::clamp<long long>(std::max(base, needed), 0, std::max(screenHeight, 0)));
}

int PopupListHeight(DWORD rows, int cellHeight, int caption, int dpiY, int screenHeight)
{
    // The same rule less the caption, so the list fills the pop-up: with the figures above two
    // rows give 49, five give 90. The last clamp keeps it inside a pop-up cut to the screen
    // height.
    const long long base = (75LL * dpiY + 48) / 96 - caption;
    const long long needed = static_cast<long long>(rows) * std::max(cellHeight, 0);
    const int popup = PopupHeight(rows, cellHeight, caption, dpiY, screenHeight);
    return static_cast<int>(std::clamp<long long>(std::max(base, needed), 0, std::max(popup - caption, 0)));
}

CliReport* FindOrderByConnection(const wchar_t* connection, CliReport** previous)
{
    // Trails one entry behind the loop, so the caller learns which order a replacement must
    // follow. It is null for the first entry and when nothing matches.
    CliReport* before = nullptr;
    for (CliReport* report : g_lstPendingReports) {
        if (SameName(report->definition.connection, connection)) {
            if (previous)
                *previous = before;
            return report;
        }
        before = report;
    }
    if (previous)
        *previous = nullptr;
    return nullptr;
}

BOOL SendReportOrder(CReportPopupList& /*list*/, const ReportDefinition& definition, HWND reply, CliReport* previous)
{
    // Checked before anything is allocated, so a missing service leaves no half-made order in the
    // list.
    if (!FindServiceWindow())
        return FALSE;
    // Tables are read in place: the heap is mapped before the first answer can name one.
    GetReportHeapView().Map();
    auto* report = new CliReport{};
    // The order is linked in and filled before it is sent, so a lookup during the send finds it. A
    // given previous order puts a replacement in the place of the cancelled one.
    if (previous)
        InsertPendingReportAfter(previous, report);
    else
        AddPendingReport(report);
    InitCliReport(*report, definition, REPORT_ROWS_TOTALS, REPORT_COLUMNS_DEFAULT, reply);
    BeginOrderSend(report);
    SendCreateReportOrder(*report);
    EndOrderSend();
    return TRUE;
}

BOOL SyncReportOrders(CReportPopupList& list)
{
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    BOOL result = TRUE;
    for (const ConnSetting& s : settings) {
        // Three cases follow: shown without an order sends one, an order no longer shown is
        // cancelled, and an order with another period is cancelled and sent anew. All else stays
        // untouched.
        const bool shown = s.show_today && s.present;
        CliReport* previous = nullptr;
        CliReport* order = FindOrderByConnection(s.name.c_str(), &previous);
        if (!order && shown) {
            ReportDefinition d = {};
            if (!InitReportDefinition(d, s.name, 0, 0, TodayModeToPeriodKind(s.today)))
                continue;
            if (!SendReportOrder(list, d, list.m_hWnd, nullptr))
                result = FALSE;
        } else if (order && !shown) {
            CancelAndFree(order);
        } else if (order && PeriodKindToTodayMode(order->definition.periodKind) != s.today) {
            // Copied by value, because CancelAndFree deletes the order that holds the definition.
            ReportDefinition d = order->definition;
            d.periodKind = TodayModeToPeriodKind(s.today);
            CancelAndFree(order);
            if (!SendReportOrder(list, d, list.m_hWnd, previous))
                result = FALSE;
        }
    }
    // The loop above walks the settings, so it cannot see orders whose connection has vanished
    // from them. Ids are gathered first because cancelling while iterating would disturb the list.
    std::vector<DWORD> stale;
    for (const CliReport* report : g_lstPendingReports) {
        const bool known = std::any_of(settings.begin(), settings.end(), [report](const ConnSetting& s) {
            return SameName(report->definition.connection, s.name.c_str());
        });
        if (!known)
            stale.push_back(report->orderId);
    }
    for (DWORD id : stale)
        if (CliReport* report = FindPendingReport(id))
            CancelAndFree(report);
    return result;
}

void CancelAllReportOrders()
{
    // Relies on CancelAndFree taking the front order off the list; otherwise the loop would not
    // end.
    while (!g_lstPendingReports.empty())
        CancelAndFree(g_lstPendingReports.front());
}

LRESULT CALLBACK ReportPopupCallback(HWND hwnd, UINT msg, WPARAM wParam)
{
    switch (msg) {
    case WM_CREATE: {
        const DWORD n = ShownCount();
        const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
        const int height = PopupListHeight(n, CellHeight(), GetSystemMetrics(SM_CYCAPTION), g_nDpiY,
                                           GetSystemMetrics(SM_CYSCREEN));
        if (!g_list)
            g_list = std::make_unique<CReportPopupList>();
        // As wide as the pop-up, but never wider than its client: a frame must not cut a row's value.
        RECT client = {};
        GetClientRect(hwnd, &client);
        const int width = std::min<int>(screenWidth - 2 * PopupMargin(g_nDpiX), client.right);
        RECT rc = {0, 0, std::max(width, 0), height};
        // The list window must exist before the sync, since its handle is the reply window of the
        // orders.
        g_list->Create(hwnd, rc, nullptr, WS_CHILD | WS_VISIBLE);
        SyncReportOrders(*g_list);
        break;
    }
    case WM_DESTROY:
        g_quit = true;
        // The flag alone would not wake GetMessageW; the posted message does, and the loop then
        // sees the flag.
        if (g_hOwner)
            PostMessageW(g_hOwner, WM_CLOSE, 0, 0);
        break;
    case WM_COMMAND:
        if (wParam == 1)
            SendMessageW(hwnd, SHPM_DESTROY, 0, 0);
        break;
    }
    return 0;
}

int RunReportPopup(HINSTANCE instance)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kReportPopupMutex);
    if (!mutex)
        return 0;
    // CreateMutexW also returns a handle when the mutex exists, so only the last error tells a
    // second instance, and it must be read before another call changes it. The second instance
    // ends at once.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return 0;
    }
    InitDpi();
    // The pop-up's own fonts: the translator's large-fonts switch does not reach them.
    GetFontCache().SetFollowLargeFonts(FALSE);
    _Module.Init(instance);
    HINSTANCE library = LoadResourceLibrary();
    if (library)
        _Module.SetResourceInstance(library);

    // A hidden, sizeless window that serves the callback as the target for its wake-up message.
    g_hOwner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, -10, -10, 0, 0, nullptr, nullptr, instance, nullptr);
    if (!g_hOwner) {
        FreeResourceLibrary();
        CloseHandle(mutex);
        return 0;
    }

    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int margin = PopupMargin(g_nDpiX);
    // Kept in a local because info.pszText points into it while SHShowPopup runs.
    const std::wstring text = LoadResString(IDS_POPUP_TEXT);
    SHPOPUPINFO info = {};
    info.cbSize = sizeof(info);
    info.dwFlags = 0x92A;
    info.pszTitle = L"Orn Linktally";
    info.pfnCallback = ReportPopupCallback;
    info.dw60 = 5;
    info.w64 = 1;
    info.pszText = text.c_str();
    info.w76 = 1;
    info.x = margin;
    info.y = 0;
    // Leaves the margin on both sides: a 240-pixel screen at 96 dpi gives 232.
    info.cx = screenWidth - 2 * margin;
    info.cy = PopupHeight(ShownCount(), CellHeight(), GetSystemMetrics(SM_CYCAPTION), g_nDpiY,
                          GetSystemMetrics(SM_CYSCREEN));
    info.dw112 = 3;

    int last = 0;
    HWND popup = nullptr;
    // On failure popup stays null, the loop is skipped and the clean-up below still runs.
    if (SHShowPopup(&info))
        popup = static_cast<HWND>(ULongToHandle(info.hwndPopup));
    if (popup && IsWindow(popup)) {
        ShowWindow(popup, SW_SHOW);
        SetForegroundWindow(popup);
        SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        MSG msg;
        while (IsWindow(popup) && !g_quit) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            // -1 is an error and leaves msg unusable, so it is tested before wParam is read; 0 is
            // WM_QUIT, whose wParam is the exit code.
            if (got == -1)
                break;
            last = static_cast<int>(msg.wParam);
            if (!got)
                break;
            if (!IsDialogMessageW(popup, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    // Every way out: no order outlives the program, whatever closed the pop-up.
    CancelAllReportOrders();
    if (popup && IsWindow(popup))
        DestroyWindow(popup);
    // The WM_CLOSE posted by the callback may already have destroyed the owner.
    if (IsWindow(g_hOwner))
        DestroyWindow(g_hOwner);
    g_hOwner = nullptr;
    g_list.reset();
    _Module.Term();
    FreeResourceLibrary();
    CloseHandle(mutex);
    return last;
}
