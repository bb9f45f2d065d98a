// customstep.dll: a build's custom-step library in tests. Its PerformCustomStep keeps the window
// it was given and its own path under HKLM "Software\LinktallySim\CustomStep".
#include <windows.h>
#include <string>

namespace {
HMODULE g_module = nullptr;
}

extern "C" __declspec(dllexport) void WINAPI PerformCustomStep(HWND window)
{
    wchar_t text[32];
    wsprintfW(text, L"%IX", reinterpret_cast<ULONG_PTR>(window));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(g_module, self, MAX_PATH);
    constexpr wchar_t kKey[] = L"Software\\LinktallySim\\CustomStep";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Window", REG_SZ, text, static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t)));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Module", REG_SZ, self, static_cast<DWORD>((lstrlenW(self) + 1) * sizeof(wchar_t)));
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}
