// The shell's notifications on the simulated device: a small top-most bubble per notification
// and a record of every notification in the registry that tests and tools read.
#include "Shell.h"
#include "DeviceRecord.h"
#include "ShellScreen.h"
#include "SimDevice.h"
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// Turns each notification request into a numbered registry record and a small top-most window.
// Adding converts the HTML to plain text, writes the record, then hands a heap-allocated Bubble to
// a new window, which frees it when destroyed. A map shared by all threads, guarded by one lock,
// links the class id and notification id to the window and its record, so that a later add can
// replace the bubble and a remove can find it. A bubble also goes away on a tap or when its timer
// fires; both need the thread that added it to keep dispatching messages.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr wchar_t kBubbleClass[] = L"LtlySimNotification";
constexpr int kBubbleWidth = 240;
constexpr int kBubbleHeight = 110;
constexpr int kBubbleMargin = 8;
constexpr UINT_PTR kDurationTimer = 1;

// What a window needs after the caller's record is gone: the strings are copies, but the icon is
// the caller's handle, which must stay valid while the bubble shows and is not destroyed here. The
// window holds the only lasting pointer to it, in GWLP_USERDATA.
struct Bubble {
    CLSID clsid;
    DWORD id;
    std::wstring title;
    std::wstring text;
    HICON icon;
    HWND sink;
    WPARAM command; // the first soft key's
    DWORD sequence; // of its record
};

using BubbleKey = std::pair<std::wstring, DWORD>; // clsid text, id

// The sequence is kept beside the window so that a removal can mark the right record without
// touching the Bubble, which may belong to another thread.
struct ShownBubble {
    HWND window;
    DWORD sequence;
};

// Held only around map access, never while a window is closed or created. Destroying a window runs
// ForgetBubble on the same thread, and that takes this non-recursive lock again.
std::mutex g_bubblesLock;
std::map<BubbleKey, ShownBubble> g_bubbles;

// The image base address doubles as the module handle, so the window class belongs to this library
// and not to the program that loaded it.
HINSTANCE ThisModule()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

std::wstring ClsidText(const CLSID& clsid)
{
    // The text takes 38 characters plus the terminator.
    wchar_t text[40] = {};
    swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid.Data1, clsid.Data2,
             clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
             clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    return text;
}

std::wstring Text(LPCWSTR text)
{
    return text ? std::wstring(text) : std::wstring();
}

std::wstring RecordKey(DWORD sequence)
{
    return std::wstring(kNotificationRecordKey) + L"\\" + std::to_wstring(sequence);
}

// The character an entity names, or 0 for one this reader does not know.
wchar_t DecodeEntity(const std::wstring& entity)
{
    if (entity == L"amp")
        return L'&';
    if (entity == L"lt")
        return L'<';
    if (entity == L"gt")
        return L'>';
    if (entity == L"quot")
        return L'"';
    if (entity == L"apos")
        return L'\'';
    // A plain space, so it merges with the white space around it.
    if (entity == L"nbsp")
        return L' ';
    // Numeric forms: "#65" and "#x41" both give "A".
    if (entity.size() > 1 && entity[0] == L'#') {
        const bool hex = entity[1] == L'x' || entity[1] == L'X';
        const std::wstring digits = entity.substr(hex ? 2 : 1);
        // At most six digits keeps the conversion far from overflow.
        if (digits.empty() || digits.size() > 6)
            return 0;
        wchar_t* end = nullptr;
        const unsigned long code = wcstoul(digits.c_str(), &end, hex ? 16 : 10);
        // The digits must be used up and the code must fit one UTF-16 unit; for anything else the
        // caller shows the entity as it was written.
        if (*end != L'\0' || code == 0 || code > 0xFFFF)
            return 0;
        return static_cast<wchar_t>(code);
    }
    return 0;
}

// Takes the text between the angle brackets and compares only the name, skipping leading slashes
// and stopping at the first character that is not a letter or digit. So "br/", "/p" and "P
// class=x" all count.
bool IsLineBreakTag(const std::wstring& tag)
{
    std::wstring name;
    for (wchar_t c : tag) {
        if (c == L'/' && name.empty())
            continue;
        if (!iswalnum(c))
            break;
        name += static_cast<wchar_t>(towlower(c));
    }
    return name == L"br" || name == L"p" || name == L"div" || name == L"li" || name == L"tr";
}

// The HTML as the bubble shows it: tags left out (line-breaking ones as a line break), the
// common entities decoded, runs of white space as one space.
std::wstring HtmlToPlainText(const std::wstring& html)
{
    // For example, "<b>Hi</b>&nbsp; you<br>A&amp;B" becomes "Hi you", a line break and "A&B".
    std::wstring text;
    bool space = false;
    auto put = [&](wchar_t c) {
        // Drops spaces before the break and writes no break at the start or after another one, so
        // "</p><p>" gives a single new line.
        if (c == L'\n') {
            while (!text.empty() && text.back() == L' ')
                text.pop_back();
            if (!text.empty() && text.back() != L'\n')
                text += L'\n';
            space = false;
            return;
        }
        if (iswspace(c)) {
            // A space is only remembered here and written when a visible character follows, which
            // keeps lines from starting or ending with one.
            space = !text.empty() && text.back() != L'\n';
            return;
        }
        if (space)
            text += L' ';
        space = false;
        text += c;
    };
    for (size_t i = 0; i < html.size(); ++i) {
        const wchar_t c = html[i];
        if (c == L'<') {
            // A tag that is never closed ends the reading, and the rest of the text is left out.
            const size_t close = html.find(L'>', i + 1);
            if (close == std::wstring::npos)
                break;
            if (IsLineBreakTag(html.substr(i + 1, close - i - 1)))
                put(L'\n');
            i = close;
        } else if (c == L'&') {
            const size_t semicolon = html.find(L';', i + 1);
            // The name between "&" and ";" may have at most nine characters, so a distant
            // semicolon in ordinary text is not taken for the end of an entity.
            const bool entity = semicolon != std::wstring::npos && semicolon - i <= 10;
            const wchar_t decoded = entity ? DecodeEntity(html.substr(i + 1, semicolon - i - 1)) : 0;
            if (decoded) {
                // Decoded characters go straight to the output, so "&lt;" shows as a bracket and
                // never starts a tag.
                put(decoded);
                i = semicolon;
            } else {
                put(c);
            }
        } else {
            put(iswspace(c) ? L' ' : c); // line breaks of the text are white space in HTML
        }
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return text;
}

// Writes the record under the next sequence number, starting at 1, and returns that number for the
// bubble to carry.
DWORD WriteAddRecord(const SHNOTIFICATIONDATA& data, const std::wstring& plainText)
{
    const DWORD sequence = SimDevice::ReadDword(kNotificationRecordKey, L"Last", 0) + 1;
    const std::wstring key = RecordKey(sequence);
    const wchar_t* k = key.c_str();
    // Clears what an earlier record with the same number may have left, for instance after "Last"
    // was reset.
    SimDevice::DeleteTree(k);
    SimDevice::WriteDword(k, L"Id", data.dwID);
    SimDevice::WriteString(k, L"Clsid", ClsidText(data.clsid));
    SimDevice::WriteDword(k, L"Priority", data.npPriority);
    SimDevice::WriteDword(k, L"Duration", data.csDuration);
    SimDevice::WriteDword(k, L"Flags", data.grfFlags);
    SimDevice::WriteDword(k, L"Icon", data.hicon ? 1 : 0);
    SimDevice::WriteDword(k, L"Sink", HandleToULong(data.hwndSink));
    SimDevice::WriteString(k, L"Title", Text(data.pszTitle));
    SimDevice::WriteString(k, L"Html", Text(data.pszHTML));
    SimDevice::WriteString(k, L"Text", plainText);
    SimDevice::WriteString(k, L"SoftKey1", Text(data.rgskn[0].pszTitle));
    SimDevice::WriteDword(k, L"SoftKey1Cmd", static_cast<DWORD>(data.rgskn[0].skc.wpCmd));
    SimDevice::WriteString(k, L"SoftKey2", Text(data.rgskn[1].pszTitle));
    SimDevice::WriteDword(k, L"SoftKey2Cmd", static_cast<DWORD>(data.rgskn[1].skc.wpCmd));
    SimDevice::WriteString(k, L"TodaySK", Text(data.pszTodaySK));
    SimDevice::WriteString(k, L"TodayExec", Text(data.pszTodayExec));
    SimDevice::WriteDword(k, L"Removed", 0);
    // Written after the record's values, so a reader that follows "Last" finds them already in
    // place.
    SimDevice::WriteDword(kNotificationRecordKey, L"Last", sequence);
    // Keeps the newest 16: writing record 17 deletes record 1.
    if (sequence > kMaxNotificationRecords)
        SimDevice::DeleteTree(RecordKey(sequence - kMaxNotificationRecords).c_str());
    SimRecord::RecordRequest(kNotificationArea, L"SHNotificationAdd", Text(data.pszTitle) + L": " + plainText);
    return sequence;
}

void MarkRemoved(DWORD sequence)
{
    const std::wstring key = RecordKey(sequence);
    // A bubble can outlive its record once newer ones push it out. The check keeps the write from
    // creating that key again with nothing but "Removed" in it.
    if (SimDevice::ReadDword(key.c_str(), L"Id", 0xFFFFFFFF) != 0xFFFFFFFF)
        SimDevice::WriteDword(key.c_str(), L"Removed", 1);
}

// Bubble sizes are given at 96 dpi.
int BubbleScale(int px)
{
    return MulDiv(px, ShellScreen::Dpi(), 96);
}

void PaintBubble(HWND window, const Bubble& bubble)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    const int pad = BubbleScale(6);
    const int iconSize = BubbleScale(16);
    // The title starts at the padding, or to the right of the icon: at 96 dpi that is 6 or 28
    // pixels.
    int left = pad;
    if (bubble.icon) {
        DrawIconEx(dc, pad, pad, bubble.icon, iconSize, iconSize, 0, nullptr, DI_NORMAL);
        left = pad + iconSize + pad;
    }
    // The device's own text size, at any dpi.
    HFONT font = CreateFontW(-MulDiv(8, ShellScreen::Dpi(), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                             L"Tahoma");
    // Eight points in pixels, 11 at 96 dpi; the negative height asks for character height without
    // the internal leading. If a font cannot be made, the stock one is used below.
    HFONT boldFont = CreateFontW(-MulDiv(8, ShellScreen::Dpi(), 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                 L"Tahoma");
    HGDIOBJ stock = GetStockObject(DEFAULT_GUI_FONT);
    HGDIOBJ old = SelectObject(dc, boldFont ? boldFont : stock);
    RECT title = {left, pad, client.right - pad, pad + iconSize + BubbleScale(2)};
    // DT_NOPREFIX shows an "&" as itself instead of underlining the next letter.
    DrawTextW(dc, bubble.title.c_str(), -1, &title, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, font ? font : stock);
    RECT body = {pad, title.bottom + BubbleScale(4), client.right - pad, client.bottom - pad};
    DrawTextW(dc, bubble.text.c_str(), -1, &body, DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The fonts must be out of the device context before they are deleted.
    SelectObject(dc, old);
    if (boldFont)
        DeleteObject(boldFont);
    if (font)
        DeleteObject(font);
    EndPaint(window, &ps);
}

void ForgetBubble(HWND window, const Bubble& bubble)
{
    std::lock_guard<std::mutex> lock(g_bubblesLock);
    const auto it = g_bubbles.find({ClsidText(bubble.clsid), bubble.id});
    // The window is compared because a bubble closed from another thread may die after its
    // replacement has taken the same key; the new entry must stay.
    if (it != g_bubbles.end() && it->second.window == window)
        g_bubbles.erase(it);
}

// Owns the Bubble from WM_NCCREATE to WM_NCDESTROY. WM_CLOSE is left to DefWindowProcW, which
// destroys the window, so all ways of closing end in the same clean-up.
LRESULT CALLBACK BubbleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for messages that arrive before WM_NCCREATE has stored the pointer.
    auto* bubble = reinterpret_cast<Bubble*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        break;
    case WM_PAINT:
        if (bubble) {
            PaintBubble(window, *bubble);
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        // A tap on the bubble works as its first soft key.
        if (bubble && bubble->sink && bubble->command)
            PostMessageW(bubble->sink, WM_COMMAND, bubble->command, 0);
        // The tap closes the bubble even without a sink or command. The Bubble is freed during
        // this call and must not be used after it.
        DestroyWindow(window);
        return 0;
    case WM_TIMER:
        if (wParam == kDurationTimer) {
            // Running out of time, like a tap, does not mark the record as removed; only
            // ShellSHNotificationRemove does.
            DestroyWindow(window);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        if (bubble) {
            // Must come before the delete, as it builds the map key from the Bubble.
            ForgetBubble(window, *bubble);
            delete bubble;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterBubbleClass()
{
    // Runs once, even with several threads arriving together, and the result is kept for later
    // calls.
    static const bool registered = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = BubbleProc;
        wc.hInstance = ThisModule();
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        wc.lpszClassName = kBubbleClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Closes a bubble from any thread: its own thread destroys it, another asks it to.
void CloseBubble(HWND window)
{
    // A window can be destroyed only by the thread that created it. With the posted message the
    // bubble stays up until its thread next handles messages.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        DestroyWindow(window);
    else
        PostMessageW(window, WM_CLOSE, 0, 0);
}

// Shows the bubble (which it then owns) in place of one of the same clsid and id.
void ShowBubble(Bubble* bubble, DWORD durationSeconds)
{
    const BubbleKey key = {ClsidText(bubble->clsid), bubble->id};
    HWND previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_bubblesLock);
        const auto it = g_bubbles.find(key);
        if (it != g_bubbles.end()) {
            previous = it->second.window;
            g_bubbles.erase(it);
        }
    }
    // Done after the lock is released, since a bubble of this thread is destroyed at once and
    // calls ForgetBubble.
    if (previous)
        CloseBubble(previous);
    if (!RegisterBubbleClass()) {
        // No window exists yet to free it.
        delete bubble;
        return;
    }
    // Above the menu bar, inside the screen's width at any size and dpi.
    const RECT work = ShellScreen::WorkArea();
    const int margin = BubbleScale(kBubbleMargin);
    // On a narrow screen the margins win: in a work area 240 wide at 96 dpi, the bubble is 224
    // wide instead of 240.
    const int width = std::min(BubbleScale(kBubbleWidth), static_cast<int>(work.right - work.left) - 2 * margin);
    const int height = BubbleScale(kBubbleHeight);
    const int x = work.right - width - margin, y = work.bottom - height - margin;
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kBubbleClass,
                                  bubble->title.c_str(), WS_POPUP | WS_BORDER, x, y, width, height,
                                  nullptr, nullptr, ThisModule(), bubble);
    if (!window) {
        delete bubble;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_bubblesLock);
        g_bubbles[key] = {window, bubble->sequence};
    }
    // A duration of 0 sets no timer, so the bubble stays until tapped, replaced or removed.
    if (durationSeconds != 0)
        SetTimer(window, kDurationTimer, durationSeconds * 1000, nullptr);
    // Shown without activation, so the program in front keeps the keyboard focus.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
}

} // namespace

extern "C" {

LRESULT WINAPI ShellSHNotificationAdd(SHNOTIFICATIONDATA* pndAdd)
{
    if (!pndAdd || pndAdd->cbStruct != sizeof(SHNOTIFICATIONDATA))
        return ERROR_INVALID_PARAMETER;
    const std::wstring plainText = HtmlToPlainText(Text(pndAdd->pszHTML));
    // The values follow the order of Bubble's fields; the closing 0 is the sequence, filled in
    // once the record has been written.
    auto* bubble = new Bubble{pndAdd->clsid, pndAdd->dwID,     Text(pndAdd->pszTitle),      plainText,
                              pndAdd->hicon, pndAdd->hwndSink, pndAdd->rgskn[0].skc.wpCmd, 0};
    // The record comes first, so it exists even when no window can be created; the caller gets
    // ERROR_SUCCESS in that case too.
    bubble->sequence = WriteAddRecord(*pndAdd, plainText);
    ShowBubble(bubble, pndAdd->csDuration);
    return ERROR_SUCCESS;
}

LRESULT WINAPI ShellSHNotificationRemove(const CLSID* pclsid, DWORD dwID)
{
    if (!pclsid)
        return ERROR_INVALID_PARAMETER;
    // Recorded before the lookup, so a call for a notification that is not shown is counted as
    // well.
    SimRecord::RecordRequest(kNotificationArea, L"SHNotificationRemove", ClsidText(*pclsid));
    ShownBubble shown = {};
    {
        std::lock_guard<std::mutex> lock(g_bubblesLock);
        const auto it = g_bubbles.find({ClsidText(*pclsid), dwID});
        if (it != g_bubbles.end()) {
            shown = it->second;
            // With the entry gone, a second removal finds nothing, and ForgetBubble later has
            // nothing left to erase.
            g_bubbles.erase(it);
        }
    }
    // Also the outcome for a bubble that was tapped away or timed out, since its entry went with
    // its window.
    if (!shown.window)
        return ERROR_NOT_FOUND;
    MarkRemoved(shown.sequence);
    CloseBubble(shown.window);
    return ERROR_SUCCESS;
}

} // extern "C"
