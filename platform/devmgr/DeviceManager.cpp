// Registered stream drivers, their open handles and the built-in "NDS0:". The tables' lock is
// never held while a driver's entry point runs: a driver may block (the counters lock of the
// packet-logging driver) or call back into the device manager.
#include "DeviceManager.h"
#include "StreamDriver.h"
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

namespace {

// NDIS's own logging device answers this one code.
constexpr DWORD kNdsLoggingCode = 0x17004E;
// The call log keeps the latest calls only: a service drains every 2 seconds for its whole life.
constexpr size_t kCallLogLimit = 1000;

// One loaded driver. The two tables and each open DeviceFile share ownership, so the driver stays
// loaded until the last of them lets go. Copying is disabled because a second copy would run
// Deinit and FreeLibrary again.
struct Device {
    std::wstring name;
    HMODULE module = nullptr;
    DWORD context = 0;
    PFN_STREAM_DEINIT deinit = nullptr;
    PFN_STREAM_OPEN open = nullptr;
    PFN_STREAM_CLOSE close = nullptr;
    PFN_STREAM_IOCONTROL ioControl = nullptr;
    bool builtin = false;

    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // The last reference is dropped outside the tables' lock, after the deregistration.
    ~Device()
    {
        if (builtin)
            return;
        // Deinit is code inside the module, so it has to run before FreeLibrary. RegisterDevice
        // clears the pointer when Init did not succeed, which leaves only the unload.
        if (deinit)
            deinit(context);
        if (module)
            FreeLibrary(module);
    }
};

// An open handle's state. Its reference to the device is what keeps the driver usable after
// DeregisterDevice.
struct DeviceFile {
    std::shared_ptr<Device> device;
    DWORD openContext = 0;
};

// A device handle's value is the address of its token, so it never equals another live one.
struct Token {
    char unused;
};

std::mutex g_lock;
std::map<std::wstring, std::shared_ptr<Device>> g_devices;   // by upper-case name
std::map<HANDLE, std::shared_ptr<Device>> g_registrations;   // RegisterDevice's handles
std::map<HANDLE, std::shared_ptr<DeviceFile>> g_openFiles;
std::vector<DeviceCall> g_callLog;

// The result is no kernel handle; it means something only as a key of g_registrations or
// g_openFiles. Callers hold g_lock.
HANDLE NewHandle()
{
    return reinterpret_cast<HANDLE>(new Token());
}

// Callers erase the table entry first and hold g_lock throughout, because the next NewHandle may
// get the freed address again.
void DeleteHandle(HANDLE h)
{
    delete reinterpret_cast<Token*>(h);
}

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

// Exactly three letters, a digit and a colon. "PKT0:" matches; "PKT10:" and file paths don't.
// "COM1:" matches too, so it is looked up among the registered devices and never reaches the
// system.
bool IsDeviceName(LPCWSTR name)
{
    if (!name || wcslen(name) != 5)
        return false;
    return iswalpha(name[0]) && iswalpha(name[1]) && iswalpha(name[2]) && iswdigit(name[3]) && name[4] == L':';
}

// Builds the export name from the upper-case prefix, such as "PKT" + "_Init" = "PKT_Init". The
// result is null when the module doesn't export it. T must match the export's real signature, as
// the cast checks nothing.
template <class T>
T Entry(HMODULE module, const std::wstring& prefix, const char* suffix)
{
    std::string name;
    for (wchar_t c : prefix)
        name += static_cast<char>(c);
    name += suffix;
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name.c_str())));
}

BOOL WINAPI NdsIoControl(DWORD /*openContext*/, DWORD code, PBYTE /*input*/, DWORD /*inputLength*/, PBYTE /*output*/,
                         DWORD /*outputLength*/, PDWORD /*returnedLength*/)
{
    if (code == kNdsLoggingCode)
        return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// The caller holds g_lock and passes the name in upper case. "NDS0:" is answered before the table,
// so RegisterDevice finds that name in use and no driver can replace it.
std::shared_ptr<Device> FindDeviceLocked(const std::wstring& upperName)
{
    if (upperName == L"NDS0:") {
        static const std::shared_ptr<Device> nds = [] {
            auto d = std::make_shared<Device>();
            d->name = L"NDS0:";
            d->ioControl = NdsIoControl;
            d->builtin = true;
            return d;
        }();
        return nds;
    }
    auto it = g_devices.find(upperName);
    return it == g_devices.end() ? nullptr : it->second;
}

// Returns a shared reference, so the file and its driver outlive a DevCloseHandle on another
// thread during the call. Null means the handle is not one of the device manager's.
std::shared_ptr<DeviceFile> FindOpenFile(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_openFiles.find(handle);
    return it == g_openFiles.end() ? nullptr : it->second;
}

} // namespace

// Loads the driver, runs its Init and publishes it only after that succeeded, so no open can reach
// a device that isn't ready. On every early return the local Device is destroyed, which unloads
// the module.
HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR library, DWORD context)
{
    // The index must be a single digit, as the name has room for just one: "pkt" and 0 give
    // "PKT0:".
    if (!prefix || wcslen(prefix) != 3 || index > 9 || !library || !*library) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring name = Upper(prefix) + static_cast<wchar_t>(L'0' + index) + L":";
    if (!IsDeviceName(name.c_str())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // An early test that spares loading a driver for a taken name. It is not final, because
        // the lock is released before LoadLibraryW and Init run.
        if (FindDeviceLocked(name)) {
            SetLastError(ERROR_DEVICE_IN_USE);
            return nullptr;
        }
    }
    auto device = std::make_shared<Device>();
    device->name = name;
    device->module = LoadLibraryW(library);
    if (!device->module)
        return nullptr;
    const std::wstring upperPrefix = Upper(prefix);
    auto init = Entry<PFN_STREAM_INIT>(device->module, upperPrefix, "_Init");
    device->deinit = Entry<PFN_STREAM_DEINIT>(device->module, upperPrefix, "_Deinit");
    device->open = Entry<PFN_STREAM_OPEN>(device->module, upperPrefix, "_Open");
    device->close = Entry<PFN_STREAM_CLOSE>(device->module, upperPrefix, "_Close");
    device->ioControl = Entry<PFN_STREAM_IOCONTROL>(device->module, upperPrefix, "_IOControl");
    // Only Init and Deinit are required. Open, Close and IOControl may be null, and the code that
    // calls them checks for that.
    if (!init || !device->deinit) {
        // Init has not run, so the destructor must not call Deinit.
        device->deinit = nullptr;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // The driver's non-zero result is its device context, later passed to Open and Deinit; zero
    // means Init failed.
    device->context = init(context, nullptr);
    if (!device->context) {
        device->deinit = nullptr;
        SetLastError(ERROR_OPEN_FAILED);
        return nullptr;
    }
    // The guard is declared after device, so it is destroyed first. On the return below the lock
    // is already free when the losing copy runs its Deinit.
    std::lock_guard<std::mutex> guard(g_lock);
    if (FindDeviceLocked(name)) {
        // Registered by another thread meanwhile; this copy is undone outside the lock.
        SetLastError(ERROR_DEVICE_IN_USE);
        return nullptr;
    }
    HANDLE handle = NewHandle();
    g_devices[name] = device;
    g_registrations[handle] = device;
    return handle;
}

// Frees the name at once, so it can be registered again while handles opened earlier still use the
// old driver.
BOOL DeregisterDevice(HANDLE handle)
{
    // Declared outside the locked block: if this is the last reference, Deinit and the unload run
    // after g_lock is released.
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_registrations.find(handle);
        if (it == g_registrations.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        device = it->second;
        g_registrations.erase(it);
        g_devices.erase(device->name);
        DeleteHandle(handle);
    }
    return TRUE; // Deinit and unload follow when the last open handle lets go of the device.
}

// Security, creation, flags and templateFile matter only for names passed on to the system; a
// driver's Open sees just access and share mode.
HANDLE DevCreateFile(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD creation,
                     DWORD flags, HANDLE templateFile)
{
    if (!IsDeviceName(name))
        return CreateFileW(name, access, shareMode, security, creation, flags, templateFile);
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The copied reference keeps the driver loaded while its Open runs without the lock, even
        // if it is deregistered meanwhile.
        device = FindDeviceLocked(Upper(name));
    }
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<DeviceFile>();
    file->device = device;
    // A driver without Open gets its device context as the open context.
    file->openContext = device->open ? device->open(device->context, access, shareMode) : device->context;
    // Zero is the driver's refusal. The built-in device is exempt because it has no Open and its
    // context is 0.
    if (!file->openContext && !device->builtin) {
        SetLastError(ERROR_OPEN_FAILED);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    HANDLE handle = NewHandle();
    g_openFiles[handle] = file;
    return handle;
}

BOOL DevDeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputLength, LPVOID output, DWORD outputLength,
                        LPDWORD returnedLength, LPOVERLAPPED overlapped)
{
    // This reference is held to the end of the call, so the module can't be unloaded while its
    // code runs.
    const std::shared_ptr<DeviceFile> file = FindOpenFile(handle);
    if (!file)
        return DeviceIoControl(handle, code, input, inputLength, output, outputLength, returnedLength, overlapped);
    const std::shared_ptr<Device>& device = file->device;
    BOOL result = FALSE;
    if (!device->ioControl) {
        SetLastError(ERROR_NOT_SUPPORTED);
    } else {
        DWORD returned = 0;
        // The driver gets a usable length pointer even if the caller passed null. The overlapped
        // argument is not forwarded, so a driver call completes before it returns.
        result = device->ioControl(file->openContext, code, static_cast<PBYTE>(input), inputLength,
                                   static_cast<PBYTE>(output), outputLength, returnedLength ? returnedLength : &returned);
    }
    // Saved before locking and logging, which may change the last error; the caller has to see the
    // driver's own.
    const DWORD error = GetLastError();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // At 1000 entries the oldest 500 go, and this call makes 501. Dropping half at a time
        // avoids shifting the vector on each later call. Calls passed on to the system are not
        // logged.
        if (g_callLog.size() >= kCallLogLimit)
            g_callLog.erase(g_callLog.begin(), g_callLog.begin() + kCallLogLimit / 2);
        g_callLog.push_back({device->name, code, result});
    }
    SetLastError(error);
    return result;
}

// Takes the entry out of the table under the lock, then calls the driver's Close without it. A
// second close of the same handle therefore can't reach the driver twice.
BOOL DevCloseHandle(HANDLE handle)
{
    // Outlives the locked block and the Close call, so if this was the last reference, Deinit
    // follows Close and runs without g_lock.
    std::shared_ptr<DeviceFile> file;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_openFiles.find(handle);
        if (it != g_openFiles.end()) {
            file = it->second;
            g_openFiles.erase(it);
            DeleteHandle(handle);
        }
    }
    if (!file)
        return CloseHandle(handle);
    if (file->device->close && !file->device->builtin)
        file->device->close(file->openContext);
    return TRUE;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add calls.
std::vector<DeviceCall> DevMgrGetCallLog()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_callLog;
}

void DevMgrClearCallLog()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_callLog.clear();
}

// Ignores case. It looks only in g_devices, so the built-in "NDS0:" is reported as not registered.
bool DevMgrIsRegistered(LPCWSTR name)
{
    if (!IsDeviceName(name))
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    return g_devices.count(Upper(name)) != 0;
}

// Drops as soon as DeregisterDevice succeeds, even if open handles still keep that driver loaded.
size_t DevMgrRegistrationCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_registrations.size();
}

// Includes handles to "NDS0:" and to devices already deregistered.
size_t DevMgrOpenHandleCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_openFiles.size();
}
