// The simulated device's processes and modules, read from its description.
#include "SimProcesses.h"
#include "SimDevice.h"
#include <map>
#include <mutex>

namespace SimDevice {

namespace {

template <class F>
void ForEachSubkey(const wchar_t* root, F f)
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = 256;
        if (RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        f(std::wstring(root) + L"\\" + name);
    }
    RegCloseKey(h);
}

std::mutex g_lock;
std::map<DWORD, std::wstring> g_handles; // process handles, and module handles registered
DWORD g_loadedAt = 0;
bool g_loaded = false;

void LoadProcessesLocked()
{
    for (const Process& p : ReadProcesses())
        g_handles[p.handle] = p.image;
    g_loaded = true;
    g_loadedAt = GetTickCount();
}

} // namespace

std::vector<Process> ReadProcesses()
{
    std::vector<Process> result;
    ForEachSubkey(kProcessesKey, [&](const std::wstring& key) {
        result.push_back({ReadString(key.c_str(), L"Image"), ReadDword(key.c_str(), L"Handle")});
    });
    return result;
}

std::vector<Module> ReadModules()
{
    std::vector<Module> result;
    ForEachSubkey(kModulesKey, [&](const std::wstring& key) {
        result.push_back({ReadString(key.c_str(), L"Image"), ReadDword(key.c_str(), L"Base"),
                          ReadDword(key.c_str(), L"Size")});
    });
    return result;
}

void RegisterModuleHandle(HMODULE handle, const std::wstring& image)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_handles[static_cast<DWORD>(reinterpret_cast<UINT_PTR>(handle))] = image;
}

bool LookupHandle(DWORD handle, std::wstring& image)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_loaded)
        LoadProcessesLocked();
    auto it = g_handles.find(handle);
    // A process added to the description after the first lookup is found by a reload, at most
    // twice a second so unknown handles on the packet path stay cheap.
    if (it == g_handles.end() && GetTickCount() - g_loadedAt > 500) {
        LoadProcessesLocked();
        it = g_handles.find(handle);
    }
    if (it == g_handles.end())
        return false;
    image = it->second;
    return true;
}

} // namespace SimDevice

DWORD PlatformGetModuleFileName(HMODULE handle, wchar_t* buffer, DWORD size)
{
    if (!buffer || !size)
        return 0;
    std::wstring image;
    if (handle && SimDevice::LookupHandle(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(handle)), image)) {
        const DWORD n = static_cast<DWORD>(image.size() < size ? image.size() : size - 1);
        image.copy(buffer, n);
        buffer[n] = L'\0';
        return n;
    }
    buffer[0] = L'\0';
    // Only this process's own modules can be asked of the system: another handle is no module
    // here, and the answer must be "no name", never this program's own path.
    if (!handle)
        return 0;
    return GetModuleFileNameW(handle, buffer, size);
}
