// Per-thread kernel mode and process permissions.
#include "KernelMode.h"

namespace {
thread_local BOOL t_kernelMode = FALSE;
thread_local DWORD t_permissions = 1;
}

BOOL SetKMode(BOOL on)
{
    const BOOL previous = t_kernelMode;
    t_kernelMode = on ? TRUE : FALSE;
    return previous;
}

DWORD SetProcPermissions(DWORD permissions)
{
    const DWORD previous = t_permissions;
    t_permissions = permissions;
    return previous;
}
