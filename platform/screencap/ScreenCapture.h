// Screen captures for tests and the main job: pixels copied from the device screen (the desktop's
// screen DC, so windows of every program show as a person sees them), pixel reads, and PNG files
// written and read through the Windows Imaging Component.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

class CCaptureImage {
public:
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Empty() const { return m_pixels.empty(); }
    // The pixel at (x, y) of the image (0 for one outside it) as RGB.
    COLORREF Pixel(int x, int y) const;
    void SetPixel(int x, int y, COLORREF color);
    void Reset(int width, int height);
    // Rows top-down, 4 bytes a pixel (blue, green, red, unused).
    const std::vector<uint32_t>& Bits() const { return m_pixels; }
    std::vector<uint32_t>& Bits() { return m_pixels; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};

// The screen's rectangle (screen coordinates, clipped to the screen).
bool CaptureScreenRect(const RECT& rc, CCaptureImage& image);
// The whole screen.
bool CaptureScreen(CCaptureImage& image);
// The window's rectangle on screen (any program's window, as shown now: what covers it shows).
bool CaptureWindowOnScreen(HWND hwnd, CCaptureImage& image);
// The window painted into the image by itself (PrintWindow): only for a window of this process.
bool CaptureWindowPrint(HWND hwnd, CCaptureImage& image);

// PNG files: written through the imaging component's encoder, read through its decoder.
bool SavePng(const CCaptureImage& image, const std::wstring& path);
bool LoadPng(const std::wstring& path, CCaptureImage& image);
