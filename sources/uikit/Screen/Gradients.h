// Gradients drawn from the theme hue: the rows of a list are slices of one screen-high band, so
// rows painted one by one meet without a visible step.
#pragma once
#include <windows.h>

// One vertical (horizontal == 0, first colour at the top) or horizontal gradient over rc.
BOOL FillGradient(HDC dc, const RECT& rc, COLORREF first, COLORREF second, BOOL horizontal);
// Per channel (first * percent + second * (100 - percent)) / 100.
COLORREF BlendColors(COLORREF first, COLORREF second, int percent);
// The theme hue as GetBaseHue gives it, from a key only opened (never created) and a value of
// exactly 4 bytes of any type.
int ReadBaseHue();
// The band's colours at two positions (percent of the band) for a saturation and brightness;
// greys when there is no theme hue.
void GetGradientColors(COLORREF* first, COLORREF* second, int saturation, int brightness,
                       int firstPercent, int secondPercent);
// Fills (x, y, width, height) with the slice of the band that starts at top (the row's top in its
// list's client coordinates). Positions outside the band are clamped to its ends.
void FillGradientBand(BOOL highlighted, HDC dc, int x, int y, int width, int height, int top);
// Lightens the pixel line (x, y, length) by 15 % towards white; untouched when no bitmap can be
// made.
void LightenRowLine(HDC dc, int x, int y, int length);

// The band's height: the screen between the top bar and the menu bar.
int GradientReferenceHeight();
// The band's percent at a position: 0..100; 100 when the band has no height.
int GradientPercent(int position, int referenceHeight);
