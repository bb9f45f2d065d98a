// Screen probe for the main program's tests.
#include "ScreenProbe.h"
#include "TestSupport.h"
#include <cstring>

namespace ScreenProbe {

// Lets a test look at and operate another program's windows from outside. CCapture raises the
// matching desktop, copies a screen rectangle into its own memory and then answers Pixel and Save
// from that copy, so later repainting does not change it. Input goes two ways: Tap and PressKey
// post messages to a given window, while XKey starts a host tool under Wine whose keys go to the
// focused window.
int ScreenDpi()
{
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

int Scale(int v)
{
    // The added 48 is half of 96 and rounds to the nearest pixel: 5 at 192 dpi gives (960 + 48) /
    // 96 = 10.
    return (v * ScreenDpi() + 48) / 96;
}

CCapture::CCapture(const RECT& r) : m_width(r.right - r.left), m_height(r.bottom - r.top)
{
    // An empty or inverted rectangle leaves m_pixels empty; Pixel then answers CLR_INVALID for
    // every point.
    if (m_width <= 0 || m_height <= 0)
        return;
    RaiseDeviceDesktop();
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = m_width;
    // A negative height makes the rows run top-down, so row y starts at y * m_width. At 32 bits a
    // row has no padding.
    bi.bmiHeader.biHeight = -m_height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, m_width, m_height, screen, r.left, r.top, SRCCOPY);
    // GDI may batch the blit; it has to be finished before the bits are read directly.
    GdiFlush();
    m_pixels.assign(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + m_width * m_height);
    // The pixels are copied by now. The bitmap must leave the DC before it can be deleted.
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

COLORREF CCapture::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return CLR_INVALID;
    const DWORD p = m_pixels[static_cast<size_t>(y) * m_width + x];
    // The bitmap holds red in the high byte, COLORREF in the low one: 0x00112233 becomes
    // 0x00332211.
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

bool CCapture::Save(const std::wstring& path) const
{
    // Bitmap file rows end on a four-byte boundary: 5 pixels take 15 bytes, so the stride is 16.
    const int stride = (m_width * 3 + 3) & ~3;
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    ih.biSize = sizeof(ih);
    ih.biWidth = m_width;
    ih.biHeight = m_height;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = stride * m_height;
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = fh.bfOffBits + ih.biSizeImage;
    std::vector<uint8_t> bytes(sizeof(fh) + sizeof(ih));
    memcpy(bytes.data(), &fh, sizeof(fh));
    memcpy(bytes.data() + sizeof(fh), &ih, sizeof(ih));
    // A positive biHeight means the bottom row comes first in the file.
    for (int y = m_height - 1; y >= 0; --y) {
        for (int x = 0; x < m_width; ++x) {
            const COLORREF c = Pixel(x, y);
            bytes.push_back(GetBValue(c));
            bytes.push_back(GetGValue(c));
            bytes.push_back(GetRValue(c));
        }
        bytes.resize(bytes.size() + (stride - m_width * 3));
    }
    return TestSupport::WriteFileBytes(path, bytes);
}

void Tap(HWND window, int x, int y)
{
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PressKey(HWND window, UINT vk)
{
    PostMessageW(window, WM_KEYDOWN, vk, 1);
    // A release carries repeat count 1 with the previous-state and transition bits set.
    PostMessageW(window, WM_KEYUP, vk, 0xC0000001);
}

namespace {

// True means the process was started. The wait ends after five seconds and the exit code is not
// looked at.
bool RunUnix(const std::wstring& cmd)
{
    // CreateProcessW may write into its command line, so it gets a terminated copy.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

} // namespace

bool XKey(const std::wstring& keys)
{
    return RunUnix(L"Z:\\usr\\bin\\xdotool key " + keys);
}

void RaiseDeviceDesktop()
{
    // Every device prefix keeps its desktop window at the X screen's corner; the one of this
    // screen's size goes on top so the screen reads back what its programs painted.
    const std::wstring size = std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN));
    // The leading space and the $ match the whole size: 240x320 does not pick 1240x320.
    RunUnix(L"Z:\\bin\\sh -c \"for w in $(xdotool search --name 'Wine desktop'); do "
            L"xdotool getwindowgeometry $w | grep -q ' " + size + L"$' && xdotool windowraise $w; done\"");
    Sleep(200);
}

std::wstring WindowText(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> list;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        list.push_back(child);
    return list;
}

RECT ChildRect(HWND child)
{
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void SaveWindowCapture(HWND window, const std::wstring& name)
{
    RECT r;
    GetWindowRect(window, &r);
    // The pixels come from the screen, so a window lying over this one is captured too.
    CCapture(r).Save(TestSupport::BinPath(name + L".bmp"));
}

} // namespace ScreenProbe
