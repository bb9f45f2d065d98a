// The remote-API library, its sessions and the synchronisation software's desktop values.
#include "DeviceSync.h"
#include "DeskSync.h"
#include <oleauto.h>
#include <mutex>

// Entry points looked up by name. One may stay null although the module loaded, so the callers
// test those they need before a call.
struct RapiLibrary {
    HMODULE module = nullptr;
    CeRapiInitExFunc initEx = nullptr;
    CeRapiUninitFunc uninit = nullptr;
    CeRegCreateKeyExFunc regCreateKeyEx = nullptr;
    CeRegSetValueExFunc regSetValueEx = nullptr;
    CeRegCloseKeyFunc regCloseKey = nullptr;
    CeGetSystemMetricsFunc getSystemMetrics = nullptr;
};

namespace {

constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";
constexpr wchar_t kSyncServicesKey[] = L"SOFTWARE\\Microsoft\\Windows CE Services";

template <class F>
void Resolve(HMODULE module, const char* name, F& out)
{
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void LoadRapi(RapiLibrary& library)
{
    wchar_t path[MAX_PATH] = {};
    // The 10 characters held back are the nine of "\RAPI.dll" and the terminator.
    // GetSystemDirectoryW returns the size it needs when the buffer is too small, hence the upper
    // test.
    const UINT len = GetSystemDirectoryW(path, MAX_PATH - 10);
    if (len == 0 || len >= MAX_PATH - 10)
        return;
    lstrcatW(path, L"\\RAPI.dll");
    // A full path, and the library's own folder for its dependencies, never the current folder.
    library.module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library.module)
        return;
    Resolve(library.module, "CeRapiInitEx", library.initEx);
    Resolve(library.module, "CeRapiUninit", library.uninit);
    Resolve(library.module, "CeRegCreateKeyEx", library.regCreateKeyEx);
    Resolve(library.module, "CeRegSetValueEx", library.regSetValueEx);
    Resolve(library.module, "CeRegCloseKey", library.regCloseKey);
    Resolve(library.module, "CeGetSystemMetrics", library.getSystemMetrics);
}

} // namespace

// One attempt per process: a failed load is remembered and gives null from then on. The library is
// not unloaded here, so the pointer stays valid.
const RapiLibrary* GetRapiLibrary()
{
    static RapiLibrary library;
    static std::once_flag once;
    std::call_once(once, [] { LoadRapi(library); });
    return library.module ? &library : nullptr;
}

// Starts the connection, which finishes in the background: initEx returns at once, and the event
// signals that init.result is final. End runs first so that a second Begin does not leave an
// earlier session open.
bool CRapiSession::Begin()
{
    End();
    const RapiLibrary* library = GetRapiLibrary();
    if (!library || !library->initEx || !library->uninit)
        return false;
    RapiInitRecord init = {sizeof(init), nullptr, S_OK};
    if (FAILED(library->initEx(&init)) || !init.event)
        return false;
    const DWORD waited = WaitForSingleObject(init.event, kRapiInitTimeoutMs);
    // init.result counts only once the event has fired. On a timeout or a failed connection uninit
    // balances the initEx that succeeded, because End skips a session not marked active.
    if (waited != WAIT_OBJECT_0 || FAILED(init.result)) {
        library->uninit();
        return false;
    }
    m_library = library;
    m_active = true;
    return true;
}

void CRapiSession::End()
{
    if (m_active && m_library)
        m_library->uninit();
    m_active = false;
    m_library = nullptr;
}

bool QueryDeviceScreen(int& width, int& height)
{
    CRapiSession session;
    if (!session.Begin() || !session.Library()->getSystemMetrics)
        return false;
    width = session.Library()->getSystemMetrics(SM_CXSCREEN);
    height = session.Library()->getSystemMetrics(SM_CYSCREEN);
    return true;
}

// A value that fails is counted and the rest are still tried, so true means that the session
// worked, not that the values were written; WriteDeviceRegistryValues also requires failed to be
// 0. An empty list still opens a session.
bool TryDeviceRegistryValues(const std::vector<DeviceRegValue>& values, size_t& failed)
{
    failed = 0;
    CRapiSession session;
    if (!session.Begin())
        return false;
    const RapiLibrary& rapi = *session.Library();
    if (!rapi.regCreateKeyEx || !rapi.regSetValueEx || !rapi.regCloseKey)
        return false;
    for (const DeviceRegValue& value : values) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (rapi.regCreateKeyEx(value.root, value.path.c_str(), 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS) {
            ++failed;
            continue;
        }
        if (rapi.regSetValueEx(key, value.name.c_str(), 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
            ++failed;
        rapi.regCloseKey(key);
    }
    return true;
}

bool WriteDeviceRegistryValues(const std::vector<DeviceRegValue>& values)
{
    size_t failed = 0;
    return TryDeviceRegistryValues(values, failed) && failed == 0;
}

// COM must be initialised on the calling thread.
HRESULT GetDevicePlatformName(std::wstring& platform)
{
    platform.clear();
    IRapiDesktop* desktop = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_RapiDesktop, nullptr, CLSCTX_INPROC_SERVER, IID_IRapiDesktop,
                                  reinterpret_cast<void**>(&desktop));
    if (FAILED(hr))
        return hr;
    DWORD count = 0;
    hr = desktop->GetDeviceCount(&count);
    // The count call can succeed with no device present, so 0 is turned into an error before
    // device 0 is asked for.
    if (SUCCEEDED(hr) && count == 0)
        hr = HRESULT_FROM_WIN32(ERROR_NOT_CONNECTED);
    BSTR name = nullptr;
    if (SUCCEEDED(hr))
        hr = desktop->GetDevicePlatform(0, &name);
    if (SUCCEEDED(hr) && name)
        platform.assign(name, SysStringLen(name));
    SysFreeString(name);
    desktop->Release();
    return hr;
}

std::wstring ReadAppManagerPath()
{
    wchar_t path[MAX_PATH + 1] = {};
    // One character is held back from the size and zeroed below, so path is terminated whatever
    // the registry returns. Environment references such as %ProgramFiles% come back as stored.
    DWORD size = sizeof(path) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kAppPathsKey, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, path, &size) != ERROR_SUCCESS)
        return {};
    path[MAX_PATH] = 0;
    std::wstring text = path;
    std::wstring unquoted;
    for (wchar_t c : text)
        if (c != L'"')
            unquoted += c;
    return unquoted;
}

// major may already be set when the minor value is missing and the result is false. size is reset
// between the calls because RegGetValueW overwrites it.
bool ReadSyncVersion(DWORD& major, DWORD& minor)
{
    DWORD size = sizeof(DWORD);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSyncServicesKey, L"MajorVersion", RRF_RT_REG_DWORD, nullptr, &major, &size) != ERROR_SUCCESS)
        return false;
    size = sizeof(DWORD);
    return RegGetValueW(HKEY_LOCAL_MACHINE, kSyncServicesKey, L"MinorVersion", RRF_RT_REG_DWORD, nullptr, &minor, &size) == ERROR_SUCCESS;
}
