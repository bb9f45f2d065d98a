// coredll.dll stand-in: the device core library's restart and remote access calls, recorded by
// the simulated device instead of reaching the desktop.
#include "CoreDll.h"
#include "DeviceRecord.h"
#include <string>

// Exported under the device's names by coredll.def.
extern "C" {

BOOL WINAPI CoreKernelIoControl(DWORD ioControlCode, LPVOID /*inBuf*/, DWORD /*inBufSize*/, LPVOID /*outBuf*/,
                                DWORD /*outBufSize*/, LPDWORD bytesReturned)
{
    if (bytesReturned)
        *bytesReturned = 0;
    if (ioControlCode != IOCTL_HAL_REBOOT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    SimRecord::RecordRequest(SimRecord::kRestartArea, L"KernelIoControl",
                             L"IOCTL_HAL_REBOOT: the simulated device records the restart and keeps running");
    return TRUE;
}

DWORD WINAPI CoreSetSystemPowerState(LPCWSTR /*state*/, DWORD stateFlags, DWORD /*options*/)
{
    if (!(stateFlags & POWER_STATE_RESET))
        return ERROR_NOT_SUPPORTED;
    SimRecord::RecordRequest(SimRecord::kRestartArea, L"SetSystemPowerState",
                             L"POWER_STATE_RESET: the simulated device records the restart and keeps running");
    return ERROR_SUCCESS;
}

DWORD WINAPI CoreRasIOControl(LPVOID /*rasConn*/, DWORD code, PBYTE /*bufIn*/, DWORD /*lenIn*/, PBYTE /*bufOut*/,
                              DWORD /*lenOut*/, PDWORD actualOut)
{
    if (actualOut)
        *actualOut = 0;
    const std::wstring name = L"Code" + std::to_wstring(code);
    SimRecord::RecordRequest(SimRecord::kRasArea, name.c_str(), L"remote access I/O control");
    return ERROR_SUCCESS;
}

} // extern "C"
