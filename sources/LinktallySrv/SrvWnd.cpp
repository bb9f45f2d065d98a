// The service window: start-up, the message handlers and the steps they delegate to.
#include "SrvWnd.h"
#include "AlarmManager.h"
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "ConnectionList.h"
#include "ConnectionTracking.h"
#include "DataFiles.h"
#include "PacketLogging.h"
#include "RegistryKey.h"
#include "ReportOrders.h"
#include "ResourceLibrary.h"
#include "Restart.h"
#include "SrvTimers.h"
#include "TrafficIntake.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"
#include <algorithm>

namespace {

constexpr wchar_t kCellularStateKey[] = L"System\\State\\Connections\\Cellular";
constexpr wchar_t kHardwareStateKey[] = L"System\\State\\Hardware";

// Registers a shell notification on one value of an HKLM key, creating the key when missing.
HREGNOTIFY NotifyOnValue(LPCWSTR keyPath, LPCWSTR valueName, HWND window, UINT message)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, keyPath);
    HREGNOTIFY notify = nullptr;
    if (!key.GetHandle()
        || FAILED(RegistryNotifyWindow(key.GetHandle(), nullptr, valueName, window, message, 0, nullptr, &notify)))
        return nullptr;
    return notify;
}

} // namespace

HWND CSrvWnd::CreateServiceWindow()
{
    RECT rect = {0, 0, 0, 0};
    return Create(nullptr, rect, kSrvWindowClass, WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
}

BOOL CSrvWnd::OnIdle()
{
    if (m_hWnd)
        PostMessage(SRV_IDLE_MESSAGE, 0, 0);
    return FALSE;
}

void CSrvWnd::StopWakeUp()
{
    StopWakeUpThread(m_wakeUp);
}

void CSrvWnd::ClearCellularDescriptions()
{
    m_cellularDescriptions.clear();
}

void CSrvWnd::PostTodayNewSettings()
{
    if (m_hTodayWnd && !::IsWindow(m_hTodayWnd))
        m_hTodayWnd = nullptr;
    if (m_hTodayWnd)
        ::PostMessageW(m_hTodayWnd, TODAY_NEW_SETTINGS_MESSAGE, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Handlers

LRESULT CSrvWnd::OnCreate(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // Without its report heap the service could hand its clients no table: it does not start.
    std::wstring reason;
    if (!StartAppNameNodes(&reason))
        return -1;
    // The drain timer works from here on, before CreateWindow has returned the handle.
    g_hSrvWnd = m_hWnd;
    CreateDataFolder();
    RegisterFixedConnections();
    LoadApplicationIds();
    RegisterStateNotifications();
    SwitchPacketLoggingOn();
    if (!RegisterWithDriver())
        PostMessage(SRV_ASK_RESTART_MESSAGE, 0, 0);
    SetConnectionListWindow();
    MergeConnectionEntries();
    ApplyConnectionSettings();
    StartAlarmWatchers();
    m_wakeUp.idleHandler = this;
    StartWakeUpThread(m_wakeUp);
    return 0;
}

LRESULT CSrvWnd::OnDestroy(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // A normal stop keeps the traffic counted since the last drain.
    GetTrafficStore().Flush();
    if (g_hSrvWnd == m_hWnd)
        g_hSrvWnd = nullptr;
    PostQuitMessage(0);
    return 0;
}

LRESULT CSrvWnd::OnClose(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    DestroyWindow();
    return 0;
}

LRESULT CSrvWnd::OnCopyData(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!data)
        return 0;
    return HandleCopyData(reinterpret_cast<HWND>(wParam), *data);
}

LRESULT CSrvWnd::OnAppExit(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CSrvWnd::OnTimer(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    switch (wParam) {
    case DRAIN_TIMER_ID:
        DrainCounters();
        break;
    case TIME_COST_TIMER_ID:
        UpdateWatchersTimeCost();
        break;
    case PERIOD_TIMER_ID:
        RearmWatcherPeriods();
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CSrvWnd::OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    ::CheckMenuItem(reinterpret_cast<HMENU>(wParam), IDM_SRV_MENU_CHECK,
                    m_bMenuChecked ? MF_CHECKED : MF_UNCHECKED);
    return 0;
}

LRESULT CSrvWnd::OnCellularChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    TrackCellularConnections();
    return 0;
}

LRESULT CSrvWnd::OnWifiStateChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    TrackWifiState();
    return 0;
}

// The driver sends this holding its counters lock: store and set the timer, never call it.
LRESULT CSrvWnd::OnFirstCounter(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    // Any program may send this: only the driver's own list is ever walked.
    if (const TrafficCounterList* list = DriverCounterList(lParam))
        m_pCounterList = list;
    return StartDrainTimer() ? 1 : 0;
}

LRESULT CSrvWnd::OnAlarmChanged(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/)
{
    UpdateAlarmWatcher(wParam, lParam);
    return 0;
}

LRESULT CSrvWnd::OnAlarmsView(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    SetAlarmsView(reinterpret_cast<HWND>(wParam));
    return 0;
}

LRESULT CSrvWnd::OnConnSettingsChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    ApplyConnectionSettings();
    return 0;
}

LRESULT CSrvWnd::OnIdleMessage(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    RearmWatcherPeriods();
    return 0;
}

// As OnFirstCounter, but the list the service holds is never replaced.
LRESULT CSrvWnd::OnCounterUpdate(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    if (!m_pCounterList)
        m_pCounterList = DriverCounterList(lParam);
    return StartDrainTimer() ? 1 : 0;
}

LRESULT CSrvWnd::OnTodayRegister(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    m_hTodayWnd = reinterpret_cast<HWND>(lParam);
    return 1;
}

LRESULT CSrvWnd::OnTodayNewSettings(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    PostTodayNewSettings();
    return 1;
}

LRESULT CSrvWnd::OnConnEntriesChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    MergeConnectionEntries();
    return 0;
}

LRESULT CSrvWnd::OnAskRestart(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    AskRestartOnce();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Start-up steps

// An existing folder is not an error.
void CSrvWnd::CreateDataFolder()
{
    const std::wstring dataPath = GetDataPath();
    if (!dataPath.empty())
        ::CreateDirectoryW(dataPath.c_str(), nullptr);
}

// The "usb", "wifi" and "bluetooth" records (ids 1-3); pending files of ids 1 and 2 left by an
// earlier run go into their monthly files before new traffic is counted.
void CSrvWnd::RegisterFixedConnections()
{
    GetTrafficStore().RegisterFixedConnections();
}

void CSrvWnd::LoadApplicationIds()
{
    LoadAppIdTable();
}

void CSrvWnd::RegisterStateNotifications()
{
    m_hCellularNotify = NotifyOnValue(kCellularStateKey, L"descriptions", m_hWnd, SRV_CELLULAR_CHANGED_MESSAGE);
    m_hWifiNotify = NotifyOnValue(kHardwareStateKey, L"wifi", m_hWnd, SRV_WIFI_STATE_MESSAGE);
}

// Its result is not used: the service never switches logging off, nor retries.
void CSrvWnd::SwitchPacketLoggingOn()
{
    StartPacketLogging();
}

// FALSE when the driver's device cannot be opened, which leads to the restart question.
BOOL CSrvWnd::RegisterWithDriver()
{
    return RegisterPktWindow(m_hWnd);
}

// The connection-entries thread posts its notices here from now on.
void CSrvWnd::SetConnectionListWindow()
{
    GetConnectionList().SetNotifyWindow(m_hWnd);
}

// One watcher per enabled alarm; the manager notifies through this window with icon 127.
void CSrvWnd::StartAlarmWatchers()
{
    CAlarmManager& manager = GetAlarmManager();
    manager.Start(m_hWnd, ::LoadIconW(GetResourceLibrary(), MAKEINTRESOURCEW(IDI_ALARM)));
    CreateAlarmWatchers(manager);
}

// ---------------------------------------------------------------------------------------------
// Handler steps

// An order is its client window's: a cancel names the client in wParam. An export answers 0 only
// when its file was written, every other kind 0.
LRESULT CSrvWnd::HandleCopyData(HWND sender, const COPYDATASTRUCT& data)
{
    switch (data.dwData) {
    case CD_CREATE_REPORT:
        return CreateReportOrder(data, m_hWnd);
    case CD_DELETE_REPORT:
        return DeleteReportOrder(sender, data, m_hWnd);
    case CD_EXPORT_REPORT:
        return ExportReportRequest(data);
    case CD_TRAFFIC_SAMPLE:
        // The drain's tick saves it to the pending file like driver traffic.
        if (CountSamplePayload(data.lpData, data.cbData))
            StartDrainTimer();
        return 0;
    default:
        return 0;
    }
}

// The driver's counters are copied out under its lock and counted after it was released, so no
// network thread waits on the counting. A drain that took nothing stops timer 1, and the driver
// then wakes the service again with its next packet.
void CSrvWnd::DrainCounters()
{
    std::vector<TrafficSample> samples;
    if (m_pCounterList && !TakePktCounters(static_cast<const TrafficCounterList*>(m_pCounterList), samples)) {
        // The counters could not be locked: nothing is walked or reset, and the timer stays
        // on to try again, since the driver notifies no more until it is reset.
        EndDrain();
        DropGoneReportOrders(m_hWnd);
        return;
    }
    if (std::none_of(samples.begin(), samples.end(), [](const TrafficSample& s) { return HasTraffic(s); }))
        StopDrainTimer();
    CountDrainedSamples(samples);
    EndDrain();
    // After the notices: a client that crashed has no window to hear them.
    DropGoneReportOrders(m_hWnd);
}

void CSrvWnd::UpdateWatchersTimeCost()
{
    BroadcastTimeCost();
}

// Timer 3's tick and the idle message: renew watchers whose period ended, arm the nearest end.
void CSrvWnd::RearmWatcherPeriods()
{
    DropGoneReportOrders(m_hWnd);
    RearmPeriodTimer(m_hWnd);
}

void CSrvWnd::TrackCellularConnections()
{
    ::OnCellularChanged(m_cellularDescriptions, m_hWnd);
}

void CSrvWnd::TrackWifiState()
{
    ::OnWifiStateChanged(m_hWnd);
}

// Whatever the position and operation (0 changed, 1 added, 2 deleted): positions move with
// every added or deleted alarm, so every alarm watcher is made again from the registry.
void CSrvWnd::UpdateAlarmWatcher(WPARAM /*position*/, LPARAM /*operation*/)
{
    CAlarmManager& manager = GetAlarmManager();
    RebuildAlarmWatchers(manager);
    manager.AnnounceQueued();
}

// Fired alarms go to this view (null: it closed) instead of a notification.
void CSrvWnd::SetAlarmsView(HWND view)
{
    GetAlarmManager().SetAlarmsView(view);
}

// Brings the driver's records and switches in line with the settings, then resets every
// watcher. The connection state is read first and again after, so connections already up (at
// start-up, or when their record is made now) are counted without waiting for a change.
void CSrvWnd::ApplyConnectionSettings()
{
    TrackCellularConnections();
    ::OnConnSettingsChanged(m_cellularDescriptions);
    TrackWifiState();
}

// The settings only: the driver's records follow at the next settings change.
void CSrvWnd::MergeConnectionEntries()
{
    ::OnConnEntriesChanged();
    PostTodayNewSettings();
}

// Asked at most once per installation: "res" is set before the question.
void CSrvWnd::AskRestartOnce()
{
    {
        CRegistryKey product(HKEY_LOCAL_MACHINE, kProductKey);
        if (product.GetDWORD(L"res", 0) != 0)
            return;
        product.SetDWORD(L"res", 1);
    }
    AskRestartDevice();
}
