// Data-file naming.
#include "DataFiles.h"
#include "RegistryKey.h"
#include "TimeLib.h"
#include <cwchar>

namespace {

// Opens the key on each call and keeps nothing, so a changed path takes effect with the next call.
std::wstring ReadProductString(LPCWSTR name)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    return key.GetString(name, L"");
}

// March 2024 gives "032024". The widths are minimums, and the buffer holds any two int values.
std::wstring MonthYear(int month, int year)
{
    wchar_t buf[32];
    swprintf(buf, 32, L"%02d%02d", month, year);
    return buf;
}

} // namespace

std::wstring GetAppPath()
{
    return ReadProductString(L"AppPath");
}

std::wstring GetDataPath()
{
    return ReadProductString(L"DataPath");
}

std::wstring GetConnTypeFilePrefix(DWORD type)
{
    switch (type) {
    case 1:
        return L"usb";
    case 2:
        return L"wifi";
    case 3:
        return L"bth";
    default:
        return L"gprs";
    }
}

// Replaces character for character, so "a/b:c" becomes "a_b_c" and the length stays the same. The
// two dot names are tested first because the loop would let them through.
std::wstring SanitizeFileNamePart(const std::wstring& part)
{
    if (part == L".")
        return L"_";
    if (part == L"..")
        return L"__";
    std::wstring safe = part;
    for (wchar_t& c : safe)
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c))
            c = L'_';
    return safe;
}

// The prefix ends with an underscore, ready for the month. Type 1 gives "usb_" after the folder
// and ignores both parts; type 3 with "Phone" and "net" gives "bth_Phone_net_".
std::wstring GetDataFileNamePrefix(DWORD type, const std::wstring& namePart1, const std::wstring& namePart2)
{
    std::wstring name = GetDataPath() + L"\\" + GetConnTypeFilePrefix(type) + L"_";
    if (type >= 3)
        name += SanitizeFileNamePart(namePart1) + L"_" + SanitizeFileNamePart(namePart2) + L"_";
    return name;
}

// The prefix must come from GetDataFileNamePrefix: one ending in "usb_" with month 3 of 2024 ends
// in "usb_032024.dat".
std::wstring GetDataFileNameOfMonth(const std::wstring& prefix, int month, int year)
{
    return prefix + MonthYear(month, year) + L".dat";
}

std::wstring GetDataFileName(DWORD type, const std::wstring& namePart1, const std::wstring& namePart2,
                             int month, int year)
{
    return GetDataFileNameOfMonth(GetDataFileNamePrefix(type, namePart1, namePart2), month, year);
}

std::wstring GetMonthDataFileName(DWORD type, const std::wstring& namePart1, const std::wstring& namePart2,
                                  DWORD time)
{
    const SYSTEMTIME st = SecondsToSystemTime(time);
    return GetDataFileName(type, namePart1, namePart2, st.wMonth, st.wYear);
}

// Unlike GetDataFileNamePrefix, this ends without an underscore, so a caller adds whatever follows
// the second part.
std::wstring GetGprsDataFilePrefix(const std::wstring& namePart1, const std::wstring& namePart2)
{
    return GetDataPath() + L"\\gprs_" + SanitizeFileNamePart(namePart1) + L"_" + SanitizeFileNamePart(namePart2);
}
