// The simulated device's processes and modules, read from its description.
#include "SimProcesses.h"
#include "SimDevice.h"
#include <cstdio>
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
std::map<DWORD, std::wstring> g_handles; // process handles of the description
DWORD g_loadedAt = 0;
bool g_loaded = false;

// Module handles registered in this process, shared by all its modules. Entries are appended
// and never changed, so readers need no lock; the latest entry of a handle wins.
constexpr DWORD kModuleTableEntries = 512;

struct ModuleHandleEntry {
    UINT_PTR handle; // a module handle of this process: an address of any width
    wchar_t image[260];
};

struct ModuleHandleTable {
    volatile LONG writer; // spin lock of the writers
    volatile LONG count;
    ModuleHandleEntry entries[kModuleTableEntries];
};

ModuleHandleTable* GetModuleHandleTable()
{
    static ModuleHandleTable* const table =
        static_cast<ModuleHandleTable*>(GetProcessWideBlock(L"SimModuleHandles", sizeof(ModuleHandleTable)));
    return table;
}

bool LookupModuleHandle(UINT_PTR handle, std::wstring& image)
{
    ModuleHandleTable* table = GetModuleHandleTable();
    if (!table)
        return false;
    for (LONG i = InterlockedCompareExchange(&table->count, 0, 0); i-- > 0;)
        if (table->entries[i].handle == handle) {
            image = table->entries[i].image;
            return true;
        }
    return false;
}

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
    ModuleHandleTable* table = GetModuleHandleTable();
    if (!table)
        return;
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(handle);
    std::wstring known;
    if (LookupModuleHandle(value, known) && known == image)
        return;
    while (InterlockedCompareExchange(&table->writer, 1, 0) != 0)
        Sleep(0);
    const LONG n = table->count;
    if (n < static_cast<LONG>(kModuleTableEntries)) {
        ModuleHandleEntry& entry = table->entries[n];
        entry.handle = value;
        const size_t length = image.size() < 259 ? image.size() : 259;
        image.copy(entry.image, length);
        entry.image[length] = L'\0';
        InterlockedExchange(&table->count, n + 1);
    }
    InterlockedExchange(&table->writer, 0);
}

void* GetProcessWideBlock(const wchar_t* tag, DWORD size, void* base)
{
    // The first view's address is kept at the start of the mapping; later callers use that view,
    // so absolute pointers inside the block are valid in every module.
    constexpr DWORD kHeader = 16;
    wchar_t name[128], lockName[128];
    swprintf(name, 128, L"LtlyBlock.%ls.%lu", tag, GetCurrentProcessId());
    swprintf(lockName, 128, L"LtlyBlockLock.%ls.%lu", tag, GetCurrentProcessId());
    HANDLE lock = CreateMutexW(nullptr, FALSE, lockName);
    if (!lock)
        return nullptr;
    WaitForSingleObject(lock, INFINITE);
    BYTE* block = nullptr;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size + kHeader, name);
    if (mapping) {
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        BYTE* view = static_cast<BYTE*>(MapViewOfFileEx(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, existed ? nullptr : base));
        if (view && !existed) {
            // The mapping and this view stay for the life of the process.
            *reinterpret_cast<BYTE**>(view) = view;
            block = view + kHeader;
        } else if (view) {
            block = *reinterpret_cast<BYTE**>(view) + kHeader;
            UnmapViewOfFile(view);
            CloseHandle(mapping);
        } else {
            CloseHandle(mapping);
        }
    }
    ReleaseMutex(lock);
    CloseHandle(lock);
    return block;
}

bool LookupHandle(UINT_PTR handle, std::wstring& image)
{
    if (LookupModuleHandle(handle, image))
        return true;
    // The description's process handles are 32-bit words; a wider value is none of them.
    if (handle > 0xFFFFFFFFu)
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_loaded)
        LoadProcessesLocked();
    const DWORD word = static_cast<DWORD>(handle);
    auto it = g_handles.find(word);
    // A process added to the description after the first lookup is found by a reload, at most
    // twice a second so unknown handles on the packet path stay cheap.
    if (it == g_handles.end() && GetTickCount() - g_loadedAt > 500) {
        LoadProcessesLocked();
        it = g_handles.find(word);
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
    if (handle && SimDevice::LookupHandle(reinterpret_cast<UINT_PTR>(handle), image)) {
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
