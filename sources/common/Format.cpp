// Byte-count, money and date formatting.
#include "Format.h"
#include "ResourceLibrary.h"
#include "StringUtil.h"
#include "TimeLib.h"

namespace {

// ScaleToUnit yields only KB, MB or GB, so the bytes name is reached only through
// GetTrafficUnitNameId with some other value.
UINT TrafficUnitNameId(DWORD unit)
{
    switch (unit) {
    case kUnitKB:
        return IDS_UNIT_KB;
    case kUnitMB:
        return IDS_UNIT_MB;
    case kUnitGB:
        return IDS_UNIT_GB;
    default:
        return IDS_UNIT_BYTES;
    }
}

UINT RateUnitNameId(DWORD unit)
{
    switch (unit) {
    case kUnitKB:
        return IDS_RATE_KBITS;
    case kUnitMB:
        return IDS_RATE_MBITS;
    case kUnitGB:
        return IDS_RATE_GBITS;
    default:
        return IDS_RATE_BITS;
    }
}

// The number of decimals a power of ten stands for: 1 gives 0, 10 gives 1, 100 gives 2.
size_t DecimalDigits(DWORD factor)
{
    size_t digits = 0;
    for (; factor >= 10; factor /= 10)
        ++digits;
    return digits;
}

// One call to the locale into a buffer that holds any usual text; for a longer one, two: the
// length needed, then the text.
template <class Call>
std::wstring LocaleText(Call call)
{
    wchar_t buffer[128];
    const int got = call(buffer, static_cast<int>(std::size(buffer)));
    // The count returned by the locale call includes the terminating null, which wcsnlen leaves
    // out of the string.
    if (got > 0)
        return std::wstring(buffer, wcsnlen(buffer, static_cast<size_t>(got)));
    // Only a buffer that is too small is worth a second try; any other failure, such as a refused
    // number, gives an empty text. The error must be read before another call can replace it.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::wstring();
    const int length = call(nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring text(static_cast<size_t>(length), L'\0');
    const int written = call(text.data(), length);
    if (written <= 0)
        return std::wstring();
    text.resize(wcsnlen(text.c_str(), static_cast<size_t>(written)));
    return text;
}

} // namespace

// With factor 10, 1536 bytes are in KB: 1 * 10 + 512 * 10 / 1024 = 15, that is 1.5. For 500 bytes
// the result is 4, that is 0.4 KB.
uint64_t ScaleToUnit(uint64_t count, DWORD factor, DWORD& unit)
{
    unit = count >= kUnitGB ? kUnitGB : count >= kUnitMB ? kUnitMB : kUnitKB;
    // Split so the product never overflows for real counts: the remainder is below 2^30.
    return count / unit * factor + count % unit * factor / unit;
}

uint64_t FormatAmount(uint64_t count, DWORD factor, std::wstring& text, DWORD& unit, BOOL withUnitName)
{
    if (factor == 0)
        factor = 1;
    // Exactly 1 GB is already shown in GB but keeps the caller's decimals; only more than that
    // gets the extra one. 1.5 GB with factor 10 is scaled by 100 to 150 and shows as "1.50".
    if (count > kUnitGB)
        factor *= 10;
    const uint64_t scaled = ScaleToUnit(count, factor, unit);
    const uint64_t whole = scaled / factor;
    const uint64_t fraction = scaled % factor;
    text = FormatUnsigned(whole);
    if (fraction != 0) {
        std::wstring digits = FormatUnsigned(fraction);
        const size_t width = DecimalDigits(factor);
        // Leading zeros of the fraction are lost when it is turned into digits. A scaled value of
        // 105 with factor 100 leaves 5, which must read "05", or 1.05 would show as 1.5.
        if (digits.size() < width)
            digits.insert(0, width - digits.size(), L'0');
        text += L'.';
        text += digits;
    }
    if (withUnitName)
        text += LoadResString(TrafficUnitNameId(unit));
    return whole;
}

UINT GetTrafficUnitNameId(DWORD unit)
{
    return TrafficUnitNameId(unit);
}

std::wstring FormatTraffic(uint64_t count, DWORD factor, BOOL withUnitName)
{
    std::wstring text;
    DWORD unit = 0;
    FormatAmount(count, factor, text, unit, withUnitName);
    return text;
}

// The unit steps are 1024 here too: 16000 bytes are 128000 bits, which gives "125" with the
// kilobit name. FormatAmount is told to leave the name out because it would add the one for bytes.
std::wstring FormatBitRate(uint64_t bytesPerSecond)
{
    std::wstring text;
    DWORD unit = 0;
    FormatAmount(bytesPerSecond * 8, 10, text, unit, FALSE);
    return text + LoadResString(RateUnitNameId(unit));
}

std::wstring FormatMoney(int32_t hundredths)
{
    return FormatMoney64(hundredths);
}

std::wstring FormatMoney64(int64_t hundredths)
{
    // Built from the integer, so every amount reaches the locale exactly.
    const bool negative = hundredths < 0;
    // Negated as unsigned, since the lowest int64_t has no positive counterpart and negating it as
    // signed would overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
    std::wstring number = negative ? L"-" : L"";
    number += FormatUnsigned(magnitude / 100);
    number += L'.';
    const uint64_t cents = magnitude % 100;
    // The cents need two digits: -1205 splits into 12 and 5 and becomes "-12.05".
    if (cents < 10)
        number += L'0';
    number += FormatUnsigned(cents);
    return FormatCurrency(number);
}

std::wstring FormatCurrency(const std::wstring& number)
{
    // LocaleText may run the lambda up to three times, so it must give the same text each time.
    // The number uses a plain dot and an optional leading minus whatever the locale, as
    // GetCurrencyFormatW expects.
    return LocaleText([&](wchar_t* buffer, int size) {
        return GetCurrencyFormatW(LOCALE_SYSTEM_DEFAULT, 0, number.c_str(), nullptr, buffer, size);
    });
}

std::wstring FormatShortDate(const SYSTEMTIME& date)
{
    return LocaleText([&](wchar_t* buffer, int size) {
        return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, buffer, size);
    });
}

std::wstring FormatShortDateSeconds(DWORD time)
{
    return FormatShortDate(SecondsToSystemTime(time));
}

std::wstring FormatDateByPicture(const SYSTEMTIME& date, const std::wstring& picture)
{
    return LocaleText([&](wchar_t* buffer, int size) {
        // The flags must be 0 when a picture is given; FormatShortDate does the reverse, with a
        // flag and no picture.
        return GetDateFormatW(LOCALE_USER_DEFAULT, 0, &date, picture.c_str(), buffer, size);
    });
}

std::wstring FormatDateByPictureSeconds(DWORD time, const std::wstring& picture)
{
    return FormatDateByPicture(SecondsToSystemTime(time), picture);
}
