// Registry notifications to a window: a thread per notification waits for changes of its key
// and posts the message when the watched value differs from what it last saw.
#include "Shell.h"
#include <string>
#include <vector>

namespace {

struct ValueSnapshot {
    bool exists = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    bool operator==(const ValueSnapshot&) const = default;
};

struct RegNotification {
    HKEY key = nullptr;
    std::wstring valueName;
    HWND window = nullptr;
    UINT message = 0;
    DWORD userData = 0;
    HANDLE changed = nullptr; // auto-reset, signalled by the registry
    HANDLE stop = nullptr;    // manual-reset, set by RegistryCloseNotification
    HANDLE thread = nullptr;
    ValueSnapshot last;
};

ValueSnapshot ReadValue(HKEY key, const std::wstring& name)
{
    ValueSnapshot v;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS)
        return ValueSnapshot();
    v.data.resize(size);
    // The value may grow between the two calls; the next change notice brings it again.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &v.type, v.data.data(), &size) != ERROR_SUCCESS)
        return ValueSnapshot();
    v.data.resize(size);
    v.exists = true;
    return v;
}

void PostChange(const RegNotification& n)
{
    LPARAM lParam = 0;
    if (n.last.exists && n.last.type == REG_DWORD && n.last.data.size() == sizeof(DWORD)) {
        DWORD value;
        memcpy(&value, n.last.data.data(), sizeof value);
        lParam = static_cast<LPARAM>(value);
    }
    PostMessageW(n.window, n.message, n.userData, lParam);
}

// Arms the notice before reading, so a change between two waits is never missed.
DWORD WINAPI NotifyThreadProc(LPVOID param)
{
    auto* n = static_cast<RegNotification*>(param);
    for (;;) {
        const LONG armed = RegNotifyChangeKeyValue(n->key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, n->changed, TRUE);
        ValueSnapshot now = ReadValue(n->key, n->valueName);
        if (!(now == n->last)) {
            n->last = std::move(now);
            PostChange(*n);
        }
        if (armed != ERROR_SUCCESS)
            return 1; // the key can no longer be watched (deleted)
        const HANDLE waits[2] = {n->stop, n->changed};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return 0;
    }
}

void FreeNotification(RegNotification* n)
{
    if (n->thread)
        CloseHandle(n->thread);
    if (n->changed)
        CloseHandle(n->changed);
    if (n->stop)
        CloseHandle(n->stop);
    if (n->key)
        RegCloseKey(n->key);
    delete n;
}

} // namespace

extern "C" {

HRESULT WINAPI ShellRegistryNotifyWindow(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, HWND hWnd, UINT msg,
                                         DWORD dwUserData, NOTIFICATIONCONDITION* pCondition,
                                         HREGNOTIFY* phNotify)
{
    if (!phNotify || !hKey || !hWnd)
        return E_INVALIDARG;
    *phNotify = nullptr;
    if (pCondition)
        return E_NOTIMPL;

    auto* n = new RegNotification;
    n->valueName = pszValueName ? pszValueName : L"";
    n->window = hWnd;
    n->message = msg;
    n->userData = dwUserData;
    // A key of its own: the caller may close its handle right after this call.
    if (RegCreateKeyExW(hKey, pszSubKey ? pszSubKey : L"", 0, nullptr, 0, KEY_READ | KEY_NOTIFY, nullptr, &n->key,
                        nullptr)
        != ERROR_SUCCESS) {
        n->key = nullptr;
        FreeNotification(n);
        return E_FAIL;
    }
    n->last = ReadValue(n->key, n->valueName);
    n->changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    n->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (n->changed && n->stop)
        n->thread = CreateThread(nullptr, 0, NotifyThreadProc, n, 0, nullptr);
    if (!n->thread) {
        FreeNotification(n);
        return E_OUTOFMEMORY;
    }
    *phNotify = reinterpret_cast<HREGNOTIFY>(n);
    return S_OK;
}

HRESULT WINAPI ShellRegistryCloseNotification(HREGNOTIFY hNotify)
{
    auto* n = reinterpret_cast<RegNotification*>(hNotify);
    if (!n)
        return E_INVALIDARG;
    SetEvent(n->stop);
    WaitForSingleObject(n->thread, INFINITE);
    FreeNotification(n);
    return S_OK;
}

} // extern "C"
