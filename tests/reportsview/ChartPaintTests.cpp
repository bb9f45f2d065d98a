// The chart painted in a window of this process on the device screen: bar ends, tops and
// bottoms and their colours at the computed positions, sizes too small to plot, and captures.
#include "Colors.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "RpBar.h"
#include "ScreenCapture.h"
#include "TestScreen.h"
#include <gtest/gtest.h>
#include <cstdlib>

// Checks the drawn chart by recomputing its geometry from the control's own text height and label
// width and then reading screen pixels. A test fills m_rows and m_rowKind, calls Show to create a
// host popup with the chart inside it, and compares Bars() and a capture with the expected values.
// The rows must be in place before Show, since the layout is made there. TearDown destroys the
// host, and the chart window goes with it.
CAppModule _Module;

using namespace TestSupport;

namespace {

// A plain parent for the chart. Its WM_CLOSE handler does nothing, so a close request leaves it
// open until TearDown.
class CChartHost : public CWindowImpl<CChartHost> {
public:
    DECLARE_WND_CLASS(L"RpBarTestHost")
    BEGIN_MSG_MAP(CChartHost)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
    END_MSG_MAP()
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
};

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool Near(COLORREF a, COLORREF b, int tolerance)
{
    // The channel values are promoted to int, so a difference may be negative before abs. With
    // tolerance 10, RGB(180, 6, 0) is near RGB(188, 0, 0) and RGB(177, 0, 0) is not.
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance
        && std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

std::string Rgb(COLORREF c)
{
    return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," + std::to_string(GetBValue(c));
}

std::wstring ScreenName()
{
    return std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"_"
        + std::to_wstring(g_nDpiY);
}

class ChartPaintTest : public CScreenTest {
protected:
    static void SetUpTestSuite()
    {
        _Module.Init(GetModuleHandleW(nullptr));
        InitDpi();
        if (!GetResourceLibrary())
            SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    }

    void Show(int width, int height)
    {
        const ScreenInfo screen = GetScreenInfo();
        // A popup without a border has a client area of its full size, so the chart gets exactly
        // width by height pixels for the computed positions.
        RECT rc = {screen.workArea.left, screen.workArea.top, screen.workArea.left + width, screen.workArea.top + height};
        m_host.Create(nullptr, rc, L"chart", WS_POPUP | WS_VISIBLE);
        ASSERT_TRUE(m_host.m_hWnd);
        RECT client = {0, 0, width, height};
        m_chart.Create(m_host, client, nullptr, WS_CHILD | WS_VISIBLE, 0,
                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRpBarControlId)));
        ASSERT_TRUE(m_chart.m_hWnd);
        m_chart.Layout();
        m_chart.Invalidate();
        m_chart.UpdateWindow();
        Pump();
    }

    void TearDown() override
    {
        CScreenTest::TearDown();
        if (m_host.m_hWnd)
            m_host.DestroyWindow();
        Pump();
    }

    std::vector<ReportRow> m_rows;
    CChartHost m_host;
    // Holds the address of m_rows, which is declared earlier and so outlives the chart; rows
    // assigned later are seen at the next layout.
    CRpBar m_chart{&m_rows};
};

TEST_F(ChartPaintTest, BarsEndWhereTheirValuesSayInRedGradients)
{
    // The bar values are the sums 1000, 500, 0, 3100 and 1200; the zero row exercises the shortest
    // bar.
    m_rows = {{L"10:00", 1000, 0}, {L"11:00", 250, 250}, {L"12:00", 0, 0}, {L"13:00", 3000, 100}, {L"14:00", 1200, 0}};
    m_chart.m_rowKind = 1;
    const int width = ScaleByDpi(240, g_nDpiX);
    const int height = ScaleByDpi(200, g_nDpiY);
    Show(width, height);
    CCaptureImage image;
    ASSERT_TRUE(CaptureWindowOnScreen(m_chart, image));
    SavePng(image, CapturesDir() + L"\\reportsview_chart_" + ScreenName() + L".png");

    const auto& bars = m_chart.Bars();
    ASSERT_EQ(bars.size(), m_rows.size());
    EXPECT_EQ(m_chart.LargestValue(), 3100u);
    // The gap in device pixels: 3 at 96 dpi, and (208 * 3) / 96 = 6 at 192.
    const int g = ((g_nDpiX + 16) * 3) / 96;
    const int fh = m_chart.TextHeight();
    const int x0 = m_chart.LabelWidth() + 2 * g;
    const int pw = width - g - x0;
    const int n = static_cast<int>(bars.size());
    const int ph = height - fh;
    // The plot height is shared out in whole pixels and the remainder split above and below. With
    // ph 184 and 5 bars, s is 36, rm 4 and in 4, so bar 0 runs from row 6 to 34, the end excluded.
    const int s = ph / n;
    const int rm = ph - n * s;
    const int in = s / 10 + 1;
    const COLORREF top = RGB(188, 0, 0);
    const COLORREF bottom = RGB(73, 0, 0);
    EXPECT_EQ(HsvToRgb(0, 240, 177), top);
    EXPECT_EQ(HsvToRgb(0, 240, 69), bottom);
    for (int i = 0; i < n; ++i) {
        int t = rm / 2 + i * s + in;
        int b = rm / 2 + (i + 1) * s - in;
        // A bar is at most two text heights thick and keeps its centre: with fh 12, rows 5 to 34
        // shrink to 7 to 31.
        if (b - t > 2 * fh) {
            const int mid = (t + b) / 2;
            t = mid - fh;
            b = mid + fh;
        }
        // Rounded down: value 500 in a plot 180 wide gives 180 * 500 / 3100 = 29 columns. A zero
        // length still gets one column at 96 dpi.
        int length = static_cast<int>(static_cast<uint64_t>(pw) * bars[i].value / 3100);
        if (length == 0)
            length = (g_nDpiX + 48) / 96;
        const int end = x0 + length - 1;
        const std::string at = "bar " + std::to_string(i);
        EXPECT_TRUE(Near(image.Pixel(end, t), top, 10)) << at << " top " << Rgb(image.Pixel(end, t));
        EXPECT_TRUE(Near(image.Pixel(end, b - 1), bottom, 14)) << at << " bottom " << Rgb(image.Pixel(end, b - 1));
        // Nothing red just past the end, above the top or below the bottom.
        const COLORREF past = image.Pixel(end + 2, (t + b) / 2);
        EXPECT_FALSE(GetRValue(past) > 60 && GetGValue(past) < 20) << at << " past " << Rgb(past);
        EXPECT_FALSE(Near(image.Pixel(end, t - 1), top, 10)) << at;
        EXPECT_FALSE(Near(image.Pixel(end, b), bottom, 14)) << at;
    }
}

TEST_F(ChartPaintTest, ApplicationBarsLargestFirstWithOtherAndTinySizesPaintOnlyTheBackground)
{
    for (int i = 0; i < 30; ++i)
        m_rows.push_back({L"Program " + std::to_wstring(i), static_cast<uint64_t>(1000 + 37 * i), 0});
    m_chart.m_rowKind = 0;
    Show(ScaleByDpi(240, g_nDpiX), ScaleByDpi(200, g_nDpiY));
    const auto& bars = m_chart.Bars();
    ASSERT_GE(bars.size(), 2u);
    ASSERT_LT(bars.size(), m_rows.size());
    EXPECT_EQ(bars.front().label, L"Program 29");
    EXPECT_EQ(bars.back().label, LoadResString(316));
    uint64_t sum = 0;
    for (const BarItem& bar : bars)
        sum += bar.value;
    uint64_t all = 0;
    for (const ReportRow& row : m_rows)
        all += row.Sum();
    // Folding the smaller programs into the last bar must lose no traffic.
    EXPECT_EQ(sum, all);
    CCaptureImage image;
    ASSERT_TRUE(CaptureWindowOnScreen(m_chart, image));
    SavePng(image, CapturesDir() + L"\\reportsview_chart_apps_" + ScreenName() + L".png");

    // Resized far below its content: laid out and painted without a bar out of place or a crash.
    for (SIZE size : {SIZE{20, 20}, SIZE{240, 30}, SIZE{1, 1}, SIZE{0, 0}}) {
        m_chart.SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOMOVE);
        m_chart.Invalidate();
        m_chart.UpdateWindow();
        Pump();
        EXPECT_FALSE(m_chart.Bars().empty());
        if (size.cx > 1 && size.cy > 1) {
            // Red only inside the plot: right of the axis and above the scale band.
            ASSERT_TRUE(CaptureWindowOnScreen(m_chart, image));
            const int x0 = m_chart.LabelWidth() + 2 * (((g_nDpiX + 16) * 3) / 96);
            // When the text is taller than the window this is zero or less, and the whole image
            // must be free of red.
            const int axis = size.cy - m_chart.TextHeight() + 1;
            for (int y = 0; y < image.Height(); ++y)
                for (int x = 0; x < image.Width(); ++x)
                    if (x < x0 || y >= axis) {
                        ASSERT_FALSE(Near(image.Pixel(x, y), RGB(188, 0, 0), 6)) << size.cx << "x" << size.cy;
                    }
        }
    }
}

TEST_F(ChartPaintTest, NoRowsShowsTheNoDataText)
{
    Show(ScaleByDpi(240, g_nDpiX), ScaleByDpi(120, g_nDpiY));
    EXPECT_TRUE(m_chart.Bars().empty());
    CCaptureImage image;
    ASSERT_TRUE(CaptureWindowOnScreen(m_chart, image));
    // Some dark text pixels near the centre line, none at the edges.
    int dark = 0;
    const int mid = image.Height() / 2;
    // A comparison adds 0 or 1, so dark counts the pixels in the band about one text height tall
    // around the middle.
    for (int y = mid - m_chart.TextHeight() / 2; y <= mid + m_chart.TextHeight() / 2; ++y)
        for (int x = 0; x < image.Width(); ++x)
            dark += GetGValue(image.Pixel(x, y)) < 100;
    EXPECT_GT(dark, 10);
    EXPECT_GT(GetGValue(image.Pixel(1, 1)), 150);
}

} // namespace
