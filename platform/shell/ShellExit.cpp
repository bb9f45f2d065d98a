// The shell's restart: the simulated device records the request; nothing reaches the desktop's
// shutdown or log-off.
#include "Shell.h"
#include "DeviceRecord.h"

extern "C" BOOL WINAPI ShellExitWindowsEx(UINT flags, DWORD /*reserved*/)
{
    if ((flags & 0xFF) != EWX_REBOOT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    SimRecord::RecordRequest(SimRecord::kRestartArea, L"ExitWindowsEx",
                             L"EWX_REBOOT: the simulated device records the restart and keeps running");
    return TRUE;
}
