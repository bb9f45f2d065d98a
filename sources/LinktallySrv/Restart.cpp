// Device restart.
#include "Restart.h"
#include "CoreDll.h"
#include "ResourceLibrary.h"
#include "Shell.h"

namespace {

// Asks the user whether to restart and, on Yes, restarts the device through one of three system
// calls chosen by the system version. Two of them are looked up by name at run time, so the
// program doesn't need them to be present in order to load.
constexpr UINT IDS_RESTART_QUESTION = 119;
constexpr wchar_t kMessageCaption[] = L"Orn Linktally";
constexpr UINT kRestartQuestionStyle = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST; // 0x50024

template <class Fn>
Fn LookUp(HMODULE library, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

void RestartThroughShell()
{
    HMODULE library = LoadLibraryW(L"aygshell.dll");
    if (!library)
        return;
    if (auto exitWindows = LookUp<PFN_ExitWindowsEx>(library, "ExitWindowsEx"))
        exitWindows(EWX_REBOOT, 0);
    FreeLibrary(library);
}

void RestartThroughPowerManager()
{
    HMODULE library = LoadLibraryW(L"Coredll.dll");
    if (!library)
        return;
    if (auto setPowerState = LookUp<PFN_SetSystemPowerState>(library, "SetSystemPowerState"))
        setPowerState(nullptr, POWER_STATE_RESET, 0);
    FreeLibrary(library);
}

} // namespace

RestartPath GetRestartPath(DWORD majorVersion, DWORD minorVersion)
{
    // The minor version matters only for major 4: 4.20 takes the power manager, while 4.19 and
    // 3.50 both fall to KernelIoControl.
    if (majorVersion >= 5)
        return RestartPath::ExitWindowsEx;
    if (majorVersion == 4 && minorVersion >= 20)
        return RestartPath::SetSystemPowerState;
    return RestartPath::KernelIoControl;
}

void RebootDevice()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    // Without a version no path can be chosen, so the device keeps running.
    if (!PlatformGetVersionEx(&version))
        return;
    switch (GetRestartPath(version.dwMajorVersion, version.dwMinorVersion)) {
    case RestartPath::ExitWindowsEx:
        RestartThroughShell();
        break;
    case RestartPath::SetSystemPowerState:
        RestartThroughPowerManager();
        break;
    case RestartPath::KernelIoControl:
        KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr);
        break;
    }
}

void AskRestartDevice()
{
    const std::wstring question = LoadResString(IDS_RESTART_QUESTION);
    // Only Yes restarts; a message box that fails returns 0 and counts as No.
    if (MessageBoxW(nullptr, question.c_str(), kMessageCaption, kRestartQuestionStyle) == IDYES)
        RebootDevice();
}
