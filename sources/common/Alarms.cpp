// Alarm record store.
#include "Alarms.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "StringUtil.h"
#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

// The numeric value of a key name written as unsigned decimal; none for any other name.
std::optional<uint64_t> AlarmKeyNumber(const std::wstring& name)
{
    // Ten digits hold the largest DWORD id, 4294967295, and cannot overflow the 64-bit sum below.
    // A longer name counts as no number, even if it is all digits.
    if (name.empty() || name.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (wchar_t c : name) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    return value;
}

bool IsValidAlarmKeyName(const std::wstring& name)
{
    return !name.empty() && name.find(L'\\') == std::wstring::npos;
}

// Two different numbers compare by value, so "10" comes before "9", which a text compare would
// reverse. A number comes before a name that is none. Names of equal value, such as "07" and "7",
// fall through to the text compare, so distinct names never tie and the order stays the strict one
// std::sort needs.
bool IsNewerAlarmKey(const std::wstring& a, const std::wstring& b)
{
    const std::optional<uint64_t> na = AlarmKeyNumber(a);
    const std::optional<uint64_t> nb = AlarmKeyNumber(b);
    if (na && nb && *na != *nb)
        return *na > *nb;
    if (na.has_value() != nb.has_value())
        return na.has_value();
    return a < b;
}

BOOL ReadAlarmValues(CRegistryKey& key, AlarmInfo& alarm)
{
    // Read first because it decides whether the record counts at all: on FALSE the other fields of
    // the alarm keep what the caller had in them, while Connection has been overwritten.
    alarm.Connection = key.GetString(L"Connection", L"");
    if (alarm.Connection.empty())
        return FALSE;
    // A missing Period, ThresholdType or Threshold reads as 0, that is day, KB and a threshold of
    // 0, not the MB and 10 that a fresh AlarmInfo starts with.
    alarm.Period = key.GetDWORD(L"Period", 0);
    alarm.ThresholdType = key.GetDWORD(L"ThresholdType", 0);
    alarm.Threshold = key.GetDWORD(L"Threshold", 0);
    alarm.Enabled = key.GetDWORD(L"Enabled", REGKEY_NO_DEFAULT);
    alarm.State = key.GetDWORD(L"State", REGKEY_NO_DEFAULT);
    alarm.LastOccurs = key.GetDWORD(L"LastOccurs", REGKEY_NO_DEFAULT);
    return TRUE;
}

bool WriteAlarmValues(CRegistryKey& key, const AlarmInfo& alarm)
{
    bool ok = key.SetString(L"Connection", alarm.Connection) != FALSE;
    // The call stands left of && so that each value is still written after an earlier one failed;
    // the result is true only when all seven writes succeeded.
    ok = key.SetDWORD(L"Period", alarm.Period) && ok;
    ok = key.SetDWORD(L"ThresholdType", alarm.ThresholdType) && ok;
    ok = key.SetDWORD(L"Threshold", alarm.Threshold) && ok;
    // From here on the values are fixed: the caller's own Enabled, State and LastOccurs are
    // ignored.
    ok = key.SetDWORD(L"Enabled", 1) && ok;
    ok = key.SetDWORD(L"State", ALARM_STATE_NEW) && ok;
    ok = key.SetDWORD(L"LastOccurs", 0) && ok;
    return ok;
}

// A new alarm's id: AlarmIdMax + 1, passing over ids whose key exists; stored back.
std::wstring TakeNewAlarmKeyName(CRegistryKey& alarms)
{
    DWORD id = alarms.GetDWORD(L"AlarmIdMax", 0);
    for (DWORD tries = 0; tries < 100000; ++tries) {
        ++id;
        // The id wraps to 0 after 4294967295, and 0 is passed over. With AlarmIdMax 5 and keys "6"
        // and "7" present, the loop ends with 8.
        if (id == 0)
            continue;
        const std::wstring name = FormatUnsigned(id);
        HKEY existing = nullptr;
        if (RegOpenKeyExW(alarms.GetHandle(), name.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
            RegCloseKey(existing);
            continue;
        }
        // Stored before the caller creates the key, so an id is used up even if that creation
        // fails. If it cannot be stored, the empty name returned makes OpenAlarmKey refuse the
        // save.
        if (!alarms.SetDWORD(L"AlarmIdMax", id))
            return std::wstring();
        return name;
    }
    return std::wstring();
}

} // namespace

std::vector<std::wstring> GetAlarmKeyNames()
{
    std::vector<std::wstring> names;
    CRegistryKey alarms(HKEY_LOCAL_MACHINE, kAlarmsKey);
    std::wstring name;
    for (BOOL more = alarms.EnumFirstKey(name); more; more = alarms.EnumNextKey(name))
        names.push_back(name);
    // Positions come from this order and are worked out anew on each call, so a position held by a
    // caller can name another alarm once one is added or deleted.
    std::sort(names.begin(), names.end(), IsNewerAlarmKey);
    return names;
}

DWORD GetAlarmCount()
{
    CRegistryKey alarms(HKEY_LOCAL_MACHINE, kAlarmsKey);
    DWORD count = 0;
    if (!alarms.GetHandle()
        || RegQueryInfoKeyW(alarms.GetHandle(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return count;
}

std::wstring GetAlarmKeyName(DWORD position)
{
    // Without this check 0 would pass the range test below and index the vector at 0 - 1.
    if (position == 0)
        return std::wstring();
    const std::vector<std::wstring> names = GetAlarmKeyNames();
    return position <= names.size() ? names[position - 1] : std::wstring();
}

BOOL OpenAlarmKey(const std::wstring& keyName, BOOL create, CRegistryKey& key)
{
    if (!IsValidAlarmKeyName(keyName))
        return FALSE;
    const std::wstring path = std::wstring(kAlarmsKey) + L"\\" + keyName;
    return key.Open(HKEY_LOCAL_MACHINE, path.c_str(), create);
}

BOOL DeleteAlarmKey(const std::wstring& keyName)
{
    if (!IsValidAlarmKeyName(keyName))
        return FALSE;
    CRegistryKey alarms(HKEY_LOCAL_MACHINE, kAlarmsKey, FALSE);
    if (!alarms.GetHandle())
        return FALSE;
    const BOOL deleted = DeleteKeyTree(alarms.GetHandle(), keyName.c_str());
    alarms.Flush();
    return deleted;
}

BOOL ReadAlarm(DWORD position, AlarmInfo& alarm)
{
    CRegistryKey key;
    // A position out of range gives an empty name, which OpenAlarmKey refuses, so it needs no test
    // of its own here.
    if (!OpenAlarmKey(GetAlarmKeyName(position), FALSE, key))
        return FALSE;
    // Set once the key opened: an editor saves to this position even when Connection is empty.
    alarm.position = position;
    return ReadAlarmValues(key, alarm);
}

BOOL ReadAlarmByKeyName(const std::wstring& keyName, AlarmInfo& alarm)
{
    CRegistryKey key;
    return OpenAlarmKey(keyName, FALSE, key) && ReadAlarmValues(key, alarm);
}

std::wstring SaveAlarm(const AlarmInfo& alarm)
{
    if (alarm.Connection.empty())
        return std::wstring();
    CRegistryKey alarms(HKEY_LOCAL_MACHINE, kAlarmsKey);
    if (!alarms.GetHandle())
        return std::wstring();
    // A rewritten alarm keeps its key name and so its position. A new one normally has the highest
    // id and becomes position 1, moving the others down by one.
    const std::wstring name = alarm.position == 0 ? TakeNewAlarmKeyName(alarms) : GetAlarmKeyName(alarm.position);
    CRegistryKey key;
    if (!OpenAlarmKey(name, TRUE, key))
        return std::wstring();
    return WriteAlarmValues(key, alarm) ? name : std::wstring();
}

std::wstring AlarmThresholdText(DWORD thresholdType, DWORD threshold)
{
    const std::wstring number = std::to_wstring(threshold);
    return thresholdType == ALARM_THRESHOLD_MONEY ? FormatCurrency(number) : number;
}

std::wstring AlarmUnitName(DWORD thresholdType)
{
    constexpr UINT kPercentUnitId = 148;
    switch (thresholdType) {
    case ALARM_THRESHOLD_KB:
        return LoadResString(IDS_UNIT_KB);
    case ALARM_THRESHOLD_MB:
        return LoadResString(IDS_UNIT_MB);
    case ALARM_THRESHOLD_GB:
        return LoadResString(IDS_UNIT_GB);
    case ALARM_THRESHOLD_PERCENT:
        return LoadResString(kPercentUnitId);
    // Money ends here, since AlarmThresholdText has already put it through the currency format,
    // and so does an unknown type.
    default:
        return std::wstring();
    }
}
