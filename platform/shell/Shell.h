// The device shell library's calls the programs make that the desktop lacks: registry
// notifications to a window, dialog helpers, notification bubbles, and the restart (looked up
// by name).
#pragma once
#include <windows.h>

// A registry notification made by RegistryNotifyWindow.
typedef struct HREGNOTIFY__* HREGNOTIFY;

enum REG_COMPARISONTYPE {
    REG_CT_EQUAL,
    REG_CT_NOT_EQUAL,
    REG_CT_GREATER,
    REG_CT_GREATER_OR_EQUAL,
    REG_CT_LESS,
    REG_CT_LESS_OR_EQUAL,
    REG_CT_CONTAINS,
    REG_CT_STARTS_WITH,
    REG_CT_ENDS_WITH,
    REG_CT_ANYCHANGE,
};

struct NOTIFICATIONCONDITION {
    REG_COMPARISONTYPE ctComparisonType;
    DWORD dwMask;
    union {
        LPCWSTR psz;
        DWORD dw;
    } TargetValue;
};

// When the value under the key (hKey and pszSubKey, created when missing) changes, posts msg to
// hWnd with wParam dwUserData and lParam the new value when it is a DWORD, else 0. Only
// notifications without a condition are supported (E_NOTIMPL otherwise).
extern "C" __declspec(dllimport) HRESULT WINAPI RegistryNotifyWindow(HKEY hKey, LPCWSTR pszSubKey,
                                                                     LPCWSTR pszValueName, HWND hWnd, UINT msg,
                                                                     DWORD dwUserData,
                                                                     NOTIFICATIONCONDITION* pCondition,
                                                                     HREGNOTIFY* phNotify);
// Ends the notification; nothing is posted after it returns.
extern "C" __declspec(dllimport) HRESULT WINAPI RegistryCloseNotification(HREGNOTIFY hNotify);

// The Done button of a dialog's caption: SHDB_SHOW, SHDB_HIDE or SHDB_SHOWCANCEL. The top bar
// (LtlyShell.exe) offers "ok" (posting IDOK) or, for SHDB_SHOWCANCEL, "x" (IDCANCEL) while the
// dialog is in front.
enum : DWORD { SHDB_SHOW = 1, SHDB_HIDE = 2, SHDB_SHOWCANCEL = 8 };
extern "C" __declspec(dllimport) BOOL WINAPI SHDoneButton(HWND hwnd, DWORD state);

// The shell's ExitWindowsEx (flags, reserved), looked up by name in "aygshell.dll". The simulated
// device records EWX_REBOOT and never passes it to the desktop.
using PFN_ExitWindowsEx = BOOL(WINAPI*)(UINT flags, DWORD reserved);

// Shell notifications. On the simulated device a notification is a small top-most bubble (its
// title and its HTML text shown as plain text) and a record under kNotificationRecordKey:
// "SHNotificationAdd" and "SHNotificationRemove" count the calls, "Last" is the sequence number
// of the newest notification, and its subkey "<sequence>" (the last kMaxNotificationRecords
// are kept) holds "Id", "Clsid", "Priority", "Duration", "Flags", "Icon" (1 when one was
// given), "Sink", "Title", "Html", "Text" (the HTML as plain text), "SoftKey1", "SoftKey1Cmd",
// "SoftKey2", "SoftKey2Cmd", "TodaySK", "TodayExec" and "Removed" (1 once removed).
inline constexpr wchar_t kNotificationRecordKey[] = L"Software\\LinktallySim\\Notifications";
inline constexpr wchar_t kNotificationArea[] = L"Notifications";
inline constexpr DWORD kMaxNotificationRecords = 16;

enum SHNP : DWORD {
    SHNP_INFORM = 0x1B1, // an informational bubble
};

struct SOFTKEYCMD {
    WPARAM wpCmd;   // WM_COMMAND id sent to the sink window
    DWORD grfFlags;
};

struct SOFTKEYNOTIFY {
    LPCWSTR pszTitle;
    SOFTKEYCMD skc;
};

struct SHNOTIFICATIONDATA {
    DWORD cbStruct;
    DWORD dwID;
    SHNP npPriority;
    DWORD csDuration; // seconds the bubble shows; 0: until it is dismissed or removed
    HICON hicon;
    DWORD grfFlags;
    CLSID clsid;      // with dwID, identifies the notification
    HWND hwndSink;
    LPCWSTR pszHTML;
    LPCWSTR pszTitle;
    LPARAM lParam;
    SOFTKEYNOTIFY rgskn[2];
    LPCWSTR pszTodaySK;
    LPCWSTR pszTodayExec;
};
static_assert(sizeof(SHNOTIFICATIONDATA) == (sizeof(void*) == 4 ? 88 : 144), "the shell's notification record: 88 bytes on the device");

// Shows the notification; one with the clsid and id of a shown one replaces it. ERROR_SUCCESS,
// or ERROR_INVALID_PARAMETER for a missing record or one of another size.
extern "C" __declspec(dllimport) LRESULT WINAPI SHNotificationAdd(SHNOTIFICATIONDATA* pndAdd);
// Takes the notification of the clsid and id away; ERROR_SUCCESS when one was shown, else
// ERROR_NOT_FOUND.
extern "C" __declspec(dllimport) LRESULT WINAPI SHNotificationRemove(const CLSID* pclsid, DWORD dwID);

// The file save dialog: GetSaveFileNameW (declared by <commdlg.h>) is the device's, exported by
// this library; callers link ltly_shell before the desktop's dialog library. It is a full-screen
// dialog "Save As" (or lpstrTitle) with a name edit (id 1152), the filter's types (combo box
// 1136, "text (pattern)"), OK and Cancel. A bare name goes to \My Documents, a name that starts
// with a backslash is a device path; drive letters and streams are refused. OFN_OVERWRITEPROMPT
// asks Yes / No for an existing file (No returns to the dialog). A path that does not fit
// nMaxFile gives FALSE with its needed size in lpstrFile[0]. Every call is recorded under
// kSaveDialogRecordKey: "Calls" counts them, and the key itself and its subkey "<call>" hold
// "Filter" ("text|pattern|..."), "Flags", "MaxFile", "Owner", "Result" ("ok", "cancel",
// "buffer too small", "error") and "File" (the path given back).
inline constexpr wchar_t kSaveDialogRecordKey[] = L"Software\\LinktallySim\\SaveDialog";

// Dialog set-up, menu bars, UI metrics and the device forms of system calls.
#include "ShellUi.h"
