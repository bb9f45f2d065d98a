// Byte counts, bit rates, money and dates as the user sees them. Unit names come from the
// resource library; money goes through the system locale's currency format, dates through the
// user locale's date format.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

// Units of ScaleToUnit.
inline constexpr DWORD kUnitKB = 1024;
inline constexpr DWORD kUnitMB = 0x100000;
inline constexpr DWORD kUnitGB = 0x40000000;

// Resource ids of the unit names.
inline constexpr UINT IDS_UNIT_BYTES = 225;
inline constexpr UINT IDS_UNIT_KB = 145;
inline constexpr UINT IDS_UNIT_MB = 146;
inline constexpr UINT IDS_UNIT_GB = 147;
inline constexpr UINT IDS_RATE_BITS = 232;
inline constexpr UINT IDS_RATE_KBITS = 231;
inline constexpr UINT IDS_RATE_MBITS = 230;
inline constexpr UINT IDS_RATE_GBITS = 229;

// count x factor / unit, truncated, with the unit GB, MB or KB chosen by the count (counts
// below 1 KB are still in KB). Exact for any count whose scaled value fits 64 bits.
uint64_t ScaleToUnit(uint64_t count, DWORD factor, DWORD& unit);

// The count in its unit with the decimals of the factor (a power of ten; one more decimal above
// 1 GB), a zero fraction left out; with the flag the unit's name follows. Returns the whole
// part. A factor of 0 counts as 1.
uint64_t FormatAmount(uint64_t count, DWORD factor, std::wstring& text, DWORD& unit, BOOL withUnitName);
std::wstring FormatTraffic(uint64_t count, DWORD factor, BOOL withUnitName);
// The resource id of the name FormatAmount puts after a count of the unit.
UINT GetTrafficUnitNameId(DWORD unit);
// Bits per second with one decimal and a bit-rate unit name.
std::wstring FormatBitRate(uint64_t bytesPerSecond);

// Hundredths of the currency in the system locale's currency format.
std::wstring FormatMoney(int32_t hundredths);
std::wstring FormatMoney64(int64_t hundredths);
// A number text ("-1234.5") in the system locale's currency format; empty when the locale
// refuses it.
std::wstring FormatCurrency(const std::wstring& number);

// The user locale's short date, and a date by a picture such as "MMM dd".
std::wstring FormatShortDate(const SYSTEMTIME& date);
std::wstring FormatShortDateSeconds(DWORD time);
std::wstring FormatDateByPicture(const SYSTEMTIME& date, const std::wstring& picture);
std::wstring FormatDateByPictureSeconds(DWORD time, const std::wstring& picture);
