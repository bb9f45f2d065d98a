// Bar chart.
#include "RpBar.h"
#include "Colors.h"
#include "FontCache.h"
#include "Format.h"
#include "Gradients.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "StringUtil.h"
#include <algorithm>
#include <cstdlib>

namespace {

// Turns report rows into bars and paints them with labels, a value axis and grid lines. Layout
// copies names and sums from the rows into the bar list and derives the label column's width and
// the largest value. Painting works from that stored state, so changed rows show up after the next
// Layout, which a resize also runs. OnPaint draws the background or the no-data text off screen
// and leaves the plot to PaintBars, which has ComputeScale work out the ticks anew for the current
// width.
constexpr UINT IDS_NO_DATA = 199;
constexpr UINT IDS_OTHER = 316;

// Scales pixels given for 96 dpi, rounding to nearest by adding half the divisor: X(1) is 1 at 96
// dpi and (144 + 48) / 96 = 2 at 144.
int X(int v) { return (v * g_nDpiX + 48) / 96; }
int Y(int v) { return (v * g_nDpiY + 48) / 96; }
// The margin and gap width: (112 * 3) / 96 = 3 pixels at 96 dpi, 5 at 144.
int G() { return ((g_nDpiX + 16) * 3) / 96; }

// Values reach 64 bits; their products with pixel counts need more. a * b / d through a
// 128-bit product in two halves (no 128-bit type on every target), saturated at 64 bits.
uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t d)
{
    if (d == 0)
        return 0;
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // The three terms are each below 2^32, so the sum cannot overflow; its part above 32 bits is
    // carried into hi.
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
    uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    // A high half of d or more means a quotient of at least 2^64.
    if (hi >= d)
        return UINT64_MAX;
    // Long division of (hi, lo) by d; hi < d keeps the quotient within 64 bits.
    uint64_t q = 0;
    for (int i = 0; i < 64; ++i) {
        // The bit shifted out of hi matters for divisors above 2^63: the remainder is then larger
        // than hi shows, and the unsigned subtraction wraps to the right result.
        const bool carry = (hi >> 63) != 0;
        hi = (hi << 1) | (lo >> 63);
        lo <<= 1;
        q <<= 1;
        if (carry || hi >= d) {
            hi -= d;
            q |= 1;
        }
    }
    return q;
}

int TextWidth(HDC dc, const std::wstring& text)
{
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

std::wstring Trimmed(const std::wstring& s)
{
    const size_t b = s.find_first_not_of(L' ');
    if (b == std::wstring::npos)
        return std::wstring();
    return s.substr(b, s.find_last_not_of(L' ') - b + 1);
}

} // namespace

// A zero tenth is left off: 120 gives "12".
std::wstring FormatTenths(uint64_t tenths)
{
    std::wstring text = FormatUnsigned(tenths / 10);
    if (tenths % 10 != 0) {
        text += L'.';
        text += static_cast<wchar_t>(L'0' + tenths % 10);
    }
    return text;
}

// Keeps a pointer to the caller's rows, not a copy, so they must stay alive for as long as Layout
// can run.
CRpBar::CRpBar(const std::vector<ReportRow>* rows) : m_rows(rows)
{
    InitDpi();
    m_font = GetFontCache().GetFont(FALSE);
    m_bold = GetFontCache().GetFont(TRUE);
    LOGFONTW lf = {};
    // LOGFONT heights are negative when they give the character height, hence the absolute value.
    if (m_font && GetObjectW(m_font, sizeof(lf), &lf))
        m_fh = std::abs(lf.lfHeight);
    m_axisPen = CreatePen(PS_SOLID, (g_nDpiX + 48) / 96, RGB(0, 0, 0));
    m_gridPen = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
}

// Frees the pens created in the constructor; the fonts came from the font cache and are left
// alone.
CRpBar::~CRpBar()
{
    if (m_axisPen)
        DeleteObject(m_axisPen);
    if (m_gridPen)
        DeleteObject(m_gridPen);
}

std::vector<BarUnit> CRpBar::Units(int valueKind)
{
    if (valueKind == 1)
        return {{std::wstring(), 100}};
    // The factors must ascend, because ComputeScale keeps the last one below the value.
    return {{std::wstring(), 1},
            {LoadResString(IDS_UNIT_KB), 1024},
            {LoadResString(IDS_UNIT_MB), 1048576},
            {LoadResString(IDS_UNIT_GB), 1073741824}};
}

void CRpBar::BuildBars(const std::vector<ReportRow>& rows, int rowKind, int innerHeight, int fh, int g,
                       const std::wstring& other, std::vector<BarItem>& bars)
{
    bars.clear();
    bars.reserve(rows.size());
    for (const ReportRow& row : rows)
        bars.push_back({row.name, row.Sum()});
    if (rowKind != 0 || bars.empty())
        return;
    std::stable_sort(bars.begin(), bars.end(), [](const BarItem& a, const BarItem& b) { return a.value > b.value; });
    const int slot = fh + 2 * g;
    // The text height taken off is the strip for the scale labels. With fh 13 and g 3 a slot is 19
    // pixels, so an inner height of 203 fits (203 - 13) / 19 = 10 bars.
    int fit = slot > 0 ? (innerHeight - fh) / slot : 1;
    // Too low for even one bar: one bar holds everything rather than an index before the first.
    fit = std::max(fit, 1);
    if (static_cast<size_t>(fit) >= bars.size())
        return;
    // The last fitting place goes to the sum: with room for 10 of 14 rows, the first 9 stay and
    // the other 5 are added up. The sum is not sorted in again, so it can be the largest bar
    // although it stands last.
    BarItem rest{other, 0};
    for (size_t i = static_cast<size_t>(fit) - 1; i < bars.size(); ++i)
        rest.value += bars[i].value;
    bars.resize(static_cast<size_t>(fit) - 1);
    bars.push_back(std::move(rest));
}

BarScale CRpBar::ComputeScale(const std::vector<BarUnit>& units, uint64_t v, int pw,
                              const std::function<int(const std::wstring&)>& measure)
{
    BarScale scale;
    if (units.empty() || pw <= 0)
        return scale;
    if (v == 0)
        v = 1;
    // The factor must be strictly below v: 1024 bytes are still shown in bytes, 1025 in the next
    // unit. A value no larger than the first factor keeps unit 0.
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].factor < v)
            scale.unit = i;
    const uint64_t factor = std::max<uint64_t>(units[scale.unit].factor, 1);
    // Aims at one tick per 30 pixels or so. For v = 5000000 over 300 pixels the factor is 1048576,
    // rough is 5000000 / 10 = 500000 and t is 4 tenths of the unit.
    const uint64_t rough = v / static_cast<uint64_t>(std::max((pw + 29) / 30, 1));
    const uint64_t t = MulDiv64(rough, 10, factor);

    uint64_t power = 1;
    uint64_t d = t;
    while (d >= 10) {
        d /= 10;
        power *= 10;
    }
    // Rounds t to 1, 2, 5 or 10 times a power of ten to get round labels. The closer of two
    // neighbours wins and a tie goes to the larger: 18 lies between 10 and 20 and becomes 20,
    // while the 4 from above becomes 5, half a unit.
    const uint64_t lowerMul = d <= 1 ? 1 : d <= 3 ? 2 : d <= 7 ? 5 : 10;
    const uint64_t nextMul = lowerMul == 1 ? 2 : lowerMul == 2 ? 5 : lowerMul == 5 ? 10 : 20;
    const uint64_t lower = lowerMul * power;
    const uint64_t next = nextMul * power;
    const uint64_t stepUnitTenths = (t - std::min(t, lower)) < (next - std::min(next, t)) ? lower : next;
    uint64_t step = MulDiv64(stepUnitTenths, factor, 1); // tenths of raw units, saturated
    if (step == 0)
        step = 10 * factor;
    scale.stepTenths = step;

    for (uint64_t k = 0;; ++k) {
        ScaleTick tick;
        // Computed from k rather than by adding to the previous tick, so rounding errors do not
        // build up. In the example step is 5242880: tick 1 has raw value 524288 and offset 31, and
        // tick 10 would land at 314, past the 300 pixels, which ends the loop.
        tick.raw = MulDiv64(k, step, 10);
        const uint64_t offset = MulDiv64(tick.raw, static_cast<uint64_t>(pw), v);
        if (offset > static_cast<uint64_t>(pw))
            break;
        tick.offset = static_cast<int>(offset);
        tick.tenths = MulDiv64(k, step, factor);
        tick.labelWidth = measure ? measure(FormatTenths(tick.tenths)) : 0;
        scale.ticks.push_back(tick);
        // A value saturated at the top of the 64-bit range never passes the largest one: the
        // scale ends there, and in any case after a bounded number of ticks.
        if (tick.raw == UINT64_MAX || tick.tenths == UINT64_MAX || scale.ticks.size() > static_cast<size_t>(pw) * 10 + 100)
            break;
    }

    // Finds the smallest stride at which neighbouring labels do not overlap. Labels are centred on
    // their ticks, so two of them need half of each width between them; both sides are doubled to
    // avoid halves. If no stride fits, u ends at n and tick 0 alone is labelled.
    const size_t n = scale.ticks.size();
    size_t u = 1;
    for (; u < n; ++u) {
        bool fits = true;
        for (size_t i = 0; i + u < n && fits; i += u) {
            const ScaleTick& a = scale.ticks[i];
            const ScaleTick& b = scale.ticks[i + u];
            fits = 2 * (b.offset - a.offset) >= a.labelWidth + b.labelWidth;
        }
        if (fits)
            break;
    }
    scale.labelEvery = std::max<size_t>(u, 1);
    for (size_t i = 0; i < n; i += scale.labelEvery)
        scale.ticks[i].labelled = true;
    return scale;
}

void CRpBar::Layout()
{
    RECT r = {};
    if (m_hWnd)
        ::GetClientRect(m_hWnd, &r);
    const int g = G();
    InflateRect(&r, -g, -g);
    const std::wstring other = LoadResString(IDS_OTHER);
    BuildBars(m_rows ? *m_rows : std::vector<ReportRow>(), m_rowKind, r.bottom - r.top, m_fh, g,
              other.empty() ? std::wstring(L"Other") : other, m_bars);
    m_labelWidth = 0;
    m_largest = 0;
    HDC dc = m_hWnd ? ::GetDC(m_hWnd) : nullptr;
    HGDIOBJ old = dc ? SelectObject(dc, m_font) : nullptr;
    for (const BarItem& bar : m_bars) {
        if (dc)
            m_labelWidth = std::max(m_labelWidth, TextWidth(dc, bar.label));
        // Looks at all bars, since the summed one at the end may be the largest.
        m_largest = std::max(m_largest, bar.value);
    }
    if (dc) {
        SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
    }
    // Names may take up to half of the inner width, and PaintBars shortens longer ones. The lower
    // bound covers a client area narrower than its margins.
    m_labelWidth = std::max(0, std::min(m_labelWidth, static_cast<int>(r.right - r.left) / 2));
}

// Drawing off screen and copying once avoids flicker, together with the suppressed background
// erase. BeginPaint and EndPaint run even for an empty client area, because the update region
// would otherwise stay invalid and WM_PAINT would keep coming.
LRESULT CRpBar::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC screen = BeginPaint(m_hWnd, &ps);
    RECT c;
    GetClientRect(&c);
    const int w = c.right - c.left;
    const int h = c.bottom - c.top;
    if (w > 0 && h > 0) {
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        const int hue = GetBaseHue();
        FillGradient(dc, c, HsvToRgb(hue, 7, 240), HsvToRgb(hue, 60, 240), FALSE);
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ oldFont = SelectObject(dc, m_font);
        if (m_bars.empty()) {
            SetTextColor(dc, RGB(0, 0, 0));
            const std::wstring text = LoadResString(IDS_NO_DATA);
            RECT rc = c;
            DrawTextW(dc, text.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        } else if (m_rowKind == 0 || m_rowKind == 1) {
            PaintBars(dc, c);
        }
        // PaintBars returns with the bold font selected, so the old font is put back here. The
        // bitmap likewise has to be deselected before it is deleted.
        SelectObject(dc, oldFont);
        BitBlt(screen, 0, 0, w, h, dc, 0, 0, SRCCOPY);
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    EndPaint(m_hWnd, &ps);
    return 0;
}

void CRpBar::PaintBars(HDC dc, const RECT& c)
{
    const int g = G();
    const int n = static_cast<int>(m_bars.size());
    const int fh = m_fh;
    const int x0 = c.left + m_labelWidth + 2 * g;
    const int xr = c.right - g;
    const int pw = xr - x0;
    const int axis = c.bottom - fh + 1;
    const int ph = c.bottom - fh - c.top;
    // Too small to plot: the background alone, never a division by a zero width or height.
    if (pw < 1 || ph < 1 || n == 0)
        return;
    // Half of the pixels left over by the division go above the first bar. A ph of 203 with 10
    // bars gives s = 20, rm = 3 and an inset of 3, so bars are 14 pixels high.
    const int s = ph / n;
    const int rm = ph - n * s;
    const int in = s / 10 + 1;

    const std::vector<BarUnit> units = Units(m_valueKind);
    // Labels are measured with the font selected in dc, so this has to come before the bold font
    // is selected for the bar texts.
    const BarScale scale =
        ComputeScale(units, m_largest, pw, [dc](const std::wstring& text) { return TextWidth(dc, text); });
    const BarUnit& unit = units[scale.unit];

    HGDIOBJ oldPen = SelectObject(dc, m_axisPen);
    POINT axisLine[3] = {{x0 - 1, c.top}, {x0 - 1, axis}, {xr, axis}};
    Polyline(dc, axisLine, 3);

    SetTextColor(dc, RGB(0, 0, 0));
    int unitLeft = INT_MAX;
    const std::wstring unitName = Trimmed(unit.name);
    // Bars too low for text cannot show their unit, so it goes in brackets at the right end of the
    // axis. unitLeft then holds back tick labels that would run into it.
    if (s - 2 * in < fh && !unitName.empty()) {
        const std::wstring text = L"(" + unitName + L")";
        const int width = TextWidth(dc, text);
        RECT rc = {xr - width, axis, xr, c.bottom};
        DrawTextW(dc, text.c_str(), -1, &rc, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        unitLeft = rc.left;
    }

    SelectObject(dc, m_gridPen);
    for (size_t k = 0; k < scale.ticks.size(); ++k) {
        const ScaleTick& tick = scale.ticks[k];
        const int x = x0 + tick.offset;
        if (k > 0) {
            MoveToEx(dc, x, c.top, nullptr);
            LineTo(dc, x, c.bottom - fh);
            // CreatePen supports dashes just for pens one pixel wide, so on denser screens a
            // second line beside the first gives the thickness.
            if (X(1) > 1) {
                MoveToEx(dc, x + 1, c.top, nullptr);
                LineTo(dc, x + 1, c.bottom - fh);
            }
        }
        if (tick.labelled) {
            if (x + tick.labelWidth / 2 > unitLeft)
                continue;
            const std::wstring label = FormatTenths(tick.tenths);
            RECT rc = {x - tick.labelWidth / 2, axis, x + tick.labelWidth / 2 + 1, c.bottom};
            DrawTextW(dc, label.c_str(), -1, &rc, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
    }
    SelectObject(dc, oldPen);

    int lastBottom = INT_MIN;
    for (int i = 0; i < n; ++i) {
        const int m = c.top + rm / 2 + i * s + s / 2;
        RECT rc = {c.left, m - fh / 2, x0 - 1 - g, m + fh / 2};
        // When slots are lower than a text line, a label that would overlap the last drawn one is
        // left out; its bar is still painted.
        if (rc.top < lastBottom)
            continue;
        std::wstring label = m_bars[static_cast<size_t>(i)].label;
        if (TextWidth(dc, label) > m_labelWidth)
            label = FitTextWithEllipsis(dc, label, m_labelWidth);
        DrawTextW(dc, label.c_str(), -1, &rc, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        lastBottom = rc.bottom;
    }

    const COLORREF top = HsvToRgb(0, 240, 177);
    const COLORREF bottom = HsvToRgb(0, 240, 69);
    SelectObject(dc, m_bold);
    SetTextColor(dc, RGB(255, 255, 255));
    for (int i = 0; i < n; ++i) {
        const BarItem& bar = m_bars[static_cast<size_t>(i)];
        int t = c.top + rm / 2 + i * s + in;
        int b = c.top + rm / 2 + (i + 1) * s - in;
        // More rows than pixels: a slot without room for a bar stays empty.
        if (b <= t)
            continue;
        // Layout made m_largest the maximum, so the length is at most pw and the cast is in range.
        // A share below one pixel still gets a visible sliver.
        int length = m_largest == 0 ? 1 : static_cast<int>(MulDiv64(static_cast<uint64_t>(pw), bar.value, m_largest));
        if (length == 0)
            length = X(1);
        if (b - t <= ((g_nDpiY + 16) * 3) / 96)
            b += Y(1);
        // With few bars the slots get tall, so a bar is limited to two text heights around its
        // middle.
        if (b - t > 2 * fh) {
            const int mid = (t + b) / 2;
            t = mid - fh;
            b = mid + fh;
        }
        RECT rc = {x0, t, x0 + length, b};
        FillGradient(dc, rc, top, bottom, FALSE);
        // Byte counts use the scale's unit: 1572864 with factor 1048576 gives 15 tenths, shown as
        // 1.5. Money is capped first because FormatMoney64 is given a signed value.
        const std::wstring text = m_valueKind == 0
            ? FormatTenths(MulDiv64(bar.value, 10, unit.factor)) + unit.name
            : FormatMoney64(static_cast<int64_t>(std::min<uint64_t>(bar.value, INT64_MAX)));
        SIZE size = {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        if (size.cx <= length - 2 * X(1) && size.cy <= b - t) {
            RECT textRect = {x0 + X(1), t, x0 + length - X(1), b};
            DrawTextW(dc, text.c_str(), -1, &textRect, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
    }
}
