// The main job's screens, from its captures and the record of what it saw: every capture has the
// device screen's size, the Today lines are painted over the Today background, the chart's bar
// of the day's busiest hour is the longest, the Reports table lists this month's programs, the
// alarm's bubble lies inside the screen, the Export view saved the files the run left, and the
// installed files are the packages' lists.
#include "ScreenCapture.h"
#include "ShellUi.h"
#include "Today.h"
#include "TextFile.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// The folder comes from the build and holds a subfolder for each run, such as day and foreign.
const std::wstring kOutput = LTLY_MAINJOB_OUT;
// tools/run's default device screen.
constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;

using Fields = std::vector<std::wstring>;

// Splits the text into lines and the lines into cells at tabs. Lines without a cell are dropped,
// so callers may read field 0 unchecked, but further fields need a size check. An empty cell
// between tabs is kept, while one after the last tab is lost: "a", tab, tab, "b" gives three
// fields, "a", tab gives one.
std::vector<Fields> ReadTsv(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::wistringstream in(WidenUtf8(std::string(bytes.begin(), bytes.end())));
    std::vector<Fields> records;
    for (std::wstring line; std::getline(in, line);) {
        // std::getline stops at the line feed and leaves the carriage return of a Windows line
        // end, which would otherwise stick to the last cell.
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        Fields fields;
        std::wistringstream cells(line);
        for (std::wstring cell; std::getline(cells, cell, L'\t');)
            fields.push_back(cell);
        if (!fields.empty())
            records.push_back(fields);
    }
    return records;
}

// What the run's screen driver recorded.
struct ScreenRecord {
    std::set<std::wstring> captures;
    std::map<std::wstring, RECT> windows;
    std::vector<std::pair<RECT, std::wstring>> todayTexts;
    std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>> rows; // capture: label, value
    std::vector<Fields> exports;                                                     // connection, format, path
    std::vector<std::wstring> setupPages;                                            // in order
};

// Sorts the driver's records by the kind in field 0. Kinds it does not know and records with too
// few fields are passed over in silence, so a gap shows up in the tests that look for the entry. A
// window recorded twice keeps its last rectangle.
ScreenRecord ReadScreenRecord(const std::wstring& run)
{
    ScreenRecord r;
    auto rect = [](const Fields& f, size_t at) {
        // Reads left, top, right and bottom from four fields in a row. It does not check the size:
        // the callers below make sure that at + 3 exists.
        return RECT{_wtoi(f[at].c_str()), _wtoi(f[at + 1].c_str()), _wtoi(f[at + 2].c_str()), _wtoi(f[at + 3].c_str())};
    };
    // For example, the fields window, popup, 10, 20, 110, 80 store the rectangle (10, 20, 110, 80)
    // under popup. A text record needs a seventh field, because its text follows the rectangle.
    for (const Fields& f : ReadTsv(kOutput + L"\\" + run + L"\\screens\\screens.tsv")) {
        if (f[0] == L"capture" && f.size() >= 2)
            r.captures.insert(f[1]);
        else if (f[0] == L"window" && f.size() >= 6)
            r.windows[f[1]] = rect(f, 2);
        else if (f[0] == L"text" && f.size() >= 7 && f[1] == L"today")
            r.todayTexts.push_back({rect(f, 2), f[6]});
        else if (f[0] == L"row" && f.size() >= 4)
            r.rows[f[1]].push_back({f[2], f[3]});
        else if (f[0] == L"export" && f.size() >= 4)
            r.exports.push_back({f.begin() + 1, f.end()});
        else if (f[0] == L"setup-page" && f.size() >= 4)
            r.setupPages.push_back(L"setup-" + f[1] + L"-" + f[3]);
    }
    return r;
}

// A failed load is reported but does not stop the test: the caller goes on with the image as
// LoadPng left it.
CCaptureImage LoadCapture(const std::wstring& run, const std::wstring& name)
{
    CCaptureImage image;
    EXPECT_TRUE(LoadPng(kOutput + L"\\" + run + L"\\screens\\" + name + L".png", image)) << name.c_str();
    return image;
}

// Compares channel by channel, not by the sum: with a tolerance of 24, a difference of 25 in one
// channel is enough to fail.
bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance
        && std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Touching edges count as inside. An empty or inverted inner rectangle is refused, so a window
// recorded without a size does not pass.
bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right
        && inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
}

const RECT kScreen = {0, 0, kScreenWidth, kScreenHeight};

// The summary's records of one kind.
std::vector<Fields> SummaryRecords(const std::wstring& run, const std::wstring& kind)
{
    // The kind stays in the record as field 0, so the column numbers used by the tests are those
    // of the summary file.
    std::vector<Fields> out;
    for (const Fields& f : ReadTsv(kOutput + L"\\" + run + L"\\summary.tsv"))
        if (f[0] == kind)
            out.push_back(f);
    return out;
}

// The chart's bars from top to bottom: the rows of red a bar paints and its right end.
struct PaintedBar {
    // Both ends are inclusive: bottom is the last row with red in it and right the last red
    // column, unlike a RECT.
    int top = 0;
    int bottom = 0;
    int right = 0;
};

// Walks down the chart row by row. A row with red in it opens a bar or extends the current one,
// and a row without red closes it. Red in rows 10 to 14 and 18 to 22 gives two bars; without a gap
// between them they would count as one.
std::vector<PaintedBar> FindBars(const CCaptureImage& image, const RECT& chart)
{
    // Low green and blue keep out white and grey, while a red from 50 up lets dark shades in: (60,
    // 20, 20) counts and (192, 192, 192) does not.
    auto red = [](COLORREF c) { return GetRValue(c) >= 50 && GetGValue(c) < 40 && GetBValue(c) < 40; };
    std::vector<PaintedBar> bars;
    bool inBar = false;
    for (int y = chart.top; y < chart.bottom; ++y) {
        // -1 stands for a row without red. Otherwise the scan from left to right leaves the last
        // red column here.
        int right = -1;
        for (int x = chart.left; x < chart.right; ++x)
            if (red(image.Pixel(x, y)))
                right = x;
        if (right < 0) {
            inBar = false;
            continue;
        }
        if (!inBar)
            bars.push_back({y, y, right});
        inBar = true;
        bars.back().bottom = y;
        // The bar's end is that of its longest row, so a row with a shorter red part does not
        // shorten it.
        bars.back().right = std::max(bars.back().right, right);
    }
    return bars;
}

// The parameter is the name of the run, which is also its subfolder under kOutput.
class MainJobScreens : public ::testing::TestWithParam<const wchar_t*> {};

} // namespace

TEST_P(MainJobScreens, EveryCaptureExistsAtTheDeviceScreensSize)
{
    const std::wstring run = GetParam();
    const ScreenRecord record = ReadScreenRecord(run);
    std::vector<std::wstring> expected = {L"today",  L"reports-table", L"reports-chart", L"reports-hours-table",
                                          L"reports-hours", L"popup", L"export"};
    // Only the bundled day's cellular traffic crosses the profile's alarm.
    if (run == L"day")
        expected.push_back(L"notification");
    for (const std::wstring& name : expected) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // The driver's record and the picture file are checked separately: either could be there
        // without the other.
        EXPECT_TRUE(record.captures.count(name));
        const CCaptureImage image = LoadCapture(run, name);
        EXPECT_EQ(kScreenWidth, image.Width());
        EXPECT_EQ(kScreenHeight, image.Height());
    }
    // The installer's pages, each captured as its window stood on the desktop.
    std::vector<std::wstring> pages;
    for (const std::wstring& page : record.setupPages) {
        // Skips the 6 characters of "setup-" and cuts after the next dash: "setup-2-licence" would
        // give "licence", the name under which the window and the capture are filed.
        pages.push_back(page.substr(page.find(L'-', 6) + 1));
        SCOPED_TRACE(std::string(page.begin(), page.end()));
        ASSERT_TRUE(record.windows.count(page));
        // These windows are not bound to the device screen's size, so the capture is measured
        // against the recorded rectangle.
        const RECT& rc = record.windows.at(page);
        const CCaptureImage image = LoadCapture(run, page);
        EXPECT_EQ(rc.right - rc.left, image.Width());
        EXPECT_EQ(rc.bottom - rc.top, image.Height());
    }
    // Comparing vectors checks the order too, and a page recorded twice or left out fails as well.
    EXPECT_EQ((std::vector<std::wstring>{L"welcome", L"licence", L"components", L"products", L"installing", L"finish"}),
              pages);
}

// The values apply to the whole suite, so InstalledFilesAreThePackagesListAsBuilt further down
// also runs once for each of the two.
INSTANTIATE_TEST_SUITE_P(Runs, MainJobScreens, ::testing::Values(L"day", L"foreign"));

TEST(MainJobDayScreens, TodayLinesArePaintedOverTheBackgroundInsideTheScreen)
{
    const ScreenRecord record = ReadScreenRecord(L"day");
    const CCaptureImage image = LoadCapture(L"day", L"today");
    // Stops here if the capture has the wrong height, since the loops below read pixels at the
    // recorded positions.
    ASSERT_EQ(kScreenHeight, image.Height());
    std::set<std::wstring> names;
    for (const auto& [rc, text] : record.todayTexts) {
        const std::string at(text.begin(), text.end());
        EXPECT_TRUE(Inside(rc, kScreen)) << at;
        // A text with at most one character after its colon is taken as a connection's name. "usb:
        // " has its colon at 3 and a length of 5, so 3 + 2 >= 5 holds; a text such as "usb: 5 KB"
        // goes on after it and is left out.
        const size_t colon = text.find(L':');
        if (colon != std::wstring::npos && colon + 2 >= text.size())
            names.insert(text.substr(0, colon));
        // The host paints a gradient by screen row; a drawn text leaves pixels of another colour.
        int painted = 0;
        // The expected background depends on the row alone, so each pixel is compared with the
        // gradient's colour at its own y.
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x)
                painted += !Near(image.Pixel(x, y), TodayBackgroundColour(y, kScreenHeight), 24);
        EXPECT_GT(painted, 10) << at;
    }
    EXPECT_EQ((std::set<std::wstring>{L"Internet", L"usb", L"wifi"}), names) << "a line per present connection";
}

TEST(MainJobDayScreens, BusiestHourHasTheLongestBarOfTheChart)
{
    const ScreenRecord record = ReadScreenRecord(L"day");
    // The busiest hour by the summary, and where the view's table lists it.
    const std::vector<Fields> hours = SummaryRecords(L"day", L"hour");
    ASSERT_FALSE(hours.empty());
    // Ranks the hours by the sum of fields 2 and 3, read as 64 bit numbers so that large byte
    // counts are not cut.
    const auto busiest = std::max_element(hours.begin(), hours.end(), [](const Fields& a, const Fields& b) {
        return _wtoi64(a[2].c_str()) + _wtoi64(a[3].c_str()) < _wtoi64(b[2].c_str()) + _wtoi64(b[3].c_str());
    });
    wchar_t label[8];
    // Turns the record's time in seconds into the table's label: 309600 % 86400 = 50400, and 50400
    // / 3600 = 14 gives "14:00".
    swprintf(label, 8, L"%02u:00", static_cast<unsigned>(_wtoi64((*busiest)[1].c_str()) % 86400 / 3600));
    std::vector<std::wstring> labels;
    for (const auto& [text, value] : record.rows.at(L"reports-hours-table"))
        labels.push_back(text);
    ASSERT_FALSE(labels.empty());
    labels.pop_back(); // the total
    ASSERT_EQ(hours.size(), labels.size()) << "an hour row per hour with traffic";
    const auto at = std::find(labels.begin(), labels.end(), label);
    ASSERT_NE(labels.end(), at) << "no row for the busiest hour";

    ASSERT_TRUE(record.windows.count(L"reports-hours"));
    const RECT chart = record.windows.at(L"reports-hours");
    EXPECT_TRUE(Inside(chart, kScreen));
    const std::vector<PaintedBar> bars = FindBars(LoadCapture(L"day", L"reports-hours"), chart);
    // With as many bars as labels, a position in one list means the same hour in the other, which
    // the comparison below depends on.
    ASSERT_EQ(labels.size(), bars.size()) << "a bar per hour row";
    const auto longest = std::max_element(bars.begin(), bars.end(),
                                          [](const PaintedBar& a, const PaintedBar& b) { return a.right < b.right; });
    EXPECT_EQ(at - labels.begin(), longest - bars.begin()) << "the longest bar is the busiest hour's";
    for (const PaintedBar& bar : bars) {
        // Compares addresses to leave out the longest bar itself. The rest must be strictly
        // shorter, so a second bar of the same length fails.
        if (&bar != &*longest) {
            EXPECT_LT(bar.right, longest->right);
        }
    }
}

TEST(MainJobDayScreens, ReportsTableListsThisMonthsProgramsLargestFirst)
{
    const ScreenRecord record = ReadScreenRecord(L"day");
    std::map<std::wstring, uint64_t> traffic;
    // Records with the same program name are added up, since the table shows one row for a program
    // whatever number of records it has.
    for (const Fields& f : SummaryRecords(L"day", L"application"))
        traffic[f[2]] += _wtoi64(f[3].c_str()) + _wtoi64(f[4].c_str());
    ASSERT_FALSE(traffic.empty());
    const auto largest = std::max_element(traffic.begin(), traffic.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    std::set<std::wstring> shown;
    const auto& rows = record.rows.at(L"reports-table");
    // At least one program and the closing total; the loop below stops before the last row to
    // leave the total out.
    ASSERT_GE(rows.size(), 2u);
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        shown.insert(rows[i].first);
    std::set<std::wstring> expected;
    for (const auto& [name, bytes] : traffic)
        expected.insert(name);
    // Sets compare without regard to order. The order is checked just for the first row, which
    // must be the program with the most traffic.
    EXPECT_EQ(expected, shown);
    EXPECT_EQ(largest->first, rows.front().first);
    // Its chart shows a bar per program, the first the longest.
    const std::vector<PaintedBar> bars = FindBars(LoadCapture(L"day", L"reports-chart"), record.windows.at(L"reports-chart"));
    ASSERT_FALSE(bars.empty());
    // An equal length is accepted here, unlike in the hours chart, because two programs may draw
    // bars of the same width.
    for (const PaintedBar& bar : bars)
        EXPECT_LE(bar.right, bars.front().right);
}

TEST(MainJobDayScreens, AlarmBubbleShowsInsideTheScreenWithText)
{
    const ScreenRecord record = ReadScreenRecord(L"day");
    ASSERT_TRUE(record.windows.count(L"notification"));
    const RECT bubble = record.windows.at(L"notification");
    EXPECT_TRUE(Inside(bubble, kScreen));
    const CCaptureImage image = LoadCapture(L"day", L"notification");
    // Dark text on the bubble's light background: the title's line and the text's below it.
    int lines = 0;
    // Counts bands of rows rather than pixels. A row with more than 2 dark pixels belongs to a
    // line of text, and a lighter row ends it: dark rows 40 to 50 and 56 to 66 make two lines. The
    // margin of 2 pixels keeps the bubble's border out.
    bool inLine = false;
    for (int y = bubble.top + 2; y < bubble.bottom - 2; ++y) {
        int dark = 0;
        for (int x = bubble.left + 2; x < bubble.right - 2; ++x)
            dark += GetGValue(image.Pixel(x, y)) < 80;
        if (dark > 2 && !inLine)
            ++lines;
        inLine = dark > 2;
    }
    EXPECT_GE(lines, 2) << "the title and the text";
}

TEST(MainJobDayScreens, ExportViewSavedEachConnectionsFilesAndNamedWhatItCouldNot)
{
    const ScreenRecord record = ReadScreenRecord(L"day");
    std::set<std::wstring> saved;
    for (const Fields& f : record.exports) {
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the path begins with the device's document folder. A record that does not is taken as an
        // export that saved nothing.
        if (f[2].rfind(L"\\My Documents\\", 0) == 0) {
            saved.insert(f[0] + L"." + f[1]);
            // The run's output keeps the file under its bare name, so the device's folders are cut
            // off.
            const std::wstring name = f[2].substr(f[2].find_last_of(L'\\') + 1);
            EXPECT_FALSE(ReadFileBytes(kOutput + L"\\day\\" + name).empty()) << name.c_str();
        } else {
            EXPECT_EQ(L"usb", f[0]) << "only the connection without traffic has no report";
            EXPECT_FALSE(f[2].empty());
        }
    }
    // Both connections with traffic must have both formats. The set does not show whether a file
    // was recorded twice.
    EXPECT_EQ((std::set<std::wstring>{L"Internet.html", L"Internet.csv", L"wifi.html", L"wifi.csv"}), saved);
    // The pop-up lists every connection.
    std::set<std::wstring> popup;
    for (const auto& [label, value] : record.rows.at(L"popup"))
        popup.insert(label);
    EXPECT_EQ((std::set<std::wstring>{L"Internet", L"usb", L"wifi"}), popup);
}

TEST_P(MainJobScreens, InstalledFilesAreThePackagesListAsBuilt)
{
    // Every file of every built package's list in the installation folder, with the size of the
    // file the package carries.
    const std::wstring folder = L"\\Program Files\\Orn Linktally\\";
    // Maps the path below the installation folder to the file's size, the same form in which the
    // run recorded what it installed.
    std::map<std::wstring, uint64_t> expected;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((std::wstring(LTLY_MAINJOB_PACKAGES) + L"\\*").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, find) << "no package was built";
    do {
        // Packages are subfolders. The test for a leading dot also drops the "." and ".." entries
        // that FindFirstFileW lists.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || found.cFileName[0] == L'.')
            continue;
        const std::wstring stage = std::wstring(LTLY_MAINJOB_PACKAGES) + L"\\" + found.cFileName + L"\\";
        std::wstring section;
        // The manifest has no tab-separated cells, but the reader serves here too: a line without
        // a tab arrives whole as field 0, with its line end removed.
        for (const Fields& line : ReadTsv(stage + L"manifest.ini")) {
            std::wstring text = line[0];
            if (text.empty() || text[0] == L';')
                continue;
            if (text[0] == L'[') {
                section = text;
                continue;
            }
            // The section is remembered from line to line, so entries count from the [files]
            // heading up to the next heading.
            const size_t eq = text.find(L'=');
            if (section != L"[files]" || eq == std::wstring::npos)
                continue;
            // The device path stands before the first equals sign and the name of the built file
            // after it.
            const std::wstring path = text.substr(0, eq), file = text.substr(eq + 1);
            ASSERT_EQ(0u, path.find(folder)) << "outside the installation folder";
            // The package carries the build's file (the tariff database is the profiles' one).
            std::vector<uint8_t> bytes = ReadFileBytes(BinPath(file));
            // No bytes means the build folder has no such file, and the profiles' folder is tried
            // next. An empty file would be treated the same way.
            if (bytes.empty())
                bytes = ReadFileBytes(std::wstring(LTLY_MAINJOB_ROOT) + L"\\tools\\profiles\\" + file);
            EXPECT_FALSE(bytes.empty()) << "no built " << std::string(file.begin(), file.end());
            expected[path.substr(folder.size())] = bytes.size();
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    ASSERT_FALSE(expected.empty());

    std::map<std::wstring, uint64_t> installed;
    for (const Fields& f : ReadTsv(kOutput + L"\\" + GetParam() + L"\\installed.tsv"))
        if (f.size() == 2)
            installed[f[0]] = _wtoi64(f[1].c_str());
    // Equal maps mean that no file is missing, none is extra and the sizes agree; the contents are
    // not compared.
    EXPECT_EQ(expected, installed);
}

TEST(MainJobDayScreens, TodayScreenLiesBelowTheTopBarOnTheDevicesDate)
{
    const int bar = ShellBarHeight(96, true);
    std::vector<Fields> host;
    // Keeps the records in file order: the host's record is expected first, and the last one kept
    // must carry the date.
    for (const Fields& f : ReadTsv(kOutput + L"\\day\\screens\\today-host.txt"))
        if (f[0] == L"host" || f[0] == L"date")
            host.push_back(f);
    ASSERT_FALSE(host.empty());
    ASSERT_EQ(L"host", host.front()[0]);
    ASSERT_EQ(3u, host.front().size());
    EXPECT_EQ(bar, _wtoi(host.front()[2].c_str())) << "the Today screen starts below the top bar";
    // The replay's day, as the device's clock has it, not the desktop's.
    EXPECT_EQ(L"Monday, March 16, 2009", host.back().back());
    const CCaptureImage image = LoadCapture(L"day", L"today");
    const COLORREF top = image.Pixel(kScreenWidth / 2, bar / 2);
    // Samples the middle of the top bar. If the colour were within 24 of the highlight in all
    // three channels, the Today screen's date row would have been drawn over the bar.
    EXPECT_FALSE(Near(top, TodayHostColour(TODAYCOLOR_HIGHLIGHT), 24)) << "the date row covers the top bar";
}
