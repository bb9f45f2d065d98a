// The alarm manager: the service's alarm watchers made from the registry, the fired alarms'
// state in their keys, and the user told of them through the open Alarms view or a shell
// notification.
#pragma once
#include "Alarms.h"
#include <windows.h>
#include <string>
#include <vector>

class CAlarmWatcher;

// Resource strings of the notification. The template's %1 is the period's name, %2 what is
// measured, %3 the connection, %4 the threshold and %5 its unit.
inline constexpr UINT IDS_ALARM_TEXT = 121;
inline constexpr UINT IDS_ALARM_TRAFFIC = 125;
inline constexpr UINT IDS_ALARM_MONEY = 126;
inline constexpr UINT IDS_ALARM_TITLE = 130;
inline constexpr UINT IDS_UNIT_PERCENT = 148;
inline constexpr UINT IDS_ALARM_DISMISS = 266;
inline constexpr UINT IDS_ALARM_PERIOD_DAY = 268; // 269 week, 270 billing month
inline constexpr UINT IDI_ALARM = 127;

// The notification: id, class and the first soft key's command.
inline constexpr DWORD kAlarmNotificationId = 10;
inline constexpr CLSID kAlarmNotificationClass = {0x01C0F236, 0x9E11, 0x463E,
                                                  {0x85, 0x52, 0x2D, 0x43, 0x23, 0x85, 0x20, 0xE5}};
inline constexpr WPARAM kAlarmDismissCommand = 40025;
// How long a fired alarm waits for the Alarms view before it shows the notification instead.
inline constexpr UINT kAlarmsViewTimeoutMs = 3000;

// What the user is told of one fired alarm.
struct AlarmNotice {
    std::wstring keyName;
    std::wstring connection;
    DWORD period = 0;
    DWORD thresholdType = 0;
    DWORD threshold = 0;
};

class CAlarmManager {
public:
    // At window creation: the service window (the watchers' timers, the notification's sink)
    // and the alarm icon.
    void Start(HWND srvWnd, HICON alarmIcon);
    HWND GetWindow() const { return m_srvWnd; }
    HICON GetIcon() const { return m_icon; }
    // The open Alarms view, or null.
    HWND GetAlarmsView() const { return m_alarmsView; }
    void SetAlarmsView(HWND view) { m_alarmsView = view; }

    // Tells the user of a fired alarm now, or, when it fired while samples were counted, once
    // the counting is over (AnnounceQueued).
    void Announce(const AlarmNotice& notice, bool whileCounting);
    void AnnounceQueued();
    size_t QueuedCount() const { return m_queued.size(); }

private:
    // The Alarms view when it is a window and takes the message, else the notification.
    void Tell(const AlarmNotice& notice);

    HWND m_srvWnd = nullptr;
    HICON m_icon = nullptr;
    HWND m_alarmsView = nullptr;
    std::vector<AlarmNotice> m_queued;
};

// The process's manager, made on first use.
CAlarmManager& GetAlarmManager();

// Every alarm of the registry, newest first (entry p - 1 is position p), with its key name;
// keys that cannot be read or have no Connection are left out.
struct ListedAlarm {
    AlarmInfo alarm;
    std::wstring keyName;
};
std::vector<ListedAlarm> ReadAlarmList();

// A watcher for every enabled alarm of the list, added to the watcher list.
void CreateAlarmWatchers(CAlarmManager& manager);
// A watcher for the alarm at the position whatever its Enabled; FALSE when it names no alarm
// that can be watched.
BOOL CreateAlarmWatcher(CAlarmManager& manager, DWORD position);
// Removes every alarm watcher.
void RemoveAlarmWatchers(CAlarmManager& manager);
// Any change to the alarms: every alarm watcher is made again from the registry, so a position
// that moved never carries one alarm's state into another's key.
void RebuildAlarmWatchers(CAlarmManager& manager);

// Writes State to the alarm's key, and LastOccurs := now when the state is 2. A key that does
// not exist is not made.
void WriteAlarmState(const std::wstring& keyName, DWORD state, DWORD now);
// Records the watcher's alarm as fired and tells the user; returns the time written.
DWORD FireAlarm(CAlarmManager& manager, const CAlarmWatcher& watcher, bool whileCounting);
void ShowAlarmNotification(const CAlarmManager& manager, const AlarmNotice& notice);
// The notification's HTML: string 121 with its placeholders replaced in one pass by HTML-escaped
// texts, so a name holding "%4" or "<" stays as typed.
std::wstring BuildAlarmNotificationText(const AlarmNotice& notice);
