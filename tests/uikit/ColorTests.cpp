// Theme hue, HSV colours, the 5-6-5 DIB and the screen-high gradient.
#include "Colors.h"
#include "Dib565.h"
#include "Gradients.h"
#include "Platform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <cstdlib>

using namespace TestSupport;

namespace {

// Deletes the theme key on entry and on exit. The test starts without a hue whatever ran before
// it, and the destructor cleans up even when an ASSERT leaves the test early.
struct ColorKeyReset {
    ColorKeyReset() { DeleteRegistryTree(kColorKey); }
    ~ColorKeyReset() { DeleteRegistryTree(kColorKey); }
};

void ExpectRgb(COLORREF c, int r, int g, int b)
{
    EXPECT_EQ(GetRValue(c), r);
    EXPECT_EQ(GetGValue(c), g);
    EXPECT_EQ(GetBValue(c), b);
}

} // namespace

TEST(Colors, BaseHueFromRegistryValue)
{
    ColorKeyReset reset;
    // The low byte holds the hue and the second byte must not be zero: 266 is 0x10A and gives 10,
    // while 245 and 0x1000A have a zero second byte and give -1. Low bytes of 245 and 255 lose 40
    // and become 205 and 215, but 239 stays.
    struct Case { DWORD value; int hue; } cases[] = {
        {266, 10}, {501, 205}, {245, -1}, {0x1FF, 215}, {0x10000 | 10, -1}, {0xFF00 | 239, 239},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetRegDword(kColorKey, L"BaseHue", c.value));
        EXPECT_EQ(GetBaseHue(), c.hue) << c.value;
        EXPECT_EQ(ReadBaseHue(), c.hue) << c.value;
    }
}

TEST(Colors, MissingThemeGivesNoHueAndOnlyGetBaseHueCreatesTheKey)
{
    ColorKeyReset reset;
    // ReadBaseHue has to run first, because GetBaseHue creates the key and would hide whether
    // reading alone does so.
    EXPECT_EQ(ReadBaseHue(), -1);
    EXPECT_FALSE(RegKeyExists(kColorKey));
    EXPECT_EQ(GetBaseHue(), -1);
    EXPECT_TRUE(RegKeyExists(kColorKey));
    EXPECT_FALSE(GetRegType(kColorKey, L"BaseHue").has_value()); // no default written
}

TEST(Colors, FourByteBinaryHueIsReadOnlyByTheDrawingKit)
{
    ColorKeyReset reset;
    // In little-endian order these bytes are 0x10A, the same 266 that gives hue 10 as a DWORD.
    ASSERT_TRUE(SetRegBinary(kColorKey, L"BaseHue", {0x0A, 0x01, 0x00, 0x00}));
    EXPECT_EQ(GetBaseHue(), -1);
    EXPECT_EQ(ReadBaseHue(), 10);
    // Any other length is no hue for both.
    ASSERT_TRUE(SetRegBinary(kColorKey, L"BaseHue", {0x0A, 0x01}));
    EXPECT_EQ(ReadBaseHue(), -1);
    // The first four bytes are the valid ones from above, so it is the length that rules this
    // value out.
    ASSERT_TRUE(SetRegBinary(kColorKey, L"BaseHue", {0x0A, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadBaseHue(), -1);
}

TEST(Colors, HsvAndRgb240Conversions)
{
    // Hue, saturation and value run on a scale of 240. The last row pins the order of truncation:
    // the lowest channel is 69 x 24 / 240 = 6.9, cut to 6, then 6 x 255 / 240 = 6. Scaling before
    // cutting would give 7.
    struct Case { int h, s, v, r, g, b; } cases[] = {
        {0, 0, 240, 255, 255, 255},   // white
        {80, 240, 240, 0, 255, 0},    // pure green
        {0, 240, 240, 255, 0, 0},     // pure red
        {160, 240, 240, 0, 0, 255},   // pure blue
        {240, 240, 240, 255, 0, 0},   // the hue wraps
        {-1, 16, 225, 239, 223, 223}, // "no theme" tint
        {-40, 240, 240, 0, 0, 0},     // below -39: black
        {10, 216, 69, 73, 23, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "," << c.s << "," << c.v);
        ExpectRgb(HsvToRgb(c.h, c.s, c.v), c.r, c.g, c.b);
    }
    // 120 x 255 / 240 is 127.5 and is cut to 127, not rounded up.
    ExpectRgb(Rgb240ToColorRef(240, 120, 0), 255, 127, 0);
}

TEST(Dib565, CreateRejectsNegativeSizesAndReadsOutsideGiveZero)
{
    CDib565 dib;
    EXPECT_FALSE(dib.Create(-1, 5));
    EXPECT_FALSE(dib.Create(5, -1));
    EXPECT_EQ(dib.GetPixel(0, 0), 0);
    ASSERT_TRUE(dib.Create(3, 2)); // odd width: rows padded to 4 bytes
    dib.SetPixel(2, 1, 0xF800);
    // Three pixels take 6 of the row's 8 bytes, so x = 3 falls into the padding. The write must be
    // dropped because the limit is the width, not the stride.
    dib.SetPixel(3, 1, 0xFFFF);
    dib.SetPixel(-1, 0, 0xFFFF);
    EXPECT_EQ(dib.GetPixel(2, 1), 0xF800);
    EXPECT_EQ(dib.GetPixel(0, 0), 0);
    EXPECT_EQ(dib.GetPixel(3, 1), 0);
    EXPECT_EQ(dib.GetPixel(2, 2), 0);
    dib.Destroy();
    EXPECT_EQ(dib.GetPixel(2, 1), 0);
}

TEST(Dib565, PixelConversionsAndBlend)
{
    // Converting back fills the missing low bits with zeros, so full red is 248 and full green
    // 252, not 255.
    ExpectRgb(Rgb565ToColor(0xF800), 248, 0, 0);
    EXPECT_EQ(ColorTo565(RGB(248, 0, 0)), 0xF800);
    EXPECT_EQ(ColorTo565(RGB(255, 255, 255)), 0xFFFF);
    ExpectRgb(Rgb565ToColor(0x07E0), 0, 252, 0);
    // The last argument is the first colour's share in percent: 255 x 15 / 100 = 38.25, cut to 38.
    ExpectRgb(BlendColors(RGB(255, 255, 255), RGB(0, 0, 0), 15), 38, 38, 38);
    ExpectRgb(BlendColors(RGB(200, 100, 0), RGB(0, 100, 200), 50), 100, 100, 100);
}

TEST(Dib565, LightenRowLineBlendsOneLineTowardsWhite)
{
    HDC screen = GetDC(nullptr);
    CDib565 target;
    ASSERT_TRUE(target.Create(8, 3));
    ReleaseDC(nullptr, screen);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            target.SetPixel(x, y, 0); // black
    LightenRowLine(target.GetDC(), 2, 1, 4);
    GdiFlush();
    for (int x = 0; x < 8; ++x) {
        const bool inside = x >= 2 && x < 6;
        EXPECT_EQ(target.GetPixel(x, 1), inside ? ColorTo565(RGB(38, 38, 38)) : 0) << x;
        EXPECT_EQ(target.GetPixel(x, 0), 0);
        EXPECT_EQ(target.GetPixel(x, 2), 0);
    }
    LightenRowLine(target.GetDC(), 0, 0, -3); // no bitmap: nothing drawn, no fault
    EXPECT_EQ(target.GetPixel(0, 0), 0);
}

TEST(Gradients, PercentsClampToTheBand)
{
    // 46 x 100 / 268 is 17.2, cut to 17. Positions outside the band clamp to 0 or 100, and a
    // height of zero or less answers 100, so there is no division by it.
    struct Case { int position, rh, percent; } cases[] = {
        {0, 268, 0}, {46, 268, 17}, {268, 268, 100}, {400, 268, 100},
        {-46, 268, 0}, {0, 0, 100}, {10, -4, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GradientPercent(c.position, c.rh), c.percent) << c.position << " of " << c.rh;
}

TEST(Gradients, ColoursFollowTheHueOrGreys)
{
    ColorKeyReset reset;
    COLORREF top = 0, bottom = 0;
    // The reset left no theme key, so the colours come out as greys.
    GetGradientColors(&top, &bottom, 216, 100, 0, 100);
    ExpectRgb(top, 38, 38, 38);
    ExpectRgb(bottom, 140, 140, 140);
    // Here the top grey is twice the 38 above; twice 140 would be 280, so the bottom stops at 255.
    GetGradientColors(&top, &bottom, 239, 200, 0, 100);
    ExpectRgb(top, 76, 76, 76);
    ExpectRgb(bottom, 255, 255, 255);

    ASSERT_TRUE(SetRegDword(kColorKey, L"BaseHue", 266));
    // 266 stores hue 10. The last two arguments pick the slice of the band, so ending at 17
    // percent has raised the value only from 69 to 87.
    GetGradientColors(&top, &bottom, 216, 100, 0, 17);
    EXPECT_EQ(top, HsvToRgb(10, 216, 69));
    EXPECT_EQ(bottom, HsvToRgb(10, 216, 87));
}

namespace {

// A 32-bit top-down bitmap in a memory DC: exact colours, no dithering.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    DWORD* bits = nullptr;
    int width = 0;
    Canvas(int w, int h) : width(w)
    {
        BITMAPINFO bi = {};
        // The negative height makes the rows run top-down, and 32-bit rows need no padding, so
        // pixel x,y is simply bits[y * width + x].
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        dc = CreateCompatibleDC(nullptr);
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<DWORD*>(p);
        old = SelectObject(dc, bitmap);
    }
    // The bitmap can be deleted only after the old one is selected back, and the context goes
    // last. The bits belong to the bitmap and are not freed separately.
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF At(int x, int y) const
    {
        // Pending GDI drawing must reach the bitmap before its memory is read.
        GdiFlush();
        const DWORD p = bits[y * width + x];
        // The DIB keeps red in the high byte of the three and COLORREF keeps it in the low one, so
        // the channels are swapped here.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

} // namespace

TEST(Gradients, RowAboveTheBandIsFlatTopColour)
{
    ColorKeyReset reset;
    Canvas canvas(4, 46);
    // The last argument is the slice's position in the band. From -46 with 46 rows it ends at 0,
    // so both ends clamp to 0 percent and share the top colour.
    FillGradientBand(FALSE, canvas.dc, 0, 0, 4, 46, -46);
    EXPECT_EQ(canvas.At(1, 0), RGB(38, 38, 38));
    EXPECT_EQ(canvas.At(1, 45), RGB(38, 38, 38));
}

TEST(Gradients, BandSlicesMeetWithoutAStep)
{
    ColorKeyReset reset;
    const int rh = GradientReferenceHeight();
    // With more than 100 rows, neighbouring rows lie less than one percent apart, which the
    // tolerances below rely on.
    ASSERT_GT(rh, 100);
    Canvas canvas(2, rh);
    // Two rows painted one by one beside the same span painted in one call.
    FillGradientBand(FALSE, canvas.dc, 0, 0, 1, rh / 2, 0);
    // Passing rh / 2 as the position makes this slice start where the first one ended, and rh - rh
    // / 2 takes in the extra row when the height is odd.
    FillGradientBand(FALSE, canvas.dc, 0, rh / 2, 1, rh - rh / 2, rh / 2);
    FillGradientBand(FALSE, canvas.dc, 1, 0, 1, rh, 0);
    const int above = GetGValue(canvas.At(0, rh / 2 - 1));
    const int below = GetGValue(canvas.At(0, rh / 2));
    // Greys run from 38 to 140, about one level per percent, so 2 allows for whole-percent
    // rounding.
    EXPECT_LE(std::abs(below - above), 2);
    EXPECT_LE(std::abs(below - GetGValue(canvas.At(1, rh / 2))), 2);
    EXPECT_EQ(canvas.At(1, 0), RGB(38, 38, 38));
    EXPECT_NEAR(GetGValue(canvas.At(1, rh - 1)), 140, 2);
}
