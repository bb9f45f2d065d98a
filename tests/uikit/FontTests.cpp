// Dpi scaling, the UI fonts, fitting a dialog's children and shortening texts.
#include "FontCache.h"
#include "OrnLocalizerAPI.h"
#include "Platform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <commctrl.h>

namespace {

// Sets the dpi the kit scales by for one test and restores the screen's.
struct DpiScope {
    // The dpi values found on entry, kept for the destructor.
    int x, y;
    // The initialisers read the globals before the body overwrites them; assigning first would
    // lose the screen's values.
    DpiScope(int dpiX, int dpiY) : x(g_nDpiX), y(g_nDpiY) { g_nDpiX = dpiX; g_nDpiY = dpiY; }
    ~DpiScope() { g_nDpiX = x; g_nDpiY = y; }
};

LOGFONTW FontOf(HFONT font)
{
    LOGFONTW lf = {};
    GetObjectW(font, sizeof(lf), &lf);
    return lf;
}

// A frameless top-level window at the screen's origin: client and screen coordinates agree.
struct Fixture {
    HWND dialog = nullptr;
    Fixture()
    {
        dialog = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    // Destroying the parent also destroys the child windows made by Add, so tests need not do it.
    ~Fixture() { DestroyWindow(dialog); }
    HWND Add(LPCWSTR cls, DWORD style, int x, int y, int cx, int cy)
    {
        return CreateWindowExW(0, cls, L"x", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    RECT Rect(HWND child) const
    {
        RECT rc;
        GetWindowRect(child, &rc);
        // A RECT is passed as two points, so both corners are moved from screen to client
        // coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
        return rc;
    }
};

HFONT FontOfWindow(HWND w)
{
    return reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
}

// Makes a combo box's selection field read as height, whatever padding the system adds.
void SetFieldHeight(HWND combo, int height)
{
    // Index -1 addresses the selection field instead of an item in the list.
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height);
    const LRESULT read = SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    // Takes off what the system added: if 24 was asked for and 26 reads back, 22 is set so that
    // the next read gives 24.
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height - (read - height));
}

} // namespace

TEST(Dpi, ScaleByDpiRoundsHalfAwayFromZero)
{
    // 1 at 144 dpi is 1.5 and becomes 2, and -1 becomes -2, so halves move away from zero on both
    // sides. 7 at 131 is 9.55 and becomes 10, while 1 at 131 is 1.36 and stays 1.
    struct Case { int v, dpi, scaled; } cases[] = {
        {0, 192, 0}, {13, 96, 13}, {13, 192, 26}, {25, 192, 50}, {1, 131, 1}, {1, 144, 2},
        {-1, 144, -2}, {-7, 131, -10}, {7, 131, 10}, {24, 120, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleByDpi(c.v, c.dpi), c.scaled) << c.v << " at " << c.dpi;
}

TEST(Dpi, InitDpiReadsTheScreenOnce)
{
    InitDpi();
    HDC dc = GetDC(nullptr);
    const int x = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(g_nDpiX, x);
    // Replaces the dpi with a value that a second reading of the screen would overwrite; the scope
    // puts the old one back at the end.
    DpiScope scope(120, 120);
    InitDpi(); // already known: not read again
    EXPECT_EQ(g_nDpiX, 120);
}

TEST(Fonts, HeightsAndWeightsByDpi)
{
    ASSERT_FALSE(IsSmartphone()); // the plain desktop answers no
    // 13 at 120 dpi is 16.25, rounded to 16.
    struct Case { int dpi, height; } cases[] = {{96, 13}, {192, 26}, {120, 16}};
    for (const auto& c : cases) {
        DpiScope scope(c.dpi, c.dpi);
        // The cache keeps the fonts it has made, so each dpi gets a cache of its own, built after
        // the scope has set the dpi.
        CFontCache cache;
        const LOGFONTW normal = FontOf(cache.GetFont(FALSE));
        const LOGFONTW bold = FontOf(cache.GetFont(TRUE));
        EXPECT_EQ(normal.lfHeight, c.height) << c.dpi;
        EXPECT_EQ(bold.lfHeight, c.height) << c.dpi;
        EXPECT_EQ(normal.lfWeight, FW_NORMAL);
        EXPECT_EQ(bold.lfWeight, FW_BOLD);
        EXPECT_STREQ(normal.lfFaceName, L"Tahoma");
        EXPECT_EQ(cache.GetFont(FALSE), cache.GetFont(FALSE)); // made once
    }
}

TEST(Fonts, LargeFontsSwitchMakesTallerNormalWeightFonts)
{
    ASSERT_FALSE(IsLargeFonts()); // an empty map: the key is its own text
    // An entry with the text 1 under this key turns large fonts on.
    GetLocalizer().Map().Insert(L"_LARGE_SMALL_FONTS", L"1");
    struct Case { int dpi, height; } cases[] = {{96, 15}, {192, 30}};
    // The height doubles from 15 to 30 with the dpi, so the extra one is scaled as well.
    for (const auto& c : cases) {
        DpiScope scope(c.dpi, c.dpi);
        CFontCache cache;
        EXPECT_TRUE(IsLargeFonts());
        EXPECT_EQ(FontOf(cache.GetFont(FALSE)).lfHeight, c.height) << c.dpi; // 14 scaled, one more
        // With large fonts on, even the bold request yields normal weight.
        EXPECT_EQ(FontOf(cache.GetFont(TRUE)).lfWeight, FW_NORMAL);
    }
    // The localizer is shared between tests, so the entry must go or later font tests would get
    // the taller heights.
    GetLocalizer().Clear();
    EXPECT_FALSE(IsLargeFonts());
}

TEST(Fonts, ApplyToDialogFitsChildrenByClass)
{
    DpiScope scope(96, 96);
    // Declared before the fixture and so destroyed after it: the windows are gone before the cache
    // whose fonts they use.
    CFontCache cache;
    Fixture f;
    ASSERT_TRUE(f.dialog);
    // The class names are spelt in mixed case on purpose of the check: matching must ignore case.
    // The top of 61 is expected to move up to 60, while the radio button already at 60 stays.
    HWND checkOdd = f.Add(L"button", BS_AUTOCHECKBOX, 10, 61, 80, 20);
    HWND checkEven = f.Add(L"BUTTON", BS_AUTORADIOBUTTON, 100, 60, 80, 20);
    HWND push = f.Add(L"Button", BS_DEFPUSHBUTTON, 10, 150, 80, 20);
    HWND label = f.Add(L"STATIC", 0, 10, 10, 80, 16);
    // WS_GROUP is what sets this label apart from the one before it: it gets the normal font and
    // the plain label the bold one.
    HWND groupLabel = f.Add(L"static", WS_GROUP, 100, 10, 80, 16);
    HWND tallCombo = f.Add(L"COMBOBOX", CBS_DROPDOWNLIST, 10, 90, 80, 100);
    HWND edit = f.Add(L"EDIT", 0, 10, 120, 80, 30);
    // Puts the field above the cap of 19, so that ApplyToDialog has something to lower.
    SetFieldHeight(tallCombo, 24);

    cache.ApplyToDialog(f.dialog);
    HFONT normal = cache.GetFont(FALSE);
    HFONT bold = cache.GetFont(TRUE);

    EXPECT_EQ(f.Rect(checkOdd).top, 60);
    EXPECT_EQ(f.Rect(checkOdd).left, 10);
    EXPECT_EQ(f.Rect(checkOdd).bottom, 80); // size kept
    EXPECT_EQ(f.Rect(checkEven).top, 60);
    EXPECT_EQ(FontOfWindow(checkOdd), normal);
    EXPECT_EQ(FontOfWindow(push), bold);
    EXPECT_EQ(FontOfWindow(label), bold);
    EXPECT_EQ(FontOfWindow(groupLabel), normal);
    // The new font sets the field's height anew; the cap holds after it.
    EXPECT_LE(SendMessageW(tallCombo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 19);
    EXPECT_EQ(FontOfWindow(tallCombo), normal);
    // The edit was made 30 high and is cut to 20.
    EXPECT_EQ(f.Rect(edit).bottom - f.Rect(edit).top, 20);
    EXPECT_EQ(FontOfWindow(edit), normal);
}

TEST(Fonts, HeightCapsKeepLowerControls)
{
    DpiScope scope(96, 96);
    Fixture f;
    // The cap lowers 24 and 20 to 19 but never raises a field: 17 stays 17, and 19 is already at
    // the limit.
    struct Case { int field, capped; } combos[] = {{24, 19}, {17, 17}, {19, 19}, {20, 19}};
    for (const auto& c : combos) {
        HWND combo = f.Add(L"ComboBox", CBS_DROPDOWNLIST, 0, 0, 80, 100);
        SetFieldHeight(combo, c.field);
        // Stops the test if the starting height was not reached, since the result after the cap
        // would then prove nothing.
        ASSERT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), c.field);
        LimitComboBoxHeight(combo, 19);
        EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), c.capped) << c.field;
        DestroyWindow(combo);
    }
    struct WinCase { int y, height, capped; } windows[] = {{7, 30, 20}, {7, 12, 12}};
    for (const auto& c : windows) {
        HWND w = f.Add(L"EDIT", 0, 5, c.y, 60, c.height);
        // Only the height may change: the left edge stays 5 and the right edge 5 + 60 = 65.
        LimitWindowHeight(w, 20);
        const RECT rc = f.Rect(w);
        EXPECT_EQ(rc.top, c.y);
        EXPECT_EQ(rc.left, 5);
        EXPECT_EQ(rc.right, 65);
        EXPECT_EQ(rc.bottom - rc.top, c.capped);
        DestroyWindow(w);
    }
}

TEST(Fonts, ReplaceWindowFontDeletesOnlyAnotherPreviousFont)
{
    Fixture f;
    HWND child = f.Add(L"EDIT", 0, 0, 0, 50, 20);
    HFONT first = CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HFONT second = CreateFontW(-14, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    ReplaceWindowFont(child, first, FALSE);
    // The previous font is the one being set, so deleting it would leave the control with a dead
    // handle.
    ReplaceWindowFont(child, first, TRUE); // same font: kept
    EXPECT_NE(GetObjectType(first), 0u);
    ReplaceWindowFont(child, second, TRUE);
    // GetObjectType answers 0 for a handle that is no longer valid, which shows that the replaced
    // font was deleted.
    EXPECT_EQ(GetObjectType(first), 0u);
    EXPECT_EQ(FontOfWindow(child), second);
    // The window goes before the font it uses. The first font was already deleted by the
    // replacement, so just the second is left to free.
    DestroyWindow(child);
    DeleteObject(second);
}

TEST(Fonts, FitTextWithEllipsis)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateUiFont(L"Tahoma", -13, FW_NORMAL, 0, 0);
    HGDIOBJ old = SelectObject(dc, font);
    // Measures with whatever font the context holds, so it is of use only after the SelectObject
    // above.
    const auto width = [dc](const std::wstring& s) {
        SIZE size = {};
        GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
        return static_cast<int>(size.cx);
    };
    const std::wstring text = L"Monthly traffic";
    const std::wstring ellipsis = L"\u2026";
    EXPECT_EQ(FitTextWithEllipsis(dc, text, width(text)), text);
    EXPECT_EQ(FitTextWithEllipsis(dc, text, 0), L"");
    EXPECT_EQ(FitTextWithEllipsis(dc, text, -5), L"");
    EXPECT_EQ(FitTextWithEllipsis(dc, text, 1), ellipsis);
    // Just too narrow for the whole text: the longest prefix that fits with the ellipsis.
    const std::wstring cut = FitTextWithEllipsis(dc, text, width(L"Monthly") + width(ellipsis));
    EXPECT_EQ(cut, L"Monthly" + ellipsis);
    // One pixel short of the full width is enough to force a cut, and the result must still fit
    // with its ellipsis.
    const std::wstring shorter = FitTextWithEllipsis(dc, text, width(text) - 1);
    EXPECT_LE(width(shorter), width(text) - 1);
    EXPECT_EQ(shorter.back(), L'\u2026');
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
}
