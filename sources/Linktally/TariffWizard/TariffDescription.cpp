// Tariff description from the resource library's templates.
#include "TariffDescription.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "TextTemplate.h"
#include <cstdio>

namespace {

enum : UINT {
    IDS_TARIFF_OFFPEAK_PRICE = 255,
    IDS_TARIFF_OFFPEAK_NIGHTS = 256,
    IDS_TARIFF_OFFPEAK_DAYS = 257,
    IDS_TARIFF_OFFPEAK_NIGHTS_AND_DAYS = 258,
    IDS_TARIFF_PEAK_PRICE = 262,
    IDS_TARIFF_NO_PRICE = 263,
    IDS_TARIFF_FEE_AND_VOLUME = 180,
    IDS_TIME_UNIT_HOUR = 178,
    IDS_TIME_UNIT_FLAT = 179,
    IDS_TIME_UNIT_MINUTE = 188,
};

// Day names by mask bit: bit 0 Sunday.
constexpr UINT kDayNameIds[7] = {277, 271, 272, 273, 274, 275, 276};
// Bits 0 to 6 all set, 1+2+4+8+16+32+64, so a mask equal to this names the whole week.
constexpr DWORD kEveryDay = 127;

std::wstring Money(DWORD hundredths)
{
    return FormatMoney64(static_cast<int64_t>(hundredths));
}

std::wstring Traffic(uint64_t bytes)
{
    return FormatTraffic(bytes, 10, TRUE);
}

// Pads to two digits and puts fixed zero minutes after it: 7 becomes "07:00".
std::wstring Hour(DWORD hour)
{
    wchar_t text[16];
    swprintf(text, 16, L"%02u:00", static_cast<unsigned>(hour));
    return text;
}

std::wstring Template(UINT id, const std::vector<std::wstring>& arguments)
{
    return FormatTextTemplate(LoadResString(id), arguments);
}

} // namespace

// Only the exact values 0, 60 and 3600 have words of their own; any other length, even a whole
// number of minutes, is printed in seconds, so 120 gives "120 sec".
std::wstring FormatTimeUnit(DWORD seconds)
{
    switch (seconds) {
    case 0:
        return LoadResString(IDS_TIME_UNIT_FLAT);
    case 60:
        return LoadResString(IDS_TIME_UNIT_MINUTE);
    case 3600:
        return LoadResString(IDS_TIME_UNIT_HOUR);
    default: {
        wchar_t text[32];
        swprintf(text, 32, L"%u sec", static_cast<unsigned>(seconds));
        return text;
    }
    }
}

std::wstring DescribeTariff(const TariffParams& p)
{
    // A negative volume counts as none rather than as an enormous byte count.
    const uint64_t included = p.inclusive > 0 ? static_cast<uint64_t>(p.inclusive) : 0;
    std::wstring text = Template(IDS_TARIFF_FEE_AND_VOLUME, {Money(p.monthly_price), Traffic(included)});
    // The data price wins: when it is set, a time price in the same tariff is not mentioned. The
    // no-price text appears only when both are zero.
    if (p.peak_price_data != 0)
        text += Template(IDS_TARIFF_PEAK_PRICE, {Money(p.peak_price_data), Traffic(p.data_unit)});
    else if (p.peak_price_time == 0)
        text += LoadResString(IDS_TARIFF_NO_PRICE);
    else
        text += Template(IDS_TARIFF_PEAK_PRICE, {Money(p.peak_price_time), FormatTimeUnit(p.time_unit)});

    // The off-peak part is left out when both off-peak prices match their peak counterparts, or
    // when the mask names no day. A difference in just one of the two prices is enough to go on.
    if ((p.offpeak_price_data == p.peak_price_data && p.offpeak_price_time == p.peak_price_time) ||
        p.peak_day_mask == 0)
        return text;
    if (p.offpeak_price_data != 0)
        text += Template(IDS_TARIFF_OFFPEAK_PRICE, {Money(p.offpeak_price_data), Traffic(p.data_unit)});
    else if (p.offpeak_price_time != 0)
        text += Template(IDS_TARIFF_OFFPEAK_PRICE, {Money(p.offpeak_price_time), FormatTimeUnit(p.time_unit)});

    // With the full mask a list of days would say nothing, so only the hours are given. For
    // night_start 20 and day_start 7 the arguments are "20:00" and "07:00".
    if (p.peak_day_mask == kEveryDay)
        return text + Template(IDS_TARIFF_OFFPEAK_NIGHTS, {Hour(p.night_start), Hour(p.day_start)});
    // Names follow bit order, so Sunday comes first. Mask 65 has bits 0 and 6 and loads strings
    // 277 and 276 with a comma between them.
    std::wstring days;
    for (int bit = 0; bit < 7; ++bit) {
        if (!(p.peak_day_mask & (1u << bit)))
            continue;
        if (!days.empty())
            days += L",";
        days += LoadResString(kDayNameIds[bit]);
    }
    // Equal start hours leave no night span to show, so the text names the days alone.
    if (p.day_start == p.night_start)
        return text + Template(IDS_TARIFF_OFFPEAK_DAYS, {days});
    return text + Template(IDS_TARIFF_OFFPEAK_NIGHTS_AND_DAYS, {Hour(p.night_start), Hour(p.day_start), days});
}
