// The theme hue and the colour arithmetic on the 0-240 scale.
#pragma once
#include <windows.h>

// Hue 0..239 from the theme's REG_DWORD "BaseHue", or -1 when there is no theme colour.
int GetBaseHue();
// Colour of hue, saturation and value, each on 0-240. Callers may pass -1 (no theme): a faint
// red tint results.
COLORREF HsvToRgb(int hue, int saturation, int value);
// Colour of red, green and blue on 0-240.
COLORREF Rgb240ToColorRef(int r, int g, int b);

// The theme hue of a "BaseHue" value: its low byte (minus 40 from 240 up) when any of bits 8-15
// is set, else -1.
int BaseHueFromValue(DWORD value);

// The theme's registry key under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kColorKey[] = L"Software\\Microsoft\\Color";
