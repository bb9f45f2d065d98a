// Theme hue and HSV colours, integer arithmetic truncating toward zero throughout.
#include "Colors.h"
#include "RegistryKey.h"

// Reads the theme hue from the registry and turns hues and 0-240 components into COLORREF values.
// A missing key, a wrong type or size, or a value with bits 8-15 clear gives -1, which HsvToRgb
// accepts as a hue.
int BaseHueFromValue(DWORD value)
{
    if ((value & 0xFF00) == 0)
        return -1;
    const int low = static_cast<int>(value & 0xFF);
    // Folds 240-255 back into range: 0x01F5 has low byte 245 and gives 205.
    return low >= 240 ? low - 40 : low;
}

int GetBaseHue()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kColorKey, TRUE, FALSE, KEY_ALL_ACCESS);
    if (!key.GetHandle())
        return -1;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key.GetHandle(), L"BaseHue", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS
        || type != REG_DWORD || size != sizeof(value))
        return -1;
    return BaseHueFromValue(value);
}

COLORREF HsvToRgb(int hue, int saturation, int value)
{
    // Six sectors of 240 steps each. Hue 100 at full saturation and value gives h 600, sector 2
    // and f 120, hence red 0, green 255 and blue 127. For hue -1 the remainder stays negative,
    // giving sector 0 and f -6.
    const int h = (hue % 240) * 6;
    const int sector = h / 240;
    const int f = h - 240 * sector;
    const int top = value * 255;
    const int low = ((240 - saturation) * value / 240) * 255;
    const int k = saturation * ((sector & 1) ? f : 240 - f) / 240;
    const int mid = ((240 - k) * value / 240) * 255;
    int r = 0, g = 0, b = 0;
    switch (sector) {
    case 0: r = top; g = mid; b = low; break;
    case 1: r = mid; g = top; b = low; break;
    case 2: r = low; g = top; b = mid; break;
    case 3: r = low; g = mid; b = top; break;
    case 4: r = mid; g = low; b = top; break;
    case 5: r = top; g = low; b = mid; break;
    default: break; // a hue of -40 or less: black
    }
    return RGB((r / 240) & 0xFF, (g / 240) & 0xFF, (b / 240) & 0xFF);
}

COLORREF Rgb240ToColorRef(int r, int g, int b)
{
    return RGB((r * 255 / 240) & 0xFF, (g * 255 / 240) & 0xFF, (b * 255 / 240) & 0xFF);
}
