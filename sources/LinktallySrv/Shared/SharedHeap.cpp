// The shared heap. The service's build maps it at the report heap's fixed base so clients read
// its blocks in place; the driver's counters stay in its own process, so it needs no mapping.
#include "SharedHeap.h"
#include "KernelHeap.h"
#include "KernelMode.h"
#ifdef LTLY_SHARED_HEAP_MAPPED
#include "ReportHeap.h"
#endif

HANDLE GetSharedHeap()
{
    static const HANDLE heap = [] {
        CKernelModeScope kernelMode;
#ifdef LTLY_SHARED_HEAP_MAPPED
        return KHeapCreate(kReportHeapName, reinterpret_cast<void*>(kReportHeapBase), kReportHeapSize);
#else
        return KHeapCreate(nullptr, nullptr, 0x100000);
#endif
    }();
    return heap;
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
