// The device shell library's calls the programs make that the desktop lacks: registry
// notifications to a window, dialog helpers, and the restart (looked up by name).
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

// The Done button of a dialog's caption: SHDB_SHOW, SHDB_HIDE or SHDB_SHOWCANCEL.
enum : DWORD { SHDB_SHOW = 1, SHDB_HIDE = 2, SHDB_SHOWCANCEL = 8 };
extern "C" __declspec(dllimport) BOOL WINAPI SHDoneButton(HWND hwnd, DWORD state);

// The shell's ExitWindowsEx (flags, reserved), looked up by name in "aygshell.dll". The simulated
// device records EWX_REBOOT and never passes it to the desktop.
using PFN_ExitWindowsEx = BOOL(WINAPI*)(UINT flags, DWORD reserved);
