// The private heap whose blocks another program reads in place (the service's report tables
// and name nodes, the driver's counters): made on first use with kernel mode on, never destroyed.
#pragma once
#include <windows.h>

// The heap; null only when it could not be made (the service's mapping exists or its base is
// taken), which the caller reports.
HANDLE GetSharedHeap();
// A zeroed block (kernel mode switched on for the call), or null when the heap is full.
void* SharedHeapAlloc(DWORD bytes);
void SharedHeapFree(void* block);
// True when [p, p + bytes) lies in the heap.
BOOL SharedHeapContains(const void* p, DWORD bytes);
