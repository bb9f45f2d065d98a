// Which shell edition the device runs, the screen's dpi and the one scaling rule of the UI.
#pragma once
#include <windows.h>

// Nonzero on a Pocket PC shell. Cached once a query succeeded; a failed query answers 0 and is
// asked again on the next call.
BOOL IsPocketPC();
// Nonzero on a Smartphone shell. Cached on the first call, failed or not.
BOOL IsSmartphone();

// The screen's logical dpi; 0 until InitDpi ran. Horizontal distances scale by g_nDpiX,
// vertical ones and font heights by g_nDpiY.
extern int g_nDpiX;
extern int g_nDpiY;

// Reads both from the screen once (while g_nDpiX is still 0).
void InitDpi();

// sign(v) * ((|v| * dpi + 48) / 96): a length in 96-dpi units on this screen.
int ScaleByDpi(int v, int dpi);

// A hidden child of the shell's input-panel preference class, so the shell shows or hides the
// input panel as the focused control needs.
HWND CreateSipPrefControl(HWND parent);
