// Painting of the item: the Today background, the selection bar, the icon and one line per
// report, faded for connections whose counting is off.
#include "TodayItem.h"
#include "ConnSettings.h"
#include "CoreDll.h"
#include "DibSection.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "ShellUi.h"
#include <cmath>
#include <cstdint>

namespace {

HFONT g_hItemFont = nullptr;
UINT g_uiTabShellDrawIcon = 0;
constexpr int kFadedAlpha = 96;
constexpr UINT kLineFormat = DT_SINGLELINE | DT_VCENTER;


// Fills the inserts %1 to %3 of a string resource from args, which may hold at most three strings
// because values has three slots. The result is empty when the resource is empty or FormatMessageW
// fails.
std::wstring FormatMessageText(UINT id, std::initializer_list<const wchar_t*> args)
{
    const std::wstring pattern = LoadResString(id);
    if (pattern.empty())
        return std::wstring();
    DWORD_PTR values[3] = {};
    size_t n = 0;
    for (const wchar_t* a : args)
        values[n++] = reinterpret_cast<DWORD_PTR>(a);
    wchar_t* out = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                            FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                        pattern.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&out), 0,
                                        reinterpret_cast<va_list*>(values));
    std::wstring text = length && out ? std::wstring(out, length) : std::wstring();
    if (out)
        LocalFree(out);
    return text;
}

// A double truncated through 64 bits: NaN and negatives give 0, huge values the largest.
int64_t TruncateSigned(double v)
{
    // NaN is the one value unequal to itself. It has to go first: the range tests below are false
    // for it, and the cast would be undefined.
    if (!(v == v))
        return 0;
    // 9.2e18 lies just under 2^63, so whatever passes both range tests fits the cast. The cast
    // drops the fraction: -2.7 gives -2.
    if (v >= 9.2e18)
        return INT64_MAX;
    if (v <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

uint64_t TruncateRate(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 1.8e19)
        return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

COLORREF AskHost(WPARAM which)
{
    return static_cast<COLORREF>(SendMessageW(GetParent(g_hWnd), TODAYM_GETCOLOR, which, 0));
}

BOOL HasTodaySelectionColors()
{
    // Class 3 starts above version number 420. Below it, or when IsPocketPC says no, the callers
    // use the system colours instead of asking the host.
    return IsPocketPC() && GetOsVersionClass() > 2;
}

RECT DrawnLineRect(int line, const RECT& client)
{
    RECT r = GetLineRect(line, client);
    r.left -= 1;
    return r;
}

} // namespace

void CreateItemFont()
{
    DeleteItemFont();
    // When the shell cannot tell, 11 pixels at 96 dpi, scaled: a fixed 11 would be unreadable on a
    // 192-dpi screen.
    DWORD pixels = 0;
    if (FAILED(SHGetUIMetrics(SHUIM_FONTSIZE_PIXEL, &pixels, sizeof(pixels), nullptr)) || pixels == 0) {
        InitDpi();
        pixels = static_cast<DWORD>(ScaleByDpi(11, g_nDpiY));
    }
    // A negative height sets the character height; a positive one would be taken as the cell
    // height, leading included, and give smaller letters.
    g_hItemFont = CreateFontW(-static_cast<int>(pixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, 0,
                              FF_SWISS, L"Tahoma");
}

void DeleteItemFont()
{
    if (g_hItemFont)
        DeleteObject(g_hItemFont);
    g_hItemFont = nullptr;
}

HFONT GetItemFont()
{
    return g_hItemFont;
}

RECT GetLineRect(int line, const RECT& client)
{
    RECT r;
    r.left = ScaleByDpi(InTabShell ? 5 : 29, g_nDpiX);
    r.top = ScaleByDpi(16 * line - 14, g_nDpiY);
    r.right = client.right;
    r.bottom = ScaleByDpi(16 * line + 1, g_nDpiY);
    return r;
}

int GetTextWidth(HDC dc, const std::wstring& text)
{
    SIZE size = {};
    // With no fit pointer the maximum width of 0 is ignored, and size holds the extent of the
    // whole text.
    GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), 0, nullptr, nullptr, &size);
    return size.cx;
}

COLORREF GetTodayTextColor()
{
    return AskHost(TODAYCOLOR_TEXT);
}

COLORREF GetSelectedTextColor()
{
    return HasTodaySelectionColors() ? AskHost(TODAYCOLOR_HIGHLIGHTEDTEXT) : GetSysColor(COLOR_HIGHLIGHTTEXT);
}

COLORREF GetSelectionBarColor()
{
    return HasTodaySelectionColors() ? AskHost(TODAYCOLOR_HIGHLIGHT) : GetSysColor(COLOR_HIGHLIGHT);
}

// Packs the version as major * 100 + minor and keeps it for later calls, a failure (0) included.
// Minor is cut to its two leading digits so that it cannot spill into the major part: 4.20 gives
// 420, and 5.123 gives 512.
int GetOsVersionNumber()
{
    static int number = -1;
    if (number < 0) {
        OSVERSIONINFOW info = {};
        info.dwOSVersionInfoSize = sizeof(info);
        if (!PlatformGetVersionEx(&info)) {
            number = 0; // unknown: the oldest class, whose colours every system has
        } else {
            DWORD minor = info.dwMinorVersion;
            while (minor > 99)
                minor /= 10;
            number = static_cast<int>(info.dwMajorVersion * 100 + minor);
        }
    }
    return number;
}

int GetOsVersionClass()
{
    static int cls = -1;
    if (cls < 0) {
        const int v = GetOsVersionNumber();
        // 420 is still class 2 and 421 to 499 are class 3; 500 and 501 are class 4, and 502 upward
        // is class 5.
        cls = v < 300 ? 0 : v < 400 ? 1 : v <= 420 ? 2 : v < 500 ? 3 : v <= 501 ? 4 : 5;
    }
    return cls;
}

void DrawSelectionRect(HWND hwnd, HDC dc)
{
    if (!g_dwSelLine)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    RECT bar = GetLineRect(static_cast<int>(g_dwSelLine), client);
    bar.left -= ScaleByDpi(2, g_nDpiX);
    HBRUSH brush = CreateSolidBrush(GetSelectionBarColor());
    FillRect(dc, &bar, brush);
    DeleteObject(brush);
}

// Needs report.result to be set; OnPaint checks that. The values are built first because they are
// kept whole, and the label is shortened to the width they leave.
void CTodayView::GetTodayStrings(HDC dc, const RECT& client, const TodayReport& report, std::wstring& label,
                                 std::wstring& values)
{
    const ReportResult& t = *report.result;
    const std::wstring traffic = FormatTraffic(t.bytesSent + t.bytesReceived, 10, TRUE);
    const std::wstring rate = FormatBitRate(TruncateRate(t.currentRate));
    const int64_t cost = TruncateSigned(t.dataCost);
    if (t.dataCost > 0) {
        const std::wstring money = FormatMoney64(cost);
        values = FormatMessageText(IDS_TODAY_VALUES_COST, {traffic.c_str(), money.c_str(), rate.c_str()});
    } else {
        values = FormatMessageText(IDS_TODAY_VALUES, {traffic.c_str(), rate.c_str()});
    }
    const RECT line0 = GetLineRect(0, client);
    HGDIOBJ old = SelectObject(dc, g_hItemFont);
    const int room = (line0.right - line0.left) - GetTextWidth(dc, values) - ScaleByDpi(3, g_nDpiX);
    const std::wstring name(report.record.definition.connection,
                            wcsnlen(report.record.definition.connection, kProtocolTextChars));
    // The space is added after fitting and parts the label from the values, which OnPaint draws
    // right after it.
    label = FitTextWithEllipsis(dc, FormatMessageText(IDS_TODAY_LABEL, {name.c_str()}), room) + L" ";
    SelectObject(dc, old);
}

void CTodayView::DrawNoConnections(HDC dc, HWND hwnd)
{
    RECT client;
    GetClientRect(hwnd, &client);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, g_hItemFont);
    SetTextColor(dc, GetTodayTextColor());
    RECT r = DrawnLineRect(1, client);
    const std::wstring text = LoadResString(IDS_TODAY_NO_CONNECTIONS);
    DrawTextW(dc, text.c_str(), -1, &r, kLineFormat);
    SelectObject(dc, old);
}

// Draws the text into a grey mask, white on black, and blends colour through it onto a copy of
// what dc already shows, so that the watermark or the selection bar stays visible behind it. If a
// bitmap or its context cannot be had, nothing is drawn.
void CTodayView::DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, UINT format, COLORREF colour,
                               int alpha)
{
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    CDibSection background;
    CDibSection mask;
    if (!background.Create(w, h, DIB_KIND_RGB565) || !mask.Create(w, h, DIB_KIND_GREY256))
        return;
    HDC bg = background.GetDC();
    HDC m = mask.GetDC();
    if (!bg || !m)
        return;
    BitBlt(bg, 0, 0, w, h, dc, rect.left, rect.top, SRCCOPY);
    // A new context has its own default font, so the mask borrows the one the caller selected into
    // dc. It is put back before the mask is destroyed.
    HGDIOBJ oldFont = SelectObject(m, GetCurrentObject(dc, OBJ_FONT));
    RECT all = {0, 0, w, h};
    FillRect(m, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetTextColor(m, RGB(255, 255, 255));
    SetBkMode(m, TRANSPARENT);
    DrawTextW(m, text.c_str(), -1, &all, format);
    SelectObject(m, oldFont);
    background.AlphaBlendMask(0, 0, w, h, colour, 0, 0, mask, alpha);
    BitBlt(dc, rect.left, rect.top, w, h, bg, 0, 0, SRCCOPY);
}

// Composes the item in a memory bitmap, back to front: watermark, selection bar, icon, lines. One
// BitBlt then shows the result, which avoids flicker.
void CTodayView::OnPaint(HWND hwnd, BOOL inTabShell)
{
    RECT client;
    GetClientRect(hwnd, &client);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    CheckService();
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right - client.left, client.bottom - client.top);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldBitmap = SelectObject(mem, bitmap);

    TODAYDRAWWATERMARKINFO watermark = {mem, client, hwnd};
    SendMessageW(GetParent(hwnd), TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&watermark));
    DrawSelectionRect(hwnd, mem);
    if (!inTabShell && g_hItemIcon)
        DrawIconEx(mem, ScaleByDpi(2, g_nDpiX), ScaleByDpi(1, g_nDpiY), g_hItemIcon, 0, 0, 0, nullptr, DI_NORMAL);
    if (g_dwConnNum == 0) {
        DrawNoConnections(mem, hwnd);
    } else {
        SetBkMode(mem, TRANSPARENT);
        for (size_t n = 0; n < g_reports.Count(); ++n) {
            const TodayReport& report = *g_reports.GetByIndex(n);
            const int i = static_cast<int>(n + 1);
            std::wstring label, values = L"Loading data";
            if (report.result)
                GetTodayStrings(mem, client, report, label, values);
            const COLORREF colour = static_cast<DWORD>(i) == g_dwSelLine ? GetSelectedTextColor() : GetTodayTextColor();
            SetTextColor(mem, colour);
            RECT r = DrawnLineRect(i, client);
            ConnSetting setting;
            const std::wstring name(report.record.definition.connection,
                                    wcsnlen(report.record.definition.connection, kProtocolTextChars));
            // When the setting cannot be read, the connection is taken as counting and drawn at
            // full strength.
            const bool counting = !ReadConnectionSetting(name, setting) || setting.enabled;
            HGDIOBJ oldFont = SelectObject(mem, g_hItemFont);
            if (counting) {
                DrawTextW(mem, label.c_str(), -1, &r, kLineFormat);
                r.left += GetTextWidth(mem, label);
                DrawTextW(mem, values.c_str(), -1, &r, kLineFormat);
            } else {
                DrawAlphaText(mem, label, r, kLineFormat, colour, kFadedAlpha);
                r.left += GetTextWidth(mem, label);
                DrawAlphaText(mem, values, r, kLineFormat, colour, kFadedAlpha);
            }
            SelectObject(mem, oldFont);
        }
    }
    BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, mem, 0, 0, SRCCOPY);
    // The bitmap must leave the context before DeleteObject, which fails on a selected one.
    SelectObject(mem, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
    // Sent after the BitBlt, so that what the parent draws is not painted over, and before
    // EndPaint, while dc is still valid.
    if (inTabShell) {
        if (!g_uiTabShellDrawIcon)
            g_uiTabShellDrawIcon = RegisterWindowMessageW(L"TabShellDrawIconOverPlugin");
        SendMessageW(GetParent(hwnd), g_uiTabShellDrawIcon, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(dc));
    }
    EndPaint(hwnd, &ps);
}
