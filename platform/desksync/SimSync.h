// The simulated device's link to the desktop, as the synchronisation stand-ins see it: the
// device description's "Sync" subkey, value "Mode" = "connected" (also when missing), "refused"
// or "timeout".
#pragma once
#include <windows.h>
#include <string>

namespace SimSync {

inline constexpr wchar_t kSyncKey[] = L"Software\\LinktallySim\\Sync";

inline std::wstring Mode()
{
    wchar_t value[64] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSyncKey, L"Mode", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"connected";
    return value;
}

inline bool IsConnected()
{
    return _wcsicmp(Mode().c_str(), L"connected") == 0;
}

} // namespace SimSync
