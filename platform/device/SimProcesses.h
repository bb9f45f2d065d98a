// The simulated device's processes and system modules, and the image path behind a handle.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace SimDevice {

// HKLM "Software\LinktallySim\Processes\<any name>": "Image" REG_SZ (device path of the
// program, e.g. \Windows\iexplore.exe), "Handle" REG_DWORD (the process handle the kernel
// stand-in reports for it).
inline constexpr wchar_t kProcessesKey[] = L"Software\\LinktallySim\\Processes";
// HKLM "Software\LinktallySim\Modules\<any name>": "Image" REG_SZ, "Base" and "Size" REG_DWORD
// of the module's image inside the system processes.
inline constexpr wchar_t kModulesKey[] = L"Software\\LinktallySim\\Modules";

struct Process {
    std::wstring image;
    DWORD handle;
};

struct Module {
    std::wstring image;
    DWORD base;
    DWORD size;
};

std::vector<Process> ReadProcesses();
std::vector<Module> ReadModules();

// The stand-ins that hand out module handles (the kernel data page) name them here, so the
// module file name lookup resolves them in this process. The table is process-wide: a handle
// registered by one module (a driver DLL) is named by the lookup in any other (the program).
void RegisterModuleHandle(HMODULE handle, const std::wstring& image);

// A zeroed block of `size` bytes shared by every module of this process (each DLL links its
// own copy of the stand-ins), made by the first caller with that tag and never freed. Every
// module gets the same address, so the block may hold absolute pointers. Null when it cannot
// be made. A non-null `base` places it there (for blocks whose records hold 32-bit addresses);
// null when that address is taken.
void* GetProcessWideBlock(const wchar_t* tag, DWORD size, void* base = nullptr);

} // namespace SimDevice

// GetModuleFileName as the device answers it: a simulated process or module handle gives its
// image path; any other handle is asked of the system. Returns the length copied (0 on failure).
DWORD PlatformGetModuleFileName(HMODULE handle, wchar_t* buffer, DWORD size);
