// A 16-bit (5-6-5) top-down DIB section in its own memory device context, for direct access to
// a few pixels of the screen without a call per pixel.
#pragma once
#include <windows.h>
#include <cstdint>

class CDib565 {
public:
    CDib565() = default;
    virtual ~CDib565();
    CDib565(const CDib565&) = delete;
    CDib565& operator=(const CDib565&) = delete;

    // 1 on success; 0 for a negative size or when the system refuses (nothing is kept then).
    BOOL Create(int width, int height);
    void Destroy();

    BOOL CopyFromDC(int x, int y, int width, int height, HDC source, int sourceX, int sourceY);
    BOOL CopyToDC(HDC target, int x, int y, int width, int height, int sourceX, int sourceY);

    // 0 outside the bitmap or without bits; writes outside are ignored.
    uint16_t GetPixel(int x, int y) const;
    void SetPixel(int x, int y, uint16_t pixel);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    HDC GetDC() const { return m_dc; }

private:
    int m_stride = 0;
    int m_height = 0;
    int m_width = 0;
    uint16_t* m_bits = nullptr;
    HBITMAP m_previous = nullptr;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
};

// 5-6-5 pixel to colour and back.
inline COLORREF Rgb565ToColor(uint16_t p)
{
    return RGB((p >> 11) * 8, ((p >> 5) & 63) * 4, (p & 31) * 8);
}
inline uint16_t ColorTo565(COLORREF c)
{
    return static_cast<uint16_t>(((GetRValue(c) >> 3) << 11) | ((GetGValue(c) >> 2) << 5) | (GetBValue(c) >> 3));
}
