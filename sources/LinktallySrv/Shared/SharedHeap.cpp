// The shared heap. The service's build maps it at the report heap's fixed base so clients read
// its blocks in place; the driver's counters stay in its own process, in an unnamed mapping at
// the counter heap's fixed base.
#include "SharedHeap.h"
#include "KernelHeap.h"
#include "KernelMode.h"
#ifdef LTLY_SHARED_HEAP_MAPPED
#include "ReportHeap.h"
#else
#include "../../PktTap/PktTapIoctl.h"
#endif

namespace {

#ifndef LTLY_SHARED_HEAP_MAPPED
// The driver may be unloaded and loaded again in one process: its heap goes with it, so the
// next load finds the fixed base free.
struct CounterHeap {
    HANDLE handle;
    ~CounterHeap() { KHeapDestroy(handle); }
};
#endif

} // namespace

HANDLE GetSharedHeap()
{
#ifdef LTLY_SHARED_HEAP_MAPPED
    static const HANDLE heap = [] {
        CKernelModeScope kernelMode;
        return KHeapCreate(kReportHeapName, reinterpret_cast<void*>(kReportHeapBase), kReportHeapSize);
    }();
    return heap;
#else
    static const CounterHeap heap = [] {
        CKernelModeScope kernelMode;
        return CounterHeap{KHeapCreate(nullptr, reinterpret_cast<void*>(kPktCounterHeapBase), kPktCounterHeapSize)};
    }();
    return heap.handle;
#endif
}

void* SharedHeapAlloc(DWORD bytes)
{
    CKernelModeScope kernelMode;
    return KHeapAlloc(GetSharedHeap(), bytes);
}

void SharedHeapFree(void* block)
{
    CKernelModeScope kernelMode;
    KHeapFree(GetSharedHeap(), block);
}

BOOL SharedHeapContains(const void* p, DWORD bytes)
{
    return KHeapContains(GetSharedHeap(), p, bytes);
}
