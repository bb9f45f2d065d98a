// The 5-6-5 DIB section.
#include "Dib565.h"

// Owns a memory DC with a 16-bit bitmap selected into it, reachable both through GDI copies and
// directly through the pixel pointer. Create releases any earlier bitmap first, so an object can
// be reused, and a failed Create leaves it empty. In that state copies return FALSE, reads give 0
// and writes do nothing.
CDib565::~CDib565()
{
    Destroy();
}

BOOL CDib565::Create(int width, int height)
{
    Destroy();
    if (width < 0 || height < 0)
        return FALSE;
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info = {};
    // Rows are padded to 4 bytes: width 5 is 80 bits, so 12 bytes.
    const int stride = ((width * 16 + 31) / 32) * 4;
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    // A negative height stores the top row first, so y 0 is at the start of the bits.
    info.header.biHeight = -height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 16;
    // This format requires the three colour masks right after the header.
    info.header.biCompression = BI_BITFIELDS;
    info.header.biSizeImage = static_cast<DWORD>(stride) * static_cast<DWORD>(height);
    info.masks[0] = 0xF800;
    info.masks[1] = 0x07E0;
    info.masks[2] = 0x001F;

    m_dc = CreateCompatibleDC(nullptr);
    if (!m_dc)
        return FALSE;
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!m_bitmap || !bits) {
        Destroy();
        return FALSE;
    }
    m_previous = static_cast<HBITMAP>(SelectObject(m_dc, m_bitmap));
    if (!m_previous) {
        Destroy();
        return FALSE;
    }
    m_bits = static_cast<uint16_t*>(bits);
    m_stride = stride;
    m_width = width;
    m_height = height;
    return TRUE;
}

void CDib565::Destroy()
{
    if (m_dc) {
        // The DC's original bitmap goes back first, because ours cannot be deleted while selected.
        if (m_previous)
            SelectObject(m_dc, m_previous);
        DeleteDC(m_dc);
    }
    if (m_bitmap)
        DeleteObject(m_bitmap);
    m_dc = nullptr;
    m_bitmap = nullptr;
    m_previous = nullptr;
    m_bits = nullptr;
    m_stride = 0;
    m_width = 0;
    m_height = 0;
}

BOOL CDib565::CopyFromDC(int x, int y, int width, int height, HDC source, int sourceX, int sourceY)
{
    if (!m_dc)
        return FALSE;
    const BOOL done = BitBlt(m_dc, x, y, width, height, source, sourceX, sourceY, SRCCOPY);
    GdiFlush(); // the bits are read directly next
    return done;
}

BOOL CDib565::CopyToDC(HDC target, int x, int y, int width, int height, int sourceX, int sourceY)
{
    if (!m_dc)
        return FALSE;
    GdiFlush();
    return BitBlt(target, x, y, width, height, m_dc, sourceX, sourceY, SRCCOPY);
}

uint16_t CDib565::GetPixel(int x, int y) const
{
    if (!m_bits || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    // The stride is in bytes and the pointer counts 16-bit pixels, hence the half: at width 5,
    // pixel (1, 2) is at 2 * 6 + 1 = 13.
    return m_bits[static_cast<size_t>(y) * (m_stride / 2) + x];
}

void CDib565::SetPixel(int x, int y, uint16_t pixel)
{
    if (!m_bits || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    m_bits[static_cast<size_t>(y) * (m_stride / 2) + x] = pixel;
}
