// DIB sections and the masked blend of the faded text.
#include "DibSection.h"
#include <algorithm>

namespace {

// BITMAPINFO has room for a single colour entry; 256 entries let the same block carry the largest
// palette or the three channel masks.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};

// Indexed by the kind, so the order must follow the DibKind values.
constexpr int kBitsPerPixel[] = {1, 4, 8, 16, 24};

} // namespace

// w runs from 0 (pixel unchanged) to 256 (the colour); above that keep would wrap. The division
// drops fractions: red 31 over 0 at w = 128 gives 15, and at w = 255 gives 30, not 31.
uint16_t BlendPixel565(uint16_t pixel, uint16_t colour, unsigned w)
{
    const unsigned keep = 256 - w;
    const unsigned r = (w * ((colour >> 11) & 0x1F) + keep * ((pixel >> 11) & 0x1F)) / 256;
    const unsigned g = (w * ((colour >> 5) & 0x3F) + keep * ((pixel >> 5) & 0x3F)) / 256;
    const unsigned b = (w * (colour & 0x1F) + keep * (pixel & 0x1F)) / 256;
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

// Keeps the top 5, 6 and 5 bits of red, green and blue. RGB(255, 128, 0) is 0x0080FF: red gives
// 0xF800, green 0x0400, together 0xFC00.
uint16_t ColorRefTo565(COLORREF colour)
{
    return static_cast<uint16_t>(((colour & 0xF8) << 8) | ((colour & 0xFC00) >> 5) | ((colour & 0xF80000) >> 19));
}

BOOL CDibSection::Create(int width, int height, int kind)
{
    Destroy();
    if (width <= 0 || height <= 0 || kind < DIB_KIND_MONO || kind > DIB_KIND_RGB24)
        return FALSE;
    const int bpp = kBitsPerPixel[kind];
    // Bits are rounded up to bytes, then to the four-byte boundary that DIB rows need: 5 pixels at
    // 24 bpp take 15 bytes and a stride of 16.
    const long long rowBytes = (static_cast<long long>(width) * bpp + 7) / 8;
    const long long stride = (rowBytes + 3) & ~3LL;
    if (stride * height > 0x7FFFFFFF)
        return FALSE;
    DibInfo info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = height; // positive: rows bottom-up
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bpp);
    // BI_RGB at 16 bpp would mean 5-5-5, so the 5-6-5 layout has to be declared through bit
    // fields.
    info.header.biCompression = kind == DIB_KIND_RGB565 ? BI_BITFIELDS : BI_RGB;
    info.header.biSizeImage = static_cast<DWORD>(stride * height);
    info.header.biXPelsPerMeter = 3780;
    info.header.biYPelsPerMeter = 3780;
    switch (kind) {
    case DIB_KIND_MONO:
        // Entry 0 stays black from the zeroed block, so a set bit is white.
        info.colours[1] = {255, 255, 255, 0};
        break;
    case DIB_KIND_GREY16:
        // Steps of 16 end at 240, so the lightest grey is not full white.
        for (int j = 0; j < 16; ++j)
            info.colours[j] = {BYTE(16 * j), BYTE(16 * j), BYTE(16 * j), 0};
        break;
    case DIB_KIND_GREY256:
        // Index and brightness are equal, which lets AlphaBlendMask read a mask byte directly as
        // coverage.
        for (int i = 0; i < 256; ++i)
            info.colours[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
        break;
    case DIB_KIND_RGB565: {
        // With BI_BITFIELDS the red, green and blue masks stand where the palette would start.
        DWORD* masks = reinterpret_cast<DWORD*>(info.colours);
        masks[0] = 0xF800;
        masks[1] = 0x07E0;
        masks[2] = 0x001F;
        break;
    }
    default:
        break;
    }
    HDC screen = ::GetDC(nullptr);
    void* bits = nullptr;
    // The system allocates the pixels along with the bitmap; DeleteObject frees them, so m_bits
    // must not be freed or used after that.
    HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        return FALSE;
    }
    m_created = TRUE;
    m_width = width;
    m_height = height;
    m_stride = static_cast<int>(stride);
    m_bpp = bpp;
    m_bits = static_cast<uint8_t*>(bits);
    m_bitmap = bitmap;
    return TRUE;
}

// The context is kept until ReleaseDC or Destroy. If it cannot be made, null is returned and the
// next call tries again.
HDC CDibSection::GetDC()
{
    if (!m_created)
        return nullptr;
    if (!m_dc) {
        HDC screen = ::GetDC(nullptr);
        m_dc = CreateCompatibleDC(screen);
        ::ReleaseDC(nullptr, screen);
        if (m_dc)
            m_oldBitmap = SelectObject(m_dc, m_bitmap);
    }
    return m_dc;
}

void CDibSection::ReleaseDC()
{
    if (!m_dc)
        return;
    // The original bitmap goes back first, so that ours is no longer selected when Destroy deletes
    // it.
    SelectObject(m_dc, m_oldBitmap);
    DeleteDC(m_dc);
    m_dc = nullptr;
    m_oldBitmap = nullptr;
}

void CDibSection::Destroy()
{
    ReleaseDC();
    if (m_bitmap)
        DeleteObject(m_bitmap);
    m_created = FALSE;
    m_width = m_height = m_stride = m_bpp = 0;
    m_bits = nullptr;
    m_bitmap = nullptr;
}

// The top row lies last in memory: with height 10, y = 0 starts at 9 strides and y = 9 at offset
// 0.
uint8_t* CDibSection::Row(int y) const
{
    if (!m_created || y < 0 || y >= m_height)
        return nullptr;
    return m_bits + static_cast<size_t>(m_stride) * (m_height - 1 - y);
}

BOOL CDibSection::AlphaBlendMask(int x, int y, int width, int height, COLORREF colour, int maskX, int maskY,
                                 const CDibSection& mask, int alpha)
{
    if (!m_created || m_bpp != 16 || !mask.m_created || mask.m_bpp != 8)
        return FALSE;
    alpha = std::clamp(alpha, 0, 256);
    // A negative start on either side moves both starts, so the two bitmaps stay in step.
    long long x0 = x, y0 = y, mx = maskX, my = maskY, w = width, h = height;
    // With x = -3, maskX = 0 and width 10, dx is 3: drawing starts at x 0 and mask column 3, and 7
    // columns remain.
    const long long dx = std::max({0LL, -x0, -mx});
    const long long dy = std::max({0LL, -y0, -my});
    x0 += dx, mx += dx, w -= dx;
    y0 += dy, my += dy, h -= dy;
    w = std::min({w, m_width - x0, mask.m_width - mx});
    h = std::min({h, m_height - y0, mask.m_height - my});
    // An area clipped away or a zero opacity counts as success with nothing to draw.
    if (w <= 0 || h <= 0 || alpha == 0)
        return TRUE;
    GdiFlush(); // pending drawing into either section lands before the bits are read
    const uint16_t c = ColorRefTo565(colour);
    for (long long row = 0; row < h; ++row) {
        auto* dst = reinterpret_cast<uint16_t*>(Row(static_cast<int>(y0 + row))) + x0;
        const uint8_t* m = mask.Row(static_cast<int>(my + row)) + mx;
        for (long long i = 0; i < w; ++i) {
            const unsigned value = m[i];
            if (!value)
                continue;
            // Opacity 255 is taken as opaque: the mask value alone is the weight, and full
            // coverage stores the colour itself because blending at 255 would round it down.
            if (alpha == 255) {
                dst[i] = value == 255 ? c : BlendPixel565(dst[i], c, value);
                continue;
            }
            // Opacity and coverage multiply: 128 with mask 255 gives 32640 / 256 = 127. A product
            // below 256 gives weight 0 and leaves the pixel alone.
            const unsigned weight = static_cast<unsigned>(alpha) * value / 256;
            if (weight)
                dst[i] = BlendPixel565(dst[i], c, weight);
        }
    }
    return TRUE;
}
