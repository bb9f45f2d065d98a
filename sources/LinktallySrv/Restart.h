// Device restart: the call the system version offers, and the restart question.
#pragma once
#include <windows.h>

enum class RestartPath {
    ExitWindowsEx,       // major 5 and above: the shell's call, looked up in "aygshell.dll"
    SetSystemPowerState, // 4.20 and above: the power manager's reset, looked up in "Coredll.dll"
    KernelIoControl,     // anything lower: the boot loader's reboot control code
};

RestartPath GetRestartPath(DWORD majorVersion, DWORD minorVersion);

// Restarts the device by the path of its system version. A missing library or function does
// nothing.
void RebootDevice();

// Asks with resource string 119 whether to restart, and restarts on Yes.
void AskRestartDevice();
