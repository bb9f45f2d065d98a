// The two UI fonts of one face, the rule that fits a dialog's children to them, and shortening a
// text to a width.
#pragma once
#include <windows.h>
#include <string>

// Normal and bold font, each made on first request and owned by the cache.
class CFontCache {
public:
    CFontCache() = default;
    ~CFontCache();
    CFontCache(const CFontCache&) = delete;
    CFontCache& operator=(const CFontCache&) = delete;

    // The bold font when bold is nonzero, else the normal one; null when it cannot be made (asked
    // again next time). Callers never delete it.
    HFONT GetFont(BOOL bold);
    // A program whose fonts ignore the translator's large-fonts switch clears this before its
    // first font is made.
    void SetFollowLargeFonts(BOOL follow) { m_followLargeFonts = follow; }
    // Gives every direct child of the dialog its font and height by window class.
    void ApplyToDialog(HWND dialog);

private:
    HFONT m_normal = nullptr;
    HFONT m_bold = nullptr;
    BOOL m_followLargeFonts = TRUE;
};

// The program's one cache; the first call reads the dpi. Destroyed at process exit.
CFontCache& GetFontCache();

// A font of the face; with large fonts one scaled pixel higher and never bold.
HFONT CreateUiFont(LPCWSTR face, int height, int weight, BYTE italic, BYTE quality);
// The translator's switch "_LARGE_SMALL_FONTS" = "1".
BOOL IsLargeFonts();

// Caps a combo box's selection field, or a window's height, at n 96-dpi pixels.
void LimitComboBoxHeight(HWND combo, int n);
void LimitWindowHeight(HWND window, int n);
// WM_SETFONT without redraw; deletePrevious deletes the window's former font when it differs.
void ReplaceWindowFont(HWND window, HFONT font, BOOL deletePrevious);

// The longest prefix that fits width pixels in dc's font with an ellipsis behind it, or the text
// itself when it fits whole; "" for a width of 0 or less.
std::wstring FitTextWithEllipsis(HDC dc, const std::wstring& text, int width);
