// The service window "LinktallySrv": a hidden window whose handlers, on the main thread, do all
// of the service's work.
#pragma once
#include "Shell.h"
#include "SrvProtocol.h"
#include "WakeUpThread.h"
#include "WinLib.h"
#include <string>
#include <vector>

// Private to the service window: posted by WM_CREATE, so the one-time restart question is
// asked once start-up has finished and the window is serving messages.
enum : UINT { SRV_ASK_RESTART_MESSAGE = WM_USER + 101 };

// WM_INITMENUPOPUP checks or unchecks this item of the menu it is given.
inline constexpr UINT IDM_SRV_MENU_CHECK = 32780;

class CSrvWnd : public CWindowImpl<CSrvWnd>, public CIdleHandler {
public:
    DECLARE_WND_CLASS_EX(kSrvWindowClass, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

    // Creates the hidden window: class and title "LinktallySrv", popup, no parent, size 0.
    HWND CreateServiceWindow();

    // Posts SRV_IDLE_MESSAGE. Only the wake-up thread calls it; the message loop never does.
    BOOL OnIdle() override;

    // End of the program, after the message loop.
    void StopWakeUp();
    void ClearCellularDescriptions();

    // Forwards a settings notice to the Today item that registered last. A window that no
    // longer exists is forgotten instead of posted to.
    void PostTodayNewSettings();

    const void* GetCounterList() const { return m_pCounterList; }
    HWND GetTodayWindow() const { return m_hTodayWnd; }

private:
    // ---- Data members
    BOOL m_bMenuChecked = FALSE;            // read by WM_INITMENUPOPUP; nothing sets it
    const void* m_pCounterList = nullptr;   // the driver's counter list, from its first notice
    HREGNOTIFY m_hCellularNotify = nullptr; // kept for the window's life
    HREGNOTIFY m_hWifiNotify = nullptr;
    std::vector<std::wstring> m_cellularDescriptions; // connected cellular connections last read
    WakeUpThreadRecord m_wakeUp;
    HWND m_hTodayWnd = nullptr; // the Today item's window, from TODAY_REGISTER_MESSAGE

public:
    // ---- Message map: every message of the service window's table, in its order
    BEGIN_MSG_MAP(CSrvWnd)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
        MESSAGE_HANDLER(WM_COPYDATA, OnCopyData)
        COMMAND_ID_HANDLER(ID_APP_EXIT, OnAppExit)
        MESSAGE_HANDLER(WM_TIMER, OnTimer)
        MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        MESSAGE_HANDLER(SRV_CELLULAR_CHANGED_MESSAGE, OnCellularChanged)
        MESSAGE_HANDLER(SRV_WIFI_STATE_MESSAGE, OnWifiStateChanged)
        MESSAGE_HANDLER(PKT_FIRST_COUNTER_MESSAGE, OnFirstCounter)
        MESSAGE_HANDLER(SRV_ALARM_CHANGED_MESSAGE, OnAlarmChanged)
        MESSAGE_HANDLER(SRV_ALARMS_VIEW_MESSAGE, OnAlarmsView)
        MESSAGE_HANDLER(SRV_CONN_SETTINGS_CHANGED_MESSAGE, OnConnSettingsChanged)
        MESSAGE_HANDLER(SRV_IDLE_MESSAGE, OnIdleMessage)
        MESSAGE_HANDLER(PKT_COUNTER_UPDATE_MESSAGE, OnCounterUpdate)
        MESSAGE_HANDLER(TODAY_REGISTER_MESSAGE, OnTodayRegister)
        MESSAGE_HANDLER(TODAY_NEW_SETTINGS_MESSAGE, OnTodayNewSettings)
        MESSAGE_HANDLER(SRV_CONN_ENTRIES_CHANGED_MESSAGE, OnConnEntriesChanged)
        MESSAGE_HANDLER(SRV_ASK_RESTART_MESSAGE, OnAskRestart)
        // Everything else, other WM_COMMAND ids included: DefWindowProc.
    END_MSG_MAP()

private:
    // ---- Handlers
    LRESULT OnCreate(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnDestroy(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnClose(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnCopyData(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnAppExit(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnTimer(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnCellularChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnWifiStateChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnFirstCounter(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnAlarmChanged(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnAlarmsView(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnConnSettingsChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnIdleMessage(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnCounterUpdate(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnTodayRegister(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnTodayNewSettings(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnConnEntriesChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnAskRestart(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);

    // ---- Start-up steps of WM_CREATE, in order
    void CreateDataFolder();
    void RegisterFixedConnections();
    void LoadApplicationIds();
    void RegisterStateNotifications();
    void SwitchPacketLoggingOn();
    BOOL RegisterWithDriver();
    void SetConnectionListWindow();
    void StartAlarmWatchers();

    // ---- Steps of the handlers
    LRESULT HandleCopyData(HWND sender, const COPYDATASTRUCT& data);
    void DrainCounters();
    void UpdateWatchersTimeCost();
    void RearmWatcherPeriods();
    void TrackCellularConnections();
    void TrackWifiState();
    void UpdateAlarmWatcher(WPARAM position, LPARAM operation);
    void SetAlarmsView(HWND view);
    void ApplyConnectionSettings();
    void MergeConnectionEntries();
    void AskRestartOnce();
};
