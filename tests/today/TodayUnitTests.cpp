// The item's drawing kit and line rules: DIB sections, the masked blend, Today modes.
#include "DibSection.h"
#include "TodayItem.h"
#include "TodayLines.h"
#include <gtest/gtest.h>

namespace {

// Reads the row as 16-bit values, so this holds only for a 16-bpp section. Neither x nor y is
// checked here; callers stay within the size they created.
uint16_t Pixel(const CDibSection& dib, int x, int y)
{
    return reinterpret_cast<const uint16_t*>(dib.Row(y))[x];
}

// Writes Width() bytes to a row, which covers it only when a pixel is one byte, so the mask must
// be 8-bpp. Padding bytes after the width keep their old value.
void FillMask(CDibSection& mask, uint8_t value)
{
    for (int y = 0; y < mask.Height(); ++y)
        memset(mask.Row(y), value, mask.Width());
}

} // namespace

TEST(DibSection, CreateMakesEachKindAndRefusesBadArguments)
{
    // Strides are the row's bits rounded up to a multiple of 4 bytes: 33 mono pixels need 5 bytes
    // and take 8, 3 pixels of 24 bits need 9 and take 12, 3 pixels of 4 bits need 2 and take 4.
    // The refused rows use kinds outside the known range, a zero width or a negative height.
    struct Case {
        int width, height, kind;
        BOOL created;
        int stride, bpp;
    } cases[] = {
        {3, 2, DIB_KIND_RGB565, TRUE, 8, 16}, {3, 2, DIB_KIND_GREY256, TRUE, 4, 8}, {5, 1, DIB_KIND_GREY256, TRUE, 8, 8},
        {33, 1, DIB_KIND_MONO, TRUE, 8, 1},   {3, 1, DIB_KIND_GREY16, TRUE, 4, 4},  {3, 1, DIB_KIND_RGB24, TRUE, 12, 24},
        {3, 2, 5, FALSE, 0, 0},               {3, 2, -1, FALSE, 0, 0},              {0, 2, DIB_KIND_RGB565, FALSE, 0, 0},
        {3, -1, DIB_KIND_RGB565, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        CDibSection dib;
        dib.Create(8, 8, DIB_KIND_RGB565); // a previous bitmap goes either way
        EXPECT_EQ(c.created, dib.Create(c.width, c.height, c.kind)) << c.width << "x" << c.height << " kind " << c.kind;
        // The 8x8 bitmap made first has a stride of 16, so a refused Create that kept it would
        // show here instead of 0.
        EXPECT_EQ(c.stride, dib.Stride());
        EXPECT_EQ(c.bpp, dib.BitsPerPixel());
        EXPECT_EQ(c.created != FALSE, dib.GetDC() != nullptr);
    }
}

TEST(DibSection, RowsAreBottomUpUnderTheMemoryContext)
{
    CDibSection dib;
    ASSERT_TRUE(dib.Create(4, 3, DIB_KIND_RGB565));
    HDC dc = dib.GetDC();
    ASSERT_TRUE(dc);
    // A second call hands back the same context, so anything selected into it earlier is still
    // there.
    EXPECT_EQ(dc, dib.GetDC());
    SetPixel(dc, 1, 0, RGB(255, 0, 0));
    // GDI may batch drawing calls, so the batch has to be flushed before the pixels are read
    // straight from memory.
    GdiFlush();
    EXPECT_EQ(0xF800, Pixel(dib, 1, 0));
    // Row(0) is the top line as GDI sees it but lies last in memory, two strides above Row(2).
    // Code that walks from Row(0) by adding the stride would leave the bitmap.
    EXPECT_EQ(dib.Row(0), dib.Row(2) + 2 * dib.Stride());
}

TEST(DibSection, BlendAndColourConversion)
{
    // The weight counts in parts of 256 and each channel truncates on its own: black to white at
    // 128 gives 31 x 128 / 256 = 15 for red and blue and 63 x 128 / 256 = 31 for green. Weight 255
    // therefore stops one step short of the full colour.
    struct Blend {
        uint16_t pixel, colour;
        unsigned w;
        uint16_t expected;
    } blends[] = {
        {0x0000, 0xFFFF, 128, (15 << 11) | (31 << 5) | 15},
        {0x0000, 0xFFFF, 255, (30 << 11) | (62 << 5) | 30},
        {0xFFFF, 0x0000, 1, (30 << 11) | (62 << 5) | 30}, // 255 x 31 / 256 truncates to 30
        {0xF800, 0x001F, 128, (15 << 11) | 15},
    };
    for (const Blend& b : blends)
        EXPECT_EQ(b.expected, BlendPixel565(b.pixel, b.colour, b.w)) << std::hex << b.pixel << " w " << std::dec << b.w;
    EXPECT_EQ(0xF800, ColorRefTo565(RGB(255, 0, 0)));
    EXPECT_EQ(0x07E0, ColorRefTo565(RGB(0, 255, 0)));
    EXPECT_EQ(0x001F, ColorRefTo565(RGB(0, 0, 255)));
}

TEST(DibSection, AlphaBlendMaskRefusesOtherDepthsAndClipsBothBitmaps)
{
    CDibSection target8, target16, mask8, mask16, empty;
    ASSERT_TRUE(target8.Create(4, 4, DIB_KIND_GREY256));
    ASSERT_TRUE(mask8.Create(4, 4, DIB_KIND_GREY256));
    ASSERT_TRUE(mask16.Create(4, 4, DIB_KIND_RGB565));
    FillMask(mask8, 255);
    EXPECT_FALSE(target8.AlphaBlendMask(0, 0, 4, 4, RGB(255, 255, 255), 0, 0, mask8, 255));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(0, target8.Row(y)[x]) << "an 8-bpp target stays as it was";
    // A section without a bitmap is refused like one of the wrong depth.
    EXPECT_FALSE(empty.AlphaBlendMask(0, 0, 4, 4, RGB(255, 255, 255), 0, 0, mask8, 255));

    // The weight is alpha x mask / 256, so alpha 96 over 255 gives 95, and 300, taken as 256,
    // gives 255. Alpha 255 over a full mask must reach exactly 0xFFFF. Clipping to nothing still
    // answers true; only a wrong depth answers false. Counts follow the clipped area: x = -2
    // leaves 2 columns of 4 rows, 8 pixels; mask start -1,-3 leaves 3 columns of 1 row. The huge
    // size at 1,1 leaves 3 x 3 = 9, and adding x to w there would overflow an int.
    struct Case {
        const char* what;
        int x, y, w, h, maskX, maskY, alpha;
        bool answer;
        int changed; // pixels set towards white, out of the 4x4 target
        uint16_t full; // the value of a changed pixel (black towards white)
    } cases[] = {
        {"whole area, alpha 255", 0, 0, 4, 4, 0, 0, 255, true, 16, 0xFFFF},
        {"alpha 96: 95 parts of 256", 0, 0, 4, 4, 0, 0, 96, true, 16, BlendPixel565(0, 0xFFFF, 95)},
        {"alpha 300 clamps to 256", 0, 0, 4, 4, 0, 0, 300, true, 16, BlendPixel565(0, 0xFFFF, 255)},
        {"alpha below 0 draws nothing", 0, 0, 4, 4, 0, 0, -5, true, 0, 0},
        {"negative x moves both starts", -2, 0, 4, 4, 0, 0, 255, true, 8, 0xFFFF},
        {"negative mask x and y", 0, 0, 4, 4, -1, -3, 255, true, 3, 0xFFFF},
        {"mask beyond its end", 0, 0, 4, 4, 3, 3, 255, true, 1, 0xFFFF},
        {"far outside", 10, 10, 4, 4, 0, 0, 255, true, 0, 0},
        {"zero height", 0, 0, 4, 0, 0, 0, 255, true, 0, 0},
        {"huge size", 1, 1, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 255, true, 9, 0xFFFF},
        {"16-bpp mask", 0, 0, 4, 4, 0, 0, 255, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Creating the target anew for each case drops the previous case's pixels, so the count
        // below starts from black.
        ASSERT_TRUE(target16.Create(4, 4, DIB_KIND_RGB565));
        // The case's text selects the mask, so renaming that row means changing this comparison
        // too.
        const CDibSection& mask = std::string(c.what) == "16-bpp mask" ? mask16 : mask8;
        EXPECT_EQ(c.answer, target16.AlphaBlendMask(c.x, c.y, c.w, c.h, RGB(255, 255, 255), c.maskX, c.maskY, mask,
                                                    c.alpha) != FALSE)
            << c.what;
        int changed = 0;
        // Any nonzero pixel counts as changed, which works because the target is black and the
        // colour is white.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                if (const uint16_t p = Pixel(target16, x, y)) {
                    ++changed;
                    EXPECT_EQ(c.full, p) << c.what << " at " << x << "," << y;
                }
        EXPECT_EQ(c.changed, changed) << c.what;
    }
}

TEST(DibSection, MaskValuesWeighTheBlendAndZeroLeavesThePixel)
{
    CDibSection target, mask;
    ASSERT_TRUE(target.Create(3, 1, DIB_KIND_RGB565));
    ASSERT_TRUE(mask.Create(3, 1, DIB_KIND_GREY256));
    mask.Row(0)[0] = 0;
    mask.Row(0)[1] = 128;
    mask.Row(0)[2] = 2; // 96 x 2 / 256 = 0: no change
    // The three weights are 0, 96 x 128 / 256 = 48 and 0, so just the middle pixel moves.
    ASSERT_TRUE(target.AlphaBlendMask(0, 0, 3, 1, RGB(255, 255, 255), 0, 0, mask, 96));
    EXPECT_EQ(0, Pixel(target, 0, 0));
    EXPECT_EQ(BlendPixel565(0, 0xFFFF, 96 * 128 / 256), Pixel(target, 1, 0));
    EXPECT_EQ(0, Pixel(target, 2, 0));
    // This draws over the result of the first blend. At alpha 255 the mask byte itself is the
    // weight, 128, where 255 x 128 / 256 would give 127 and a blue of 17 instead of 18.
    ASSERT_TRUE(target.AlphaBlendMask(0, 0, 3, 1, RGB(0, 0, 255), 0, 0, mask, 255));
    EXPECT_EQ(BlendPixel565(BlendPixel565(0, 0xFFFF, 48), 0x001F, 128), Pixel(target, 1, 0));
}

TEST(FadedText, DrawsTheColourAtMostAlphaOfTheWayAndNothingForAnEmptyRectangle)
{
    CDibSection canvas;
    ASSERT_TRUE(canvas.Create(120, 20, DIB_KIND_RGB24));
    HDC dc = canvas.GetDC();
    RECT all = {0, 0, 120, 20};
    // The text is black, so the canvas needs a white ground for the darkening to be measurable.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, FF_SWISS, L"Tahoma");
    SelectObject(dc, font);
    // Top and bottom are both 5, so the rectangle has width but no height.
    RECT empty = {10, 5, 100, 5};
    CTodayView::DrawAlphaText(dc, L"MMMM", empty, DT_SINGLELINE | DT_VCENTER, RGB(0, 0, 0), 96);
    RECT line = {4, 2, 110, 18};
    GdiFlush();
    // Starts at white and keeps the lowest red value seen, so 255 afterwards means that nothing
    // was drawn.
    int darkest = 255;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 120; ++x)
            darkest = std::min<int>(darkest, GetRValue(GetPixel(dc, x, y)));
    EXPECT_EQ(255, darkest) << "a rectangle of zero height draws nothing";
    CTodayView::DrawAlphaText(dc, L"MMMM", line, DT_SINGLELINE | DT_VCENTER, RGB(0, 0, 0), 96);
    GdiFlush();
    darkest = 255;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 120; ++x) {
            const COLORREF p = GetPixel(dc, x, y);
            darkest = std::min<int>(darkest, GetRValue(p));
            if (x < line.left || y < line.top || y >= line.bottom) {
                ASSERT_EQ(RGB(255, 255, 255), p) << "outside the rectangle at " << x << "," << y;
            }
        }
    // White moved at most 95 parts of 256 towards black (the 5-bit red channel: 31 -> 19).
    EXPECT_LT(darkest, 200);
    // 95 x 255 / 256 is 94, so the bound is 255 - 94 - 8 = 153; the 8 allows for one step of a
    // 5-bit channel.
    EXPECT_GE(darkest, 255 - 95 * 255 / 256 - 8);
    // The font is still selected into the canvas's context, so the context is let go before the
    // font is deleted.
    canvas.ReleaseDC();
    DeleteObject(font);
}

TEST(TodayLines, ModesKindsAndCount)
{
    // Each row is a mode, its period kind and the mode that kind leads back to. Modes 1, 2 and 3
    // survive the round trip; 0, 4 and 99 fall to kind 0, which comes back as mode 2.
    const DWORD modes[][3] = {{0, 0, 2}, {1, 8, 1}, {2, 0, 2}, {3, 3, 3}, {4, 0, 2}, {99, 0, 2}};
    for (const auto& m : modes) {
        EXPECT_EQ(m[1], TodayModeToPeriodKind(m[0])) << "mode " << m[0];
        EXPECT_EQ(m[2], PeriodKindToTodayMode(TodayModeToPeriodKind(m[0]))) << "mode " << m[0];
    }
    // An unknown kind gives mode 0, unlike kind 0, which gives 2.
    EXPECT_EQ(0u, PeriodKindToTodayMode(5));
    // A line needs both flags. Entries 0 and 3 have them and entries 1 and 2 lack one each, so the
    // count is 2.
    std::vector<ConnSetting> settings(4);
    settings[0].show_today = settings[0].present = TRUE;
    settings[1].show_today = TRUE; // not present
    settings[2].present = TRUE;    // not shown
    settings[3].show_today = settings[3].present = TRUE;
    EXPECT_EQ(2u, CountTodayLines(settings));
    EXPECT_EQ(0u, CountTodayLines({}));
}

TEST(TodayLines, ScalingAndLineGeometry)
{
    EXPECT_EQ(16, ScaleByDpi(16, 96));
    EXPECT_EQ(32, ScaleByDpi(16, 192));
    EXPECT_EQ(-29, ScaleByDpi(-29, 96));
    EXPECT_EQ(-58, ScaleByDpi(-29, 192));
    // GetLineRect reads the dpi and the shell flag from globals, so the test sets them before each
    // group of checks.
    g_nDpiX = g_nDpiY = 96;
    InTabShell = FALSE;
    const RECT client = {0, 0, 240, 52};
    // Lines are 16 apart and 15 high, leaving one free pixel between them: 2-17, 18-33, 34-49. The
    // right edge is the client's.
    const RECT expected[] = {{29, 2, 240, 17}, {29, 18, 240, 33}, {29, 34, 240, 49}};
    for (int i = 1; i <= 3; ++i) {
        const RECT r = GetLineRect(i, client);
        EXPECT_TRUE(EqualRect(&r, &expected[i - 1])) << "line " << i << ": " << r.left << "," << r.top << "-" << r.right
                                                    << "," << r.bottom;
    }
    // At 192 dpi the offsets double, 29 to 58, 2 to 4 and 17 to 34, while the client rectangle is
    // passed unchanged.
    g_nDpiX = g_nDpiY = 192;
    RECT r = GetLineRect(1, client);
    EXPECT_EQ(58, r.left);
    EXPECT_EQ(4, r.top);
    EXPECT_EQ(34, r.bottom);
    InTabShell = TRUE;
    g_nDpiX = g_nDpiY = 96;
    EXPECT_EQ(5, GetLineRect(1, client).left);
    // The flag is shared by the whole program, so it is put back for whatever test runs next.
    InTabShell = FALSE;
}

TEST(TodayLines, LongLabelsEndInAnEllipsisThatFits)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, FF_SWISS, L"Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    const std::wstring name = L"A very long connection name for the Today screen:";
    SIZE full = {};
    GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &full);
    // A limit equal to the text's own width still counts as fitting, so nothing is cut.
    EXPECT_EQ(name, FitTextWithEllipsis(dc, name, full.cx));
    const std::wstring cut = FitTextWithEllipsis(dc, name, full.cx / 2);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(L'\x2026', cut.back());
    SIZE size = {};
    GetTextExtentPoint32W(dc, cut.c_str(), static_cast<int>(cut.size()), &size);
    EXPECT_LE(size.cx, full.cx / 2);
    // A positive width too small for the ellipsis still returns the ellipsis; zero and negative
    // widths return an empty string.
    EXPECT_EQ(L"\x2026", FitTextWithEllipsis(dc, name, 1)) << "not even the ellipsis fits";
    EXPECT_EQ(L"", FitTextWithEllipsis(dc, name, 0));
    EXPECT_EQ(L"", FitTextWithEllipsis(dc, name, -40));
    // A font must not be deleted while a context holds it, so the old one is selected back first.
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
}
