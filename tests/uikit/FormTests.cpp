// The form grid and the help launcher's command line.
#include "FormLayout.h"
#include "Help.h"
#include "Platform.h"
#include "ResourceLibrary.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks the rectangles a form hands out row by row at 96 and 192 dpi, and the command line built
// for a help topic. The layout depends on the global dpi values, so every case holds a DpiScope,
// which sets both and puts the old ones back when the case ends. One CFormLayout serves all steps
// of a case, because its y carries the position from row to row.
struct DpiScope {
    int x, y;
    DpiScope(int dpi) : x(g_nDpiX), y(g_nDpiY) { g_nDpiX = dpi; g_nDpiY = dpi; }
    ~DpiScope() { g_nDpiX = x; g_nDpiY = y; }
};

} // namespace

TEST(FormLayout, RowsAdvanceDownTheForm)
{
    struct Step { int kind, row, spanEnd; BOOL gap; int top, bottom, nextY; };
    // At 96 dpi kind 0 is 16 high and advances by 17, kind 2 is 20 high and advances by 25. A gap
    // adds 5 first: after 94 the row starts at 99.
    struct Case { int dpi; std::vector<Step> steps; } cases[] = {
        {96, {{0, 1, 0, FALSE, 35, 51, 52}, {2, 2, 0, FALSE, 52, 72, 77}, {0, 3, 0, FALSE, 77, 93, 94},
              {2, 4, 0, TRUE, 99, 119, 124}}},
        // A combo box spanning rows 2..9: tall rectangle, the next row only 25 lower.
        {96, {{0, 1, 0, FALSE, 35, 51, 52}, {3, 2, 9, FALSE, 52, 202, 77}}},
        // A spanning field row advances by its span.
        {96, {{0, 1, 0, FALSE, 35, 51, 52}, {2, 2, 4, FALSE, 52, 77, 82}}},
        {192, {{0, 1, 0, FALSE, 40, 72, 74}, {2, 2, 0, FALSE, 74, 114, 124}}},
    };
    for (const auto& c : cases) {
        DpiScope scope(c.dpi);
        CFormLayout form;
        form.area = {0, 0, c.dpi == 96 ? 240 : 480, 300};
        // Not scaled with the dpi: the first row starts 5 below it at 96 dpi (35) and 10 below it
        // at 192 (40).
        form.top = 30;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(testing::Message() << c.dpi << " dpi, row " << s.row);
            RECT rc = {};
            form.NextRect(&rc, s.kind, s.row, s.spanEnd, s.gap);
            EXPECT_EQ(rc.top, s.top);
            EXPECT_EQ(rc.bottom, s.bottom);
            EXPECT_EQ(form.y, s.nextY);
            EXPECT_EQ(rc.left, c.dpi == 96 ? 14 : 28);
            EXPECT_EQ(rc.right, form.area.right - rc.left);
        }
    }
}

TEST(Help, CommandLineNamesTheTopicOrTheContents)
{
    ASSERT_TRUE(LoadResourceLibrary());
    EXPECT_EQ(HelpCommandLine(L"reports"), L"file:\\Windows\\OrnLinktally_en.htm#reports");
    EXPECT_EQ(HelpCommandLine(L""), L"file:\\Windows\\OrnLinktally_en.htm#main_contents");
}
