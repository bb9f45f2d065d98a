// RAPI.dll stand-in: answers the desktop's remote-API calls from the simulated device.
#include "DeskSync.h"
#include "DeviceRecord.h"
#include "SimSync.h"
#include <oleauto.h>
#include <new>
#include <string>

namespace {

// Plays the desktop side of the device link from registry settings instead of hardware. A caller
// reaches it either through the exported CeRapi and CeReg functions or through COM, where
// DllGetClassObject hands out the static factory and the factory creates CRapiDesktop objects. The
// session mode decides how a connection attempt ends and whether a device is listed, while the
// screen key supplies the platform name and metrics. Registry calls land in the local registry,
// and the calls are written to the device record so a test can check what was asked.
constexpr wchar_t kArea[] = L"Rapi";
constexpr wchar_t kScreenKey[] = L"Software\\LinktallySim\\Screen";

HMODULE g_module = nullptr;
// Counts living CRapiDesktop objects plus outstanding LockServer calls; DllCanUnloadNow permits
// unloading only at zero.
LONG g_objects = 0;
// Created by the first CeRapiInitEx and reused by later sessions. Callers receive this same
// handle, so closing it on their side would break the next session.
HANDLE g_sessionEvent = nullptr;

// A missing value, a wrong type or text too long for the buffer all give the fallback. The size
// passed leaves 63 characters including the terminator, so 62 usable ones.
std::wstring ReadSimString(const wchar_t* key, const wchar_t* name, const wchar_t* fallback)
{
    wchar_t value[64] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return fallback;
    return value;
}

DWORD ReadSimDword(const wchar_t* key, const wchar_t* name, DWORD fallback)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return fallback;
    return value;
}

bool IsConnected()
{
    return SimSync::IsConnected();
}

// The device's registry is the prefix's; only its predefined roots exist there.
bool IsKnownRoot(HKEY root)
{
    return root == HKEY_LOCAL_MACHINE || root == HKEY_CURRENT_USER || root == HKEY_CLASSES_ROOT || root == HKEY_USERS;
}

// The buffer holds the longest case: two characters of prefix, 16 digits for a 64-bit value and
// the terminator make 19 of 24.
std::wstring Hex(ULONG_PTR value)
{
    wchar_t text[24];
    wsprintfW(text, L"0x%IX", value);
    return text;
}

// Renders registry data for the record by type: strings quoted, a DWORD in decimal, anything else
// as hex. Null data leaves the part after "data" empty.
std::wstring DescribeValue(DWORD type, const BYTE* data, DWORD size)
{
    std::wstring detail = L"type " + std::to_wstring(type) + L" data ";
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data) {
        // Size is in bytes and may or may not include a terminator, so the text is first copied by
        // length and then cut at its first null. For "ab" stored with its terminator, size 6 gives
        // three characters and the record shows "ab".
        const std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        detail += L"\"" + std::wstring(text.c_str()) + L"\"";
    } else if (type == REG_DWORD && data && size >= 4) {
        detail += std::to_wstring(*reinterpret_cast<const DWORD*>(data));
    } else {
        // Bytes are written without separators, so 0A FF becomes "0AFF", and output stops after 64
        // bytes to keep a record short.
        for (DWORD i = 0; data && i < size && i < 64; ++i) {
            wchar_t byte[4];
            wsprintfW(byte, L"%02X", data[i]);
            detail += byte;
        }
    }
    return detail;
}

class CRapiDesktop : public IRapiDesktop {
public:
    CRapiDesktop() { InterlockedIncrement(&g_objects); }
    virtual ~CRapiDesktop() { InterlockedDecrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IRapiDesktop)) {
            *out = static_cast<IRapiDesktop*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetDeviceCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = IsConnected() ? 1 : 0;
        // Recorded with the answer, so the record shows 0 or 1 for the mode in force at this call;
        // the mode is read afresh each time.
        SimRecord::RecordRequest(kArea, L"GetDeviceCount", std::to_wstring(*count));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePlatform(DWORD index, BSTR* platform) override
    {
        if (!platform)
            return E_POINTER;
        *platform = nullptr;
        // At most one device exists, so index 0 is the only valid one, and only while connected.
        // Rejected calls return before anything is recorded.
        if (index != 0 || !IsConnected())
            return E_INVALIDARG;
        const std::wstring name = ReadSimString(kScreenKey, L"Platform", L"PocketPC");
        SimRecord::RecordRequest(kArea, L"GetDevicePlatform", name);
        *platform = SysAllocString(name.c_str());
        return *platform ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Starts at 1 for the creator, which must drop that reference with Release.
    LONG m_refs = 1;
};

// Lives as a static object for as long as the module is loaded, so its reference counts are
// constants and Release never deletes it.
class CRapiFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* desktop = new (std::nothrow) CRapiDesktop;
        if (!desktop)
            return E_OUTOFMEMORY;
        // On success the count goes from 1 to 2 and the Release below leaves the caller's single
        // reference. If the interface is unknown, that Release takes it from 1 to 0 and deletes
        // the object.
        const HRESULT hr = desktop->QueryInterface(iid, out);
        desktop->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        lock ? InterlockedIncrement(&g_objects) : InterlockedDecrement(&g_objects);
        return S_OK;
    }
};

CRapiFactory g_factory;

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
#ifdef LTLY_RAPI_MARKER
        // A planted copy: it leaves a marker beside itself when anything loads it.
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(instance, path, MAX_PATH);
        std::wstring marker = path;
        // The suffix is added to the full module path, so a module named x.dll leaves x.dll.loaded
        // in its own folder. Loading alone is enough; no export has to be called.
        marker += L".loaded";
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
#endif
    }
    return TRUE;
}

// Returns at once with S_OK even for a refused session; the outcome is in init->result, to be read
// once the event is set.
HRESULT WINAPI CeRapiInitEx(RapiInitRecord* init)
{
    if (!init || init->size < sizeof(RapiInitRecord))
        return E_INVALIDARG;
    const std::wstring mode = SimSync::Mode();
    SimRecord::RecordRequest(kArea, L"CeRapiInitEx", mode);
    // Manual reset, initially unset: once signalled, it stays so for every waiter until the next
    // init or uninit resets it.
    if (!g_sessionEvent)
        g_sessionEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_sessionEvent)
        return E_FAIL;
    ResetEvent(g_sessionEvent);
    init->event = g_sessionEvent;
    init->result = S_OK;
    // The result is replaced before the event is set, so a woken waiter sees the refusal. In
    // "timeout" mode the event stays unset and the caller's own wait has to expire.
    if (_wcsicmp(mode.c_str(), L"refused") == 0) {
        init->result = HRESULT_FROM_WIN32(ERROR_NOT_CONNECTED);
        SetEvent(g_sessionEvent);
    } else if (_wcsicmp(mode.c_str(), L"timeout") != 0) {
        SetEvent(g_sessionEvent);
    }
    return S_OK;
}

HRESULT WINAPI CeRapiUninit()
{
    SimRecord::RecordRequest(kArea, L"CeRapiUninit", L"");
    if (g_sessionEvent)
        ResetEvent(g_sessionEvent);
    return S_OK;
}

LONG WINAPI CeRegCreateKeyEx(HKEY root, LPCWSTR subKey, DWORD, LPWSTR keyClass, DWORD options, REGSAM,
                             void*, HKEY* key, DWORD* disposition)
{
    // Recorded ahead of the checks, so calls with a bad root or a null subkey show up too.
    SimRecord::RecordRequest(kArea, L"CeRegCreateKeyEx", Hex(reinterpret_cast<ULONG_PTR>(root)) + L" " + (subKey ? subKey : L""));
    if (!key)
        return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    if (!IsKnownRoot(root) || !subKey)
        return ERROR_INVALID_PARAMETER;
    // The caller's access mask and security argument are ignored: the key is opened with full
    // access and default security.
    return RegCreateKeyExW(root, subKey, 0, keyClass, options, KEY_ALL_ACCESS, nullptr, key, disposition);
}

LONG WINAPI CeRegSetValueEx(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    SimRecord::RecordRequest(kArea, L"CeRegSetValueEx", std::wstring(name ? name : L"") + L" " + DescribeValue(type, data, size));
    return RegSetValueExW(key, name, 0, type, data, size);
}

LONG WINAPI CeRegCloseKey(HKEY key)
{
    SimRecord::RecordRequest(kArea, L"CeRegCloseKey", L"");
    return RegCloseKey(key);
}

int WINAPI CeGetSystemMetrics(int index)
{
    // Only the two screen dimensions are simulated; any other index yields 0. Without stored
    // values the screen is 240 by 320.
    int value = 0;
    if (index == SM_CXSCREEN)
        value = static_cast<int>(ReadSimDword(kScreenKey, L"Width", 240));
    else if (index == SM_CYSCREEN)
        value = static_cast<int>(ReadSimDword(kScreenKey, L"Height", 320));
    SimRecord::RecordRequest(kArea, L"CeGetSystemMetrics", std::to_wstring(index) + L" " + std::to_wstring(value));
    return value;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_RapiDesktop))
        return CLASS_E_CLASSNOTAVAILABLE;
    // The factory's QueryInterface sets the result, leaving out null for an interface it does not
    // offer.
    return g_factory.QueryInterface(iid, out);
}

HRESULT WINAPI DllCanUnloadNow()
{
    return g_objects == 0 ? S_OK : S_FALSE;
}

} // extern "C"
