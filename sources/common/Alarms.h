// Alarm record store: one subkey of "Alarms" per alarm, named by its id, addressed by its list
// position (1 = the newest alarm).
#pragma once
#include "RegistryKey.h"
#include <windows.h>
#include <string>
#include <vector>

inline constexpr wchar_t kAlarmsKey[] = L"Software\\Orn Labs\\Orn Linktally\\Alarms";

// Threshold types.
enum AlarmThresholdType : DWORD {
    ALARM_THRESHOLD_KB = 0,
    ALARM_THRESHOLD_MB = 1,
    ALARM_THRESHOLD_GB = 2,
    ALARM_THRESHOLD_PERCENT = 3, // of the inclusive volume of the connection's first tariff period
    ALARM_THRESHOLD_MONEY = 4,   // whole currency units
};

// Alarm states.
enum AlarmState : DWORD {
    ALARM_STATE_NEW = 0,
    ALARM_STATE_NOT_CROSSED = 1,
    ALARM_STATE_FIRED = 2,
};

struct AlarmInfo {
    DWORD position = 0; // 0 = a new alarm not yet stored
    std::wstring Connection = L"usb";
    DWORD Period = 0; // 0 day, 1 week, 2 billing month
    DWORD ThresholdType = ALARM_THRESHOLD_MB;
    DWORD Threshold = 10;
    DWORD State = 0;
    DWORD Enabled = 0;
    DWORD LastOccurs = 0;
};

// The alarm key names, newest first: by descending numeric value, whatever order the registry
// enumerates them in; names that are no number come last, by name. Entry p - 1 is position p.
std::vector<std::wstring> GetAlarmKeyNames();

// The number of alarm subkeys (the "Alarms" key is created when missing); 0 when unreadable.
DWORD GetAlarmCount();
// The key name at a position; empty for position 0 or above the count.
std::wstring GetAlarmKeyName(DWORD position);

// Opens the alarm subkey of that name. An empty name (a position that names nothing) or one
// holding a backslash would open another key, so it fails before any key is opened. Every
// writer of an alarm key opens it through here.
BOOL OpenAlarmKey(const std::wstring& keyName, BOOL create, CRegistryKey& key);

// Deletes the alarm subkey of that name with all it holds and flushes the "Alarms" key; an
// empty name (which would take every alarm with it) or one holding a backslash is refused.
BOOL DeleteAlarmKey(const std::wstring& keyName);

// Reads the alarm at the position; FALSE when it names no key, the key cannot be opened or its
// Connection is empty. Enabled, State and LastOccurs read as REGKEY_NO_DEFAULT when missing.
BOOL ReadAlarm(DWORD position, AlarmInfo& alarm);
// The same by key name; alarm.position is left as it is.
BOOL ReadAlarmByKeyName(const std::wstring& keyName, AlarmInfo& alarm);

// Saves Connection, Period, ThresholdType and Threshold with Enabled 1, State 0, LastOccurs 0,
// so a save also switches the alarm on and clears its state. Position 0 makes a new alarm with
// the id AlarmIdMax + 1 (stored back; an id whose key already exists is passed over, so no
// stored alarm is overwritten); any other position rewrites the alarm at that position.
// Returns the key name written, empty when nothing was written (no such position, an empty
// Connection, or the key could not be opened).
std::wstring SaveAlarm(const AlarmInfo& alarm);

// The threshold as alarm texts show it (money through the currency format) and its unit name
// (empty for money).
std::wstring AlarmThresholdText(DWORD thresholdType, DWORD threshold);
std::wstring AlarmUnitName(DWORD thresholdType);
