// Looks the shell's calls up by name in the shell library.
#include "ShellPlatform.h"

namespace {

// Finds shell functions by name on first use and forwards calls to them. The library handle and
// each pointer are local statics, so a failed lookup is remembered too, and the library stays
// loaded to keep the pointers valid.
FARPROC ShellProc(const char* name)
{
    static HMODULE shell = LoadLibraryW(L"aygshell.dll");
    return shell ? GetProcAddress(shell, name) : nullptr;
}

} // namespace

BOOL PlatformSystemParametersInfo(UINT action, UINT param, void* value, UINT winIni)
{
    using Fn = BOOL(WINAPI*)(UINT, UINT, void*, UINT);
    static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(ShellProc("PlatformSystemParametersInfo")));
    if (!fn) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return fn(action, param, value, winIni);
}

BOOL PlatformInitExtraControls()
{
    using Fn = BOOL(WINAPI*)();
    static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(ShellProc("SHInitExtraControls")));
    return fn ? fn() : FALSE;
}
