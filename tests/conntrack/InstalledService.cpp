/*
 * Prepares the Wi-Fi settings and hardware state, launches the installed program and waits first
 * for its window, then for the injector window that shows packet logging is on. Each wait has
 * waitMs of its own, and a failed step returns false without undoing the earlier ones.
 */
#include "InstalledService.h"
#include "ConnTrackDevice.h"
#include "PacketInjector.h"
#include "RegistryKey.h"

using namespace TestSupport;

namespace ConnTrackDevice {

bool StartInstalledService(CProgram& service, const std::wstring& standIns, const std::wstring& now, DWORD waitMs)
{
    if (!CreateDirectoryW(standIns.c_str(), nullptr))
        return false;
    for (const wchar_t* dll : {L"coredll.dll", L"aygshell.dll", L"ndis.dll", L"cxport.dll"})
        if (!CopyFileW(BinPath(dll).c_str(), (standIns + L"\\" + dll).c_str(), FALSE))
            return false;
    // Set before the launch, so that start-up already sees Wi-Fi as on.
    SetRegDword(WifiSettingsKey().c_str(), L"Present", 1);
    SetRegDword(WifiSettingsKey().c_str(), L"enabled", 1);
    SetWifiHardware(kWifiOn);

    CSimClock clock(now, 0);
    EnvList env = clock.Env();
    env.emplace_back(L"PATH", standIns + L";C:\\windows\\system32;C:\\windows");
    const std::wstring appPath = DevicePath(GetRegString(kProductKey, L"AppPath").value_or(L""));
    if (!service.Start(appPath + L"\\LinktallySrv.exe", L"", env))
        return false;
    if (!WaitForWindow(L"LinktallySrv", L"LinktallySrv", service.Pid(), waitMs))
        return false;
    return WaitUntil([&] { return NdisInjector::FindInjectorWindow(service.Pid()) != nullptr; }, waitMs);
}

} // namespace ConnTrackDevice
