// What the custom tariff pages, the off-peak page and the billing day page read from their texts
// and store in the working tariff, without windows: the unit tables, the scans and the checks.
#pragma once
#include "TariffDb.h"
#include "TariffParams.h"
#include <windows.h>
#include <string>
#include <vector>

// The data unit list's items: the unit stored, and how many of the entered unit it holds.
struct DataUnitItem {
    DWORD unit;
    DWORD multiplier;
};
inline constexpr DataUnitItem kDataUnitItems[3] = {{102400, 100}, {104857600, 100}, {1073741824, 1}};
inline constexpr DWORD kTimeUnitItems[3] = {0, 60, 3600};

// The list item and divisor of the shown price for a stored data unit; item -1 for a unit the
// list does not know (divisor 1).
void DataUnitToItem(DWORD dataUnit, int& item, DWORD& divisor);
// The list item of a time unit, or -1.
int TimeUnitToItem(DWORD timeUnit);
// 100 for the 100 KB and 100 MB units (the price is entered per KB or MB), else 1.
DWORD OffPeakMultiplier(DWORD dataUnit);

// ----- scans (a leading number, what follows it ignored; blank is no number)
std::wstring TrimSpaces(const std::wstring& text);
bool ScanNumber(const std::wstring& text, double& value);
// number x scale x 100 rounded to the nearest whole hundredth; false when there is no number or
// the result is negative or does not fit 32 bits.
bool ScanMoney(const std::wstring& text, double scale, DWORD& hundredths);
// Megabytes to the nearest byte; false for no number or a negative one.
bool ScanVolume(const std::wstring& text, int64_t& bytes);
// A leading whole number; false for none or one beyond 64 bits.
bool ScanWhole(const std::wstring& text, int64_t& value);

// ----- texts shown for stored values
std::wstring MoneyText(DWORD hundredths);                  // "%.2f"
std::wstring UnitPriceText(DWORD hundredths, DWORD divisor); // "%.2f" for 1, else "%.4f"
std::wstring VolumeText(int64_t bytes);                    // megabytes, "%.2f"
// The hour a picker shows: tariff files may hold any number.
WORD ClampHour(DWORD hour);

// ----- the names
bool IsTariffNameUsed(const std::wstring& name, const std::vector<TrfDbTariff>& database,
                      const std::vector<TrfDbTariff>& custom);
// base + " (n)" for the first n of 1-99 that no tariff has; empty when all are taken.
std::wstring MakeUniqueTariffName(const std::wstring& base, const std::vector<TrfDbTariff>& database,
                                  const std::vector<TrfDbTariff>& custom);

// ----- the checks of the pages' Next and Finish
// A refusal names the message (0: none, the page just stays) and the control to focus.
struct FieldVerdict {
    bool accepted = true;
    UINT message = 0;
    int control = 0;
};

struct TariffTarget {
    std::wstring& name;
    DWORD& id;
    TariffParams& params;
};

FieldVerdict ValidateCustomTariffPage1(const std::wstring& name, const std::wstring& fee, const std::wstring& volume,
                                       const std::vector<TrfDbTariff>& database, TariffTarget target);
// Items are the lists' selections (-1 none).
FieldVerdict ValidateCustomTariffPage2(const std::wstring& dataPrice, int dataUnitItem, const std::wstring& timePrice,
                                       int timeUnitItem, TariffParams& params);
FieldVerdict ValidateCustomTariffPage3(bool offPeak, const std::wstring& dataPrice, const std::wstring& timePrice,
                                       DWORD mask, WORD dayHour, WORD nightHour, TariffParams& params);
FieldVerdict ValidateCustomTariffPage4(int roundingItem, const std::wstring& block, TariffParams& params);
FieldVerdict ValidateBillingDay(const std::wstring& day, TariffParams& params);
