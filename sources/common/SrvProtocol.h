// The service window's protocol: its class name, private messages, WM_COPYDATA kinds and the
// registered messages it answers with. The service and every client use these values.
#pragma once
#include <windows.h>

// Class name and title of the service window; clients find the service by the class.
inline constexpr wchar_t kSrvWindowClass[] = L"LinktallySrv";

// Private messages of the service window.
enum : UINT {
    SRV_CELLULAR_CHANGED_MESSAGE = WM_USER + 14,       // 0x040E, the shell's registry notice
    SRV_WIFI_STATE_MESSAGE = WM_USER + 15,             // 0x040F, the shell's registry notice
    PKT_FIRST_COUNTER_MESSAGE = WM_USER + 16,          // 0x0410, sent by the driver; lParam list
    SRV_ALARM_CHANGED_MESSAGE = WM_USER + 26,          // 0x041A, posted; wParam position, lParam op
    SRV_ALARMS_VIEW_MESSAGE = WM_USER + 27,            // 0x041B, posted; wParam view or 0
    ALARM_FIRED_MESSAGE = WM_USER + 28,                // 0x041C, service to the Alarms view
    SRV_CONN_SETTINGS_CHANGED_MESSAGE = WM_USER + 31,  // 0x041F, sent
    SRV_IDLE_MESSAGE = WM_USER + 100,                  // 0x0464, posted by the service itself
    PKT_COUNTER_UPDATE_MESSAGE = WM_APP + 0x11,        // 0x8011, sent by the driver; lParam list
    TODAY_REGISTER_MESSAGE = WM_APP + 0x32,            // 0x8032, sent; lParam the item window
    TODAY_NEW_SETTINGS_MESSAGE = WM_APP + 0x33,        // 0x8033, sent to the service, posted on
    SRV_CONN_ENTRIES_CHANGED_MESSAGE = WM_APP + 0x291, // 0x8291, posted by the entries thread
};

// WM_COMMAND id that ends a program (low word of wParam).
inline constexpr WORD ID_APP_EXIT = 0xE141;

// WM_COPYDATA kinds (COPYDATASTRUCT::dwData), always sent.
enum : ULONG_PTR {
    CD_CREATE_REPORT = 1,     // ReportOrderData, 556 bytes; wParam the reply window
    CD_DELETE_REPORT = 3,     // DeleteReportOrderData (the order id), 4 bytes; wParam the client window
    CD_EXPORT_REPORT = 4,     // ExportRequest, 1060 bytes
    CD_TRAFFIC_SAMPLE = 1001, // TrafficSample, 24 bytes
};

// Registered messages the service sends to a report's reply window (wParam the order id).
inline constexpr wchar_t kOrderRpRespMsgName[] = L"OrnOrderRpRespMsg"; // lParam the table
inline constexpr wchar_t kRpChangedMsgName[] = L"OrnRpChangedMsg";
