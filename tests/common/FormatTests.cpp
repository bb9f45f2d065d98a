// Byte counts, bit rates, money and dates.
#include "Format.h"
#include "ResourceLibrary.h"
#include "TimeLib.h"
#include <gtest/gtest.h>
#include <cstdint>

namespace {

// Unit names are texts in the resource library. A failed assertion in SetUp makes GoogleTest skip
// the test body, so no test runs with the names missing.
class FormatTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadResourceLibrary()); }
};

// Takes the expected text from Windows itself, so the money tests hold whatever currency format
// the system locale uses. A failed call gives an empty text.
std::wstring Currency(const wchar_t* number)
{
    wchar_t text[256];
    const int n = GetCurrencyFormatW(LOCALE_SYSTEM_DEFAULT, 0, number, nullptr, text, 256);
    return n > 0 ? std::wstring(text) : std::wstring();
}

// Drops sign, currency symbol and separators, leaving something that can be compared without
// knowing the locale.
std::wstring DigitsOf(const std::wstring& text)
{
    std::wstring digits;
    for (wchar_t c : text)
        if (c >= L'0' && c <= L'9')
            digits += c;
    return digits;
}

} // namespace

TEST_F(FormatTest, UnitNamesAreInTheResourceLibrary)
{
    for (UINT id : {IDS_UNIT_BYTES, IDS_UNIT_KB, IDS_UNIT_MB, IDS_UNIT_GB, IDS_RATE_BITS, IDS_RATE_KBITS,
                    IDS_RATE_MBITS, IDS_RATE_GBITS})
        EXPECT_FALSE(LoadResString(id).empty()) << id;
}

TEST_F(FormatTest, TrafficTable)
{
    // Held in 64 bits so that products such as GB * 1000 do not overflow.
    const uint64_t GB = 1073741824;
    // The factor sets the decimals: 10 gives one, 100 two, 1000 three, and 0 or 1 none; gigabytes
    // show two even at 10. Digits are cut, not rounded: 500 / 1024 = 0.488 gives "0.4". A fraction
    // that is zero after the cut disappears, so 1034 bytes at factor 100 (1.0097) gives "1". The
    // last row would overflow 64 bits if the bytes were multiplied by the factor first.
    struct Case {
        uint64_t bytes;
        DWORD factor;
        const wchar_t* number;
        UINT unitName;
    } cases[] = {
        {0, 10, L"0", IDS_UNIT_KB},
        {500, 10, L"0.4", IDS_UNIT_KB},
        {1023, 10, L"0.9", IDS_UNIT_KB},
        {1024, 10, L"1", IDS_UNIT_KB},
        {1536, 10, L"1.5", IDS_UNIT_KB},
        {1048575, 10, L"1023.9", IDS_UNIT_KB},
        {1048576, 10, L"1", IDS_UNIT_MB},
        {GB - 1, 10, L"1023.9", IDS_UNIT_MB},
        {GB, 10, L"1", IDS_UNIT_GB},
        {GB + GB / 2, 10, L"1.50", IDS_UNIT_GB},
        {1127428915, 10, L"1.04", IDS_UNIT_GB}, // 1.05 x 2^30, truncated
        {1127428916, 10, L"1.05", IDS_UNIT_GB},
        {GB * 1000, 10, L"1000", IDS_UNIT_GB},
        {1536, 100, L"1.50", IDS_UNIT_KB},
        {1034, 100, L"1", IDS_UNIT_KB},
        {1075, 100, L"1.04", IDS_UNIT_KB},
        {1034, 1000, L"1.009", IDS_UNIT_KB},
        {1536, 1, L"1", IDS_UNIT_KB},
        {1536, 0, L"1", IDS_UNIT_KB},
        {UINT64_MAX, 10, L"17179869183.99", IDS_UNIT_GB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(c.number) + LoadResString(c.unitName), FormatTraffic(c.bytes, c.factor, TRUE))
            << c.bytes << " x" << c.factor;
        EXPECT_EQ(c.number, FormatTraffic(c.bytes, c.factor, FALSE)) << c.bytes;
    }
}

TEST_F(FormatTest, AmountReportsWholePartAndUnit)
{
    std::wstring text;
    DWORD unit = 0;
    // 3670016 bytes are 3.5 MB: the whole part 3 is returned, the text gets the fraction, and the
    // unit is reported even though its name is left out of the text.
    EXPECT_EQ(3u, FormatAmount(3 * 1048576 + 524288, 10, text, unit, FALSE));
    EXPECT_EQ(L"3.5", text);
    EXPECT_EQ(kUnitMB, unit);
    EXPECT_EQ(7u, ScaleToUnit(7 * 1024, 1, unit));
    EXPECT_EQ(kUnitKB, unit);
}

TEST_F(FormatTest, BitRateTable)
{
    // The rate is multiplied by eight before scaling by 1024: 200 becomes 1600 bits, 1600 / 1024 =
    // 1.5625, cut to "1.5".
    const std::pair<uint64_t, std::wstring> cases[] = {
        {0, L"0" + LoadResString(IDS_RATE_KBITS)},
        {128, L"1" + LoadResString(IDS_RATE_KBITS)},
        {200, L"1.5" + LoadResString(IDS_RATE_KBITS)},
        {131072, L"1" + LoadResString(IDS_RATE_MBITS)},
        {134217728, L"1" + LoadResString(IDS_RATE_GBITS)},
        {201326592, L"1.50" + LoadResString(IDS_RATE_GBITS)},
    };
    for (const auto& [rate, text] : cases)
        EXPECT_EQ(text, FormatBitRate(rate)) << rate;
}

TEST_F(FormatTest, MoneyGoesThroughTheCurrencyFormat)
{
    // Currency answers a failure with an empty text. Without this check, two failed calls would
    // compare as equal.
    ASSERT_FALSE(Currency(L"12.34").empty());
    // -5 has a whole part of 0, which cannot carry the minus sign, so the sign must be handled
    // apart. INT32_MIN has no positive counterpart in 32 bits.
    const std::pair<int32_t, const wchar_t*> small[] = {
        {1234, L"12.34"}, {-5, L"-0.05"}, {0, L"0.00"}, {100, L"1.00"}, {7, L"0.07"},
        {INT32_MAX, L"21474836.47"}, {INT32_MIN, L"-21474836.48"},
    };
    for (const auto& [hundredths, number] : small)
        EXPECT_EQ(Currency(number), FormatMoney(hundredths)) << hundredths;

    // 9007199254740993 is 2^53 + 1; through a double it would end in 2 instead of 3.
    const std::pair<int64_t, const wchar_t*> large[] = {
        {INT64_MAX, L"92233720368547758.07"},
        {INT64_MIN, L"-92233720368547758.08"},
        {9007199254740993LL, L"90071992547409.93"}, // not exact as a double
        {5000000000LL, L"50000000.00"},
    };
    for (const auto& [hundredths, number] : large) {
        const std::wstring text = FormatMoney64(hundredths);
        EXPECT_EQ(Currency(number), text) << hundredths;
        // Compares with the literal above and not with the output of Windows, so digits lost in
        // the currency call itself would show too.
        EXPECT_EQ(DigitsOf(number), DigitsOf(text)) << hundredths;
    }
    EXPECT_EQ(L"", FormatCurrency(L"not a number"));
}

TEST_F(FormatTest, DatesUseTheUserLocale)
{
    SYSTEMTIME st = {};
    st.wYear = 2009;
    st.wMonth = 3;
    st.wDay = 5;
    wchar_t expected[64];
    ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, expected, 64), 0);
    EXPECT_EQ(expected, FormatShortDate(st));
    // One hour into the same day: the time of day must not change the date that is printed.
    const DWORD t = SystemTimeToSeconds(st) + 3600;
    EXPECT_EQ(expected, FormatShortDateSeconds(t));
    for (const wchar_t* picture : {L"MMM dd", L"MMMM", L"yyyy"}) {
        ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, picture, expected, 64), 0);
        EXPECT_EQ(expected, FormatDateByPicture(st, picture)) << picture;
        EXPECT_EQ(expected, FormatDateByPictureSeconds(t, picture)) << picture;
    }
    EXPECT_EQ(L"2009", FormatDateByPicture(st, L"yyyy"));
}
