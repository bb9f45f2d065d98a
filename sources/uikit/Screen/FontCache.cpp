// Font cache, dialog fitting and text shortening.
#include "FontCache.h"
#include "OrnLocalizerAPI.h"
#include "Platform.h"

#include <cwchar>

namespace {

// Builds the UI fonts, hands them to a dialog's children and cuts text to a width. GetFont makes
// each of two handles on first request, with a height that depends on the platform, the dpi and
// the large-fonts switch. ApplyToDialog walks the direct children and sends them those handles,
// which the windows only borrow: the cache deletes them in its destructor. The height limits and
// the fonts share one scaling rule that needs the dpi, so the functions here call InitDpi before
// they scale.
constexpr wchar_t kFace[] = L"Tahoma";
constexpr wchar_t kEllipsis = L'\u2026';

int TextWidth(HDC dc, const wchar_t* text, int length)
{
    // The zeroed size makes a failed measurement count as width 0. With no fit count requested,
    // the extent limit of 0 is ignored and the whole text is measured.
    SIZE size = {};
    GetTextExtentExPointW(dc, text, length, 0, nullptr, nullptr, &size);
    return size.cx;
}

} // namespace

CFontCache::~CFontCache()
{
    if (m_normal)
        DeleteObject(m_normal);
    if (m_bold)
        DeleteObject(m_bold);
    m_normal = nullptr;
    m_bold = nullptr;
}

HFONT CFontCache::GetFont(BOOL bold)
{
    // A reference to the member, so the assignments below fill the cache. A failed creation leaves
    // it null and the next call tries again.
    HFONT& font = bold ? m_bold : m_normal;
    if (font)
        return font;
    InitDpi();
    const BOOL large = m_followLargeFonts && IsLargeFonts();
    int height;
    // At 96 dpi the positive heights are 13, or 14 with large fonts; at 192 dpi they are 26 and
    // 28, before CreateUiFont adds its extra.
    if (IsSmartphone())
        height = g_nDpiY > 96 ? -17 : -13;
    else
        height = ScaleByDpi(large ? 14 : 13, g_nDpiY);
    const int weight = bold && !large ? FW_BOLD : FW_NORMAL;
    // CreateUiFont reads the large-fonts switch itself, so a cache told to ignore the switch has
    // to fill its own LOGFONTW below.
    if (m_followLargeFonts) {
        font = CreateUiFont(kFace, height, weight, 0, 0);
        return font;
    }
    LOGFONTW lf = {};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    // The last character stays zero from the initialiser and terminates the name.
    wcsncpy(lf.lfFaceName, kFace, LF_FACESIZE - 1);
    font = CreateFontIndirectW(&lf);
    return font;
}

void CFontCache::ApplyToDialog(HWND dialog)
{
    HFONT normal = GetFont(FALSE);
    HFONT bold = GetFont(TRUE);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[260] = {};
        GetClassNameW(child, cls, 260);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        // Class names are compared without regard to case: the system reports "Static" and
        // "ComboBox" for the classes a template names "static" and "combobox".
        if (_wcsicmp(cls, L"Button") == 0) {
            // The low four bits of a button's style hold its kind. Push buttons become bold; other
            // kinds, such as check boxes, take the normal font.
            const LONG kind = style & 0x0F;
            if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
                ReplaceWindowFont(child, bold, FALSE);
            } else {
                ReplaceWindowFont(child, normal, FALSE);
                RECT rc;
                GetWindowRect(child, &rc);
                // An odd screen top is moved up one pixel to an even one. With the client origin
                // at 26, a top of 101 is client y 75 and becomes 74, so the control lands on 100.
                if (rc.top % 2 != 0) {
                    POINT pt = {rc.left, rc.top};
                    ScreenToClient(dialog, &pt);
                    SetWindowPos(child, nullptr, pt.x, pt.y - 1, 0, 0,
                                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                }
            }
        } else if (_wcsicmp(cls, L"static") == 0) {
            ReplaceWindowFont(child, (style & WS_GROUP) ? normal : bold, FALSE);
        } else if (_wcsicmp(cls, L"msctls_updown32") == 0) {
            LimitWindowHeight(child, 20);
        } else if (_wcsicmp(cls, L"SysTabControl32") == 0) {
            ReplaceWindowFont(child, normal, TRUE);
        } else {
            ReplaceWindowFont(child, normal, FALSE);
            if (_wcsicmp(cls, L"combobox") == 0)
                LimitComboBoxHeight(child, 19);
            else if (_wcsicmp(cls, L"Edit") == 0)
                LimitWindowHeight(child, 20);
        }
    }
}

CFontCache& GetFontCache()
{
    static CFontCache* cache = [] {
        InitDpi();
        static CFontCache instance;
        return &instance;
    }();
    return *cache;
}

HFONT CreateUiFont(LPCWSTR face, int height, int weight, BYTE italic, BYTE quality)
{
    if (IsLargeFonts()) {
        InitDpi();
        // Adds one 96-dpi pixel, rounded: 14 becomes 15 at 96 dpi and 28 becomes 30 at 192.
        height += (g_nDpiY + 48) / 96;
        weight = FW_NORMAL;
    }
    LOGFONTW lf = {};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfQuality = quality;
    if (face)
        wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

BOOL IsLargeFonts()
{
    // With the device programs' empty map the key translates to itself: the switch is off.
    return wcscmp(GetLocalizer().Translate(L"_LARGE_SMALL_FONTS"), L"1") == 0;
}

void LimitComboBoxHeight(HWND combo, int n)
{
    InitDpi();
    const int limit = ScaleByDpi(n, g_nDpiY);
    // Index -1 addresses the selection field instead of a list item.
    const LRESULT height = SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    if (height == CB_ERR || height <= limit)
        return;
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), limit);
    // Some systems add their padding to the height set and report the sum; set it once more so
    // the field reads the cap.
    const LRESULT set = SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    // Takes the reported excess off the request: with a limit of 19 and a reported 25, it sets 13.
    // The last test keeps the height above zero.
    if (set != CB_ERR && set > limit && limit - (set - limit) > 0)
        SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), limit - (set - limit));
}

void LimitWindowHeight(HWND window, int n)
{
    InitDpi();
    const int limit = ScaleByDpi(n, g_nDpiY);
    RECT rc;
    if (!GetWindowRect(window, &rc) || rc.bottom - rc.top <= limit)
        return;
    // SWP_NOMOVE ignores the zero position, but the width has to be passed again to stay as it is.
    SetWindowPos(window, nullptr, 0, 0, rc.right - rc.left, limit,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ReplaceWindowFont(HWND window, HFONT font, BOOL deletePrevious)
{
    if (deletePrevious) {
        HFONT previous = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
        // Applying the same font twice must not delete the handle that is about to be set.
        if (previous && previous != font)
            DeleteObject(previous);
    }
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

std::wstring FitTextWithEllipsis(HDC dc, const std::wstring& text, int width)
{
    if (width <= 0)
        return std::wstring();
    const int length = static_cast<int>(text.size());
    if (TextWidth(dc, text.c_str(), length) <= width)
        return text;
    int i = 0;
    std::wstring candidate;
    // Tries ever longer prefixes until one is too wide with its ellipsis. If 5 characters fit and
    // 6 do not, the loop stops at i = 6 and keeps 5. If none is too wide, i ends at length and the
    // last prefix tried, length - 1, is kept. When even the bare ellipsis is too wide, it is still
    // returned.
    for (; i < length; ++i) {
        candidate.assign(text, 0, i);
        candidate += kEllipsis;
        if (TextWidth(dc, candidate.c_str(), static_cast<int>(candidate.size())) > width)
            break;
    }
    const int keep = i - 1 < 0 ? 0 : i - 1;
    std::wstring result(text, 0, keep);
    result += kEllipsis;
    return result;
}
