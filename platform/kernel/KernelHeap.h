// Private heaps whose blocks another program reads in place at the same address. On the device
// such a heap is made with kernel mode on; here it is a heap over a named file mapping mapped at
// one fixed base address in every process that uses it.
#pragma once
#include <windows.h>

// Creates the heap over the mapping `name` at `base` (size bytes). A null name makes an
// ordinary private heap of that size. One program owns a named heap at a time (a later owner
// takes over and clears a mapping that readers kept alive). Fails (null) when another live
// program owns it or the base address is taken, and says why on the debug output.
HANDLE KHeapCreate(const wchar_t* name, void* base, DWORD size);

// A zeroed block, or null when the heap is full.
void* KHeapAlloc(HANDLE heap, DWORD bytes);
BOOL KHeapFree(HANDLE heap, void* block);

// True when the whole range [p, p + bytes) lies inside a block area of the heap's mapping.
BOOL KHeapContains(HANDLE heap, const void* p, DWORD bytes);

// A reader's read-only view of another program's heap at its base; null when the heap does not
// exist or the base is taken in this process. The view stays mapped for the life of the process.
const void* KHeapOpenView(const wchar_t* name, void* base, DWORD size);
// Unmaps a reader's view, for a library that is unloaded before its process ends.
BOOL KHeapCloseView(const void* view);

// One used block seen in a reader's view: its payload address and room in bytes (the request
// rounded up, at most one block header more).
struct KHeapBlock {
    const void* payload;
    DWORD bytes;
};

// The used blocks of a heap read through a view of `size` bytes at `view` (KHeapOpenView), in
// address order, at most `max` of them into `out`; returns how many were found in all. The owner
// may be writing meanwhile: the walk stops at the first header that cannot be a block.
size_t KHeapCensus(const void* view, DWORD size, KHeapBlock* out, size_t max);
