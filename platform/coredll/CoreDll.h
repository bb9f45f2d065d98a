// The device core library's calls that the desktop lacks (kernel I/O control, power state,
// remote access I/O control) and the system version query, answered by the simulated device.
#pragma once
#include <windows.h>

inline constexpr DWORD IOCTL_HAL_REBOOT = 0x0101003C;
inline constexpr DWORD POWER_STATE_RESET = 0x00800000;

// Exported by coredll.dll. Restart requests are recorded by the simulated device, never carried out.
extern "C" __declspec(dllimport) BOOL WINAPI KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize,
                                                             LPVOID outBuf, DWORD outBufSize,
                                                             LPDWORD bytesReturned);

// Exported by coredll.dll and looked up by name.
using PFN_SetSystemPowerState = DWORD(WINAPI*)(LPCWSTR state, DWORD stateFlags, DWORD options);
using PFN_RasIOControl = DWORD(WINAPI*)(LPVOID rasConn, DWORD code, PBYTE bufIn, DWORD lenIn, PBYTE bufOut,
                                        DWORD lenOut, PDWORD actualOut);

// The device's GetVersionEx: major and minor of the simulated system (Windows Mobile 6, CE 5.2,
// unless the device description says otherwise). The desktop's GetVersionEx answers Wine's.
BOOL PlatformGetVersionEx(OSVERSIONINFOW* info);
