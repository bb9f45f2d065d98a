// The device's connection manager, as the product calls it: a synchronous connection to a
// destination network and its release. The stand-in answers from the simulated device.
#pragma once
#include <windows.h>

inline constexpr DWORD CONNMGR_PARAM_GUIDDESTNET = 0x1;
inline constexpr DWORD CONNMGR_FLAG_PROXY_HTTP = 0x1;
inline constexpr DWORD CONNMGR_FLAG_PROXY_WAP = 0x2;
inline constexpr DWORD CONNMGR_FLAG_PROXY_SOCKS4 = 0x4;
inline constexpr DWORD CONNMGR_FLAG_PROXY_SOCKS5 = 0x8;
inline constexpr DWORD CONNMGR_PRIORITY_USERINTERACTIVE = 0x8000;

inline constexpr DWORD CONNMGR_STATUS_UNKNOWN = 0x00;
inline constexpr DWORD CONNMGR_STATUS_CONNECTED = 0x10;
inline constexpr DWORD CONNMGR_STATUS_DISCONNECTED = 0x20;
inline constexpr DWORD CONNMGR_STATUS_CONNECTIONFAILED = 0x21;

struct CONNMGR_CONNECTIONINFO {
    DWORD cbSize;
    DWORD dwParams;
    DWORD dwFlags;
    DWORD dwPriority;
    BOOL bExclusive;
    BOOL bDisabled;
    GUID guidDestNet;
    HWND hWnd;
    UINT uMsg;
    LPARAM lParam;
    ULONG ulMaxCost;
    ULONG ulMinRcvBw;
    ULONG ulMaxConnLatency;
};

// Connects and waits up to timeoutMs; *status receives the final status. S_OK when the request
// was handled (the status says whether it connected), a failure otherwise. *connection is set
// whenever a connection was handed out, connected or not, and must be released.
extern "C" HRESULT WINAPI ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* info, HANDLE* connection,
                                                         DWORD timeoutMs, DWORD* status);
// Releases it; cache non-zero lets the manager keep the link up for the next request.
extern "C" HRESULT WINAPI ConnMgrReleaseConnection(HANDLE connection, LONG cache);
