// Tariff period store: round trip, registry defaults of a bare period, names of period keys.
#include "ConnSettings.h"
#include "TariffPeriods.h"
#include "TestSupport.h"
#include "TimeLib.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// Periods sit one level below this key, each in a subkey named by its start time, so the tests
// reach one by appending a backslash and a number such as 86400.
const std::wstring kTariffs = std::wstring(kConnSettingsKey) + L"\\GPRS1\\Tariffs";

// Tests here count periods exactly or expect no settings key at all, so a period left by an
// earlier test would break them. The reset before the test guards against leftovers, and the one
// after it leaves nothing for other suites.
class TariffPeriodsTest : public testing::Test {
protected:
    void SetUp() override { ResetProductKey(); }
    void TearDown() override { ResetProductKey(); }
};

// The numbers inside params all differ from one another, so a value written or read under a
// neighbour's name shows up as a mismatch in the round trip.
TariffPeriod FullPeriod()
{
    TariffPeriod p;
    p.time_start = 86400;
    p.trf_name = L"Alpha Basic";
    p.trf_cid = -1;
    p.trf_oid = 10;
    // The top bit is set, so the round trip covers an id above the signed 32-bit range.
    p.trf_tid = 0x80000001;
    p.params.data_block = 1024;
    // Negative and below -2147483648, so it cannot survive a trip through a 32-bit value.
    p.params.inclusive = -5000000000LL;
    // Nonzero, so the later check for 0 tells a field that was left out of the store from one that
    // was carried through.
    p.params.hourly_rounding = 3;
    p.params.data_unit = 1048576;
    p.params.peak_price_data = 150;
    p.params.offpeak_price_data = 75;
    p.params.time_unit = 60;
    p.params.peak_price_time = 10;
    p.params.offpeak_price_time = 4;
    p.params.day_start = 8;
    p.params.night_start = 20;
    p.params.peak_day_mask = 62;
    p.params.monthly_price = 990;
    p.params.billing_month_start = 15;
    return p;
}

} // namespace

TEST_F(TariffPeriodsTest, SavedPeriodReadsBackWhole)
{
    const TariffPeriod saved = FullPeriod();
    EXPECT_TRUE(SaveConnectionTariff(L"GPRS1", saved));
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(L"GPRS1", periods);
    // A fatal check, because the next line binds a reference to the first element and an empty
    // list has none.
    ASSERT_EQ(1u, periods.size());
    const TariffPeriod& p = periods[0];
    EXPECT_EQ(saved.time_start, p.time_start);
    EXPECT_EQ(saved.trf_name, p.trf_name);
    EXPECT_EQ(saved.trf_cid, p.trf_cid);
    EXPECT_EQ(saved.trf_oid, p.trf_oid);
    EXPECT_EQ(saved.trf_tid, p.trf_tid);
    EXPECT_EQ(saved.params.data_block, p.params.data_block);
    EXPECT_EQ(-5000000000LL, p.params.inclusive);
    EXPECT_EQ(0u, p.params.hourly_rounding); // not stored
    EXPECT_EQ(saved.params.data_unit, p.params.data_unit);
    EXPECT_EQ(saved.params.peak_price_data, p.params.peak_price_data);
    EXPECT_EQ(saved.params.offpeak_price_data, p.params.offpeak_price_data);
    EXPECT_EQ(saved.params.time_unit, p.params.time_unit);
    EXPECT_EQ(saved.params.peak_price_time, p.params.peak_price_time);
    EXPECT_EQ(saved.params.offpeak_price_time, p.params.offpeak_price_time);
    EXPECT_EQ(saved.params.day_start, p.params.day_start);
    EXPECT_EQ(saved.params.night_start, p.params.night_start);
    EXPECT_EQ(saved.params.peak_day_mask, p.params.peak_day_mask);
    EXPECT_EQ(saved.params.monthly_price, p.params.monthly_price);
    EXPECT_EQ(saved.params.billing_month_start, p.params.billing_month_start);
    // The 64-bit amount is kept as a binary value of 8 bytes, unlike the DWORD values beside it.
    EXPECT_EQ(8u, GetRegBinary((kTariffs + L"\\86400").c_str(), L"inclusive")->size());
}

TEST_F(TariffPeriodsTest, PeriodKeyIsNamedBySignedStartTime)
{
    // The start time is unsigned in the struct but printed as signed: 0x80000000 is 2147483648,
    // which becomes -2147483648 in the key name. Reading has to accept such a name.
    const std::pair<DWORD, const wchar_t*> cases[] = {{0, L"0"}, {86400, L"86400"}, {0x80000000, L"-2147483648"}};
    for (const auto& [start, name] : cases) {
        TariffPeriod p;
        p.time_start = start;
        SaveConnectionTariff(L"GPRS1", p);
        EXPECT_TRUE(RegKeyExists((kTariffs + L"\\" + name).c_str())) << name;
    }
}

TEST_F(TariffPeriodsTest, BarePeriodReadsRegistryDefaultsAndStoresThem)
{
    // Any value creates the key, so the reader finds a period named 0 that has none of its own
    // values.
    SetRegDword((kTariffs + L"\\0").c_str(), L"unrelated", 1);
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(L"GPRS1", periods);
    ASSERT_EQ(1u, periods.size());
    const TariffPeriod& p = periods[0];
    EXPECT_EQ(L"", p.trf_name);
    EXPECT_EQ(-1, p.trf_cid);
    EXPECT_EQ(-1, p.trf_oid);
    // The same default as the two ids above, -1, seen through an unsigned field.
    EXPECT_EQ(0xFFFFFFFFu, p.trf_tid);
    EXPECT_EQ(0, p.params.inclusive);
    // An absent value reads as 0 here, while a newly constructed period holds 1 for this field and
    // for the billing day, as the last test shows.
    EXPECT_EQ(0u, p.params.data_unit);
    EXPECT_EQ(0u, p.params.billing_month_start);
    // A billing day of 0 is the time library's to bound: it counts as day 1.
    EXPECT_EQ(1, ClampBillingDay(static_cast<int>(p.params.billing_month_start)));
    // The 10th lies after the 1st, so billing days 1 and 0 should both lead back to 1 March 2010.
    const DWORD march10 = 1268179200; // 2010-03-10 00:00
    EXPECT_EQ(GetBillingMonthStartOf(march10, 1), GetBillingMonthStartOf(march10, 0));

    // Reading also writes: the defaults it used are now in the key. The exception is inclusive,
    // which reads as 0 yet stays absent.
    const std::wstring key = kTariffs + L"\\0";
    EXPECT_EQ(std::optional<DWORD>(0xFFFFFFFF), GetRegDword(key.c_str(), L"trf_tid"));
    EXPECT_EQ(std::optional<DWORD>(0), GetRegDword(key.c_str(), L"billing_month_start"));
    EXPECT_EQ(std::optional<std::wstring>(L""), GetRegString(key.c_str(), L"trf_name"));
    EXPECT_FALSE(GetRegType(key.c_str(), L"inclusive"));
}

TEST_F(TariffPeriodsTest, PeriodsAreAppendedToTheGivenList)
{
    TariffPeriod a = FullPeriod();
    // A start time of its own gives this period its own key; with 86400 in both, the second save
    // would land on the first.
    a.time_start = 0;
    SaveConnectionTariff(L"GPRS1", a);
    SaveConnectionTariff(L"GPRS1", FullPeriod());
    // One element is already there, so two stored periods make 1 + 2 = 3. A reader that cleared
    // the list first would return 2.
    std::vector<TariffPeriod> periods(1);
    ReadConnectionTariffs(L"GPRS1", periods);
    EXPECT_EQ(3u, periods.size());
}

TEST_F(TariffPeriodsTest, NoTariffsKeyOrRefusedNameReadsNothingAndCreatesNothing)
{
    // The first name is well formed but has nothing stored; the others are empty or contain a
    // backslash, which would lead into another key.
    const wchar_t* names[] = {L"usb", L"", L"GPRS1\\Tariffs\\0", L"..\\Alarms"};
    for (const wchar_t* name : names) {
        std::vector<TariffPeriod> periods;
        ReadConnectionTariffs(name, periods);
        EXPECT_TRUE(periods.empty()) << name;
    }
    EXPECT_FALSE(RegKeyExists(kConnSettingsKey));
    EXPECT_FALSE(SaveConnectionTariff(L"", FullPeriod()));
    EXPECT_FALSE(SaveConnectionTariff(L"a\\b", FullPeriod()));
    EXPECT_FALSE(RegKeyExists(kConnSettingsKey));
}

TEST_F(TariffPeriodsTest, SavingCreatesTheConnectionAndItsTariffsKey)
{
    // Without this precondition, finding the key afterwards would not prove that the save created
    // it.
    ASSERT_FALSE(RegKeyExists((std::wstring(kConnSettingsKey) + L"\\GPRS1").c_str()));
    EXPECT_TRUE(SaveConnectionTariff(L"GPRS1", TariffPeriod()));
    EXPECT_TRUE(RegKeyExists((kTariffs + L"\\0").c_str()));
    EXPECT_EQ(std::optional<DWORD>(1), GetRegDword((kTariffs + L"\\0").c_str(), L"data_unit"));
    EXPECT_EQ(std::optional<DWORD>(1), GetRegDword((kTariffs + L"\\0").c_str(), L"billing_month_start"));
}
