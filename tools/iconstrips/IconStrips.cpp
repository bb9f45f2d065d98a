// Build-time generator of the icon strips beside the programs: a row of square icons per file,
// 24-bit bitmaps whose background is the key colour the programs mask with.
// usage: iconstrips <output folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// One icon: given a point (x, y) in the unit square, its colour, or nothing (key colour).
using Shape = std::function<bool(double x, double y, Rgb& out)>;

bool InCircle(double x, double y, double cx, double cy, double r)
{
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool InRect(double x, double y, double l, double t, double r, double b)
{
    return x >= l && x < r && y >= t && y < b;
}

bool InRing(double x, double y, double cx, double cy, double r, double w)
{
    const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    return d <= r && d >= r - w;
}

const Rgb kWhite{255, 255, 255};
const Rgb kDark{40, 40, 40};

// A disc of the colour with a white glyph drawn by the inner function.
Shape Badge(Rgb colour, std::function<bool(double, double)> glyph)
{
    return [=](double x, double y, Rgb& out) {
        if (!InCircle(x, y, 0.5, 0.5, 0.47))
            return false;
        out = glyph && glyph(x, y) ? kWhite : colour;
        if (InRing(x, y, 0.5, 0.5, 0.47, 0.06))
            out = kDark;
        return true;
    };
}

// Generic application: a window frame.
bool GlyphWindow(double x, double y)
{
    return InRect(x, y, 0.25, 0.28, 0.75, 0.72) && !InRect(x, y, 0.31, 0.4, 0.69, 0.66);
}
// Globe: a ring with a meridian and the equator.
bool GlyphGlobe(double x, double y)
{
    return InRing(x, y, 0.5, 0.5, 0.3, 0.06) || (InRect(x, y, 0.47, 0.2, 0.53, 0.8) && InCircle(x, y, 0.5, 0.5, 0.3))
        || (InRect(x, y, 0.2, 0.47, 0.8, 0.53) && InCircle(x, y, 0.5, 0.5, 0.3));
}
// Two arrows in a circle (synchronisation).
bool GlyphSync(double x, double y)
{
    const bool ring = InRing(x, y, 0.5, 0.5, 0.3, 0.07) && std::fabs(x - y) > 0.08;
    const bool headA = InRect(x, y, 0.62, 0.14, 0.8, 0.3);
    const bool headB = InRect(x, y, 0.2, 0.7, 0.38, 0.86);
    return ring || headA || headB;
}
// Clock face with hands.
bool GlyphClock(double x, double y)
{
    return InRing(x, y, 0.5, 0.5, 0.3, 0.06) || InRect(x, y, 0.47, 0.28, 0.53, 0.53)
        || InRect(x, y, 0.47, 0.47, 0.7, 0.53);
}
// Calendar sheet with a binding strip.
bool GlyphCalendar(double x, double y)
{
    if (!InRect(x, y, 0.25, 0.25, 0.75, 0.75))
        return false;
    return InRect(x, y, 0.25, 0.25, 0.75, 0.38) || !InRect(x, y, 0.3, 0.42, 0.7, 0.7)
        || (static_cast<int>((x - 0.3) / 0.1) % 2 == 0 && static_cast<int>((y - 0.42) / 0.07) % 2 == 0);
}
// Envelope.
bool GlyphEnvelope(double x, double y)
{
    if (!InRect(x, y, 0.22, 0.32, 0.78, 0.68))
        return false;
    const bool border = !InRect(x, y, 0.27, 0.37, 0.73, 0.63);
    const double fold = 0.32 + (0.5 - std::fabs(x - 0.5)) * 0.6;
    return border || std::fabs(y - fold) < 0.04;
}
// Play triangle (media).
bool GlyphPlay(double x, double y)
{
    return x >= 0.36 && x <= 0.72 && std::fabs(y - 0.5) <= (0.72 - x) * 0.6;
}
// Speech bubble (messengers).
bool GlyphBubble(double x, double y)
{
    const bool body = (x - 0.5) * (x - 0.5) / 0.09 + (y - 0.45) * (y - 0.45) / 0.04 <= 1;
    const bool tail = InRect(x, y, 0.32, 0.55, 0.42, 0.72) && (y - 0.55) <= (0.42 - x) * 1.7;
    return body || tail;
}
// Map pin.
bool GlyphPin(double x, double y)
{
    const bool head = InCircle(x, y, 0.5, 0.4, 0.17) && !InCircle(x, y, 0.5, 0.4, 0.07);
    const bool point = y >= 0.45 && y <= 0.8 && std::fabs(x - 0.5) <= (0.8 - y) * 0.45;
    return head || point;
}
// Feed waves.
bool GlyphFeed(double x, double y)
{
    return InCircle(x, y, 0.32, 0.68, 0.07) || (InRing(x, y, 0.3, 0.7, 0.28, 0.07) && x > 0.3 && y < 0.7)
        || (InRing(x, y, 0.3, 0.7, 0.45, 0.07) && x > 0.3 && y < 0.7);
}
// Bar chart.
bool GlyphBars(double x, double y)
{
    return InRect(x, y, 0.27, 0.5, 0.37, 0.75) || InRect(x, y, 0.45, 0.3, 0.55, 0.75)
        || InRect(x, y, 0.63, 0.42, 0.73, 0.75);
}
// Musical note (podcasts).
bool GlyphNote(double x, double y)
{
    return InCircle(x, y, 0.42, 0.68, 0.1) || InRect(x, y, 0.48, 0.25, 0.53, 0.68) || InRect(x, y, 0.48, 0.25, 0.68, 0.32);
}
// A letter-like stroke pair, for the rest: different colours keep them apart.
bool GlyphDot(double x, double y)
{
    return InCircle(x, y, 0.5, 0.5, 0.14);
}

std::vector<Shape> AppIcons()
{
    const Rgb grey{128, 128, 140}, blue{30, 90, 200}, green{30, 150, 60}, orange{230, 120, 20},
        red{200, 30, 30}, purple{120, 50, 170}, teal{0, 140, 150}, brown{140, 90, 40}, pink{210, 60, 140},
        navy{20, 40, 110}, olive{110, 120, 20};
    return {
        Badge(grey, GlyphWindow),     // 0 any application
        Badge(blue, GlyphGlobe),      // 1 browser
        Badge(green, GlyphSync),      // 2 synchronisation
        Badge(grey, GlyphDot),        // 3
        Badge(navy, GlyphClock),      // 4 hours
        Badge(orange, GlyphWindow),   // 5
        Badge(teal, GlyphWindow),     // 6
        Badge(brown, GlyphWindow),    // 7
        Badge(orange, GlyphEnvelope), // 8 messaging
        Badge(red, GlyphBars),        // 9 this program
        Badge(red, GlyphGlobe),       // 10 browser
        Badge(purple, GlyphWindow),   // 11
        Badge(pink, GlyphWindow),     // 12
        Badge(teal, GlyphBubble),     // 13 messenger
        Badge(olive, GlyphWindow),    // 14
        Badge(red, GlyphPlay),        // 15 video
        Badge(orange, GlyphFeed),     // 16 feeds
        Badge(green, GlyphWindow),    // 17
        Badge(green, GlyphPin),       // 18 maps
        Badge(brown, GlyphFeed),      // 19 feeds
        Badge(navy, GlyphWindow),     // 20
        Badge(purple, GlyphNote),     // 21 podcasts
        Badge(pink, GlyphCalendar),   // 22 diary
        Badge(olive, GlyphDot),       // 23
        Badge(blue, GlyphPlay),       // 24 media player
        Badge(teal, GlyphPlay),       // 25 streaming
        Badge(blue, GlyphCalendar),   // 26 days
        Badge(green, GlyphCalendar),  // 27 months
        Badge(blue, GlyphBubble),     // 28 messenger
        Badge(purple, GlyphDot),      // 29
        Badge(red, GlyphPin),         // 30 maps
        Badge(green, GlyphBubble),    // 31 messenger
    };
}

// Action icons: drawn on a rounded tile, white glyph.
Shape Tile(Rgb colour, std::function<bool(double, double)> glyph)
{
    return [=](double x, double y, Rgb& out) {
        const double r = 0.18;
        const double cx = x < r ? r : (x > 1 - r ? 1 - r : x);
        const double cy = y < r ? r : (y > 1 - r ? 1 - r : y);
        if (!InCircle(x, y, cx, cy, r) || x < 0.02 || y < 0.02 || x > 0.98 || y > 0.98)
            return false;
        out = glyph(x, y) ? kWhite : colour;
        return true;
    };
}

// Bell.
bool GlyphBell(double x, double y)
{
    const bool dome = y >= 0.22 && y <= 0.68 && std::fabs(x - 0.5) <= 0.12 + (y - 0.22) * 0.35;
    const bool rim = InRect(x, y, 0.22, 0.66, 0.78, 0.72);
    return dome || rim || InCircle(x, y, 0.5, 0.78, 0.06);
}
// Antenna with waves (connections).
bool GlyphAntenna(double x, double y)
{
    const bool mast = InRect(x, y, 0.46, 0.4, 0.54, 0.82);
    const bool waves = (InRing(x, y, 0.5, 0.4, 0.2, 0.06) || InRing(x, y, 0.5, 0.4, 0.34, 0.06)) && y < 0.38;
    return mast || waves || InCircle(x, y, 0.5, 0.4, 0.07);
}
// Sheet with an arrow out of it (export).
bool GlyphExport(double x, double y)
{
    const bool sheet = InRect(x, y, 0.22, 0.2, 0.6, 0.8) && !InRect(x, y, 0.28, 0.26, 0.54, 0.74);
    const bool shaft = InRect(x, y, 0.42, 0.46, 0.7, 0.54);
    const bool head = x >= 0.66 && x <= 0.84 && std::fabs(y - 0.5) <= (0.84 - x) * 0.9;
    return sheet || shaft || head;
}
// Slider controls (settings).
bool GlyphSliders(double x, double y)
{
    return InRect(x, y, 0.22, 0.3, 0.78, 0.34) || InRect(x, y, 0.22, 0.5, 0.78, 0.54)
        || InRect(x, y, 0.22, 0.7, 0.78, 0.74) || InRect(x, y, 0.58, 0.24, 0.66, 0.4)
        || InRect(x, y, 0.32, 0.44, 0.4, 0.6) || InRect(x, y, 0.5, 0.64, 0.58, 0.8);
}

std::vector<Shape> ActionIcons()
{
    return {
        Tile({200, 60, 30}, GlyphBars),     // reports
        Tile({220, 150, 20}, GlyphBell),    // alarms
        Tile({30, 110, 200}, GlyphAntenna), // connections and tariffs
        Tile({40, 150, 70}, GlyphExport),   // export
        Tile({110, 80, 170}, GlyphSliders), // today settings
    };
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteStrip(const std::string& path, const std::vector<Shape>& icons, int size, Rgb key)
{
    const int width = size * static_cast<int>(icons.size());
    const int stride = (width * 3 + 3) & ~3;
    std::vector<uint8_t> file;
    file.push_back('B');
    file.push_back('M');
    PutLe(file, 54 + stride * size, 4);
    PutLe(file, 0, 4);
    PutLe(file, 54, 4);
    PutLe(file, 40, 4);
    PutLe(file, width, 4);
    PutLe(file, size, 4);
    PutLe(file, 1, 2);
    PutLe(file, 24, 2);
    PutLe(file, 0, 4);
    PutLe(file, stride * size, 4);
    PutLe(file, 3780, 4);
    PutLe(file, 3780, 4);
    PutLe(file, 0, 4);
    PutLe(file, 0, 4);
    for (int row = size - 1; row >= 0; --row) { // bottom-up
        const size_t start = file.size();
        for (int col = 0; col < width; ++col) {
            const int index = col / size;
            const double x = (col % size + 0.5) / size;
            const double y = (row + 0.5) / size;
            Rgb c = key;
            if (!icons[index](x, y, c))
                c = key;
            file.push_back(c.b);
            file.push_back(c.g);
            file.push_back(c.r);
        }
        while (file.size() - start < static_cast<size_t>(stride))
            file.push_back(0);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: iconstrips <output folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Rgb appKey{0, 128, 128};   // 0x808000 as a COLORREF
    const Rgb actionKey{255, 0, 255};
    bool ok = true;
    for (int size : {16, 20, 32})
        ok = WriteStrip(dir + "/appicons" + std::to_string(size) + ".bmp", AppIcons(), size, appKey) && ok;
    // Action icons are 32 px at 96 dpi, named by the screen's horizontal dpi.
    for (int dpi : {96, 192})
        ok = WriteStrip(dir + "/icons" + std::to_string(dpi) + ".bmp", ActionIcons(), 32 * dpi / 96, actionKey) && ok;
    if (!ok)
        std::fprintf(stderr, "iconstrips: cannot write the strips to %s\n", dir.c_str());
    return ok ? 0 : 1;
}
