// The alarm manager: alarm watchers from the registry, the state written back, and the notices.
#include "AlarmManager.h"
#include "AlarmWatcher.h"
#include "Format.h"
#include "RegistryKey.h"
#include "ReportExport.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include "SrvProtocol.h"
#include "TextTemplate.h"
#include "TimeLib.h"
#include <memory>

namespace {

// The names lie at consecutive string ids from IDS_ALARM_PERIOD_DAY, so period 2 loads string 270.
// A larger value gives empty text instead of reading an id past the three.
std::wstring PeriodName(DWORD period)
{
    return period <= ALARM_PERIOD_BILLING_MONTH ? LoadResString(IDS_ALARM_PERIOD_DAY + period) : std::wstring();
}

// The first test relies on the traffic types, percent included, being numbered no higher than
// ALARM_THRESHOLD_PERCENT.
std::wstring KindName(DWORD thresholdType)
{
    if (thresholdType <= ALARM_THRESHOLD_PERCENT)
        return LoadResString(IDS_ALARM_TRAFFIC);
    if (thresholdType == ALARM_THRESHOLD_MONEY)
        return LoadResString(IDS_ALARM_MONEY);
    return std::wstring();
}

// The notice holds its own copies because it may wait in the manager's queue, where it must stay
// valid even if the watcher is removed meanwhile.
AlarmNotice MakeNotice(const CAlarmWatcher& watcher)
{
    AlarmNotice notice;
    notice.keyName = watcher.GetKeyName();
    notice.connection = watcher.GetAlarmConnection();
    notice.period = watcher.GetPeriod();
    notice.thresholdType = watcher.GetThresholdType();
    notice.threshold = watcher.GetThreshold();
    return notice;
}

// A watcher of the alarm, listed; false when its Period names no period to watch.
bool AddAlarmWatcher(CAlarmManager& manager, const AlarmInfo& alarm, const std::wstring& keyName)
{
    ReportDefinition definition;
    if (!MakeAlarmDefinition(alarm, definition))
        return false;
    // The constructor already evaluates the stored traffic, so an alarm can fire and the user be
    // told before its watcher is in the list.
    AddWatcher(std::make_shared<CAlarmWatcher>(alarm, definition, keyName), manager.GetWindow());
    return true;
}

} // namespace

// Has to run before watchers are created: they are added with this window, and one that fires
// while being made needs the window and icon for its notification.
void CAlarmManager::Start(HWND srvWnd, HICON alarmIcon)
{
    m_srvWnd = srvWnd;
    m_icon = alarmIcon;
}

void CAlarmManager::Announce(const AlarmNotice& notice, bool whileCounting)
{
    if (whileCounting)
        m_queued.push_back(notice);
    else
        Tell(notice);
}

void CAlarmManager::AnnounceQueued()
{
    // A notice may reach the Alarms view, whose answer runs other messages of this thread.
    std::vector<AlarmNotice> queued;
    // The swap empties the member first. A nested call then tells nothing twice, and a notice
    // queued during the loop lands in m_queued for the next call instead of disturbing the
    // iteration.
    queued.swap(m_queued);
    for (const AlarmNotice& notice : queued)
        Tell(notice);
}

void CAlarmManager::Tell(const AlarmNotice& notice)
{
    // A view that was destroyed without clearing its handle is forgotten here, so later alarms go
    // straight to the notification.
    if (m_alarmsView && !::IsWindow(m_alarmsView))
        m_alarmsView = nullptr;
    if (m_alarmsView) {
        DWORD_PTR result = 0;
        // The message carries no alarm data. Zero is returned when the view hangs, times out or
        // cannot be reached, and the notice then falls through to the notification.
        if (::SendMessageTimeoutW(m_alarmsView, ALARM_FIRED_MESSAGE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                  kAlarmsViewTimeoutMs, &result))
            return;
    }
    ShowAlarmNotification(*this, notice);
}

CAlarmManager& GetAlarmManager()
{
    static CAlarmManager manager;
    return manager;
}

std::vector<ListedAlarm> ReadAlarmList()
{
    std::vector<ListedAlarm> list;
    const std::vector<std::wstring> names = GetAlarmKeyNames();
    for (size_t i = 0; i < names.size(); ++i) {
        ListedAlarm listed;
        listed.keyName = names[i];
        if (!ReadAlarmByKeyName(listed.keyName, listed.alarm))
            continue;
        // The position counts skipped keys too: when the second of three cannot be read, the list
        // holds positions 1 and 3.
        listed.alarm.position = static_cast<DWORD>(i + 1);
        list.push_back(std::move(listed));
    }
    return list;
}

void CreateAlarmWatchers(CAlarmManager& manager)
{
    // A failed add is passed over, so one alarm with an unknown period does not keep the rest from
    // being watched.
    for (const ListedAlarm& listed : ReadAlarmList())
        if (listed.alarm.Enabled != 0)
            AddAlarmWatcher(manager, listed.alarm, listed.keyName);
}

BOOL CreateAlarmWatcher(CAlarmManager& manager, DWORD position)
{
    const std::wstring keyName = GetAlarmKeyName(position);
    AlarmInfo alarm;
    if (!ReadAlarmByKeyName(keyName, alarm))
        return FALSE;
    // Set before the watcher is made, because the watcher copies the position as its id.
    alarm.position = position;
    return AddAlarmWatcher(manager, alarm, keyName) ? TRUE : FALSE;
}

void RemoveAlarmWatchers(CAlarmManager& manager)
{
    // The cast picks out the alarm watchers and leaves other kinds in the list; the call is
    // repeated until it finds no more.
    while (RemoveWatcherWhere([](CTrafficWatcher& w) { return dynamic_cast<CAlarmWatcher*>(&w) != nullptr; },
                              manager.GetWindow()))
        ;
}

void RebuildAlarmWatchers(CAlarmManager& manager)
{
    // Removal comes first, or an alarm would have two watchers counting the same samples. Totals
    // are summed again from stored traffic and the state comes from the key, so an alarm fired in
    // the current period stays fired.
    RemoveAlarmWatchers(manager);
    CreateAlarmWatchers(manager);
}

void WriteAlarmState(const std::wstring& keyName, DWORD state, DWORD now)
{
    CRegistryKey key;
    if (!OpenAlarmKey(keyName, FALSE, key))
        return;
    key.SetDWORD(L"State", state);
    if (state == ALARM_STATE_FIRED)
        key.SetDWORD(L"LastOccurs", now);
}

DWORD FireAlarm(CAlarmManager& manager, const CAlarmWatcher& watcher, bool whileCounting)
{
    const DWORD now = GetLocalTimeSeconds();
    // The key is written before the notice goes out, so a view that reads it on being told finds
    // the fired state. The same time is returned for the watcher's m_lastOccurs.
    WriteAlarmState(watcher.GetKeyName(), ALARM_STATE_FIRED, now);
    manager.Announce(MakeNotice(watcher), whileCounting);
    return now;
}

void ShowAlarmNotification(const CAlarmManager& manager, const AlarmNotice& notice)
{
    // These strings stay in locals because the structure only points at their text, which must
    // live until SHNotificationAdd returns.
    const std::wstring html = BuildAlarmNotificationText(notice);
    const std::wstring title = LoadResString(IDS_ALARM_TITLE);
    const std::wstring dismiss = LoadResString(IDS_ALARM_DISMISS);
    SHNOTIFICATIONDATA data = {};
    data.cbStruct = sizeof data;
    data.dwID = kAlarmNotificationId;
    data.npPriority = SHNP_INFORM;
    data.csDuration = 0;
    data.hicon = manager.GetIcon();
    data.grfFlags = 0;
    data.clsid = kAlarmNotificationClass;
    data.hwndSink = manager.GetWindow();
    data.pszHTML = html.c_str();
    data.pszTitle = title.c_str();
    data.lParam = 0;
    data.rgskn[0].pszTitle = dismiss.c_str();
    // The soft key's command goes to hwndSink, the service window.
    data.rgskn[0].skc.wpCmd = kAlarmDismissCommand;
    data.rgskn[0].skc.grfFlags = 0;
    SHNotificationAdd(&data);
}

std::wstring BuildAlarmNotificationText(const AlarmNotice& notice)
{
    // The order fixes which placeholder gets which text. Only the arguments are escaped, so markup
    // in the template itself still works.
    const std::vector<std::wstring> arguments = {
        EscapeHtml(PeriodName(notice.period)),
        EscapeHtml(KindName(notice.thresholdType)),
        EscapeHtml(notice.connection),
        EscapeHtml(AlarmThresholdText(notice.thresholdType, notice.threshold)),
        EscapeHtml(AlarmUnitName(notice.thresholdType)),
    };
    return FormatTextTemplate(LoadResString(IDS_ALARM_TEXT), arguments);
}
