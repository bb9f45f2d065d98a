// The export's own text writing against the plain composition it must equal: cost fields as the
// formatted print writes them, and whole CSV files as merging and formatting each aggregated
// group gives them, for groups out of order, repeated periods, applications in any order and
// amounts only the formatted print can write.
#include "ReportExport.h"
#include "ReportsFixture.h"
#include "TestSupport.h"
#include "TimeLib.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace TestSupport;

namespace {

class ExportTextTest : public ReportsTest {};

double FromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The CSV text made by aggregating the groups period by period (a new aggregated group whenever
// the start differs from the last one), then formatting each aggregated group's line.
std::wstring ComposedCsv(const std::vector<PeriodGroup>& groups)
{
    std::vector<PeriodGroup> levels[3];
    const int aggregations[3] = {AGGREGATION_MONTH, AGGREGATION_DAY, AGGREGATION_HOUR};
    PeriodGroup overall = {0, {}};
    for (const PeriodGroup& group : groups) {
        for (int l = 0; l < 3; ++l) {
            const DWORD start = GetPeriodStart(group.key, aggregations[l]);
            if (levels[l].empty() || levels[l].back().key != start)
                levels[l].push_back({start, {}});
            MergeGroupItems(levels[l].back(), group);
        }
        MergeGroupItems(overall, group);
    }
    const DWORD flags[3] = {CSV_DATE_YEAR | CSV_DATE_MONTH, CSV_DATE_YEAR | CSV_DATE_MONTH | CSV_DATE_DAY,
                            CSV_DATE_YEAR | CSV_DATE_MONTH | CSV_DATE_DAY | CSV_DATE_HOUR};
    std::wstring text = L"\xFEFF";
    std::vector<const AppNameNode*> columns;
    bool anyCost = false;
    for (const PricedItem& item : overall.items)
        anyCost = anyCost || item.cost > 0;
    for (int section = 0; section < (anyCost ? 2 : 1); ++section) {
        const bool cost = section == 1;
        if (cost)
            text += L"\r\n";
        text += FormatCsvHeader(overall, columns, L',', cost) + L"\r\n";
        text += FormatCsvLine(overall, columns, L',', 0, cost) + L"\r\n";
        for (int l = 0; l < 3; ++l) {
            text += L"\r\n";
            for (const PeriodGroup& group : levels[l])
                text += FormatCsvLine(group, columns, L',', flags[l], cost) + L"\r\n";
        }
    }
    return text;
}

std::wstring FileText(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::wstring text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8);
    return text;
}

} // namespace

TEST_F(ExportTextTest, CostFieldsAreWrittenAsTheFormattedPrintWritesThem)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Halves of the fourth decimal that are exact in binary (k/32), values next to them, signs,
    // the smallest values, and the bounds of our own digits.
    const double cases[] = {0.0, -0.0, 0.00005, 0.00015, 0.03125, 0.09375, 1.03125, -0.03125, 0.0312500000000001,
                            0.99995, 0.99994999999999, 9.99995, 123456.78905, 1.0 / 3, 2.0 / 3, 0.1, 0.01 * 12.5,
                            FromBits(1), -FromBits(1), std::numeric_limits<double>::min(), 1e-5, 4.99999e-5,
                            5e-5, 1e14 + 0.03125, 999999999999999.9, 1e15, -1e15, 1e20, 1.7976931348623157e308,
                            nan, infinity, -infinity};
    for (const double value : cases)
        EXPECT_EQ(PrintFixed4(value), FormatFixed4(value)) << value;

    // A sweep over magnitudes: costs in hundredths times 0.01, and ties of every binary fraction.
    uint64_t state = 88172645463325252ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 5; ++i) {
        const uint64_t r = next();
        double value;
        switch (i % 5) {
        case 0: // a cost in hundredths as the export scales it
            value = static_cast<double>(r % 100000000000ull) / static_cast<double>(1 + r % 97) * 0.01;
            break;
        case 1: // k / 2^n: exact binary fractions, many of them ties
            value = std::ldexp(static_cast<double>(r % 1000000), -static_cast<int>(r % 24));
            break;
        case 2: // any finite double below the bound of our digits
            value = FromBits(r & 0x42CFFFFFFFFFFFFFull);
            break;
        case 3:
            value = -static_cast<double>(r % 1000000007ull) * 1e-7;
            break;
        default: // next to a half of the fourth decimal, whose product in doubles may round either way
            value = (static_cast<double>(r % 1000000000000ull) + 0.5) / 10000.0 +
                    std::ldexp(static_cast<double>(static_cast<int>(r >> 60) - 8), -static_cast<int>(20 + r % 30));
            break;
        }
        const std::wstring expected = PrintFixed4(value), written = FormatFixed4(value);
        if (expected != written) {
            ++mismatches;
            ADD_FAILURE() << value << ": " << std::string(expected.begin(), expected.end())
                          << " written as " << std::string(written.begin(), written.end());
        }
    }
}

TEST_F(ExportTextTest, CsvFileEqualsTheLinesOfItsAggregatedGroups)
{
    constexpr wchar_t kMail[] = L"\\Windows\\tmail.exe";
    constexpr wchar_t kBrowser[] = L"\\Windows\\iexplore.exe";
    constexpr wchar_t kSync[] = L"\\Program Files\\Tools, \"Pro\"\\sync.exe";
    constexpr wchar_t kLate[] = L"=late.exe";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<PeriodGroup> groups;
    } cases[] = {
        {"two connections, their hours met twice, applications in changing order",
         {Group(T(2009, 3, 5, 9, 12, 5), {Item(kMail, 1000, 536, 150.125), Item(kBrowser, 2048, 0, 25.5)}),
          Group(T(2009, 3, 5, 9, 30), {Item(kBrowser, 512, 0, 0.1), Item(kMail, 1, 2, 0.2)}),
          Group(T(2009, 3, 31, 23, 30), {Item(kSync, 7, 7, 3.0 / 7)}),
          Group(T(2009, 4, 1, 0, 0), {Item(kSync, 1, 1, 1.0 / 3), Item(kMail, 9, 9, 2.0 / 3)}),
          Group(T(2009, 3, 5, 9, 0), {Item(kMail, 100, 0, 12.3456789)}), // the second connection
          Group(T(2009, 3, 5, 10, 0), {Item(kLate, 5, 5, 0.03125)}),
          Group(T(2009, 3, 5, 11, 0), {}), // an hour of its own, without items
          Group(T(2009, 3, 5, 10, 30), {Item(kMail, 3, 3, 0), Item(kMail, 4, 4, 0.5)})}},
        {"amounts only the formatted print writes",
         {Group(T(2009, 5, 1, 8), {Item(kMail, 1, 0, 1e20), Item(kBrowser, 1, 0, 2.5)}),
          Group(T(2009, 5, 1, 9), {Item(kBrowser, 1, 0, nan)}),
          Group(T(2009, 5, 2, 9), {Item(kMail, 1, 0, -0.0), Item(kBrowser, 1, 0, 0.5)})}},
        {"no cost at all", {Group(T(2009, 6, 1, 8), {Item(kMail, 10, 20), Item(kBrowser, 0, 0)})}},
        // Sums stay within the 48 bits an item holds, as the composition above sums into items.
        {"traffic at the bounds of digit counts and of 32 and 48 bits",
         {Group(T(2009, 6, 2, 8), {Item(kMail, 9, 0), Item(kBrowser, 10, 89), Item(kSync, 99999, 1)}),
          Group(T(2009, 6, 2, 8, 30), {Item(kMail, 4294967295ull, 0), Item(kBrowser, 4294967296ull, 0)}),
          Group(T(2009, 6, 2, 9), {Item(kMail, 999999999999ull, 1), Item(kSync, 281474976610655ull, 0)}),
          Group(T(2009, 6, 3, 9), {Item(kSync, 0, 281474976710654ull), Item(kLate, 0, 0)})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = ReportsFile(L"composed.csv");
        ASSERT_EQ(kExportWritten, ExportCsv(c.groups, path));
        EXPECT_EQ(ComposedCsv(c.groups), FileText(path));
    }
}

TEST_F(ExportTextTest, LargeCsvIsWrittenWholeInPieces)
{
    // More text than the writer gathers before it writes: every line arrives once and in order.
    std::vector<PeriodGroup> groups;
    for (DWORD i = 0; i < 48 * 62; ++i) {
        PeriodGroup group = {T(2009, 7, 1) + i * 1800, {}};
        for (DWORD k = 0; k < 8; ++k)
            group.items.push_back(Item(L"\\Windows\\app" + std::to_wstring(k) + L".exe", i * k, 2 * i, i * 0.37 + k));
        groups.push_back(std::move(group));
    }
    const std::wstring path = ReportsFile(L"large.csv");
    ASSERT_EQ(kExportWritten, ExportCsv(groups, path));
    const std::wstring text = FileText(path);
    EXPECT_GT(text.size(), 150000u);
    EXPECT_EQ(ComposedCsv(groups), text);
}

TEST_F(ExportTextTest, ExportReplacesAnEarlierLongerFileWhole)
{
    // A later, shorter export of the same name, CSV or HTML, leaves nothing of the earlier file.
    std::vector<PeriodGroup> longer, shorter = {Group(T(2009, 8, 1, 8), {Item(L"\\Windows\\a.exe", 1, 2, 0.5)})};
    for (DWORD i = 0; i < 48 * 3; ++i)
        longer.push_back(Group(T(2009, 7, 1) + i * 1800, {Item(L"\\Windows\\a.exe", i, i, i * 0.25)}));
    const std::wstring path = ReportsFile(L"again.csv");
    ASSERT_EQ(kExportWritten, ExportCsv(longer, path));
    ASSERT_EQ(kExportWritten, ExportCsv(shorter, path));
    EXPECT_EQ(ComposedCsv(shorter), FileText(path));

    const std::wstring html = ReportsFile(L"again.html"), fresh = ReportsFile(L"fresh.html");
    ASSERT_EQ(kExportWritten, ExportHtml(longer, 0, html));
    ASSERT_EQ(kExportWritten, ExportHtml(shorter, 0, html));
    ASSERT_EQ(kExportWritten, ExportHtml(shorter, 0, fresh));
    EXPECT_EQ(ReadFileBytes(fresh), ReadFileBytes(html));
}
