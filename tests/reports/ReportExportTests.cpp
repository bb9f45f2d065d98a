// Report exports: HTML and CSV files of known stored groups byte for byte, their lines, the
// escaping of text fields, failures and the export path check.
#include "ReportExport.h"
#include "ReportsFixture.h"
#include "TestSupport.h"
#include "TextTemplate.h"
#include <algorithm>
#include <cstring>

using namespace TestSupport;

namespace {

// Item takes the bytes received before the bytes sent, then an optional cost. The merge test
// further down shows this order: a browser item of 1 and 2 joined by one of 1 and 1 ends with 2
// received and 3 sent.
constexpr wchar_t kBrowser[] = L"\\Windows\\iexplore.exe";
// The comma and the quotes in this path make its CSV field need quoting and doubled quotes, so the
// tests that use it check the escaping as well.
constexpr wchar_t kOddPath[] = L"\\Program Files\\Tools, \"Pro\"\\sync.exe";

// Two days of March 2009 and one of April: hours 9 (two half hours, the first keyed by its
// first sample), 14 and 23 on 5 March, midnight on 6 March, 10:00 on 1 April.
std::vector<PeriodGroup> KnownGroups()
{
    // Added up, the browser has 2536 bytes received and 3048 sent, the other program 1053624 and
    // 1000, which makes 1060208 bytes in all. The order of groups and items matters, since the
    // results are compared byte for byte with stored files.
    return {
        Group(T(2009, 3, 5, 9, 12, 5), {Item(kBrowser, 1000, 536, 150), Item(kOddPath, 2048, 0, 25.5)}),
        Group(T(2009, 3, 5, 9, 30, 0), {Item(kBrowser, 512, 0, 0)}),
        Group(T(2009, 3, 5, 14, 0, 0), {Item(kOddPath, 1048576, 0, 100)}),
        Group(T(2009, 3, 5, 23, 30, 0), {Item(kBrowser, 1024, 512, 0)}),
        Group(T(2009, 3, 6, 0, 0, 0), {Item(kBrowser, 0, 2000, 10)}),
        Group(T(2009, 4, 1, 10, 0, 0), {Item(kOddPath, 3000, 1000, 0.4)}),
    };
}

// Callers must check the answer for being empty before they compare, because an empty expectation
// would match an empty export.
std::vector<uint8_t> Expected(const std::wstring& fixture)
{
    return ReadFileBytes(BinPath(L"testdata\\" + fixture));
}

// The CSV file's text without its byte-order mark.
std::wstring ReadCsvText(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // The marker text matches none of the rows a test looks for, so a file without the mark fails
    // the counts that expect one match.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE)
        return L"<no byte-order mark>";
    std::wstring text;
    // Starts behind the two mark bytes and joins each pair with the low byte first: 0x41 0x00
    // gives the letter A. A single byte left over at the end is dropped, as i + 1 must still lie
    // inside the vector.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8);
    return text;
}

// Counts matches that don't overlap, since the search goes on behind the last match: "aa" is found
// once in "aaa". The part must not be empty, or the search would never move forward.
size_t CountOf(const std::wstring& text, const std::wstring& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class ReportExportTest : public ReportsTest {};

TEST_F(ReportExportTest, HtmlOfKnownGroupsMatchesTheExpectedFile)
{
    const std::wstring path = ReportsFile(L"known.html");
    // Stops the test when the export fails, so the comparison below never reads a file that was
    // not written.
    ASSERT_EQ(kExportWritten, ExportHtml(KnownGroups(), 1990, path));
    const std::vector<uint8_t> expected = Expected(L"reports_export.html");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, ReadFileBytes(path));
}

TEST_F(ReportExportTest, CsvOfKnownGroupsMatchesTheExpectedFile)
{
    const std::wstring path = ReportsFile(L"known.csv");
    ASSERT_EQ(kExportWritten, ExportCsv(KnownGroups(), path));
    const std::vector<uint8_t> expected = Expected(L"reports_export.csv");
    // Without this check an empty expected file and an empty export would pass as equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, ReadFileBytes(path));
}

// An export with nothing to show has to answer failure before it leaves a file behind, so both the
// answer and the missing file are checked.
TEST_F(ReportExportTest, EmptyReportWritesNoFile)
{
    const std::vector<PeriodGroup> none;
    EXPECT_EQ(kExportFailed, ExportHtml(none, 1990, ReportsFile(L"empty.html")));
    EXPECT_EQ(kExportFailed, ExportCsv(none, ReportsFile(L"empty.csv")));
    EXPECT_FALSE(FileExists(ReportsFile(L"empty.html")));
    EXPECT_FALSE(FileExists(ReportsFile(L"empty.csv")));
    // Traffic of 0 bytes gives no HTML body either.
    EXPECT_EQ(kExportFailed, ExportHtml({Group(T(2009, 3, 5, 9, 0, 0), {Item(kBrowser, 0, 0)})}, 0,
                                        ReportsFile(L"zero.html")));
    // A group and an item exist here, so what decides is the sum of the bytes and not the number
    // of groups.
    EXPECT_FALSE(FileExists(ReportsFile(L"zero.html")));
}

TEST_F(ReportExportTest, FileThatCannotBeCreatedAnswersFailure)
{
    // The parent folder does not exist, and creating a file does not create its folders.
    const std::wstring path = ReportsFile(L"no such folder\\out.txt");
    EXPECT_EQ(kExportFailed, ExportHtml(KnownGroups(), 0, path));
    EXPECT_EQ(kExportFailed, ExportCsv(KnownGroups(), path));

    // A file another program holds open without sharing cannot be replaced.
    const std::wstring held = ReportsFile(L"held.csv");
    // Share mode 0 makes a second open of the file fail for as long as this handle is open. The
    // handle must therefore stay open across both exports below.
    HANDLE file = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(kExportFailed, ExportCsv(KnownGroups(), held));
    EXPECT_EQ(kExportFailed, ExportHtml(KnownGroups(), 0, held));
    CloseHandle(file);
}

TEST_F(ReportExportTest, HtmlLabelsHoursAndRepeatsPeriodsMetAgain)
{
    // Two connections one after the other: 5 March is met again after 6 March.
    const std::vector<PeriodGroup> groups = {
        Group(T(2009, 3, 5, 23, 0, 0), {Item(kBrowser, 1024, 512)}),
        Group(T(2009, 3, 6, 8, 0, 0), {Item(kBrowser, 1, 1)}),
        Group(T(2009, 3, 5, 9, 0, 0), {Item(kOddPath, 1, 1)}),
    };
    // The day changes between each two groups while the month stays March, so the export has to
    // write three day headings under one month heading.
    const std::wstring path = ReportsFile(L"again.html");
    ASSERT_EQ(kExportWritten, ExportHtml(groups, 0, path));
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const std::wstring text(bytes.begin(), bytes.end()); // ASCII here
    // The last hour of a day ends at 24:00 and not at 00:00. The size is 1024 + 512 = 1536 bytes,
    // divided by 1024 gives 1.5 KB.
    EXPECT_EQ(1u, CountOf(text, L"<p>23:00-24:00: 1.5 KB</p>"));
    // A heading is written whenever the day differs from that of the group before. Groups are not
    // sorted or merged by day, so 5 March, 6 March, 5 March gives the first day twice.
    EXPECT_EQ(2u, CountOf(text, L"<h3>March, 5</h3>"));
    EXPECT_EQ(1u, CountOf(text, L"<h3>March, 6</h3>"));
    EXPECT_EQ(1u, CountOf(text, L"<h2>March</h2>"));
    // A match at position 0 means that the file starts with this text, with no byte-order mark in
    // front.
    EXPECT_EQ(0u, text.find(L"<head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\" />"
                            L"</head><body>"));
    // The closing tag has 7 characters, so a last match at size - 7 means that nothing follows it.
    EXPECT_EQ(text.size() - 7, text.rfind(L"</body>"));
}

// The February item has a cost of 5 but no bytes. Traffic alone decides whether a month appears,
// so its heading, its day and its hour are all missing.
TEST_F(ReportExportTest, HtmlLeavesOutAMonthWithoutTrafficWithItsDays)
{
    const std::vector<PeriodGroup> groups = {
        Group(T(2009, 2, 28, 22, 0, 0), {Item(kBrowser, 0, 0, 5)}),
        Group(T(2009, 3, 1, 8, 0, 0), {Item(kBrowser, 100, 100)}),
    };
    const std::wstring path = ReportsFile(L"zeromonth.html");
    ASSERT_EQ(kExportWritten, ExportHtml(groups, 0, path));
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const std::wstring text(bytes.begin(), bytes.end());
    EXPECT_EQ(0u, CountOf(text, L"February"));
    EXPECT_EQ(0u, CountOf(text, L"22:00-23:00"));
    EXPECT_EQ(1u, CountOf(text, L"<h2>March</h2>"));
    EXPECT_EQ(1u, CountOf(text, L"<h3>March, 1</h3>"));
}

TEST_F(ReportExportTest, CsvLinesHaveTheirDateValueAndApplicationFields)
{
    const std::vector<const AppNameNode*> columns = {App(kBrowser), App(kOddPath)};
    // 5368709120 is 5 * 2^30 and does not fit into 32 bits, so a sum cut to a DWORD would show
    // here. The cost of 12.5 is written as 0.1250, divided by 100 and with four decimals.
    PeriodGroup hour = Group(T(2009, 3, 5, 14, 0, 0), {Item(kOddPath, 5368709120ull, 0, 12.5)});
    PeriodGroup total = hour;
    // The total line is the same group with key 0. Its flags are 0 too, which leaves the four date
    // fields empty but keeps their separators.
    total.key = 0;
    // After the date a traffic line has total, sent and received, a cost line just the cost. Then
    // follows one field per column: the browser's is empty because the group has no item for it,
    // the other holds that item's total. Flags of 15 fill all four date fields.
    const struct {
        const char* name;
        const PeriodGroup* group;
        DWORD flags;
        bool cost;
        std::wstring expected;
    } cases[] = {
        {"total", &total, 0, false, L",,,,5368709120,0,5368709120,,5368709120"},
        {"month", &hour, CSV_DATE_YEAR | CSV_DATE_MONTH, false, L"2009,3,,,5368709120,0,5368709120,,5368709120"},
        {"day", &hour, CSV_DATE_YEAR | CSV_DATE_MONTH | CSV_DATE_DAY, false,
         L"2009,3,5,,5368709120,0,5368709120,,5368709120"},
        {"hour", &hour, 15, false, L"2009,3,5,14,5368709120,0,5368709120,,5368709120"},
        {"hour cost", &hour, 15, true, L"2009,3,5,14,0.1250,,0.1250"},
        {"total cost", &total, 0, true, L",,,,0.1250,,0.1250"},
    };
    for (const auto& c : cases) {
        const std::wstring line = FormatCsvLine(*c.group, columns, L',', c.flags, c.cost);
        EXPECT_EQ(c.expected, line) << c.name;
        // 4 date fields, 3 or 1 value fields and one per application.
        EXPECT_EQ(c.cost ? 6 : 8, std::count(line.begin(), line.end(), L',')) << c.name;
    }
}

TEST_F(ReportExportTest, CsvHeaderNamesTheApplicationsAndMakesTheColumns)
{
    PeriodGroup overall = {0, {}};
    // The second group names the browser in capitals and in the other order. Merging still finds
    // both items, so the list stays at two, in the order in which the applications were first met:
    // 1 + 10 = 11 bytes received for the second.
    MergeGroupItems(overall, Group(1, {Item(kBrowser, 1, 2, 3), Item(kOddPath, 1, 1)}));
    MergeGroupItems(overall, Group(2, {Item(kOddPath, 10, 20, 0.5), Item(L"\\Windows\\IEXPLORE.EXE", 1, 1)}));
    ASSERT_EQ(2u, overall.items.size());
    EXPECT_EQ(2u, overall.items[0].received);
    EXPECT_EQ(3u, overall.items[0].sent);
    EXPECT_EQ(11u, overall.items[1].received);
    EXPECT_EQ(21u, overall.items[1].sent);
    EXPECT_DOUBLE_EQ(0.5, overall.items[1].cost);

    // The vector starts with a column of an earlier call, which the header has to replace and not
    // extend.
    std::vector<const AppNameNode*> columns = {App(L"\\Windows\\stale.exe")};
    EXPECT_EQ(L"Year,Month,Day,Hour,Total (bytes),Sent (bytes),Received (bytes),\\Windows\\iexplore.exe,"
              L"\"\\Program Files\\Tools, \"\"Pro\"\"\\sync.exe\"",
              FormatCsvHeader(overall, columns, L',', false));
    // This compares node pointers, so it relies on App answering the same node for the same path.
    // The order must be that of the header, because the lines fill their fields from these
    // columns.
    EXPECT_EQ((std::vector<const AppNameNode*>{App(kBrowser), App(kOddPath)}), columns);
    EXPECT_EQ(0u, FormatCsvHeader(overall, columns, L',', true).find(L"Year,Month,Day,Hour,Cost,\\Windows"));
}

TEST_F(ReportExportTest, CsvWithoutCostsHasNoCostSection)
{
    const std::wstring path = ReportsFile(L"nocost.csv");
    // Neither item has a cost, so the file must end after the traffic section, with a single
    // header line.
    ASSERT_EQ(kExportWritten, ExportCsv({Group(T(2009, 3, 5, 9, 0, 0), {Item(kBrowser, 10, 20)}),
                                         Group(T(2009, 3, 5, 11, 0, 0), {Item(kOddPath, 5, 5)})},
                                        path));
    const std::wstring text = ReadCsvText(path);
    EXPECT_EQ(0u, CountOf(text, L",Cost,"));
    EXPECT_EQ(1u, CountOf(text, L"Year,Month"));
    // The hour of the other application leaves its column empty.
    EXPECT_EQ(1u, CountOf(text, L"2009,3,5,9,30,20,10,30,\r\n"));
    // Total 5 + 5 = 10, sent 5, received 5, then the empty browser column and 10 for the other
    // application.
    EXPECT_EQ(1u, CountOf(text, L"2009,3,5,11,10,5,5,,10\r\n"));
}

TEST_F(ReportExportTest, CsvTextFieldsAreQuotedAndGuardedAgainstFormulas)
{
    // Commas, quotes and line breaks put the field in quotes. A leading =, +, - or @ gets an
    // apostrophe in front, which happens before the quoting and so lands inside the quotes. The
    // same signs further inside, as in a=b, change nothing.
    const struct {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"\\Windows\\plain.exe", L"\\Windows\\plain.exe"},
        {L"a,b", L"\"a,b\""},
        {L"say \"hi\"", L"\"say \"\"hi\"\"\""},
        {L"two\r\nlines", L"\"two\r\nlines\""},
        {L"=HYPERLINK(\"x\")", L"\"'=HYPERLINK(\"\"x\"\")\""},
        {L"+1", L"'+1"},
        {L"-1", L"'-1"},
        {L"@SUM(A1)", L"'@SUM(A1)"},
        {L"a=b", L"a=b"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, EscapeCsvField(c.text, L',')) << c.text.c_str();
}

TEST_F(ReportExportTest, HtmlTextIsEscaped)
{
    // The ampersands of the inserted entities must not be escaped again: < becomes &lt; and not
    // &amp;lt;.
    EXPECT_EQ(L"a &amp; b &lt;i&gt; &quot;q&quot; &#39;s&#39;", EscapeHtml(L"a & b <i> \"q\" 's'"));
    EXPECT_EQ(L"plain 12.5 KB", EscapeHtml(L"plain 12.5 KB"));
}

TEST_F(ReportExportTest, TemplatesTakeNumberedArgumentsInOnePass)
{
    // An argument's own text is not searched again, so "holds %2" stays as it is. A number without
    // an argument gives nothing, %10 is read as ten and not as %1 with a 0 behind it, and a
    // percent sign before neither a valid number nor another percent sign stays.
    const struct {
        std::wstring text;
        std::vector<std::wstring> arguments;
        std::wstring expected;
    } cases[] = {
        {L"%2 then %1", {L"a", L"b"}, L"b then a"},
        {L"<%1>", {L"holds %2"}, L"<holds %2>"},
        {L"100%% of %1", {L"x"}, L"100% of x"},
        {L"%3 missing", {L"a"}, L" missing"},
        {L"%10.", {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"ten"}, L"ten."},
        {L"trailing %", {}, L"trailing %"},
        {L"%x %0", {L"a"}, L"%x %0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, FormatTextTemplate(c.text, c.arguments)) << c.text.c_str();
}

TEST_F(ReportExportTest, RequestWritesOnlyKnownFormatsIntoTheVolatileFolder)
{
    // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
    // ignored because the folders may already exist.
    CreateDirectoryW(L"\\Application Data", nullptr);
    CreateDirectoryW(L"\\Application Data\\Volatile", nullptr);
    const struct {
        std::wstring path;
        DWORD format;
        DWORD expected;
    } cases[] = {
        {L"\\Application Data\\Volatile\\ltly-test0.tmp", EXPORT_FORMAT_HTML, kExportWritten},
        {L"\\Application Data\\Volatile\\ltly-test1.tmp", EXPORT_FORMAT_CSV, kExportWritten},
        {L"\\Application Data\\Volatile\\ltly-test2.tmp", 2, kExportFailed},
        {ReportsFile(L"outside.tmp"), EXPORT_FORMAT_HTML, kExportFailed},
        {L"\\Application Data\\Volatile\\ISP..net 1236680000.tmp", EXPORT_FORMAT_CSV, kExportWritten},
        {L"\\Application Data\\Volatile\\..\\ltly-test3.tmp", EXPORT_FORMAT_CSV, kExportFailed},
    };
    for (const auto& c : cases) {
        ExportRequest request = {};
        // std::wstring::copy writes no terminator. The zeroed request supplies it, so a path in
        // this table must be shorter than the field.
        c.path.copy(request.path, c.path.size());
        request.format = c.format;
        EXPECT_EQ(c.expected, ExportReport(request, KnownGroups(), 1990)) << c.path.c_str();
        // A refused request must leave no file, a written one must have its file at exactly the
        // requested path.
        EXPECT_EQ(c.expected == kExportWritten, FileExists(c.path)) << c.path.c_str();
        DeleteFileW(c.path.c_str());
    }
    // The refused path with ".." would resolve to this place, one folder above the allowed one.
    EXPECT_FALSE(FileExists(L"\\Application Data\\ltly-test3.tmp"));
}

TEST_F(ReportExportTest, ExportPathMustLieInTheVolatileFolder)
{
    // Case is ignored and subfolders are allowed, but the folder itself is no file path. A part
    // made of dots, or of dots and spaces, is refused with either kind of slash, while dots inside
    // a longer name such as ISP..net are fine. A colon is refused both as a drive and as a stream.
    const struct {
        std::wstring path;
        bool allowed;
    } cases[] = {
        {L"\\Application Data\\Volatile\\GPRS1 1236680000.tmp", true},
        {L"\\application data\\VOLATILE\\x.tmp", true},
        {L"\\Application Data\\Volatile\\sub\\x.tmp", true},
        {L"\\Application Data\\Volatile\\", false},
        {L"\\Application Data\\Volatile", false},
        {L"\\Windows\\x.tmp", false},
        {L"\\Application Data\\Volatile\\..\\..\\Windows\\x.tmp", false},
        {L"\\Application Data\\Volatile\\..\\x", false},
        {L"\\Application Data\\Volatile\\sub\\..", false},
        {L"\\Application Data\\Volatile\\.\\x.tmp", false},
        {L"\\Application Data\\Volatile\\sub/../../x.tmp", false},
        {L"\\Application Data\\Volatile\\. .\\x.tmp", false},
        {L"\\Application Data\\Volatile\\ISP..net 1236680000.tmp", true},
        {L"\\Application Data\\Volatile\\..x\\y.tmp", true},
        {L"\\Application Data\\Volatile\\x.tmp:stream", false},
        {L"C:\\Application Data\\Volatile\\x.tmp", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        wchar_t field[kProtocolTextChars] = {};
        c.path.copy(field, c.path.size());
        EXPECT_EQ(c.allowed, IsVolatileExportPath(field)) << c.path.c_str();
    }
    wchar_t unterminated[kProtocolTextChars];
    std::fill(std::begin(unterminated), std::end(unterminated), L'a');
    // Copies the folder without its terminator, so the field begins with an allowed path but has
    // no end inside the array.
    memcpy(unterminated, kVolatileFolder, (std::size(kVolatileFolder) - 1) * sizeof(wchar_t));
    EXPECT_FALSE(IsVolatileExportPath(unterminated));
    // The text before the last character is unchanged, so the different answer comes from the
    // terminator alone.
    unterminated[kProtocolTextChars - 1] = L'\0';
    EXPECT_TRUE(IsVolatileExportPath(unterminated));
}

} // namespace
