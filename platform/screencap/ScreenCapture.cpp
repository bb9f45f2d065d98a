// Screen captures through a DIB section, PNG through the Windows Imaging Component.
#include "ScreenCapture.h"
#include <wincodec.h>

namespace {

// Copies pixels into a CCaptureImage through a 32-bit DIB section, and moves such images to and
// from PNG files. The screen captures all narrow down to a clipped rectangle that is copied from
// the screen DC, while the print path has a window draw itself into the same kind of bitmap. A
// failed copy leaves the caller's image as it was. PNG work runs as a chain of HRESULT steps in
// which the first failure skips the rest and falls through to the shared releases.
bool CopyFromDc(HDC source, int x, int y, int width, int height, CCaptureImage& image, HWND printWindow = nullptr)
{
    if (width <= 0 || height <= 0)
        return false;
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -height; // top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(source);
    HBITMAP dib = memory ? CreateDIBSection(memory, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    bool ok = false;
    if (dib && bits) {
        HGDIOBJ old = SelectObject(memory, dib);
        // With a print window the source DC and x, y play no part in the drawing; the source then
        // only shapes the memory DC.
        ok = printWindow ? PrintWindow(printWindow, memory, 0) != FALSE
                         : BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY) != FALSE;
        // GDI may batch drawing calls, so they must be flushed before the bitmap's memory is read
        // directly.
        GdiFlush();
        if (ok) {
            image.Reset(width, height);
            // Rows of 32-bit pixels need no padding, so one block copy is enough: 100 x 50 pixels
            // are 20000 bytes. It must happen before DeleteObject, which frees the memory behind
            // bits.
            memcpy(image.Bits().data(), bits, static_cast<size_t>(width) * height * 4);
        }
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(memory, old);
    }
    if (dib)
        DeleteObject(dib);
    if (memory)
        DeleteDC(memory);
    return ok;
}

// COM for the calling thread, undone at scope end when this call started it.
class CComScope {
public:
    // S_FALSE, for a thread that already had COM in this mode, also counts as success and also
    // needs its matching CoUninitialize.
    CComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~CComScope()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    // RPC_E_CHANGED_MODE means the thread already runs COM in the other threading mode. COM is
    // usable then, but this scope added no reference and must not undo one.
    bool Ok() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_hr;
};

template <class T>
void Release(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

// Pixels are stored as 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so the channels are swapped on
// the way out: a stored 0x00112233 comes back as 0x00332211.
COLORREF CCaptureImage::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const uint32_t v = m_pixels[static_cast<size_t>(y) * m_width + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// The reverse of Pixel; the unused top byte becomes 0, and a point outside the image is ignored.
void CCaptureImage::SetPixel(int x, int y, COLORREF color)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    m_pixels[static_cast<size_t>(y) * m_width + x] =
        (static_cast<uint32_t>(GetRValue(color)) << 16) | (static_cast<uint32_t>(GetGValue(color)) << 8) | GetBValue(color);
}

// Keeps the pixel count equal to width times height, which the bounds checks in Pixel and SetPixel
// rely on. Negative sizes become 0, and old pixels are cleared even when the size stays the same.
void CCaptureImage::Reset(int width, int height)
{
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    m_pixels.assign(static_cast<size_t>(m_width) * m_height, 0);
}

// The image covers only the visible part, so its origin is the clipped corner. On a 240-pixel-wide
// screen, a rectangle from x = -10 to 50 gives an image 50 pixels wide that starts at screen x =
// 0. A rectangle wholly outside fails.
bool CaptureScreenRect(const RECT& rc, CCaptureImage& image)
{
    RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT clipped = {};
    if (!IntersectRect(&clipped, &rc, &screen))
        return false;
    HDC dc = GetDC(nullptr);
    if (!dc)
        return false;
    const bool ok = CopyFromDc(dc, clipped.left, clipped.top, clipped.right - clipped.left, clipped.bottom - clipped.top, image);
    ReleaseDC(nullptr, dc);
    return ok;
}

bool CaptureScreen(CCaptureImage& image)
{
    const RECT rc = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return CaptureScreenRect(rc, image);
}

bool CaptureWindowOnScreen(HWND hwnd, CCaptureImage& image)
{
    RECT rc = {};
    if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &rc))
        return false;
    return CaptureScreenRect(rc, image);
}

// Uses the full window size, frame included, without clipping to the screen, so parts that are
// covered or off screen are still requested from the window.
bool CaptureWindowPrint(HWND hwnd, CCaptureImage& image)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    RECT rc = {};
    if (!IsWindow(hwnd) || pid != GetCurrentProcessId() || !GetWindowRect(hwnd, &rc))
        return false;
    HDC dc = GetDC(nullptr);
    const bool ok = dc && CopyFromDc(dc, 0, 0, rc.right - rc.left, rc.bottom - rc.top, image, hwnd);
    if (dc)
        ReleaseDC(nullptr, dc);
    return ok;
}

bool SavePng(const CCaptureImage& image, const std::wstring& path)
{
    if (image.Empty())
        return false;
    // Declared before the interface pointers are used and destroyed after their releases, so COM
    // outlives each object made here.
    CComScope com;
    if (!com.Ok())
        return false;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(options);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(static_cast<UINT>(image.Width()), static_cast<UINT>(image.Height()));
    // SetPixelFormat writes back the format the encoder will really take, hence the comparison
    // after it.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat32bppBGR))
        hr = E_FAIL; // the encoder would want converted pixels
    if (SUCCEEDED(hr)) {
        // For a 100 x 50 image the stride is 400 bytes and the buffer 20000.
        const UINT stride = static_cast<UINT>(image.Width()) * 4;
        hr = frame->WritePixels(static_cast<UINT>(image.Height()), stride, stride * static_cast<UINT>(image.Height()),
                                reinterpret_cast<BYTE*>(const_cast<uint32_t*>(image.Bits().data())));
    }
    // The frame has to be committed before the encoder, which then finishes the file.
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    // The stream holds the file open, so everything is released before a failed, partly written
    // file is deleted.
    Release(options);
    Release(frame);
    Release(encoder);
    Release(stream);
    Release(factory);
    if (FAILED(hr))
        DeleteFileW(path.c_str());
    return SUCCEEDED(hr);
}

bool LoadPng(const std::wstring& path, CCaptureImage& image)
{
    CComScope com;
    if (!com.Ok())
        return false;
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                &decoder);
    // The decoder is chosen by the file's content, so a picture in another format would load too;
    // this check limits input to PNG.
    GUID container = {};
    if (SUCCEEDED(hr))
        hr = decoder->GetContainerFormat(&container);
    if (SUCCEEDED(hr) && !IsEqualGUID(container, GUID_ContainerFormatPng))
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr))
        hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr))
        hr = converter->GetSize(&width, &height);
    // The limit also keeps the byte count within a UINT: 16384 x 16384 x 4 is 1073741824.
    if (SUCCEEDED(hr) && (width == 0 || height == 0 || width > 16384 || height > 16384))
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        image.Reset(static_cast<int>(width), static_cast<int>(height));
        hr = converter->CopyPixels(nullptr, width * 4, width * height * 4, reinterpret_cast<BYTE*>(image.Bits().data()));
        // The fourth byte is unused; keep it 0 as a capture has it.
        for (uint32_t& v : image.Bits())
            v &= 0x00FFFFFF;
    }
    Release(converter);
    Release(frame);
    Release(decoder);
    Release(factory);
    // The pixels may be partly filled by now, so a failed load leaves an empty image.
    if (FAILED(hr))
        image.Reset(0, 0);
    return SUCCEEDED(hr);
}
