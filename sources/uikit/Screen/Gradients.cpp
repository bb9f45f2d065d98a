// Theme gradients and the lightened line.
#include "Gradients.h"
#include "Colors.h"
#include "Dib565.h"
#include "Platform.h"

// Turns the theme hue from the registry into colours and paints with them. FillGradientBand
// converts a row's top and bottom into percents of the reference height, GetGradientColors maps
// those to two colours, and FillGradient draws between them. The hue is not cached: it is read
// again for each fill, and -1 selects greys. LightenRowLine works apart from this, blending screen
// pixels through a memory bitmap.
int ReadBaseHue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kColorKey, 0, 0x2001F, &key) != ERROR_SUCCESS)
        return -1;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LONG read = RegQueryValueExW(key, L"BaseHue", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A longer value already fails the query because the buffer is too small; a shorter one
    // succeeds and is caught by its size.
    if (read != ERROR_SUCCESS || size != sizeof(value))
        return -1;
    return BaseHueFromValue(value);
}

BOOL FillGradient(HDC dc, const RECT& rc, COLORREF first, COLORREF second, BOOL horizontal)
{
    TRIVERTEX v[2] = {};
    v[0].x = rc.left;
    v[0].y = rc.top;
    // TRIVERTEX channels are 16 bits wide, so the 8-bit value goes into the high byte: 255 becomes
    // 0xFF00.
    v[0].Red = static_cast<COLOR16>(GetRValue(first) << 8);
    v[0].Green = static_cast<COLOR16>(GetGValue(first) << 8);
    v[0].Blue = static_cast<COLOR16>(GetBValue(first) << 8);
    v[1].x = rc.right;
    v[1].y = rc.bottom;
    v[1].Red = static_cast<COLOR16>(GetRValue(second) << 8);
    v[1].Green = static_cast<COLOR16>(GetGValue(second) << 8);
    v[1].Blue = static_cast<COLOR16>(GetBValue(second) << 8);
    GRADIENT_RECT gr = {0, 1};
    return GradientFill(dc, v, 2, &gr, 1, horizontal ? GRADIENT_FILL_RECT_H : GRADIENT_FILL_RECT_V);
}

COLORREF BlendColors(COLORREF first, COLORREF second, int percent)
{
    // With percent 15, channels 255 and 100 give (3825 + 8500) / 100 = 123.
    const auto mix = [percent](int a, int b) { return (a * percent + b * (100 - percent)) / 100; };
    return RGB(mix(GetRValue(first), GetRValue(second)), mix(GetGValue(first), GetGValue(second)),
               mix(GetBValue(first), GetBValue(second)));
}

void GetGradientColors(COLORREF* first, COLORREF* second, int saturation, int brightness,
                       int firstPercent, int secondPercent)
{
    const int hue = ReadBaseHue();
    if (hue == -1) {
        // Brightness 100 spans greys 38 to 140, so 50 percent gives 38 + 51 = 89. Brightness 200
        // gives 76 to 280, and the upper end is cut to 255.
        int lo = brightness * 3825 / 10000;
        int hi = brightness * 14025 / 10000;
        if (lo > 255)
            lo = 255;
        if (hi > 255)
            hi = 255;
        const int range = hi - lo;
        const auto grey = [&](int percent) {
            const int v = (lo + range * percent / 100) & 0xFF;
            return RGB(v, v, v);
        };
        *first = grey(firstPercent);
        *second = grey(secondPercent);
        return;
    }
    // The coloured span is capped at 240, not 255: brightness 100 gives 69 to 177, brightness 150
    // gives 104 to 240.
    int lo = brightness * 6960 / 10000;
    int hi = brightness * 17760 / 10000;
    if (lo > 240)
        lo = 240;
    if (hi > 240)
        hi = 240;
    const int range = hi - lo;
    *first = HsvToRgb(hue, saturation, lo + range * firstPercent / 100);
    *second = HsvToRgb(hue, saturation, lo + range * secondPercent / 100);
}

int GradientReferenceHeight()
{
    InitDpi();
    const int bar = IsPocketPC() ? 26 : 20;
    // On a Pocket PC with 320 lines at 96 dpi this is 320 - 2 * 26 = 268.
    return GetSystemMetrics(SM_CYSCREEN) - 2 * ((g_nDpiY * bar + 48) / 96);
}

int GradientPercent(int position, int referenceHeight)
{
    // A band without height is all bottom; a row above the top must not wrap to a bright value.
    if (referenceHeight <= 0)
        return 100;
    const int percent = position * 100 / referenceHeight;
    return percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

void FillGradientBand(BOOL highlighted, HDC dc, int x, int y, int width, int height, int top)
{
    // y says where to paint and top which slice to show. A row's end percent is computed from the
    // same position as the next row's start: with a height of 268, a 20-pixel row at 0 runs from 0
    // to 7 percent and the next one starts at 7.
    const int rh = GradientReferenceHeight();
    const int p1 = GradientPercent(top, rh);
    const int p2 = GradientPercent(top + height, rh);
    int saturation = 216;
    int brightness = 100;
    if (highlighted) {
        saturation = 239;
        brightness = ReadBaseHue() == -1 ? 200 : 150;
    }
    COLORREF first = 0, second = 0;
    GetGradientColors(&first, &second, saturation, brightness, p1, p2);
    const RECT rc = {x, y, x + width, y + height};
    FillGradient(dc, rc, first, second, FALSE);
}

void LightenRowLine(HDC dc, int x, int y, int length)
{
    CDib565 dib;
    if (!dib.Create(length, 1))
        return;
    dib.CopyFromDC(0, 0, length, 1, dc, x, y);
    for (int i = 0; i < length; ++i) {
        const COLORREF c = Rgb565ToColor(dib.GetPixel(i, 0));
        // The weight of 15 belongs to white, so a black pixel becomes 38 per channel before it is
        // packed to 5-6-5.
        dib.SetPixel(i, 0, ColorTo565(BlendColors(RGB(255, 255, 255), c, 15)));
    }
    dib.CopyToDC(dc, x, y, length, 1, 0, 0);
}
