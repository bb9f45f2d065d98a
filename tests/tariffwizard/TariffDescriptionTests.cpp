// The tariff description: which parts appear for which prices, units, hours and days.
#include "TariffDescription.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include <gtest/gtest.h>

namespace {

// Checks DescribeTariff against whole expected sentences, one table row per combination of prices,
// units, hours and days. Params builds each row's input, and M formats the amounts with
// FormatMoney64, so the expected text follows the money format in use instead of fixing a currency
// sign.
std::wstring M(DWORD hundredths)
{
    return FormatMoney64(hundredths);
}

// Prices and fee are in hundredths, inclusive and unit in bytes, timeUnit in seconds. Fields not
// passed, such as data_block, keep the defaults of TariffParams.
TariffParams Params(DWORD fee, int64_t inclusive, DWORD unit, DWORD peakData, DWORD offData, DWORD timeUnit,
                    DWORD peakTime, DWORD offTime, DWORD mask, DWORD day, DWORD night)
{
    TariffParams p;
    p.monthly_price = fee;
    p.inclusive = inclusive;
    p.data_unit = unit;
    p.peak_price_data = peakData;
    p.offpeak_price_data = offData;
    p.time_unit = timeUnit;
    p.peak_price_time = peakTime;
    p.offpeak_price_time = offTime;
    p.peak_day_mask = mask;
    p.day_start = day;
    p.night_start = night;
    return p;
}

} // namespace

TEST(TariffDescription, PartsByPricesUnitsHoursAndDays)
{
    ASSERT_TRUE(LoadResourceLibrary());
    // The trailing space belongs to the text, since the next part is appended directly.
    const std::wstring base = L"Monthly fee " + M(0) + L", 0 KB included. ";
    struct Case {
        TariffParams params;
        std::wstring text;
    };
    // 524288000 bytes are 500 * 1048576, hence "500 MB". Mask 0x3E sets bits 1 to 5, Mon to Fri;
    // 0x41 sets bits 0 and 6, Sun and Sat. Equal peak and off-peak prices give no off-peak part,
    // and equal hours (8 and 8) leave out the times.
    const Case cases[] = {
        {Params(0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0), base + L"No further charges. "},
        {Params(0, 0, 1024, 10, 10, 0, 0, 0, 127, 8, 20), base + L"Then " + M(10) + L" per 1 KB. "},
        {Params(995, 524288000, 1048576, 0, 0, 60, 9, 0, 0, 0, 0),
         L"Monthly fee " + M(995) + L", 500 MB included. Then " + M(9) + L" per minute. "},
        {Params(0, 0, 1, 0, 0, 45, 3, 3, 127, 8, 20), base + L"Then " + M(3) + L" per 45 sec. "},
        {Params(0, 0, 1, 0, 0, 3600, 3, 3, 127, 8, 20), base + L"Then " + M(3) + L" per hour. "},
        {Params(0, 0, 1048576, 50, 20, 0, 0, 0, 0x3E, 8, 20),
         base + L"Then " + M(50) + L" per 1 MB. Off-peak " + M(20) +
             L" per 1 MB from 20:00 to 08:00 and all day on Mon,Tue,Wed,Thu,Fri."},
        {Params(0, 0, 1048576, 50, 20, 0, 0, 0, 127, 8, 20),
         base + L"Then " + M(50) + L" per 1 MB. Off-peak " + M(20) + L" per 1 MB from 20:00 to 08:00 every day."},
        {Params(0, 0, 1048576, 50, 20, 0, 0, 0, 0x41, 8, 8),
         base + L"Then " + M(50) + L" per 1 MB. Off-peak " + M(20) + L" per 1 MB all day on Sun,Sat."},
        // Off-peak time price without an off-peak data price.
        {Params(0, 0, 1, 0, 0, 60, 10, 4, 127, 9, 21),
         base + L"Then " + M(10) + L" per minute. Off-peak " + M(4) + L" per minute from 21:00 to 09:00 every day."},
        // No mask: no off-peak part even with other prices.
        {Params(0, 0, 1048576, 50, 20, 0, 0, 0, 0, 8, 20), base + L"Then " + M(50) + L" per 1 MB. "},
        // A negative volume describes as none.
        {Params(0, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0), base + L"No further charges. "},
    };
    for (const Case& c : cases) {
        // Names the failing row by its expected text, as the loop goes on after a mismatch.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DescribeTariff(c.params), c.text);
    }
}
