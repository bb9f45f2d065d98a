// The Reports view's pieces in this process: chart layout and scale, tenths, rows built from a
// table in a heap of the test's own, the table model's layout, texts and icons, time levels.
#include "Format.h"
#include "Platform.h"
#include "ReportRows.h"
#include "ReportsModel.h"
#include "ReportsView.h"
#include "ResourceLibrary.h"
#include "RpBar.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace TestSupport;

namespace {

// Each row takes its value in the first amount and 0 in the second, so its sum is the value
// itself. The names r0, r1 and so on record the starting position, which lets a test see
// afterwards whether the layout moved rows.
std::vector<ReportRow> Rows(std::initializer_list<uint64_t> values)
{
    std::vector<ReportRow> rows;
    int i = 0;
    for (uint64_t v : values)
        rows.push_back({L"r" + std::to_wstring(i++), v, 0});
    return rows;
}

// Label widths of a fixed 6 pixels a character.
int Measure(const std::wstring& text)
{
    // With a fixed width, which labels fit depends on the text length alone and not on the fonts
    // of the machine.
    return static_cast<int>(text.size()) * 6;
}

void LoadResources()
{
    // Several tests call this and may run alone or in any order, so only the first call loads. As
    // a data file the DLL gives its strings without any of its code running.
    if (!GetResourceLibrary())
        SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

} // namespace

TEST(RpBarLayout, ApplicationRowsBeyondTheHeightSumIntoOther)
{
    // Slot FH + 2G = 13 + 6; six fit in 6 * 19 + 13.
    const auto rows = Rows({5, 90, 40, 10, 70, 20, 60, 30, 80, 50});
    std::vector<BarItem> bars;
    // The height is 127 and a slot 19, so 6 whole bars fit. Ten rows need more, so the last slot
    // goes to the other bar and only the five largest rows keep bars of their own.
    CRpBar::BuildBars(rows, 0, 6 * 19 + 13, 13, 3, L"Other", bars);
    ASSERT_EQ(bars.size(), 6u);
    const uint64_t expected[] = {90, 80, 70, 60, 50};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(bars[i].value, expected[i]);
    EXPECT_EQ(bars[5].label, L"Other");
    EXPECT_EQ(bars[5].value, 40u + 30 + 20 + 10 + 5);

    // Equal values keep their row order; all of them fitting leaves no other bar.
    CRpBar::BuildBars(Rows({7, 9, 7}), 0, 1000, 13, 3, L"Other", bars);
    // The vector still held six bars from the call before; a size of 3 shows that BuildBars
    // replaces its content instead of appending.
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[1].label, L"r0");
    EXPECT_EQ(bars[2].label, L"r2");
}

TEST(RpBarLayout, TimeRowsKeepOrderAndCount)
{
    const auto rows = Rows({1, 3, 2, 9, 0, 4, 4, 8, 1, 7, 6, 5});
    std::vector<BarItem> bars;
    // A height of 20 has room for a single slot, yet with 1 as the second argument all twelve rows
    // come back, unsorted and with no other bar. Sorting or summing here would break the time
    // axis.
    CRpBar::BuildBars(rows, 1, 20, 13, 3, L"Other", bars);
    ASSERT_EQ(bars.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(bars[i].label, rows[i].name);
}

TEST(RpBarLayout, NoRoomForOneBarGivesOneOtherBar)
{
    const auto rows = Rows({3, 1, 2});
    std::vector<BarItem> bars;
    // None of these heights holds even one bar of 13. The rows are not dropped: their sum 3 + 1 +
    // 2 = 6 stays visible in one bar, and a negative height counts like none.
    for (int height : {0, 10, -40}) {
        CRpBar::BuildBars(rows, 0, height, 13, 3, L"Other", bars);
        ASSERT_EQ(bars.size(), 1u) << height;
        EXPECT_EQ(bars[0].label, L"Other");
        EXPECT_EQ(bars[0].value, 6u);
    }
}

TEST(RpBarScale, UnitsStepsAndTicks)
{
    LoadResources();
    const auto bytes = CRpBar::Units(0);
    ASSERT_EQ(bytes.size(), 4u);
    struct Case {
        uint64_t v;
        int pw;
        size_t unit;
        // The step is in tenths of the raw count, whatever the unit: a 100-byte step is 1000, and
        // a 0.1 KB step is 102.4 bytes, thus 1024. Keeping tenths avoids rounding such steps.
        uint64_t stepTenths;
        size_t ticks;
    } cases[] = {
        {1000, 200, 0, 1000, 11},               // 100-byte steps from 0 to 1000
        {1024, 200, 0, 1000, 11},               // exactly 1 KB keeps bytes
        {1025, 200, 1, 1024, 11},               // one byte more counts in KB: 0.1 KB steps
        {0, 200, 0, 1, 20},                     // nothing counts as 1: tenths of a byte up to 1.9
        {3ull << 40, 200, 3, 5000ull * 1073741824, 7}, // 500 GB steps up to 3 TB
    };
    for (const Case& c : cases) {
        const BarScale s = CRpBar::ComputeScale(bytes, c.v, c.pw, Measure);
        EXPECT_EQ(s.unit, c.unit) << c.v;
        EXPECT_EQ(s.stepTenths, c.stepTenths) << c.v;
        if (c.ticks) {
            EXPECT_EQ(s.ticks.size(), c.ticks) << c.v;
        }
        // This has to stop the test, because front() on an empty vector is undefined.
        ASSERT_FALSE(s.ticks.empty());
        EXPECT_EQ(s.ticks.front().offset, 0);
        EXPECT_TRUE(s.ticks.front().labelled);
        for (const ScaleTick& t : s.ticks)
            EXPECT_LE(t.offset, c.pw) << c.v;
    }

    // 1000 bytes over 200 pixels are 5 bytes a pixel, so a step of 100 is 20 pixels. Tick 3, for
    // example, has raw 300, offset 60 and tenths 3000.
    const BarScale s = CRpBar::ComputeScale(bytes, 1000, 200, Measure);
    for (size_t k = 0; k < s.ticks.size(); ++k) {
        EXPECT_EQ(s.ticks[k].raw, 100 * k);
        EXPECT_EQ(s.ticks[k].offset, static_cast<int>(20 * k));
        EXPECT_EQ(s.ticks[k].tenths, 1000 * k);
    }

    // All zero: labelled 0 at the axis and 1 at the right end only, the ticks between unlabelled.
    const BarScale zero = CRpBar::ComputeScale(bytes, 0, 200, Measure);
    std::vector<std::pair<int, std::wstring>> labels;
    for (const ScaleTick& t : zero.ticks)
        if (t.labelled)
            labels.push_back({t.offset, FormatTenths(t.tenths)});
    EXPECT_EQ(labels, (std::vector<std::pair<int, std::wstring>>{{0, L"0"}, {200, L"1"}}));

    // The largest count there is: products beyond 64 bits neither wrap nor hang the scale.
    const BarScale huge = CRpBar::ComputeScale(bytes, UINT64_MAX, 200, Measure);
    EXPECT_EQ(huge.unit, 3u);
    ASSERT_GT(huge.ticks.size(), 2u);
    // The upper bound catches a step that wrapped to something tiny and gave a flood of ticks; the
    // offset check below catches a scale that stopped far short of the right end.
    EXPECT_LT(huge.ticks.size(), 50u);
    EXPECT_GT(huge.ticks.back().offset, 150);

    // No plot width: no ticks at all, never a division by zero or an endless scale.
    for (int pw : {0, -1, -29, -500})
        EXPECT_TRUE(CRpBar::ComputeScale(bytes, 1000, pw, Measure).ticks.empty()) << pw;
    // Money: one unit of 100 hundredths.
    const BarScale money = CRpBar::ComputeScale(CRpBar::Units(1), 295, 200, Measure);
    EXPECT_EQ(money.unit, 0u);
    // 295 hundredths are 2.95, so the tick at 3.0 would lie past the value and 2.5 is the last
    // one.
    EXPECT_EQ(money.ticks.back().tenths, 25u); // 0.5 steps up to 2.5
}

TEST(RpBarScale, LabelsThinnedSoTheyNeverOverlap)
{
    // Wide labels on a narrow plot: every labelled pair is at least half their widths apart.
    const auto wide = [](const std::wstring& text) { return static_cast<int>(text.size()) * 20; };
    // At 20 pixels a character the label 100 is 60 wide while the ticks stand 20 apart, so
    // labelling each tick would overlap and labelEvery has to exceed 1.
    const BarScale s = CRpBar::ComputeScale(CRpBar::Units(0), 1000, 200, wide);
    EXPECT_GT(s.labelEvery, 1u);
    const ScaleTick* previous = nullptr;
    for (const ScaleTick& t : s.ticks) {
        if (!t.labelled)
            continue;
        if (previous) {
            // For labels centred on their ticks the distance must reach half of both widths
            // together. Doubling the distance avoids halving an odd sum: two labels of 60 need 2 *
            // 60 >= 120.
            EXPECT_GE(2 * (t.offset - previous->offset), previous->labelWidth + t.labelWidth);
        }
        previous = &t;
    }
}

TEST(RpBarText, FormatTenths)
{
    // A whole number drops its fraction, so 120 gives 12 and not 12.0. The last case would lose
    // its final digits if the value passed through a double.
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0, L"0"}, {5, L"0.5"}, {120, L"12"}, {125, L"12.5"}, {30000000000ull, L"3000000000"},
        {UINT64_MAX, L"1844674407370955161.5"},
    };
    for (const auto& [tenths, text] : cases)
        EXPECT_EQ(FormatTenths(tenths), text) << tenths;
}

// A heap of the test's own at a base of its own, read through a heap view as the view reads the
// service's.
class TestHeap {
public:
    // Records refer to each other by 32-bit addresses counted from this base, so the base plus the
    // size must fit a DWORD. As it is not 0, no record has the address 0, which can then mean
    // none.
    static constexpr UINT_PTR kBase = 0x5C000000;
    // All records that one test adds must fit in these 64 KB together.
    static constexpr DWORD kSize = 0x10000;

    TestHeap()
    {
        // The section's name, base and size must match those given to m_view, which reads the same
        // memory through a mapping of its own. m_view is constructed before this runs but is
        // mapped only in View(), when the section exists.
        m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"LtlyRowsTestHeap");
        m_bytes = static_cast<BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, kSize));
        // AddRow relies on firstRow, lastRow and next starting as 0, and the tests leave fields
        // they don't set at 0.
        std::memset(m_bytes, 0, kSize);
    }
    ~TestHeap()
    {
        // Members are destroyed only after this body, so without the explicit call the view would
        // outlast the closing of the section handle.
        m_view.Unmap();
        UnmapViewOfFile(m_bytes);
        CloseHandle(m_mapping);
    }
    // Reserves a record; its address in the heap's numbering.
    template <class T>
    T& Add(DWORD& address)
    {
        address = static_cast<DWORD>(kBase + m_used);
        T* record = reinterpret_cast<T*>(m_bytes + m_used);
        // Rounds the size up to a multiple of 8 so that the next record is aligned: 20 bytes take
        // 24. Nothing is freed or moved, so references handed out stay valid as long as the heap.
        m_used += (sizeof(T) + 7) & ~size_t(7);
        return *record;
    }
    DWORD AddName(const std::wstring& name)
    {
        DWORD address = 0;
        AppNameNode& node = Add<AppNameNode>(address);
        // Copies at most 259 characters and fills the rest of that range with zeros when the name
        // is shorter.
        wcsncpy(node.name, name.c_str(), 259);
        return address;
    }
    // Appends a row to the table.
    ReportTableRow& AddRow(ReportResult& table)
    {
        DWORD address = 0;
        ReportTableRow& row = Add<ReportTableRow>(address);
        // lastRow is an address in the heap's numbering, not a pointer here: taking off kBase
        // gives the offset into m_bytes. The first row has no predecessor and becomes the head of
        // the list.
        if (table.lastRow)
            reinterpret_cast<ReportTableRow*>(m_bytes + (table.lastRow - kBase))->next = address;
        else
            table.firstRow = address;
        table.lastRow = address;
        ++table.rowCount;
        return row;
    }
    CReportHeapView& View()
    {
        // Both mappings show the same pages, so rows added after an earlier call are visible too.
        m_view.Map();
        return m_view;
    }

private:
    HANDLE m_mapping = nullptr;
    BYTE* m_bytes = nullptr;
    size_t m_used = 0;
    CReportHeapView m_view{L"LtlyRowsTestHeap", kBase, kSize};
};

TEST(ReportRowsBuild, TrafficAndCostRowsFromTheTable)
{
    LoadResources();
    TestHeap heap;
    DWORD tableAddress = 0;
    ReportResult& table = heap.Add<ReportResult>(tableAddress);
    table.rowCode = REPORT_ROWS_BY_APPLICATION;
    // The table's own amounts differ from the sums of its rows on purpose: the rows carry 2048
    // bytes, the table 7000, which shows where the total is taken from.
    table.bytesSent = 3000;
    table.bytesReceived = 4000;
    table.dataCost = 1234.567;
    table.timeCost = 10.9;
    table.fixedFee = 295;
    const DWORD ie = heap.AddName(L"Internet Explorer");
    ReportTableRow& a = heap.AddRow(table);
    a.key = ie;
    a.bytesSent = 1536;
    a.bytesReceived = 512;
    a.dataCost = 1234.567;
    a.timeShare = 0.9;
    ReportTableRow& b = heap.AddRow(table);
    b.key = 0x10; // outside the heap: no name, no crash
    b.dataCost = -5;
    ReportTableRow& c = heap.AddRow(table);
    c.key = ie;
    // 3e9 lies above 2147483647, the largest signed 32-bit value, so a conversion through int
    // would fail here.
    c.dataCost = 3e9;

    ReportRowSet set;
    BuildRowsFromTable(set, heap.View(), table, AMOUNT_TRAFFIC);
    ASSERT_EQ(set.rows.size(), 3u);
    EXPECT_EQ(set.rows[0].name, L"Internet Explorer");
    EXPECT_EQ(set.rows[0].a, 1536u);
    EXPECT_EQ(set.rows[0].b, 512u);
    EXPECT_EQ(set.rows[1].name, L"");
    EXPECT_EQ(set.total.name, LoadResString(260));
    EXPECT_EQ(set.total.Sum(), 7000u);
    EXPECT_EQ(set.fee.a, 295u);

    // The same set is filled again. For cost the whole amount goes into the first field. Fractions
    // drop only after adding: 1234.567 + 0.9 gives 1235, while dropping them first would give
    // 1234; likewise the total is 1540 and not 1539.
    BuildRowsFromTable(set, heap.View(), table, AMOUNT_COST);
    EXPECT_EQ(set.rows[0].a, 1235u); // 1234.567 + 0.9, fraction dropped
    EXPECT_EQ(set.rows[0].b, 0u);
    EXPECT_EQ(set.rows[1].a, 0u);            // negative as 0
    EXPECT_EQ(set.rows[2].a, 3000000000u);   // beyond 32 bits
    EXPECT_EQ(set.total.a, 1540u);           // 1234.567 + 10.9 + 295
    EXPECT_EQ(set.fee.name, LoadResString(261));

    CReportsModel model;
    // The model keeps a pointer to the set, so the set must outlive it.
    model.m_rowSet = &set;
    model.m_amountKind = AMOUNT_COST;
    EXPECT_EQ(model.GetItemValueText(2), FormatCurrency(L"30000000.00"));
}

TEST(ReportRowsBuild, LabelsByRowCode)
{
    TestHeap heap;
    ReportTableRow row = {};
    // The key is a time for hour, day and month rows but a name's address for application rows;
    // the row code decides how it is read. The hour label drops the minutes, 14:37:05 becoming
    // 14:00.
    row.key = T(2009, 3, 16, 14, 37, 5);
    EXPECT_EQ(FormatReportRowLabel(heap.View(), row, REPORT_ROWS_HOURS), L"14:00");
    EXPECT_EQ(FormatReportRowLabel(heap.View(), row, REPORT_ROWS_DAYS), FormatDateByPictureSeconds(T(2009, 3, 16, 14), L"MMM dd"));
    EXPECT_EQ(FormatReportRowLabel(heap.View(), row, REPORT_ROWS_MONTHS), FormatDateByPictureSeconds(T(2009, 3, 16, 14), L"MMMM"));
    EXPECT_EQ(FormatReportRowLabel(heap.View(), row, REPORT_ROWS_TOTALS), L"");
    EXPECT_EQ(FormatReportRowLabel(heap.View(), row, REPORT_ROWS_BY_APPLICATION), L""); // not a node
}

TEST(ReportsModelTable, RowLayoutsGreyAndBold)
{
    LoadResources();
    struct Case {
        const char* what;
        int amountKind;
        size_t rows;
        uint64_t fee;
        int count;
        int grey; // index or -1
        int bold;
    } cases[] = {
        {"traffic, three rows", AMOUNT_TRAFFIC, 3, 295, 4, -1, 3},
        {"cost with a fee", AMOUNT_COST, 3, 295, 5, 3, 4},
        {"cost without a fee", AMOUNT_COST, 3, 0, 4, -1, 3},
        {"cost, fee alone", AMOUNT_COST, 0, 295, 1, 0, -1},
        {"traffic, no rows", AMOUNT_TRAFFIC, 0, 295, 0, -1, -1},
    };
    // The layout is the rows, then a grey fee, then a bold total. The fee needs the cost kind and
    // a nonzero amount, the total needs at least one row. Three rows with a fee thus give grey 3,
    // bold 4 and a count of 5.
    for (const Case& c : cases) {
        ReportRowSet set;
        for (size_t i = 0; i < c.rows; ++i)
            set.rows.push_back({L"x", 100, 0});
        set.total = {L"Total", 300 + c.fee, 0};
        set.fee = {L"Fee", c.fee, 0};
        CReportsModel model;
        model.m_rowSet = &set;
        model.m_amountKind = c.amountKind;
        ASSERT_EQ(model.GetItemCount(), c.count) << c.what;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(model.IsItemGrayed(i, 0) != 0, i == c.grey) << c.what << " row " << i;
            EXPECT_EQ(model.IsItemBold(i) != 0, i == c.bold) << c.what << " row " << i;
        }
        if (c.bold >= 0) {
            EXPECT_EQ(model.GetItemText(c.bold), L"Total") << c.what;
            EXPECT_EQ(model.GetItemIcon(c.bold), -1) << c.what;
        }
        EXPECT_EQ(model.GetItemText(c.count), L"") << c.what; // beyond the layout
    }
    // No row set is assigned here, so these texts must not depend on one.
    CReportsModel model;
    EXPECT_EQ(model.GetEmptyText(), LoadResString(199));
    EXPECT_FALSE(model.GetEmptyText().empty());
    EXPECT_TRUE(model.GetTitleText().empty() && model.GetTitleValueText().empty());
}

TEST(ReportsModelTable, ValueTextsAndIcons)
{
    LoadResources();
    ReportRowSet set;
    set.rows = {{L"internet explorer", 1536, 512}, {L"Unknown program", 1, 0}, {L"QIP", 0, 0}};
    set.total = {L"Total", 1537, 512};
    CReportsModel model;
    model.m_rowSet = &set;
    EXPECT_EQ(model.GetItemValueText(0), FormatTraffic(2048, 10, TRUE));
    // Comparing with FormatTraffic alone would also pass if both texts were empty; the digit shows
    // that the sum 1536 + 512 is really in it.
    EXPECT_NE(model.GetItemValueText(0).find(L'2'), std::wstring::npos);
    EXPECT_EQ(model.GetItemIcon(0), 1);
    EXPECT_EQ(model.GetItemIcon(1), 0);
    EXPECT_EQ(model.GetItemIcon(2), 31);
    EXPECT_EQ(model.GetItemIcon(3), -1);
    model.m_amountKind = AMOUNT_COST;
    // Changed after the model got the set, and the new value shows because the model reads through
    // its pointer.
    set.rows[0] = {L"x", 1234, 0};
    EXPECT_EQ(model.GetItemValueText(0), FormatCurrency(L"12.34"));

    // With grouping 1 the icon follows the time level instead of the name.
    model.m_grouping = 1;
    const std::pair<int, int> levels[] = {{1, 4}, {2, 26}, {3, 27}, {0, 0}};
    for (const auto& [level, icon] : levels) {
        model.m_timeLevel = level;
        EXPECT_EQ(model.GetItemIcon(1), icon) << level; // an unknown name: level 0 falls to the names
    }
}

TEST(ReportsViewLevels, TimeLevelByPeriodKindAndSpan)
{
    struct Case {
        DWORD kind, begin, end;
        int level;
    } cases[] = {
        {0, 0, 0, 1}, {1, 0, 0, 1}, {8, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 2}, {4, 0, 0, 2},
        {5, 0, 0, 3}, {6, 0, 0, 3}, {9, 0, 0, 0},
        {7, 1000, 1000 + 86399, 1}, {7, 1000, 1000 + 90000, 1}, {7, 1000, 1000 + 90001, 2},
        {7, 1000, 1000 + 2764800, 2}, {7, 1000, 1000 + 2764801, 3},
        {7, 5000, 1000, 3}, // second date before the first: the unsigned span is huge
    };
    // Only kind 7 looks at the dates. Its limits are inclusive: 90000 is still level 1 and 2764800
    // still level 2, which as seconds are 25 hours and 32 days. In the last case 1000 - 5000 wraps
    // to 4294963296 and lands in level 3.
    for (const Case& c : cases) {
        ReportDefinition d = {};
        d.periodKind = c.kind;
        d.begin = c.begin;
        d.end = c.end;
        EXPECT_EQ(GetReportTimeLevel(d), c.level) << c.kind << " " << c.end - c.begin;
    }
}

TEST(ReportRowsSort, LargestSumFirst)
{
    // The order must come from the 64-bit sum of both amounts: b has 0 first but 10 in all and
    // precedes c. In 32 bits d would wrap to 0 and come last.
    std::vector<ReportRow> rows = {{L"a", 1, 1}, {L"b", 0, 10}, {L"c", 5, 0}, {L"d", UINT32_MAX, 1}};
    std::stable_sort(rows.begin(), rows.end(), CompareReportRowsByTotal);
    EXPECT_EQ(rows[0].name, L"d");
    EXPECT_EQ(rows[1].name, L"b");
    EXPECT_EQ(rows[2].name, L"c");
    EXPECT_EQ(rows[3].name, L"a");
}
