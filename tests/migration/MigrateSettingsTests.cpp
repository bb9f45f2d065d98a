// The settings stage: the older product's tariff and warning texts, and what its profiles
// become (connections, tariff periods, custom tariffs, alarms).
#include "Alarms.h"
#include "MigrateSettings.h"
#include "MigrationFixture.h"
#include "TariffPeriods.h"
#include <cmath>
#include <limits>

using namespace TestSupport;

namespace {

// Feeds the older product's tariff and warning texts to the parsing and conversion functions, then
// runs ConvertProfiles over profiles planted in the registry and checks what it leaves behind. The
// plain tests work on values in memory. Those built on MigrationTest write profiles first, run the
// conversion, and read the results back through CustomTariffs, Alarms and the registry. Without
// earlier custom tariffs, the expected ids count up from kFirstId.
constexpr DWORD kFirstId = 0x8000000;
// By position: unit code 2, price 0.5 per unit, 100 megabytes included, 10 a month, no time price,
// and a final 1 as rounding code; the name follows the bar.
constexpr wchar_t kBasic[] = L"2 0.5 100 10 0 0 0 1|Basic";

// Starts from fresh params, so a field the conversion leaves alone shows its default. EXPECT_EQ
// does not stop the test: after a failed conversion the params are still returned and compared.
TariffParams Convert(const COldTariff& old)
{
    TariffParams params;
    EXPECT_EQ(ConvertOldTariff(old, params), 1);
    return params;
}

// Callers index the result, so they depend on its order: tariffs saved beforehand come first,
// migrated ones after them.
std::vector<TrfDbTariff> CustomTariffs()
{
    std::vector<TrfDbTariff> tariffs;
    CTariffDb(TRUE).ReadAllTariffs(tariffs);
    return tariffs;
}

// Positions run from 1 to GetAlarmCount() inclusive. One that ReadAlarm rejects is left out, so
// the result can be shorter than the count.
std::vector<AlarmInfo> Alarms()
{
    std::vector<AlarmInfo> alarms;
    for (DWORD p = 1; p <= GetAlarmCount(); ++p) {
        AlarmInfo alarm;
        if (ReadAlarm(p, alarm))
            alarms.push_back(alarm);
    }
    return alarms;
}

} // namespace

TEST(OldTariffText, ParsesAndConvertsAsTheOlderProductMeantIt)
{
    COldTariff basic;
    ASSERT_TRUE(ParseOldTariff(basic, kBasic));
    EXPECT_EQ(basic.name, L"Basic");
    // Money turns into hundredths and sizes into bytes: 0.5 becomes 50, the monthly 10 becomes
    // 1000, and 100 megabytes become 100 * 1048576 = 104857600.
    const TariffParams p = Convert(basic);
    EXPECT_EQ(p.data_unit, 10240u);
    EXPECT_EQ(p.peak_price_data, 50u);
    EXPECT_EQ(p.offpeak_price_data, 50u);
    EXPECT_EQ(p.inclusive, 104857600);
    EXPECT_EQ(p.monthly_price, 1000u);
    EXPECT_EQ(p.data_block, 1024u);
    EXPECT_EQ(p.hourly_rounding, 1u);
    EXPECT_EQ(p.time_unit, 0u);
    EXPECT_EQ(p.peak_price_time, 0u);
    EXPECT_EQ(p.billing_month_start, 1u);

    // The first bar ends the numbers, so "A|B" keeps its own bar. A missing bar and an empty name
    // both lead to Custom.
    const struct {
        const wchar_t* text;
        const wchar_t* name;
    } named[] = {
        {L"2 0.5 100 10 0 0 0 1", L"Custom"},
        {L"2 0.5 100 10 0 0 0 1|", L"Custom"},
        {L"2 0.5 100 10 0 0 0 1|A|B", L"A|B"},
    };
    for (const auto& c : named) {
        COldTariff tariff;
        EXPECT_TRUE(ParseOldTariff(tariff, c.text)) << c.text;
        EXPECT_EQ(tariff.name, c.name) << c.text;
        EXPECT_EQ(tariff.dataUnitCode, 2) << c.text;
    }
}

TEST(OldTariffText, UnreadableTextGivesTheDefaultsAndKeepsTheName)
{
    // Four ways to be unreadable: empty, no numbers, too few numbers, and a bad first number
    // before seven good ones.
    for (const wchar_t* text : {L"", L"cheap|Cheap", L"2 0.5 100|Short", L"x 0.5 100 10 0 0 0 1|Bad"}) {
        COldTariff tariff;
        // Values set beforehand show what a failed parse does to the object: the name survives,
        // while the figures become the defaults of 1.9 per megabyte, 20 megabytes included and
        // 39.95 a month.
        tariff.name = L"as before";
        tariff.dataUnitCode = 7;
        EXPECT_FALSE(ParseOldTariff(tariff, text)) << text;
        EXPECT_EQ(tariff.name, L"as before") << text;
        const TariffParams p = Convert(tariff);
        EXPECT_EQ(p.peak_price_data, 190u) << text;
        EXPECT_EQ(p.inclusive, 20971520) << text;
        EXPECT_EQ(p.monthly_price, 3995u) << text;
        EXPECT_EQ(p.data_unit, 1048576u) << text;
        EXPECT_EQ(p.data_block, 102400u) << text;
        EXPECT_EQ(p.hourly_rounding, 3u) << text;
    }
}

TEST(OldTariffText, MoneyRoundsToTheNearestHundredthAndIsClamped)
{
    // In binary floating point 0.29 * 100 is 28.999999999999996, so cutting off the fraction would
    // give 28. The upper limit is that of a DWORD: 42949672.95 is exactly 4294967295 hundredths,
    // and larger amounts stay there. Negative amounts and NaN become 0.
    const struct {
        double amount;
        DWORD hundredths;
    } cases[] = {
        {0.29, 29},
        {1.9, 190},
        {39.95, 3995},
        {0.57, 57},
        {0.004, 0},
        {0.006, 1},
        {-3.5, 0},
        {42949672.95, 4294967295u},
        {1e12, 4294967295u},
        {std::numeric_limits<double>::infinity(), 4294967295u},
        {std::nan(""), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertOldMoney(c.amount), c.hundredths) << c.amount;

    COldTariff cheap;
    // The allowance may be a fraction: half a megabyte is 524288 bytes. The single time price
    // fills both the peak and the off-peak field.
    ASSERT_TRUE(ParseOldTariff(cheap, L"3 0.29 0.5 0.29 0.29 1 0 0|Cheap"));
    const TariffParams p = Convert(cheap);
    EXPECT_EQ(p.peak_price_data, 29u);
    EXPECT_EQ(p.peak_price_time, 29u);
    EXPECT_EQ(p.offpeak_price_time, 29u);
    EXPECT_EQ(p.monthly_price, 29u);
    EXPECT_EQ(p.inclusive, 524288);
    EXPECT_EQ(p.data_unit, 1024u);
    EXPECT_EQ(p.data_block, 0u);

    COldTariff huge;
    // 1e30 megabytes do not fit an int64_t, and C++ leaves the conversion of an out-of-range
    // double undefined, so the limit must be applied before the cast.
    ASSERT_TRUE(ParseOldTariff(huge, L"1 -2 1e30 1e30 0 0 0 0|Huge"));
    const TariffParams h = Convert(huge);
    EXPECT_EQ(h.peak_price_data, 0u);
    EXPECT_EQ(h.monthly_price, 4294967295u);
    EXPECT_EQ(h.inclusive, std::numeric_limits<int64_t>::max());
}

TEST(OldTariffText, TimeChargingModeAndUnknownCodes)
{
    // Mode 0 drops the time price although 1.5 is set. Modes 1 and 2 keep it as 150 and differ in
    // the time unit. The unknown mode 7 keeps the price and expects the 60 placed in params
    // beforehand.
    const struct {
        int mode;
        DWORD timeUnit;
        DWORD timePrice;
    } modes[] = {{0, 0, 0}, {1, 0, 150}, {2, 1, 150}, {7, 60, 150}};
    for (const auto& c : modes) {
        COldTariff old;
        old.timePrice = 1.5;
        old.timeChargingMode = c.mode;
        old.roundingCode = 13;
        old.dataUnitCode = 9;
        // ConvertOldTariff is called directly because Convert supplies fresh params, which would
        // leave no place to preset 60 and 777.
        TariffParams params;
        params.time_unit = 60;
        params.data_block = 777;
        ConvertOldTariff(old, params);
        EXPECT_EQ(params.time_unit, c.timeUnit) << c.mode;
        EXPECT_EQ(params.peak_price_time, c.timePrice) << c.mode;
        EXPECT_EQ(params.data_block, 777u) << "an unknown rounding code leaves the block";
        EXPECT_EQ(params.hourly_rounding, 13u);
        EXPECT_EQ(params.data_unit, 1048576u) << "an unknown unit code is a megabyte";
    }
}

TEST(OldTariffText, NamesLoseLineBreaksAndAreCut)
{
    const std::wstring longName(300, L'n');
    // A wchar_t has 16 bits on Windows, so the emoji takes positions 254 and 255. A cut after 255
    // characters would keep half of it; the name therefore ends after 254.
    const std::wstring pairAtTheCut = std::wstring(254, L'p') + L"\xD83D\xDE00" + L"tail";
    const struct {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"Basic", L"Basic"},
        {L"Bas\r\nic\n", L"Basic"},
        {L"", L"Custom"},
        {L"\r\n", L"Custom"},
        {longName, std::wstring(255, L'n')},
        {pairAtTheCut, std::wstring(254, L'p')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanOldTariffName(c.in), c.out);
}

TEST(OldWarningText, BecomesAnAlarmOnlyWhenSwitchedOn)
{
    // The text holds a switch, a threshold and a type code; 1 and 3 both count as on. Type 1 is
    // megabytes, 2 kilobytes, and both 3 and the unknown 7 are percent. The warning's number picks
    // the period: 0 and 2 give 0, while 3, 4 and 5 give 2. A threshold of 2.9 is cut to 2, and -5
    // becomes 0.
    const struct {
        int number;
        const wchar_t* text;
        bool alarm;
        DWORD period, type, threshold;
    } cases[] = {
        {4, L"1 50 2", true, 2, ALARM_THRESHOLD_KB, 50},
        {0, L"1 10 1", true, 0, ALARM_THRESHOLD_MB, 10},
        {2, L"3 80 3", true, 0, ALARM_THRESHOLD_PERCENT, 80},
        {5, L"1 2.9 7", true, 2, ALARM_THRESHOLD_PERCENT, 2},
        {3, L"1 -5 1", true, 2, ALARM_THRESHOLD_MB, 0},
        {1, L"0 50 2", false, 0, 0, 0},
        {1, L"1 50", false, 0, 0, 0},
        {1, L"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        OldWarning warning = {};
        EXPECT_EQ(ParseOldWarning(c.number, c.text, warning) != 0, c.alarm) << c.text;
        if (!c.alarm)
            continue;
        EXPECT_EQ(warning.period, c.period) << c.text;
        EXPECT_EQ(warning.thresholdType, c.type) << c.text;
        EXPECT_EQ(warning.threshold, c.threshold) << c.text;
    }
}

TEST_F(MigrationTest, ProfilesBecomeConnectionsTariffsAndAlarms)
{
    // Warnings 0 and 4 are switched on, 5 is present but off, and the empty ones do not parse, so
    // two alarms result.
    SetProfile(1, kVodo, kBasic, {L"1 10 1", L"", L"", L"", L"1 50 2", L"0 99 1"});
    SetProfileDword(1, L"countingenabled", 0);
    // Replaces the billing start of 1 that the tariff text alone gives; the period below expects
    // 15.
    SetProfileDword(1, L"paymentday", 15);
    SetProfile(3, kOldModem, L"unreadable");

    ConvertProfiles(nullptr);

    EXPECT_EQ(GetRegString(ConnKey(kVodo).c_str(), L"apn"), kVodoApn);
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"tariff_id"), kFirstId);
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"enabled"), 0u);
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"today"), 2u);
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"show_today"), 1u);
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"present"), 1u);
    EXPECT_EQ(GetRegString(ConnKey(kOldModem).c_str(), L"apn"), L"");
    EXPECT_EQ(GetRegDword(ConnKey(kOldModem).c_str(), L"enabled"), 1u);
    EXPECT_EQ(GetRegDword(ConnKey(kOldModem).c_str(), L"present"), 0u) << "unknown access point";
    EXPECT_EQ(GetRegDword(ConnKey(kOldModem).c_str(), L"tariff_id"), kFirstId + 1);

    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kVodo, periods);
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_EQ(periods[0].time_start, 0u);
    EXPECT_EQ(periods[0].trf_name, L"Basic");
    EXPECT_EQ(periods[0].trf_tid, kFirstId);
    EXPECT_EQ(periods[0].trf_cid, 0);
    EXPECT_EQ(periods[0].trf_oid, 0);
    EXPECT_EQ(periods[0].params.billing_month_start, 15u);
    EXPECT_EQ(periods[0].params.peak_price_data, 50u);
    EXPECT_EQ(periods[0].params.data_unit, 10240u);
    EXPECT_EQ(periods[0].params.data_block, 1024u);
    EXPECT_EQ(periods[0].params.monthly_price, 1000u);
    periods.clear();
    ReadConnectionTariffs(kOldModem, periods);
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_EQ(periods[0].trf_name, L"Custom") << "a tariff without a name";
    EXPECT_EQ(periods[0].params.peak_price_data, 190u);

    const std::vector<TrfDbTariff> tariffs = CustomTariffs();
    ASSERT_EQ(tariffs.size(), 2u);
    EXPECT_EQ(tariffs[0].TID, kFirstId);
    EXPECT_EQ(tariffs[0].NAME, L"Basic");
    EXPECT_EQ(tariffs[0].params.peak_price_data, 50u);
    EXPECT_EQ(tariffs[1].TID, kFirstId + 1);
    EXPECT_EQ(tariffs[1].NAME, L"Custom");

    const std::vector<AlarmInfo> alarms = Alarms();
    ASSERT_EQ(alarms.size(), 2u);
    for (const AlarmInfo& alarm : alarms) {
        EXPECT_EQ(alarm.Connection, kVodo);
        EXPECT_EQ(alarm.Enabled, 1u);
        EXPECT_EQ(alarm.State, 0u);
        EXPECT_EQ(alarm.LastOccurs, 0u);
    }
    // Newest first: warning 4 was saved last.
    EXPECT_EQ(alarms[0].Period, 2u);
    EXPECT_EQ(alarms[0].ThresholdType, static_cast<DWORD>(ALARM_THRESHOLD_KB));
    EXPECT_EQ(alarms[0].Threshold, 50u);
    EXPECT_EQ(alarms[1].Period, 0u);
    EXPECT_EQ(alarms[1].ThresholdType, static_cast<DWORD>(ALARM_THRESHOLD_MB));
    EXPECT_EQ(alarms[1].Threshold, 10u);
}

TEST_F(MigrationTest, EmptyOrRefusedConnectionEntryCreatesNothing)
{
    // Tariff and warning are readable in both profiles, so the connection name alone makes the
    // conversion skip them. The backslash in the second would turn the name into a path of several
    // keys.
    SetProfile(2, L"", kBasic, {L"1 10 1"});
    SetProfile(4, L"..\\Alarms", kBasic, {L"1 10 1"});

    ConvertProfiles(nullptr);

    EXPECT_TRUE(SnapshotKey(kConnSettingsKey).empty());
    EXPECT_EQ(GetAlarmCount(), 0u);
    EXPECT_FALSE(FileExists(CustomTariffPath())) << "nothing migrated, nothing written";
}

TEST_F(MigrationTest, ProfilesSharingATariffNameInAnyCaseShareOneCustomTariff)
{
    SetProfile(1, kVodo, kBasic);
    SetProfile(2, kOldModem, L"1 0.1 5 1 0 0 0 0|Other");
    // Reuses the first entry: the spelling Basic and its id stay, the price becomes 70, and no
    // third id is used up.
    SetProfile(4, kTele, L"2 0.7 100 10 0 0 0 1|BASIC");

    ConvertProfiles(nullptr);

    const std::vector<TrfDbTariff> tariffs = CustomTariffs();
    ASSERT_EQ(tariffs.size(), 2u);
    EXPECT_EQ(tariffs[0].NAME, L"Basic");
    EXPECT_EQ(tariffs[0].params.peak_price_data, 70u) << "the later profile's parameters";
    EXPECT_EQ(tariffs[1].NAME, L"Other");
    EXPECT_EQ(tariffs[1].TID, kFirstId + 1);
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"tariff_id"), kFirstId);
    EXPECT_EQ(GetRegDword(ConnKey(kTele).c_str(), L"tariff_id"), kFirstId);
}

TEST_F(MigrationTest, ExistingCustomTariffsSurviveAndMigratedOnesGetIdsAboveThem)
{
    TrfDbTariff mine;
    // The highest id stands first, so the next one must come from the maximum and not from the
    // last entry: 0x80000003 + 1. Its top bit is set, so a signed comparison would rank it below
    // Low's id.
    mine.TID = 0x80000003;
    mine.OID = 12;
    mine.NAME = L"Mine";
    mine.params.peak_price_data = 11;
    TrfDbTariff low;
    low.TID = kFirstId + 1;
    low.NAME = L"Low";
    ASSERT_TRUE(SaveCustomTariffs({mine, low}));
    SetProfile(1, kVodo, kBasic);

    ConvertProfiles(nullptr);

    const std::vector<TrfDbTariff> tariffs = CustomTariffs();
    ASSERT_EQ(tariffs.size(), 3u);
    EXPECT_EQ(tariffs[0].TID, 0x80000003u);
    EXPECT_EQ(tariffs[0].OID, 12u);
    EXPECT_EQ(tariffs[0].NAME, L"Mine");
    EXPECT_EQ(tariffs[0].params.peak_price_data, 11u);
    EXPECT_EQ(tariffs[1].NAME, L"Low");
    EXPECT_EQ(tariffs[2].TID, 0x80000004u);
    EXPECT_EQ(tariffs[2].NAME, L"Basic");
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"tariff_id"), 0x80000004u);
}

TEST_F(MigrationTest, NothingMigratedLeavesTheCustomTariffFileAsItWas)
{
    TrfDbTariff mine;
    mine.TID = kFirstId;
    mine.NAME = L"Mine";
    ASSERT_TRUE(SaveCustomTariffs({mine}));
    const Bytes before = ReadFileBytes(CustomTariffPath());

    ConvertProfiles(nullptr);

    EXPECT_EQ(ReadFileBytes(CustomTariffPath()), before);
}

TEST_F(MigrationTest, CustomTariffFileHeldOpenIsNotReplaced)
{
    TrfDbTariff mine;
    mine.TID = kFirstId;
    mine.NAME = L"Mine";
    ASSERT_TRUE(SaveCustomTariffs({mine}));
    const Bytes before = ReadFileBytes(CustomTariffPath());
    SetProfile(1, kVodo, kBasic);
    // Share mode 0 refuses other opens of the file, reading included, so the handle must be closed
    // before the bytes are compared.
    HANDLE held = CreateFileW(DevicePath(CustomTariffPath()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    ConvertProfiles(nullptr);
    CloseHandle(held);

    EXPECT_EQ(ReadFileBytes(CustomTariffPath()), before);
    // The connection is migrated, naming no tariff of the file: its ids are still unknown.
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"tariff_id"), 0u);
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kVodo, periods);
    ASSERT_EQ(periods.size(), 1u);
    // Goes with the connection's id of 0: neither names a tariff. The period still has its name
    // and prices because it carries its own parameters.
    EXPECT_EQ(periods[0].trf_tid, 0xFFFFFFFFu);
    EXPECT_EQ(periods[0].trf_name, L"Basic");
    EXPECT_EQ(periods[0].params.peak_price_data, 50u);
}

TEST_F(MigrationTest, SecondSettingsRunChangesNothing)
{
    SetProfile(1, kVodo, kBasic, {L"1 10 1"});
    SetProfile(2, kTele, L"1 1 1 1 0 0 0 0|Two", {L"", L"", L"", L"1 5 2"});
    ConvertProfiles(nullptr);
    const RegSnapshot settings = SnapshotKey(kProductKey);
    const Bytes tariffs = ReadFileBytes(CustomTariffPath());
    // Two empty results would compare equal, so the first run must have written something.
    ASSERT_FALSE(tariffs.empty());

    ConvertProfiles(nullptr);

    EXPECT_EQ(SnapshotKey(kProductKey), settings);
    EXPECT_EQ(ReadFileBytes(CustomTariffPath()), tariffs);
    EXPECT_EQ(GetAlarmCount(), 2u);
}
