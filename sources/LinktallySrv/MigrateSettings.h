// Settings of the older product's connection profiles taken over: connections, a tariff period
// and a custom tariff each, and alarms from the profiles' warnings.
#pragma once
#include "ConnSettings.h"
#include "TariffDb.h"
#include "TariffParams.h"
#include <windows.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The older product's key under HKEY_LOCAL_MACHINE, and its profiles 1 to kOldProfileCount.
inline constexpr wchar_t kOldProductKey[] = L"SOFTWARE\\Orn Labs\\Celltally";
inline constexpr int kOldProfileCount = 5;
// Warnings "warning0" to "warning5": the first three per day, the others per billing month.
inline constexpr int kOldWarningCount = 6;
inline constexpr int kOldDayWarnings = 3;

// Status texts of the settings stage.
inline constexpr UINT IDS_CONVERT_WARNINGS = 182;
inline constexpr UINT IDS_CONVERT_TARIFF = 183;
inline constexpr UINT IDS_CONVERT_PROFILE = 185;

// The name a migrated tariff gets when the older product gave none; tariff names are stored
// with at most kMaxTariffNameLength characters.
inline constexpr wchar_t kDefaultOldTariffName[] = L"Custom";

// "SOFTWARE\Orn Labs\Celltally\Profiles\<p>".
std::wstring GetOldProfileKey(int profile);
// A REG_SZ of the profile key, opened with create; a missing value reads as empty and is
// written back empty.
std::wstring ReadOldProfileString(int profile, const wchar_t* name);
// The device connection entry the profile counts ("connectionentry"); empty: the profile is
// unused.
std::wstring GetOldProfileConnection(int profile);
// A number of the profile key, written back with the default when missing.
DWORD ReadOldProfileDword(int profile, const wchar_t* name, DWORD defaultValue);

// A profile's tariff as the older product wrote it: "%d %lf %lf %lf %lf %d %d %d|name".
struct COldTariff {
    int dataUnitCode = 0;
    double dataPrice = 1.9;      // currency units per data unit
    double includedMb = 20.0;    // megabytes per month
    double monthlyFee = 39.95;   // currency units
    double timePrice = 0.0;      // currency units
    int timeChargingMode = 0;    // 0 none, 1, 2
    int unused = 0;
    int roundingCode = 3;
    std::wstring name;

    // The numbers back to their defaults; the name stays.
    void ResetNumbers();
};

// TRUE when all eight numbers were read; otherwise the numbers are the defaults and the name
// is left as it was. The name is the text after the first '|', "Custom" when that is empty or
// there is no bar.
BOOL ParseOldTariff(COldTariff& tariff, const std::wstring& text);

// Currency units to whole hundredths, rounded to the nearest; negative, not-a-number and
// too large amounts are clamped to 0 and the largest stored value first.
DWORD ConvertOldMoney(double amount);
// A double to an integer by truncation, clamped to the target's range (not-a-number gives 0).
DWORD TruncateToDword(double value);
int64_t TruncateToInt64(double value);

// The data-unit and rounding tables of the older product (byte counts); a rounding code the
// table lacks gives nothing, so the caller's value stays.
DWORD GetOldDataUnitBytes(int code);
std::optional<DWORD> GetOldRoundingBlockBytes(int code);

// Converts into a record the caller has prepared (a new TariffParams). Always 1.
BOOL ConvertOldTariff(const COldTariff& old, TariffParams& params);

// A name as stored for a custom tariff and a tariff period: CR and LF dropped, cut to
// kMaxTariffNameLength characters (never inside a surrogate pair), "Custom" when empty.
std::wstring CleanOldTariffName(const std::wstring& name);

// The migrated custom tariffs: one per tariff name (compared without regard to case), the later
// profile's parameters winning, with ids from `firstId` upward in order of first appearance.
class CMigratedTariffs {
public:
    explicit CMigratedTariffs(DWORD firstId) : m_firstId(firstId) {}
    // The id of the tariff of that name, which now holds `params`.
    DWORD Add(const std::wstring& name, const TariffParams& params);
    const std::vector<TrfDbTariff>& Tariffs() const { return m_tariffs; }

private:
    DWORD m_firstId;
    std::vector<TrfDbTariff> m_tariffs;
};

// The custom-tariff file as it stands. FALSE when the file exists but cannot be read (held open
// by another program, or no file name is set), so it must not be rewritten.
BOOL ReadExistingCustomTariffs(std::vector<TrfDbTariff>& tariffs);
// The first id above every custom id of the list (kFirstCustomTariffId when it holds none).
DWORD GetNextCustomTariffId(const std::vector<TrfDbTariff>& tariffs);
// Appends the migrated tariffs to the existing ones and rewrites the file; nothing is written
// when nothing was migrated. FALSE when the file was not rewritten.
BOOL SaveMigratedTariffs(std::vector<TrfDbTariff> existing, const std::vector<TrfDbTariff>& migrated);

// A warning "%d %lf %d" (switched on, amount, unit: 1 MB, 2 KB, else percent) of the warning
// number: FALSE when it does not scan or is switched off.
struct OldWarning {
    DWORD period;        // 0 day, 2 billing month
    DWORD thresholdType; // as the alarm store's threshold types
    DWORD threshold;
};
BOOL ParseOldWarning(int warningNumber, const std::wstring& text, OldWarning& warning);

// Opens or creates the connection's subkey of "ConnSettings" and writes "apn", "tariff_id",
// "enabled", "today", "show_today" and "present", in this order. FALSE for a refused name.
BOOL WriteConnectionSetting(const ConnSetting& setting);

// The settings stage: every used profile becomes a connection with a tariff period, a custom
// tariff and its alarms; progress and status go to the dialog (none when it is null). A stage
// that completed once is recorded and not run again, so a second migration changes nothing.
void ConvertProfiles(HWND dialog);
