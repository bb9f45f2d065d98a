// Alarm record store: positions newest first, empty key names refused, defaults, saving.
#include "Alarms.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

const std::wstring kAlarms = kAlarmsKey;

std::wstring AlarmKey(const std::wstring& name)
{
    return kAlarms + L"\\" + name;
}

// Writes a complete record. State 2 and LastOccurs 1234 are deliberately not 0, so a save that
// resets them can be seen. AlarmIdMax is left alone.
void StoreAlarm(const std::wstring& name, const std::wstring& connection)
{
    const std::wstring key = AlarmKey(name);
    SetRegString(key.c_str(), L"Connection", connection);
    SetRegDword(key.c_str(), L"Period", 1);
    SetRegDword(key.c_str(), L"ThresholdType", 2);
    SetRegDword(key.c_str(), L"Threshold", 5);
    SetRegDword(key.c_str(), L"Enabled", 1);
    SetRegDword(key.c_str(), L"State", 2);
    SetRegDword(key.c_str(), L"LastOccurs", 1234);
}

// Starts and ends each test with a fresh product key, so that key names, positions and AlarmIdMax
// depend only on what the test itself stores.
class AlarmsTest : public testing::Test {
protected:
    void SetUp() override { ResetProductKey(); }
    void TearDown() override { ResetProductKey(); }
};

} // namespace

TEST_F(AlarmsTest, PositionsCountNewestFirstByNumericKeyName)
{
    // Created out of order; the registry lists them as 1, 10, 2.
    StoreAlarm(L"2", L"conn2");
    StoreAlarm(L"10", L"conn10");
    StoreAlarm(L"1", L"conn1");
    EXPECT_EQ(3u, GetAlarmCount());
    // Valid positions run from 1 to the count, so 0 and 4 give an empty name. Simply reversing the
    // registry's order 1, 10, 2 would give 2, 10, 1, so this needs a numeric sort.
    const std::pair<DWORD, const wchar_t*> names[] = {{0, L""}, {1, L"10"}, {2, L"2"}, {3, L"1"}, {4, L""}};
    for (const auto& [position, name] : names)
        EXPECT_EQ(name, GetAlarmKeyName(position)) << position;
    const std::pair<DWORD, const wchar_t*> connections[] = {{1, L"conn10"}, {2, L"conn2"}, {3, L"conn1"}};
    for (const auto& [position, connection] : connections) {
        AlarmInfo a;
        ASSERT_TRUE(ReadAlarm(position, a));
        // The record remembers where it was read from; a later save uses this to find its key
        // again.
        EXPECT_EQ(position, a.position);
        EXPECT_EQ(connection, a.Connection);
    }
}

TEST_F(AlarmsTest, StoredValuesAreRead)
{
    StoreAlarm(L"3", L"GPRS1");
    AlarmInfo a;
    // Position 1 although the key is called 3: positions count the stored alarms and are not ids.
    ASSERT_TRUE(ReadAlarm(1, a));
    EXPECT_EQ(L"GPRS1", a.Connection);
    EXPECT_EQ(1u, a.Period);
    EXPECT_EQ(2u, a.ThresholdType);
    EXPECT_EQ(5u, a.Threshold);
    EXPECT_EQ(1u, a.Enabled);
    EXPECT_EQ(2u, a.State);
    EXPECT_EQ(1234u, a.LastOccurs);
}

TEST_F(AlarmsTest, EmptyKeyNameIsRefusedBeforeAnyKeyIsOpened)
{
    StoreAlarm(L"1", L"usb");
    CRegistryKey key;
    // In the registry API an empty subkey name opens the parent, so letting it through would hand
    // out the key that holds all alarms.
    EXPECT_FALSE(OpenAlarmKey(L"", TRUE, key));
    EXPECT_FALSE(key.GetHandle());
    // A backslash would reach below an alarm, so such names are refused and nothing is created.
    EXPECT_FALSE(OpenAlarmKey(L"1\\sub", TRUE, key));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"1\\sub").c_str()));

    for (DWORD position : {0u, 2u, 100u}) {
        AlarmInfo a;
        EXPECT_FALSE(ReadAlarm(position, a)) << position;
        // After a failed lookup the position is 0, the same as in a record that was never stored.
        EXPECT_EQ(0u, a.position) << position;
    }
    AlarmInfo stale;
    // With one alarm stored, position 2 points at nothing. The save is refused rather than turned
    // into a new alarm, which the count of 1 below confirms.
    stale.position = 2;
    EXPECT_EQ(L"", SaveAlarm(stale));
    EXPECT_FALSE(ReadAlarmByKeyName(L"", stale));
    // Nothing landed in the "Alarms" key itself.
    for (const wchar_t* value : {L"Connection", L"Period", L"Enabled"})
        EXPECT_FALSE(GetRegType(kAlarms.c_str(), value)) << value;
    EXPECT_EQ(1u, GetAlarmCount());
}

TEST_F(AlarmsTest, AlarmWithoutConnectionIsNotListedAndKeepsItsValues)
{
    SetRegDword(AlarmKey(L"4").c_str(), L"Period", 2);
    AlarmInfo a;
    EXPECT_FALSE(ReadAlarm(1, a));
    EXPECT_EQ(1u, a.position); // the key is there: an editor saves over it
    // The read writes an empty Connection back and then stops: the stored Period stays 2 and no
    // Threshold is added.
    EXPECT_EQ(std::optional<std::wstring>(L""), GetRegString(AlarmKey(L"4").c_str(), L"Connection"));
    EXPECT_EQ(std::optional<DWORD>(2), GetRegDword(AlarmKey(L"4").c_str(), L"Period"));
    EXPECT_FALSE(GetRegType(AlarmKey(L"4").c_str(), L"Threshold"));
}

TEST_F(AlarmsTest, MissingStateValuesReadAsNotSetAndStayMissing)
{
    SetRegString(AlarmKey(L"1").c_str(), L"Connection", L"usb");
    AlarmInfo a;
    ASSERT_TRUE(ReadAlarm(1, a));
    // REGKEY_NO_DEFAULT tells "never written" from a stored 0, and reading such a value leaves the
    // registry as it was.
    EXPECT_EQ(REGKEY_NO_DEFAULT, a.Enabled);
    EXPECT_EQ(REGKEY_NO_DEFAULT, a.State);
    EXPECT_EQ(REGKEY_NO_DEFAULT, a.LastOccurs);
    for (const wchar_t* value : {L"Enabled", L"State", L"LastOccurs"})
        EXPECT_FALSE(GetRegType(AlarmKey(L"1").c_str(), value)) << value;
    // Unlike the state values, these three are written back as 0 when missing, so reading an alarm
    // does change its key.
    for (const wchar_t* value : {L"Period", L"ThresholdType", L"Threshold"})
        EXPECT_EQ(std::optional<DWORD>(0), GetRegDword(AlarmKey(L"1").c_str(), value)) << value;
}

TEST_F(AlarmsTest, MissingAlarmsKeyCountsNothingAndIsCreated)
{
    // Counting creates the missing alarms key as a side effect, which the next line relies on.
    EXPECT_EQ(0u, GetAlarmCount());
    EXPECT_TRUE(RegKeyExists(kAlarms.c_str()));
    EXPECT_TRUE(GetAlarmKeyNames().empty());
}

TEST_F(AlarmsTest, NewAlarmTakesNextIdAndIsSwitchedOn)
{
    // The new id comes from this counter, so the alarm gets 8 even though no alarm 7 is stored.
    SetRegDword(kAlarms.c_str(), L"AlarmIdMax", 7);
    AlarmInfo a;
    a.Connection = L"GPRS1";
    a.Period = 2;
    a.ThresholdType = ALARM_THRESHOLD_MONEY;
    a.Threshold = 30;
    EXPECT_EQ(L"8", SaveAlarm(a));
    EXPECT_EQ(std::optional<DWORD>(8), GetRegDword(kAlarms.c_str(), L"AlarmIdMax"));
    const std::wstring key = AlarmKey(L"8");
    EXPECT_EQ(std::optional<std::wstring>(L"GPRS1"), GetRegString(key.c_str(), L"Connection"));
    // A new alarm also gets its state values written, so they no longer read as not set.
    const std::pair<const wchar_t*, DWORD> values[] = {{L"Period", 2}, {L"ThresholdType", 4}, {L"Threshold", 30},
                                                       {L"Enabled", 1}, {L"State", 0}, {L"LastOccurs", 0}};
    for (const auto& [name, value] : values)
        EXPECT_EQ(std::optional<DWORD>(value), GetRegDword(key.c_str(), name)) << name;
}

TEST_F(AlarmsTest, NewAlarmNeverOverwritesAStoredOne)
{
    StoreAlarm(L"1", L"keep1");
    StoreAlarm(L"2", L"keep2");
    // Counting up from 0 would give 1, but 1 and 2 are taken, so the save moves on to 3 and stores
    // 3 as the new maximum.
    AlarmInfo a; // AlarmIdMax missing: reads as 0
    EXPECT_EQ(L"3", SaveAlarm(a));
    EXPECT_EQ(std::optional<DWORD>(3), GetRegDword(kAlarms.c_str(), L"AlarmIdMax"));
    EXPECT_EQ(std::optional<std::wstring>(L"keep1"), GetRegString(AlarmKey(L"1").c_str(), L"Connection"));
    EXPECT_EQ(std::optional<std::wstring>(L"keep2"), GetRegString(AlarmKey(L"2").c_str(), L"Connection"));
    // The new alarm is the newest: position 1.
    EXPECT_EQ(L"3", GetAlarmKeyName(1));
}

TEST_F(AlarmsTest, EditedAlarmKeepsItsKeyAndIsReset)
{
    StoreAlarm(L"5", L"usb");
    StoreAlarm(L"9", L"wifi");
    AlarmInfo a;
    // Key 9 is newer and takes position 1, which leaves key 5 at position 2.
    ASSERT_TRUE(ReadAlarm(2, a)); // key 5
    a.Threshold = 77;
    EXPECT_EQ(L"5", SaveAlarm(a));
    EXPECT_EQ(2u, GetAlarmCount());
    AlarmInfo read;
    ASSERT_TRUE(ReadAlarm(2, read));
    EXPECT_EQ(77u, read.Threshold);
    // Saving an edit switches the alarm on and takes State from 2 and LastOccurs from 1234 back to
    // 0, so it starts over with its new threshold.
    EXPECT_EQ(1u, read.Enabled);
    EXPECT_EQ(0u, read.State);
    EXPECT_EQ(0u, read.LastOccurs);
}

TEST_F(AlarmsTest, AlarmWithoutConnectionIsNotSaved)
{
    AlarmInfo a;
    // Has to be cleared explicitly: a fresh record comes with a connection and would be saved.
    a.Connection.clear();
    EXPECT_EQ(L"", SaveAlarm(a));
    EXPECT_EQ(0u, GetAlarmCount());
}

TEST_F(AlarmsTest, DeleteTakesOnlyTheNamedAlarm)
{
    StoreAlarm(L"1", L"usb");
    StoreAlarm(L"2", L"wifi");
    SetRegDword(AlarmKey(L"2\\inner").c_str(), L"x", 1);
    // An empty name, a path below an alarm and an unknown id are all refused, and both alarms are
    // still there afterwards.
    EXPECT_FALSE(DeleteAlarmKey(L""));
    EXPECT_FALSE(DeleteAlarmKey(L"2\\inner"));
    EXPECT_FALSE(DeleteAlarmKey(L"7"));
    EXPECT_EQ(2u, GetAlarmCount());
    // Position 1 is key 2, the one with a subkey, so its whole tree has to go.
    EXPECT_TRUE(DeleteAlarmKey(GetAlarmKeyName(1)));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"2").c_str()));
    EXPECT_EQ(1u, GetAlarmCount());
    // The remaining alarm moves up to position 1, so a position read before a deletion may name
    // another alarm after it.
    EXPECT_EQ(L"1", GetAlarmKeyName(1));
}
