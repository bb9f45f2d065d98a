// callrecorder.exe: stands in for a program the installer starts (the desktop part's installer,
// the application manager). It keeps its command line and its own path under HKLM
// "Software\LinktallySim\Calls\<its file name>" and counts the call in the device record.
#include <windows.h>
#include <string>
#include "DeviceRecord.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name = self;
    name = name.substr(name.find_last_of(L'\\') + 1);
    CharLowerW(name.data());
    const std::wstring key = L"Software\\LinktallySim\\Calls\\" + name;
    const std::wstring line = GetCommandLineW();
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"CommandLine", REG_SZ, line.c_str(),
                    static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Program", REG_SZ, self,
                    static_cast<DWORD>((lstrlenW(self) + 1) * sizeof(wchar_t)));
    SimRecord::RecordRequest(L"Calls", name.c_str(), line);
    // A test that needs the caller to wait a while sets "HoldMs".
    DWORD hold = 0;
    DWORD size = sizeof(hold);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\LinktallySim\\Calls", L"HoldMs", RRF_RT_REG_DWORD, nullptr, &hold, &size) == ERROR_SUCCESS)
        Sleep(hold < 30000 ? hold : 30000);
    return 0;
}
