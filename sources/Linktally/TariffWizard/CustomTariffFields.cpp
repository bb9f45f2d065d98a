// The custom tariff pages' scans and checks.
#include "CustomTariffFields.h"
#include "CustomPagesRes.h"
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>

// Turns what the wizard's tariff pages hold in their edits and lists into fields of the working
// tariff, and stored values back into display text. Prices are whole hundredths for a stored
// number of bytes but are typed per KB, MB or GB, so the unit tables carry the factor between the
// two. A check scans its fields in turn, writes each accepted one at once and stops at the first
// refusal, so earlier fields may already have changed. Page 2's check has to run before page 3's,
// which uses its data unit and peak prices. A scan that returns false leaves its output untouched.
void DataUnitToItem(DWORD dataUnit, int& item, DWORD& divisor)
{
    struct Known {
        DWORD unit;
        int item;
        DWORD divisor;
    };
    static constexpr Known kKnown[] = {
        {1024, 0, 1},    {10240, 0, 10},    {102400, 0, 100},    {1048576, 1, 1},
        {10485760, 1, 10}, {104857600, 1, 100}, {1073741824, 2, 1},
    };
    for (const Known& k : kKnown) {
        if (k.unit == dataUnit) {
            item = k.item;
            divisor = k.divisor;
            return;
        }
    }
    item = -1;
    divisor = 1;
}

int TimeUnitToItem(DWORD timeUnit)
{
    for (int i = 0; i < 3; ++i)
        if (kTimeUnitItems[i] == timeUnit)
            return i;
    return -1;
}

// Page 3 uses this for both showing and scanning, so the two directions stay inverse: 250 stored
// for 102400 bytes shows as 0.0250 and scans back to 250.
DWORD OffPeakMultiplier(DWORD dataUnit)
{
    return dataUnit == 102400 || dataUnit == 104857600 ? 100 : 1;
}

std::wstring TrimSpaces(const std::wstring& text)
{
    size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first]))
        ++first;
    while (last > first && std::iswspace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool ScanNumber(const std::wstring& text, double& value)
{
    const std::wstring t = TrimSpaces(text);
    // Digits, a sign or a point must start it: no "inf", "nan" or hexadecimal forms.
    size_t i = 0;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-'))
        ++i;
    // A bare point or sign is no number, but ".5" is: a point counts when a digit follows it.
    if (i >= t.size() || !(std::iswdigit(t[i]) || (t[i] == L'.' && i + 1 < t.size() && std::iswdigit(t[i + 1]))))
        return false;
    // The number's characters are copied out first so that wcstod can't read further than
    // intended: "0x10" is cut to "0" and gives 0, where wcstod alone would read hexadecimal. A
    // sign inside the text is kept only right after an exponent letter, as in "1e-3".
    std::wstring plain;
    for (size_t j = 0; j < t.size(); ++j) {
        const wchar_t c = t[j];
        if (std::iswdigit(c) || c == L'.' || ((c == L'+' || c == L'-') && (j == 0 || t[j - 1] == L'e' || t[j - 1] == L'E'))
            || ((c == L'e' || c == L'E') && j > 0))
            plain += c;
        else
            break;
    }
    wchar_t* end = nullptr;
    const double v = std::wcstod(plain.c_str(), &end);
    // An exponent too large for a double, such as "1e999", becomes infinity and is refused here.
    if (end == plain.c_str() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ScanMoney(const std::wstring& text, double scale, DWORD& hundredths)
{
    double number = 0;
    if (!ScanNumber(text, number))
        return false;
    // "0.025" with scale 100 gives 0.025 x 100 x 100 = 250. Rounding comes before the sign test,
    // so "-0.001" becomes 0 and passes, while "-0.01" becomes -1 and is refused.
    const double scaled = std::floor(number * scale * 100.0 + 0.5);
    if (scaled < 0 || scaled > 4294967295.0)
        return false;
    hundredths = static_cast<DWORD>(scaled);
    return true;
}

bool ScanVolume(const std::wstring& text, int64_t& bytes)
{
    double number = 0;
    if (!ScanNumber(text, number))
        return false;
    const double scaled = std::floor(number * 1048576.0 + 0.5);
    // The limit lies a little below the largest 64-bit value, so the cast that follows stays in
    // range.
    if (scaled < 0 || scaled >= 9.2e18)
        return false;
    bytes = static_cast<int64_t>(scaled);
    return true;
}

// Reading stops at the first character that is no digit, so "12.7" gives 12.
bool ScanWhole(const std::wstring& text, int64_t& value)
{
    const std::wstring t = TrimSpaces(text);
    size_t i = 0;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-'))
        ++i;
    if (i >= t.size() || !std::iswdigit(t[i]))
        return false;
    // wcstoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    wchar_t* end = nullptr;
    const long long v = std::wcstoll(t.c_str(), &end, 10);
    if (errno == ERANGE)
        return false;
    value = v;
    return true;
}

namespace {

// The buffer is ample for the callers here: the largest price is 42949672.95 and a 64-bit volume
// in megabytes has at most 13 digits before the point.
std::wstring Printed(const wchar_t* format, double value)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, format, value);
    return buffer;
}

FieldVerdict Refuse(UINT message, int control)
{
    return FieldVerdict{false, message, control};
}

} // namespace

std::wstring MoneyText(DWORD hundredths)
{
    return Printed(L"%.2f", hundredths * 0.01);
}

// Four decimals keep small prices visible: 250 with divisor 100 is 0.0250, which two decimals
// would blur. A divisor of 0 is handled like 1, so nothing is divided by zero.
std::wstring UnitPriceText(DWORD hundredths, DWORD divisor)
{
    if (divisor <= 1)
        return MoneyText(hundredths);
    return Printed(L"%.4f", hundredths * 0.01 / divisor);
}

std::wstring VolumeText(int64_t bytes)
{
    // The whole-number division drops any part of a kilobyte before the megabytes are worked out:
    // 1572864 bytes give 1536 KB and "1.50".
    return Printed(L"%.2f", static_cast<double>(bytes / 1024) / 1024.0);
}

WORD ClampHour(DWORD hour)
{
    return static_cast<WORD>(hour > 23 ? 23 : hour);
}

bool IsTariffNameUsed(const std::wstring& name, const std::vector<TrfDbTariff>& database,
                      const std::vector<TrfDbTariff>& custom)
{
    for (const auto* list : {&database, &custom})
        for (const TrfDbTariff& t : *list)
            if (_wcsicmp(t.NAME.c_str(), name.c_str()) == 0)
                return true;
    return false;
}

// With "Basic (1)" taken in either list, in any letter case, "Basic" yields "Basic (2)".
std::wstring MakeUniqueTariffName(const std::wstring& base, const std::vector<TrfDbTariff>& database,
                                  const std::vector<TrfDbTariff>& custom)
{
    for (int n = 1; n <= 99; ++n) {
        std::wstring name = base + L" (" + std::to_wstring(n) + L")";
        if (!IsTariffNameUsed(name, database, custom))
            return name;
    }
    return std::wstring();
}

// The target holds references, so the name and id are updated even when the fee or volume is
// refused afterwards.
FieldVerdict ValidateCustomTariffPage1(const std::wstring& nameText, const std::wstring& fee, const std::wstring& volume,
                                       const std::vector<TrfDbTariff>& database, TariffTarget target)
{
    const std::wstring name = TrimSpaces(nameText);
    if (name.empty())
        return Refuse(IDS_BAD_NAME, IDC_NAME_EDIT);
    // A renamed custom tariff is stored as a new one; the old record stays in the file.
    if (IsCustomTariffId(target.id) && _wcsicmp(name.c_str(), target.name.c_str()) != 0)
        target.id = 0;
    target.name = name;
    // A custom tariff that keeps its name skips this test; a new or renamed one may not take a
    // database tariff's name.
    if (!IsCustomTariffId(target.id)) {
        for (const TrfDbTariff& t : database)
            if (_wcsicmp(t.NAME.c_str(), name.c_str()) == 0)
                return Refuse(IDS_DATABASE_NAME, IDC_NAME_EDIT);
    }
    DWORD monthly = 0;
    if (!ScanMoney(fee, 1.0, monthly))
        return Refuse(IDS_BAD_FEE, IDC_FEE_EDIT);
    target.params.monthly_price = monthly;
    int64_t bytes = 0;
    if (!ScanVolume(volume, bytes))
        return Refuse(IDS_BAD_VOLUME, IDC_VOLUME_EDIT);
    target.params.inclusive = bytes;
    return FieldVerdict{};
}

FieldVerdict ValidateCustomTariffPage2(const std::wstring& dataPrice, int dataUnitItem, const std::wstring& timePrice,
                                       int timeUnitItem, TariffParams& params)
{
    double number = 0;
    // Tested apart from ScanMoney so that a missing number is reported before a missing unit; the
    // full scan needs the unit's multiplier.
    if (!ScanNumber(dataPrice, number))
        return Refuse(IDS_BAD_DATA_PRICE, IDC_DATA_PRICE_EDIT);
    if (dataUnitItem < 0 || dataUnitItem > 2)
        return Refuse(0, IDC_DATA_UNIT_LIST);
    const DataUnitItem unit = kDataUnitItems[dataUnitItem];
    DWORD price = 0;
    // "0.05" per MB has multiplier 100 and becomes 500 hundredths for 104857600 bytes.
    if (!ScanMoney(dataPrice, unit.multiplier, price))
        return Refuse(IDS_BAD_DATA_PRICE, IDC_DATA_PRICE_EDIT);
    // Must run while params.data_unit is still the old unit. Going from 1048576 to 104857600 bytes
    // turns an off-peak price of 3 into 300. An old unit of 0 has no amount to scale from and
    // would divide by zero.
    if (unit.unit != params.data_unit && params.data_unit != 0) {
        // The off-peak price is for the same amount of data as the peak price.
        const double rescaled =
            std::floor(static_cast<double>(params.offpeak_price_data) * unit.unit / params.data_unit + 0.5);
        // Capped first, because converting a double beyond 32 bits to DWORD is undefined.
        params.offpeak_price_data = rescaled > 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(rescaled);
    }
    params.data_unit = unit.unit;
    params.peak_price_data = price;
    DWORD timeHundredths = 0;
    if (!ScanMoney(timePrice, 1.0, timeHundredths))
        return Refuse(IDS_BAD_TIME_PRICE, IDC_TIME_PRICE_EDIT);
    params.peak_price_time = timeHundredths;
    // Without a selected time unit a price of 0 is accepted and the stored unit stays as it was;
    // any other price needs a unit.
    if (timeUnitItem >= 0 && timeUnitItem <= 2) {
        params.time_unit = kTimeUnitItems[timeUnitItem];
    } else if (timeHundredths != 0) {
        return Refuse(0, IDC_TIME_UNIT_LIST);
    }
    return FieldVerdict{};
}

FieldVerdict ValidateCustomTariffPage3(bool offPeak, const std::wstring& dataPrice, const std::wstring& timePrice,
                                       DWORD mask, WORD dayHour, WORD nightHour, TariffParams& params)
{
    // Copying the peak prices and clearing the day mask is the stored form of "no off-peak"; page
    // 3 reads either sign back as an unchecked box.
    if (!offPeak) {
        params.offpeak_price_data = params.peak_price_data;
        params.offpeak_price_time = params.peak_price_time;
        params.peak_day_mask = 0;
        params.day_start = 0;
        params.night_start = 0;
        return FieldVerdict{};
    }
    DWORD data = 0;
    if (!ScanMoney(dataPrice, OffPeakMultiplier(params.data_unit), data))
        return Refuse(IDS_BAD_DATA_PRICE, IDC_OFFPEAK_DATA_EDIT);
    params.offpeak_price_data = data;
    DWORD time = 0;
    if (!ScanMoney(timePrice, 1.0, time))
        return Refuse(IDS_BAD_TIME_PRICE, IDC_OFFPEAK_TIME_EDIT);
    params.offpeak_price_time = time;
    // Seven bits, one per weekday. No day selected is stored as all seven (127), since a mask of 0
    // would read back as no off-peak at all.
    params.peak_day_mask = (mask & 127) ? (mask & 127) : 127;
    params.day_start = ClampHour(dayHour);
    params.night_start = ClampHour(nightHour);
    return FieldVerdict{};
}

FieldVerdict ValidateCustomTariffPage4(int roundingItem, const std::wstring& block, TariffParams& params)
{
    if (roundingItem < 0 || roundingItem > 2)
        return Refuse(0, IDC_ROUNDING_LIST);
    // Without rounding the block text is not scanned, so whatever the disabled edit holds can't
    // cause a refusal.
    if (roundingItem == 0) {
        params.hourly_rounding = 0;
        params.data_block = 0;
        return FieldVerdict{};
    }
    // Items 1 and 2 both need a block size and differ only in this flag, which is set before the
    // block is checked.
    params.hourly_rounding = roundingItem == 2 ? 1 : 0;
    int64_t value = 0;
    if (!ScanWhole(block, value) || value < 0 || value > 0xFFFFFFFFLL)
        return Refuse(IDS_BAD_BLOCK, IDC_BLOCK_EDIT);
    params.data_block = static_cast<DWORD>(value);
    return FieldVerdict{};
}

// The range is the same for all months, so 31 is accepted whatever the current month's length.
FieldVerdict ValidateBillingDay(const std::wstring& day, TariffParams& params)
{
    int64_t value = 0;
    if (!ScanWhole(day, value) || value < 1 || value > 31)
        return Refuse(IDS_BAD_BILLING_DAY, IDC_BILLING_DAY_EDIT);
    params.billing_month_start = static_cast<DWORD>(value);
    return FieldVerdict{};
}
