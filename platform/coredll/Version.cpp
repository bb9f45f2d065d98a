// The system version of the simulated device.
#include "CoreDll.h"
#include "SimDevice.h"

// Validates the caller's structure, then clears it and fills in the simulated device's version,
// leaving the build number zero.
BOOL PlatformGetVersionEx(OSVERSIONINFOW* info)
{
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SimDevice::SystemVersion v = SimDevice::GetSystemVersion();
    // Saved because the clearing wipes it; a larger structure keeps its own size.
    const DWORD size = info->dwOSVersionInfoSize;
    ZeroMemory(info, sizeof(OSVERSIONINFOW));
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwPlatformId = 3; // the device platform's id
    return TRUE;
}
