// Per-thread kernel mode and process permissions. The mode lives in a thread-local slot of the
// system: the compiler's thread_local is slow here, and the mode is switched on every packet.
#include "KernelMode.h"

namespace {

// The slot holds 2 for on and 1 for off; 0 means never set (off).
DWORD ModeSlot()
{
    static const DWORD slot = TlsAlloc();
    return slot;
}

// A thread starts with access to its own process only.
thread_local DWORD t_permissions = 1;

} // namespace

BOOL SetKMode(BOOL on)
{
    const DWORD slot = ModeSlot();
    const UINT_PTR stored = reinterpret_cast<UINT_PTR>(TlsGetValue(slot));
    TlsSetValue(slot, reinterpret_cast<void*>(static_cast<UINT_PTR>(on ? 2 : 1)));
    return stored == 2 ? TRUE : FALSE;
}

DWORD SetProcPermissions(DWORD permissions)
{
    const DWORD previous = t_permissions;
    t_permissions = permissions;
    return previous;
}
