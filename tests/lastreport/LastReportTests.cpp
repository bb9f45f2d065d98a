// Last-report values: defaults written back, the definition read without creating the key,
// the custom period's both-dates rule and the connection name's length.
#include "LastReport.h"
#include "RegistryKey.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace TestSupport;

namespace {

class LastReportTest : public testing::Test {
protected:
    // Runs before and after each test, so values left by an earlier run or test do not count.
    // DefinitionReadWithoutKeyCreatesNothing relies on the key being absent afterwards.
    void SetUp() override { ResetProductKey(); }
    void TearDown() override { ResetProductKey(); }
};

// An absent or unreadable key gives an empty list. The loop has no count to go by: it raises the
// index until RegEnumValueW fails, normally because the values have run out.
std::vector<std::wstring> ValueNames()
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // The call replaces the length with that of the name it read, so the full buffer size is
        // set again for each index.
        DWORD length = 256;
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

} // namespace

TEST_F(LastReportTest, ReadsOnEmptyKeyLeaveExactlyTheDefaults)
{
    { CRegistryKey created(HKEY_LOCAL_MACHINE, kProductKey); } // an empty product key
    EXPECT_EQ(0u, ReadLastReportType());
    ReportDefinition definition;
    // Filling with 0x55 leaves no zero in the structure: a number the read skipped would show as
    // 0x55555555, and a skipped connection would have no terminator.
    std::fill_n(reinterpret_cast<char*>(&definition), sizeof(definition), '\x55');
    ReadLastReportDefinition(definition);
    EXPECT_EQ(L"", std::wstring(definition.connection));
    EXPECT_EQ(0u, definition.begin);
    EXPECT_EQ(0u, definition.end);
    EXPECT_EQ(0xFFFFFFFFu, definition.appId);
    EXPECT_EQ(0u, definition.periodKind);
    ReportAggregation aggregation{};
    ReadLastReportAggregation(aggregation);
    EXPECT_EQ(6u, aggregation.rowCode);
    EXPECT_EQ(8u, aggregation.columnCode);
    // Starting from 1 proves that the zeros below were stored by the call, although it answers
    // false.
    DWORD begin = 1, end = 1;
    EXPECT_FALSE(ReadLastCustomPeriod(begin, end));
    EXPECT_EQ(0u, begin);
    EXPECT_EQ(0u, end);
    EXPECT_EQ(0u, ReadLastCountingUnit());
    EXPECT_EQ(0u, ReadLastDataType());
    EXPECT_EQ(0u, ReadLastPeriod());

    // The reads above must also have written what they returned: a default that was merely handed
    // out has no value here and fails.
    const std::pair<const wchar_t*, DWORD> numbers[] = {
        {L"LastRpType", 0}, {L"LastRpBTime", 0}, {L"LastRpETime", 0}, {L"LastRpAppId", 0xFFFFFFFF},
        {L"LastRpLSO", 0}, {L"LastRpAggrRow", 6}, {L"LastRpAggrCol", 8}, {L"LastCustomStartDate", 0},
        {L"LastCustomEndDate", 0}, {L"LastCountingUnit", 0}, {L"LastDataType", 0}, {L"LastPeriod", 0},
    };
    for (const auto& [name, value] : numbers) {
        EXPECT_EQ(std::optional<DWORD>(REG_DWORD), GetRegType(kProductKey, name)) << name;
        EXPECT_EQ(std::optional<DWORD>(value), GetRegDword(kProductKey, name)) << name;
    }
    EXPECT_EQ(std::optional<DWORD>(REG_SZ), GetRegType(kProductKey, L"LastRpConn"));
    EXPECT_EQ(std::optional<std::wstring>(L""), GetRegString(kProductKey, L"LastRpConn"));
    // Twelve numbers and the connection text make 13. A read that stored something under another
    // name would raise the count.
    EXPECT_EQ(13u, ValueNames().size());
}

TEST_F(LastReportTest, DefinitionReadWithoutKeyCreatesNothing)
{
    ReportDefinition definition{};
    wcscpy(definition.connection, L"stale");
    definition.begin = 7;
    ReadLastReportDefinition(definition);
    EXPECT_EQ(L"", std::wstring(definition.connection));
    EXPECT_EQ(0u, definition.begin);
    EXPECT_EQ(kAllApplications, definition.appId);
    // With an existing key the same read stores its defaults; without one it hands them out and
    // must leave the registry alone.
    EXPECT_FALSE(RegKeyExists(kProductKey));
}

TEST_F(LastReportTest, WrittenValuesReadBack)
{
    // Apart from the column code 8, the values differ from the defaults, so a write that got lost
    // shows up as a default on reading.
    ReportDefinition written{};
    wcscpy(written.connection, L"GPRS");
    written.begin = 100;
    written.end = 200;
    written.appId = 3;
    written.periodKind = 4;
    EXPECT_TRUE(WriteLastReportDefinition(written));
    EXPECT_TRUE(WriteLastReportAggregation({2, 8}));
    EXPECT_TRUE(WriteLastCustomPeriod(1000, 2000));
    WriteLastReportType(1);
    WriteLastCountingUnit(1);
    WriteLastDataType(1);
    WriteLastPeriod(40039);

    ReportDefinition read{};
    ReadLastReportDefinition(read);
    EXPECT_EQ(L"GPRS", std::wstring(read.connection));
    EXPECT_EQ(100u, read.begin);
    EXPECT_EQ(200u, read.end);
    EXPECT_EQ(3u, read.appId);
    EXPECT_EQ(4u, read.periodKind);
    ReportAggregation aggregation{};
    ReadLastReportAggregation(aggregation);
    EXPECT_EQ(2u, aggregation.rowCode);
    EXPECT_EQ(8u, aggregation.columnCode);
    DWORD begin = 0, end = 0;
    EXPECT_TRUE(ReadLastCustomPeriod(begin, end));
    EXPECT_EQ(1000u, begin);
    EXPECT_EQ(2000u, end);
    EXPECT_EQ(1u, ReadLastReportType());
    EXPECT_EQ(1u, ReadLastCountingUnit());
    EXPECT_EQ(1u, ReadLastDataType());
    EXPECT_EQ(40039u, ReadLastPeriod());
}

TEST_F(LastReportTest, CustomPeriodNeedsBothDates)
{
    // A date of 0 counts as not set: 5000 with 0 is no period in either order, while 5000 with
    // 6000 is one.
    const struct {
        DWORD start, end;
        bool expected;
    } cases[] = {{0, 0, false}, {5000, 0, false}, {0, 5000, false}, {5000, 6000, true}};
    for (const auto& c : cases) {
        SetRegDword(kProductKey, L"LastCustomStartDate", c.start);
        SetRegDword(kProductKey, L"LastCustomEndDate", c.end);
        DWORD begin = 0, end = 0;
        EXPECT_EQ(c.expected, ReadLastCustomPeriod(begin, end)) << c.start << " " << c.end;
        // The stored dates come back even with the answer false, so a caller has to go by the
        // answer and not by the dates.
        EXPECT_EQ(c.start, begin);
        EXPECT_EQ(c.end, end);
    }
    // Only one date ever stored: the other is created as 0 and the answer is false.
    ResetProductKey();
    SetRegDword(kProductKey, L"LastCustomStartDate", 5000);
    DWORD begin = 0, end = 0;
    EXPECT_FALSE(ReadLastCustomPeriod(begin, end));
    EXPECT_EQ(std::optional<DWORD>(0), GetRegDword(kProductKey, L"LastCustomEndDate"));
}

TEST_F(LastReportTest, LongStoredConnectionIsCutTo259Characters)
{
    std::wstring stored;
    for (int i = 0; i < 300; ++i)
        stored += static_cast<wchar_t>(L'A' + i % 26);
    SetRegString(kProductKey, L"LastRpConn", stored);
    ReportDefinition definition;
    std::fill_n(reinterpret_cast<char*>(&definition), sizeof(definition), '\x55');
    ReadLastReportDefinition(definition);
    EXPECT_EQ(stored.substr(0, 259), std::wstring(definition.connection));
    // The 259 characters take the indexes 0 to 258, which leaves index 259 for the terminator.
    EXPECT_EQ(L'\0', definition.connection[259]);
    // The cut applies to the copy handed out; the registry keeps the 300 characters.
    EXPECT_EQ(std::optional<std::wstring>(stored), GetRegString(kProductKey, L"LastRpConn"));
}

TEST_F(LastReportTest, UnterminatedDefinitionWritesAtMost259Characters)
{
    ReportDefinition definition{};
    // Fills the array to its last element, leaving no terminator. A write that searched for one
    // would read on past the array, so the length has to be limited by the array's size.
    std::fill_n(definition.connection, kProtocolTextChars, L'x');
    WriteLastReportDefinition(definition);
    EXPECT_EQ(std::optional<std::wstring>(std::wstring(259, L'x')), GetRegString(kProductKey, L"LastRpConn"));
}
