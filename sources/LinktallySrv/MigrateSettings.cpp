// Settings stage of the migration from the older product.
#include "MigrateSettings.h"
#include "Alarms.h"
#include "ConnectionList.h"
#include "ConvertMessages.h"
#include "DataFiles.h"
#include "MigrationState.h"
#include "RegistryKey.h"
#include "StringUtil.h"
#include "TariffPeriods.h"
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <limits>

namespace {

// Alarm periods of the alarm store.
constexpr DWORD kAlarmPeriodDay = 0;
constexpr DWORD kAlarmPeriodBillingMonth = 2;

constexpr double kBytesPerMegabyte = 1048576.0;

// The tariff ids of a connection whose custom tariff could not be stored.
constexpr DWORD kNoConnectionTariffId = 0;
constexpr DWORD kNoPeriodTariffId = 0xFFFFFFFF;

// The custom-tariff file is held open only briefly by its other readers.
constexpr int kCustomFileAttempts = 5;
constexpr DWORD kCustomFileRetryMs = 200;

// One row of a code table. Lookups compare the code and not the row's position, so rows may stand
// in any order.
struct CodeBytes {
    int code;
    DWORD bytes;
};

constexpr CodeBytes kOldDataUnits[] = {
    {1, 102400}, {2, 10240}, {3, 1024}, {4, 262144}, {5, 30720}, {6, 20480}, {7, 51200}, {8, 5120},
};
constexpr DWORD kOldDefaultDataUnit = 1048576;

// Code 0 is a real entry with a block of 0 bytes, unlike a code missing from the table, which
// leaves the caller's block unchanged.
constexpr CodeBytes kOldRoundingBlocks[] = {
    {0, 0},      {1, 1024},  {2, 10240}, {3, 102400}, {4, 25600}, {5, 51200}, {6, 76800},
    {7, 262144}, {8, 20480}, {9, 30720}, {10, 40960}, {11, 5120}, {12, 512},
};

// Tells the first half of a UTF-16 surrogate pair, which must not be left as the last character
// when a name is cut.
bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

// Without `storeTariffs` the connection's custom tariff will not be in the file, so neither the
// connection nor its period names one; the period still holds the prices.
void ConvertProfile(HWND dialog, int profile, const std::wstring& name, CMigratedTariffs& tariffs, BOOL storeTariffs)
{
    ConnSetting setting;
    setting.name = name;
    setting.apn = GetApnByConnectionName(name);
    setting.enabled = ReadOldProfileDword(profile, L"countingenabled", 1);
    setting.today = 2;
    setting.show_today = TRUE;
    setting.present = setting.apn.empty() ? FALSE : TRUE;

    SendConvertStatus(dialog, IDS_CONVERT_TARIFF);
    COldTariff old;
    // The result is not needed: if the text does not scan, old keeps its default numbers and an
    // empty name, which CleanOldTariffName turns into the default name.
    ParseOldTariff(old, ReadOldProfileString(profile, L"currenttariff"));
    TariffPeriod period;
    ConvertOldTariff(old, period.params);
    // Must be set before the Add below, which copies the parameters into the custom tariff; set
    // later, only the period would have the payment day.
    period.params.billing_month_start = ReadOldProfileDword(profile, L"paymentday", 1);
    period.trf_name = CleanOldTariffName(old.name);
    // Profiles whose tariffs have the same name get the same id here, and the last one's
    // parameters end up in the shared custom tariff. The period saved below keeps this profile's
    // own parameters.
    const DWORD id = tariffs.Add(period.trf_name, period.params);
    period.trf_tid = storeTariffs ? id : kNoPeriodTariffId;

    setting.tariff_id = storeTariffs ? id : kNoConnectionTariffId;
    WriteConnectionSetting(setting);
    SaveConnectionTariff(name, period);

    SendConvertStatus(dialog, IDS_CONVERT_WARNINGS);
    for (int w = 0; w < kOldWarningCount; ++w) {
        OldWarning warning;
        const std::wstring valueName = L"warning" + std::to_wstring(w);
        // A missing value reads as an empty string, which does not scan, so it makes no alarm,
        // just like a warning switched off.
        if (!ParseOldWarning(w, ReadOldProfileString(profile, valueName.c_str()), warning))
            continue;
        AlarmInfo alarm;
        alarm.position = 0;
        alarm.Connection = name;
        alarm.Period = warning.period;
        alarm.ThresholdType = warning.thresholdType;
        alarm.Threshold = warning.threshold;
        SaveAlarm(alarm);
    }
}

} // namespace

std::wstring GetOldProfileKey(int profile)
{
    return std::wstring(kOldProductKey) + L"\\Profiles\\" + std::to_wstring(profile);
}

std::wstring ReadOldProfileString(int profile, const wchar_t* name)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, GetOldProfileKey(profile).c_str());
    return key.GetString(name, L"");
}

std::wstring GetOldProfileConnection(int profile)
{
    return ReadOldProfileString(profile, L"connectionentry");
}

DWORD ReadOldProfileDword(int profile, const wchar_t* name, DWORD defaultValue)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, GetOldProfileKey(profile).c_str());
    return key.GetDWORD(name, defaultValue);
}

void COldTariff::ResetNumbers()
{
    // The name is moved aside because assigning a fresh object resets every field. A number added
    // to the struct later is then reset without a change here.
    std::wstring keep = std::move(name);
    *this = COldTariff();
    name = std::move(keep);
}

BOOL ParseOldTariff(COldTariff& tariff, const std::wstring& text)
{
    // Only the first bar separates, so a name may contain further bars. "1 2.5 100 20 0 0 0
    // 3|Basic|Plus" gives data unit code 1, price 2.5, 100 MB included, fee 20, rounding code 3
    // and the name "Basic|Plus".
    const size_t bar = text.find(L'|');
    const std::wstring numbers = bar == std::wstring::npos ? text : text.substr(0, bar);
    // Scanned into a separate object, so a text that breaks off halfway cannot leave a mixture of
    // read and old numbers in the caller's tariff.
    COldTariff read;
    const int count = swscanf(numbers.c_str(), L"%d %lf %lf %lf %lf %d %d %d", &read.dataUnitCode, &read.dataPrice,
                              &read.includedMb, &read.monthlyFee, &read.timePrice, &read.timeChargingMode,
                              &read.unused, &read.roundingCode);
    // An empty text makes swscanf return EOF rather than 0; comparing with the full count covers
    // that as well as a partial scan.
    if (count != 8) {
        tariff.ResetNumbers();
        return FALSE;
    }
    read.name = bar == std::wstring::npos ? std::wstring() : text.substr(bar + 1);
    if (read.name.empty())
        read.name = kDefaultOldTariffName;
    tariff = read;
    return TRUE;
}

DWORD ConvertOldMoney(double amount)
{
    const double hundredths = amount * 100.0;
    // Written as a negated comparison so that not-a-number, for which every ordered comparison is
    // false, also gives 0.
    if (!(hundredths > 0.0))
        return 0;
    // Checked before the conversion, because converting a double outside the target's range is
    // undefined.
    if (hundredths >= static_cast<double>(std::numeric_limits<DWORD>::max()))
        return std::numeric_limits<DWORD>::max();
    // Rounding matters because many decimal prices have no exact double: 19.99 times 100 lands
    // just below 1999, and truncation would store 1998.
    return static_cast<DWORD>(std::llround(hundredths));
}

// Fractions are dropped, so 1.99 gives 1; unlike in ConvertOldMoney, nothing is scaled or rounded.
DWORD TruncateToDword(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<DWORD>::max()))
        return std::numeric_limits<DWORD>::max();
    return static_cast<DWORD>(value);
}

int64_t TruncateToInt64(double value)
{
    // 2^63: the first double above the range.
    constexpr double kLimit = 9223372036854775808.0;
    // Not-a-number would pass both range checks below, so it is caught first.
    if (std::isnan(value))
        return 0;
    // The largest int64_t has no exact double and would round up to 2^63, so the limit itself
    // already counts as too large.
    if (value >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// A code the table lacks, including the default code 0 of COldTariff, means units of 1048576
// bytes.
DWORD GetOldDataUnitBytes(int code)
{
    for (const CodeBytes& unit : kOldDataUnits)
        if (unit.code == code)
            return unit.bytes;
    return kOldDefaultDataUnit;
}

std::optional<DWORD> GetOldRoundingBlockBytes(int code)
{
    for (const CodeBytes& block : kOldRoundingBlocks)
        if (block.code == code)
            return block.bytes;
    return std::nullopt;
}

BOOL ConvertOldTariff(const COldTariff& old, TariffParams& params)
{
    // The old tariff has a single price for data and one for time, so the peak and off-peak rates
    // are set alike.
    params.peak_price_data = params.offpeak_price_data = ConvertOldMoney(old.dataPrice);
    params.peak_price_time = params.offpeak_price_time = ConvertOldMoney(old.timePrice);
    params.monthly_price = ConvertOldMoney(old.monthlyFee);
    // The included volume changes from megabytes to bytes: the default 20.0 becomes 20971520.
    params.inclusive = TruncateToInt64(old.includedMb * kBytesPerMegabyte);
    params.data_unit = GetOldDataUnitBytes(old.dataUnitCode);
    params.day_start = 0;
    params.night_start = 0;
    params.peak_day_mask = 0;
    // Runs after the prices are set, because mode 0 has to clear the time price again. Modes 1 and
    // 2 keep it and differ only in the time unit; any other mode keeps the price and leaves the
    // caller's time unit.
    switch (old.timeChargingMode) {
    case 0:
        params.peak_price_time = params.offpeak_price_time = 0;
        params.time_unit = 0;
        break;
    case 1:
        params.time_unit = 0;
        break;
    case 2:
        params.time_unit = 1;
        break;
    default:
        break;
    }
    // The code itself is stored even when the table lacks it, whereas the block size changes only
    // for a known code: 3 sets 102400 bytes, 99 leaves the block as the caller prepared it.
    params.hourly_rounding = static_cast<DWORD>(old.roundingCode);
    if (const std::optional<DWORD> block = GetOldRoundingBlockBytes(old.roundingCode))
        params.data_block = *block;
    return 1;
}

std::wstring CleanOldTariffName(const std::wstring& name)
{
    std::wstring clean;
    for (wchar_t c : name)
        if (c != L'\r' && c != L'\n')
            clean += c;
    // When the last character within the limit is a high surrogate, its partner lies just beyond
    // the cut, so the name ends one character earlier.
    const size_t limit = static_cast<size_t>(kMaxTariffNameLength);
    if (clean.size() > limit)
        clean.resize(IsHighSurrogate(clean[limit - 1]) ? limit - 1 : limit);
    // Tested after the line breaks are removed, so a name made up only of them also gets the
    // default.
    if (clean.empty())
        clean = kDefaultOldTariffName;
    return clean;
}

DWORD CMigratedTariffs::Add(const std::wstring& name, const TariffParams& params)
{
    // With first id 1000, adding "Basic", "Data" and "basic" returns 1000, 1001 and 1000. The
    // shared tariff keeps the spelling "Basic" and holds the parameters of the third call.
    for (TrfDbTariff& tariff : m_tariffs)
        if (EqualsNoCase(tariff.NAME, name)) {
            tariff.params = params;
            return tariff.TID;
        }
    TrfDbTariff tariff;
    // Entries are never removed, so the list's size gives the next unused id.
    tariff.TID = m_firstId + static_cast<DWORD>(m_tariffs.size());
    tariff.OID = 0;
    tariff.NAME = name;
    tariff.params = params;
    m_tariffs.push_back(tariff);
    return tariff.TID;
}

BOOL ReadExistingCustomTariffs(std::vector<TrfDbTariff>& tariffs)
{
    tariffs.clear();
    const std::wstring name = GetCustomTrfDbName();
    if (name.empty())
        return FALSE;
    const std::wstring path = GetAppPath() + L"\\" + name;
    // Only the two "not found" errors mean that there is no file yet, which counts as an empty
    // list that may be written. Any other error leaves the file's content unknown, so the result
    // is FALSE.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    CTariffDb db(TRUE);
    // Waits only between attempts: five attempts with four pauses of 200 ms, so at most 800 ms of
    // waiting.
    for (int attempt = 0; attempt < kCustomFileAttempts; ++attempt) {
        if (attempt)
            Sleep(kCustomFileRetryMs);
        db.ReadAllTariffs(tariffs);
        if (!tariffs.empty())
            return TRUE;
        // A reader gives nothing for a file it could not open: tell that from a file without tariffs.
        const BOOL readable = db.Open();
        db.Close();
        if (readable)
            return TRUE;
    }
    return FALSE;
}

// Gaps are not filled: ids 0 and 4 above the first custom id give 5 above it. Ids below the first
// custom id do not count.
DWORD GetNextCustomTariffId(const std::vector<TrfDbTariff>& tariffs)
{
    DWORD next = kFirstCustomTariffId;
    for (const TrfDbTariff& tariff : tariffs)
        if (tariff.TID >= next)
            next = tariff.TID + 1;
    return next;
}

BOOL SaveMigratedTariffs(std::vector<TrfDbTariff> existing, const std::vector<TrfDbTariff>& migrated)
{
    if (migrated.empty())
        return FALSE;
    // Existing tariffs come first and keep their ids. The migrated ones were numbered above them
    // by GetNextCustomTariffId, so ids do not collide.
    existing.insert(existing.end(), migrated.begin(), migrated.end());
    return SaveCustomTariffs(existing);
}

BOOL ParseOldWarning(int warningNumber, const std::wstring& text, OldWarning& warning)
{
    int on = 0;
    double amount = 0.0;
    int unit = 0;
    // On FALSE the warning is left unset, so callers must not use it.
    if (swscanf(text.c_str(), L"%d %lf %d", &on, &amount, &unit) != 3 || on == 0)
        return FALSE;
    // "1 50 1" as warning 0 becomes a threshold of 50 MB per day; "1 80 0" as warning 4 becomes 80
    // percent per billing month.
    warning.period = warningNumber < kOldDayWarnings ? kAlarmPeriodDay : kAlarmPeriodBillingMonth;
    warning.thresholdType = unit == 1 ? ALARM_THRESHOLD_MB : unit == 2 ? ALARM_THRESHOLD_KB : ALARM_THRESHOLD_PERCENT;
    warning.threshold = TruncateToDword(amount);
    return TRUE;
}

BOOL WriteConnectionSetting(const ConnSetting& setting)
{
    const std::wstring path = GetConnSettingsKeyPath(setting.name);
    if (path.empty())
        return FALSE;
    CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str());
    if (!key.GetHandle())
        return FALSE;
    BOOL ok = key.SetString(L"apn", setting.apn);
    // The write stands before "&& ok" so that it is attempted even after an earlier one failed;
    // with the operands swapped, one failure would skip all the values after it.
    ok = key.SetDWORD(L"tariff_id", setting.tariff_id) && ok;
    ok = key.SetDWORD(L"enabled", setting.enabled) && ok;
    ok = key.SetDWORD(L"today", setting.today) && ok;
    ok = key.SetDWORD(L"show_today", setting.show_today) && ok;
    ok = key.SetDWORD(L"present", setting.present) && ok;
    return ok;
}

void ConvertProfiles(HWND dialog)
{
    if (IsSettingsMigrated())
        return;
    std::vector<TrfDbTariff> existing;
    // An unreadable custom-tariff file is kept as it is rather than replaced by the migrated ones.
    const BOOL storeTariffs = ReadExistingCustomTariffs(existing);
    // The existing file has to be read first, since the new ids start above its highest one. If it
    // could not be read the list is empty, and the ids given out are not used.
    CMigratedTariffs tariffs(GetNextCustomTariffId(existing));
    for (int p = 1; p <= kOldProfileCount; ++p) {
        SendConvertStatus(dialog, IDS_CONVERT_PROFILE);
        const std::wstring name = GetOldProfileConnection(p);
        // A name the connection store refuses (a backslash would name another key) is unused too.
        if (!IsValidConnectionName(name))
            continue;
        ConvertProfile(dialog, p, name, tariffs, storeTariffs);
        // Five profiles bring the bar to 20, the position from which the history stage counts on.
        SendConvertProgress(dialog, 4 * p);
    }
    // Written once after the loop, when each shared name has its final parameters.
    if (storeTariffs)
        SaveMigratedTariffs(std::move(existing), tariffs.Tariffs());
    // Comes last, so a run that broke off earlier is not recorded and the next one goes through
    // all profiles again.
    MarkSettingsMigrated();
}
