// What the custom tariff pages and the billing day page read from their texts: the refused
// inputs with their message and field, the rounding of money and volume, the units, the names.
#include "CustomPagesRes.h"
#include "CustomTariffFields.h"
#include <gtest/gtest.h>

namespace {

// Sets only the id and the name; the name checks in these tests need no other field.
TrfDbTariff Named(DWORD id, const std::wstring& name)
{
    TrfDbTariff t;
    t.TID = id;
    t.NAME = name;
    return t;
}

// A tariff as the first page edits it. The target passed to the validation leads back to these
// members, so an accepted page changes them and the next Run starts from the changed state. The
// two database tariffs are there to provide names that are already taken.
struct Page1 {
    std::wstring name = L"Night Saver";
    DWORD id = 0;
    TariffParams params;
    FieldVerdict Run(const std::wstring& nameText, const std::wstring& fee, const std::wstring& volume)
    {
        const std::vector<TrfDbTariff> database = {Named(100, L"Surf 500"), Named(101, L"Surf Flex")};
        return ValidateCustomTariffPage1(nameText, fee, volume, database, TariffTarget{name, id, params});
    }
};

} // namespace

TEST(CustomTariffFields, BadInputsAreRefusedWithTheirMessageAndField)
{
    struct Case {
        // Picks a call in the switch below, not a page of the wizard: 2 and 3, for example, are
        // the fee and the volume of the first page.
        int page;
        const wchar_t* text;
        UINT message;
        int control;
    };
    // Some texts sit at a limit. "surf FLEX" meets "Surf Flex" because case is ignored. 9999999999
    // is too large for a DWORD even before it is turned into hundredths. 4294967296 is 2 to the
    // power of 32, the first block size that no longer fits in 32 bits.
    const Case cases[] = {
        {1, L"  ", IDS_BAD_NAME, IDC_NAME_EDIT},
        {1, L"surf FLEX", IDS_DATABASE_NAME, IDC_NAME_EDIT},
        {2, L"", IDS_BAD_FEE, IDC_FEE_EDIT},
        {2, L",5", IDS_BAD_FEE, IDC_FEE_EDIT},
        {2, L"abc", IDS_BAD_FEE, IDC_FEE_EDIT},
        {2, L"-1", IDS_BAD_FEE, IDC_FEE_EDIT},
        {2, L"9999999999", IDS_BAD_FEE, IDC_FEE_EDIT},
        {2, L"inf", IDS_BAD_FEE, IDC_FEE_EDIT},
        {3, L"", IDS_BAD_VOLUME, IDC_VOLUME_EDIT},
        {3, L"-0.5", IDS_BAD_VOLUME, IDC_VOLUME_EDIT},
        {4, L"x", IDS_BAD_DATA_PRICE, IDC_DATA_PRICE_EDIT},
        {5, L"y", IDS_BAD_TIME_PRICE, IDC_TIME_PRICE_EDIT},
        {6, L"abc", IDS_BAD_BLOCK, IDC_BLOCK_EDIT},
        {6, L"-5", IDS_BAD_BLOCK, IDC_BLOCK_EDIT},
        {6, L"4294967296", IDS_BAD_BLOCK, IDC_BLOCK_EDIT},
        {6, L"99999999999999999999", IDS_BAD_BLOCK, IDC_BLOCK_EDIT},
        {7, L"0", IDS_BAD_BILLING_DAY, IDC_BILLING_DAY_EDIT},
        {7, L"32", IDS_BAD_BILLING_DAY, IDC_BILLING_DAY_EDIT},
        {7, L"-1", IDS_BAD_BILLING_DAY, IDC_BILLING_DAY_EDIT},
        {7, L"", IDS_BAD_BILLING_DAY, IDC_BILLING_DAY_EDIT},
        {8, L"x", IDS_BAD_DATA_PRICE, IDC_OFFPEAK_DATA_EDIT},
        {9, L"-0.01", IDS_BAD_TIME_PRICE, IDC_OFFPEAK_TIME_EDIT},
    };
    for (const Case& c : cases) {
        // New objects for each case, so nothing an earlier case stored can influence this one.
        Page1 p1;
        TariffParams params;
        FieldVerdict v;
        // Each call gives valid values for the other fields, so only the text under test can cause
        // the refusal and decide the message and control.
        switch (c.page) {
        case 1: v = p1.Run(c.text, L"1", L"1"); break;
        case 2: v = p1.Run(L"Mine", c.text, L"1"); break;
        case 3: v = p1.Run(L"Mine", L"1", c.text); break;
        case 4: v = ValidateCustomTariffPage2(c.text, 1, L"0", 1, params); break;
        case 5: v = ValidateCustomTariffPage2(L"1", 1, c.text, 1, params); break;
        case 6: v = ValidateCustomTariffPage4(1, c.text, params); break;
        case 7: v = ValidateBillingDay(c.text, params); break;
        case 8: v = ValidateCustomTariffPage3(true, c.text, L"0", 0, 8, 20, params); break;
        case 9: v = ValidateCustomTariffPage3(true, L"0", c.text, 0, 8, 20, params); break;
        }
        EXPECT_FALSE(v.accepted) << c.page << " " << c.text;
        EXPECT_EQ(c.message, v.message) << c.page << " " << c.text;
        EXPECT_EQ(c.control, v.control) << c.page << " " << c.text;
    }
}

TEST(CustomTariffFields, MoneyIsRoundedToTheNearestHundredthAndLeadingNumbersAreRead)
{
    struct Case {
        const wchar_t* text;
        double scale;
        DWORD hundredths;
    };
    // Decimals such as 2.09 have no exact binary form, so cutting off after the multiplication
    // could lose a hundredth. The scale multiplies the price as well: 0.05 with 100 is 0.05 * 100
    // * 100 = 500. 42949672.95 is the largest amount that fits, 4294967295 hundredths.
    const Case cases[] = {
        {L"0.53", 1, 53},   {L"1.05", 1, 105},  {L"2.09", 1, 209},      {L"9.99", 1, 999},
        {L"12abc", 1, 1200}, {L" 0.1 ", 1, 10}, {L"0.05", 100, 500},    {L"0.02", 100, 200},
        {L"1.99", 100, 19900}, {L"0.99", 100, 9900}, {L"42949672.95", 1, 0xFFFFFFFFu}, {L"0", 1, 0},
    };
    for (const Case& c : cases) {
        // None of the expected results is 7, so a value that was left unwritten is noticed.
        DWORD value = 7;
        ASSERT_TRUE(ScanMoney(c.text, c.scale, value)) << c.text;
        EXPECT_EQ(c.hundredths, value) << c.text;
    }
    int64_t bytes = 0;
    ASSERT_TRUE(ScanVolume(L"1.5", bytes));
    // Volumes are typed in MB of 1048576 bytes: 1.5 * 1048576 = 1572864.
    EXPECT_EQ(1572864, bytes);
    // 0.0000005 MB is about 0.52 bytes.
    ASSERT_TRUE(ScanVolume(L"0.0000005", bytes));
    EXPECT_EQ(1, bytes); // the nearest byte, not truncated to 0
}

TEST(CustomTariffFields, PagesStoreTheTypedTariff)
{
    // The same parameters pass through the pages in wizard order. This matters because the
    // off-peak price of page 3 is scaled by the data unit that page 2 stored.
    Page1 p1;
    ASSERT_TRUE(p1.Run(L"  Night Saver ", L"0.53", L"1.5").accepted);
    EXPECT_EQ(L"Night Saver", p1.name);
    EXPECT_EQ(53u, p1.params.monthly_price);
    EXPECT_EQ(1572864, p1.params.inclusive);

    TariffParams& t = p1.params;
    t.data_unit = 1; // a new tariff
    ASSERT_TRUE(ValidateCustomTariffPage2(L"0.05", 1, L"0.10", 1, t).accepted);
    // A price per MB is stored per 100 MB, 100 * 1048576 bytes, which keeps four decimals of the
    // typed price: 0.05 becomes 500 hundredths per 100 MB.
    EXPECT_EQ(104857600u, t.data_unit);
    EXPECT_EQ(500u, t.peak_price_data);
    EXPECT_EQ(60u, t.time_unit);
    EXPECT_EQ(10u, t.peak_price_time);
    ASSERT_TRUE(ValidateCustomTariffPage3(true, L"0.02", L"0", 65, 8, 20, t).accepted);
    // 0.02 per MB gives 2 hundredths, times 100 for the unit stored by page 2.
    EXPECT_EQ(200u, t.offpeak_price_data);
    EXPECT_EQ(0u, t.offpeak_price_time);
    // 65 is 64 + 1, so bits 0 and 6 are set, and the mask is stored unchanged.
    EXPECT_EQ(65u, t.peak_day_mask);
    EXPECT_EQ(8u, t.day_start);
    EXPECT_EQ(20u, t.night_start);
    ASSERT_TRUE(ValidateCustomTariffPage4(1, L"10240", t).accepted);
    EXPECT_EQ(10240u, t.data_block);
    EXPECT_EQ(0u, t.hourly_rounding);
    for (const wchar_t* day : {L"15", L" 15 ", L"15x"}) {
        // Set back before each text, so that a 15 from the round before cannot make the check
        // pass.
        t.billing_month_start = 1;
        ASSERT_TRUE(ValidateBillingDay(day, t).accepted) << day;
        EXPECT_EQ(15u, t.billing_month_start) << day;
    }

    // Shown again: MB with four decimals.
    int item = -1;
    DWORD divisor = 0;
    // The unit of 100 MB leads back to item 1 with a divisor of 100, so 500 is shown as 5
    // hundredths per MB, "0.0500".
    DataUnitToItem(t.data_unit, item, divisor);
    EXPECT_EQ(1, item);
    EXPECT_EQ(L"0.0500", UnitPriceText(t.peak_price_data, divisor));
    EXPECT_EQ(L"0.0200", UnitPriceText(t.offpeak_price_data, OffPeakMultiplier(t.data_unit)));
    EXPECT_EQ(L"1.50", VolumeText(t.inclusive));
    EXPECT_EQ(L"0.53", MoneyText(t.monthly_price));
}

TEST(CustomTariffFields, SilentRefusalsAndWhatTheFirstRoundingItemIgnores)
{
    TariffParams t;
    t.time_unit = 3600;
    // No time unit: a time price keeps the page without a message; no price keeps the old unit.
    FieldVerdict v = ValidateCustomTariffPage2(L"1", 1, L"0.10", -1, t);
    EXPECT_FALSE(v.accepted);
    // Message 0 marks a refusal without a message; the page just stays.
    EXPECT_EQ(0u, v.message);
    ASSERT_TRUE(ValidateCustomTariffPage2(L"1", 1, L"0", -1, t).accepted);
    EXPECT_EQ(3600u, t.time_unit);
    // Here the data unit is the one not chosen, and the page is refused although a time unit is
    // given.
    v = ValidateCustomTariffPage2(L"1", -1, L"0", 1, t);
    EXPECT_FALSE(v.accepted);
    EXPECT_EQ(0u, v.message);

    // Both start out nonzero, so the zeros below show that the first item really clears them and
    // does not just leave them alone.
    t.data_block = 512;
    t.hourly_rounding = 1;
    ASSERT_TRUE(ValidateCustomTariffPage4(0, L"garbage", t).accepted);
    EXPECT_EQ(0u, t.data_block);
    EXPECT_EQ(0u, t.hourly_rounding);
    ASSERT_TRUE(ValidateCustomTariffPage4(2, L"1024", t).accepted);
    // Item 2 turns hourly rounding on; item 1 with a block size leaves it at 0, as the previous
    // test shows.
    EXPECT_EQ(1u, t.hourly_rounding);
    EXPECT_FALSE(ValidateCustomTariffPage4(-1, L"1024", t).accepted);
}

TEST(CustomTariffFields, OffPeakPageStoresTheDaysOrThePeakPrices)
{
    TariffParams t;
    t.data_unit = 104857600;
    t.peak_price_data = 500;
    t.peak_price_time = 10;
    ASSERT_TRUE(ValidateCustomTariffPage3(true, L"0.02", L"0", 0, 8, 20, t).accepted);
    // 127 has all seven day bits set.
    EXPECT_EQ(127u, t.peak_day_mask); // no day chosen: every day
    // Bit 0 alone, bit 6 alone, and bits 1 to 5 (2 + 4 + 8 + 16 + 32 = 62): a mask that is not 0
    // is stored as it is.
    for (DWORD mask : {1u, 64u, 62u}) {
        ASSERT_TRUE(ValidateCustomTariffPage3(true, L"0.02", L"0", mask, 8, 20, t).accepted);
        EXPECT_EQ(mask, t.peak_day_mask);
    }
    // Cleared: what the edits hold does not matter.
    ASSERT_TRUE(ValidateCustomTariffPage3(false, L"x", L"y", 62, 8, 20, t).accepted);
    // The off-peak prices become copies of the peak prices, and "x" and "y" are not even read as
    // numbers.
    EXPECT_EQ(500u, t.offpeak_price_data);
    EXPECT_EQ(10u, t.offpeak_price_time);
    EXPECT_EQ(0u, t.peak_day_mask);
    EXPECT_EQ(0u, t.day_start);
    EXPECT_EQ(0u, t.night_start);
    // Hours a file may hold are clamped before a picker shows them.
    EXPECT_EQ(23, ClampHour(99));
    EXPECT_EQ(7, ClampHour(7));
}

TEST(CustomTariffFields, AnotherDataUnitRescalesTheOffPeakPrice)
{
    // A database tariff priced per MB: 1.99 and 0.99.
    TariffParams t;
    t.data_unit = 1048576;
    t.peak_price_data = 199;
    t.offpeak_price_data = 99;
    int item = -1;
    DWORD divisor = 0;
    DataUnitToItem(t.data_unit, item, divisor);
    EXPECT_EQ(1, item);
    EXPECT_EQ(L"1.99", UnitPriceText(t.peak_price_data, divisor));
    // The text shown for the price goes straight back in, as when the user leaves the page without
    // typing.
    ASSERT_TRUE(ValidateCustomTariffPage2(UnitPriceText(t.peak_price_data, divisor), item, L"0", -1, t).accepted);
    EXPECT_EQ(104857600u, t.data_unit);
    EXPECT_EQ(19900u, t.peak_price_data);
    // The off-peak price is not on this page, yet it must follow the unit: from 1 MB to 100 MB it
    // grows a hundredfold, 99 to 9900. Otherwise the same number would suddenly mean a price a
    // hundred times lower.
    EXPECT_EQ(9900u, t.offpeak_price_data);
    EXPECT_EQ(L"0.9900", UnitPriceText(t.offpeak_price_data, OffPeakMultiplier(t.data_unit)));
    // The same unit again changes nothing.
    ASSERT_TRUE(ValidateCustomTariffPage2(L"1.99", 1, L"0", -1, t).accepted);
    // The rescaling follows the change of unit, not each acceptance of the page; scaling again
    // would give 990000.
    EXPECT_EQ(9900u, t.offpeak_price_data);

    struct Unit {
        DWORD unit;
        int item;
        DWORD divisor;
    };
    // The item is the base unit (1024, 1048576 or 1073741824 bytes) and the divisor says how many
    // of them make up the unit: 10240 is 10 * 1024, so item 0 and divisor 10. 5000 is no such
    // multiple and gives no item, with the harmless divisor 1.
    for (const Unit& u : {Unit{1024, 0, 1}, Unit{10240, 0, 10}, Unit{102400, 0, 100}, Unit{10485760, 1, 10},
                          Unit{1073741824, 2, 1}, Unit{5000, -1, 1}}) {
        DataUnitToItem(u.unit, item, divisor);
        EXPECT_EQ(u.item, item) << u.unit;
        EXPECT_EQ(u.divisor, divisor) << u.unit;
    }
}

TEST(CustomTariffFields, RenamingACustomTariffMakesANewOneAndNamesAreSuggested)
{
    Page1 p1;
    p1.name = L"My Flat";
    p1.id = 0x8000003; // a migrated custom tariff, below the top bit
    ASSERT_TRUE(p1.Run(L"my flat", L"1", L"1").accepted);
    EXPECT_EQ(0x8000003u, p1.id); // the same name, case ignored: the same tariff
    ASSERT_TRUE(p1.Run(L"My Flat 2", L"1", L"1").accepted);
    // An id of 0 marks the tariff as new, so saving it does not overwrite the one it was derived
    // from.
    EXPECT_EQ(0u, p1.id);
    // A custom tariff may carry a database tariff's name.
    p1.name = L"Surf 500";
    p1.id = 0x80000002;
    // The name is the one the tariff already has. In the table of bad inputs "surf FLEX" is
    // refused because that tariff was called something else before.
    EXPECT_TRUE(p1.Run(L"Surf 500", L"1", L"1").accepted);

    const std::vector<TrfDbTariff> database = {Named(100, L"Surf 500")};
    std::vector<TrfDbTariff> custom = {Named(0x80000001, L"MY TARIFF (1)")};
    EXPECT_TRUE(IsTariffNameUsed(L"surf 500", database, custom));
    // Number 1 is taken by the custom tariff, whose different case does not matter.
    EXPECT_EQ(L"My tariff (2)", MakeUniqueTariffName(L"My tariff", database, custom));
    // The number is added even though plain "My tariff" is free.
    EXPECT_EQ(L"My tariff (1)", MakeUniqueTariffName(L"My tariff", database, {}));
    // Together with number 1 from above, all numbers from 1 to 99 are now used. The search ends
    // there and an empty name tells that there is no suggestion.
    for (int n = 2; n <= 99; ++n)
        custom.push_back(Named(0x80000001 + n, L"My tariff (" + std::to_wstring(n) + L")"));
    EXPECT_EQ(L"", MakeUniqueTariffName(L"My tariff", database, custom));
}
