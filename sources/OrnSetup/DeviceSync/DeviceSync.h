// What the installer reaches through the desktop synchronisation software: the device's screen,
// platform and registry, and the application manager's path and version on the desktop.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// How long a session waits for the device to answer.
inline constexpr DWORD kRapiInitTimeoutMs = 10000;

// Loaded once, by full path from the system folder; null members when missing.
struct RapiLibrary;
const RapiLibrary* GetRapiLibrary();

// A remote-API session; ends with the library's uninit when it began.
class CRapiSession {
public:
    CRapiSession() = default;
    ~CRapiSession() { End(); }
    CRapiSession(const CRapiSession&) = delete;
    CRapiSession& operator=(const CRapiSession&) = delete;

    bool Begin();
    void End();
    bool Active() const { return m_active; }
    const RapiLibrary* Library() const { return m_library; }

private:
    const RapiLibrary* m_library = nullptr;
    bool m_active = false;
};

bool QueryDeviceScreen(int& width, int& height);

struct DeviceRegValue {
    HKEY root;
    std::wstring path;
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};
// Writes every queued value in one session; false when the session or any write fails.
bool WriteDeviceRegistryValues(const std::vector<DeviceRegValue>& values);
// Tries every value in one session, counting the writes that failed; false when the session
// (or the library's registry functions) could not be had.
bool TryDeviceRegistryValues(const std::vector<DeviceRegValue>& values, size_t& failed);

// The platform string of the first connected device; the failing step's result otherwise.
HRESULT GetDevicePlatformName(std::wstring& platform);

// The application manager's program path (at most 260 characters, without quotes); empty when
// the value is missing.
std::wstring ReadAppManagerPath();
// The synchronisation software's version; false when either value is missing.
bool ReadSyncVersion(DWORD& major, DWORD& minor);
