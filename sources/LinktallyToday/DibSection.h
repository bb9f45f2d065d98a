// A device-independent bitmap of its own pixel format with a memory context, and the blend of a
// colour into a 16-bit (RGB565) section through an 8-bit grey mask: the faded text of the item.
#pragma once
#include <windows.h>
#include <cstdint>

enum DibKind : int {
    DIB_KIND_MONO = 0,   // 1 bpp, black and white
    DIB_KIND_GREY16 = 1, // 4 bpp, 16 greys
    DIB_KIND_GREY256 = 2, // 8 bpp, 256 greys: the mask
    DIB_KIND_RGB565 = 3, // 16 bpp bit fields
    DIB_KIND_RGB24 = 4,
};

class CDibSection {
public:
    CDibSection() = default;
    ~CDibSection() { Destroy(); }
    CDibSection(const CDibSection&) = delete;
    CDibSection& operator=(const CDibSection&) = delete;

    // Destroys any previous bitmap; FALSE (and an empty object) for a size that is not positive,
    // an unknown kind or a failure of the system.
    BOOL Create(int width, int height, int kind);
    // The memory context with the bitmap selected, made at the first call; null when empty.
    HDC GetDC();
    void ReleaseDC();
    void Destroy();

    // Blends the colour into this 16-bit section through the 8-bit mask at the given opacity
    // (out of 256, clamped). FALSE and nothing drawn unless this is a created 16-bpp section and
    // the mask a created 8-bpp one; the area is clipped to both bitmaps.
    BOOL AlphaBlendMask(int x, int y, int width, int height, COLORREF colour, int maskX, int maskY,
                        const CDibSection& mask, int alpha);

    BOOL IsCreated() const { return m_created; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Stride() const { return m_stride; }
    int BitsPerPixel() const { return m_bpp; }
    // Row y counted from the top (rows are stored bottom-up); null when empty or out of range.
    uint8_t* Row(int y) const;

private:
    BOOL m_created = FALSE;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    int m_bpp = 0;
    uint8_t* m_bits = nullptr;
    HBITMAP m_bitmap = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
};

// Each channel of an RGB565 pixel moved towards the colour's (RGB565) by w parts of 256.
uint16_t BlendPixel565(uint16_t pixel, uint16_t colour, unsigned w);
// A COLORREF (red in the low byte) as RGB565.
uint16_t ColorRefTo565(COLORREF colour);
