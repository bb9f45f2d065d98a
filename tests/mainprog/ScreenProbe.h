// Reading another program's screens: a capture of a screen rectangle, taps and keys sent to a
// window, and the texts of a dialog's children.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace ScreenProbe {

// The screen's dpi as the programs on it see it.
int ScreenDpi();
// v in 96-dpi units on this screen.
int Scale(int v);

class CCapture {
public:
    // Copies the screen rectangle (screen coordinates).
    explicit CCapture(const RECT& screenRect);
    COLORREF Pixel(int x, int y) const; // relative to the rectangle
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // A 24-bit bitmap file, for a person to look at.
    bool Save(const std::wstring& path) const;

private:
    int m_width = 0, m_height = 0;
    std::vector<DWORD> m_pixels; // top-down 0x00RRGGBB
};

// A tap at client coordinates (button down and up, as the pen sends them).
void Tap(HWND window, int x, int y);
void PressKey(HWND window, UINT vk);
// Real keys through X (xdotool, e.g. "ctrl+a", "F1") to the window that has the focus; false
// when the tool cannot be run.
bool XKey(const std::wstring& keys);
// Puts this screen's desktop above the other device screens' on the X server.
void RaiseDeviceDesktop();
std::wstring WindowText(HWND window);
std::vector<HWND> Children(HWND parent);
// The client rectangle of child in its parent's client coordinates.
RECT ChildRect(HWND child);

// A capture of window's whole screen area written beside the tests as <name>.bmp.
void SaveWindowCapture(HWND window, const std::wstring& name);

} // namespace ScreenProbe
