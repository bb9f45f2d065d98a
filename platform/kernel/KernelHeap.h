// Private heaps whose blocks another program reads in place at the same address. On the device
// such a heap is made with kernel mode on; here it is a heap over a named file mapping mapped at
// one fixed base address in every process that uses it.
#pragma once
#include <windows.h>
#include <cstdint>

// Addresses inside records that cross programs are 32-bit words: every heap read in place by
// address (report heap, driver counter heap, kernel data page) is a mapping at a fixed base
// below 4 GB. These two are the only conversions between such a word and an address.

// The word of an address; 0, read as "none", for null and for an address a word cannot hold,
// so nothing is ever cut to another address.
inline DWORD KAddressToWord(const void* p)
{
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(p);
    return value <= 0xFFFFFFFFu ? static_cast<DWORD>(value) : 0;
}

// The address a word (or a message parameter carrying one) names, when the whole record
// [word, word + bytes) lies inside the mapping [base, base + size); null otherwise, 0 included.
inline void* KWordToAddress(UINT_PTR word, DWORD bytes, UINT_PTR base, DWORD size)
{
    const uint64_t start = word, end = start + bytes, limit = static_cast<uint64_t>(base) + size;
    if (word == 0 || start < base || end > limit)
        return nullptr;
    return reinterpret_cast<void*>(word);
}

// Creates the heap over the mapping `name` at `base` (size bytes). A null name makes a heap of
// this process alone: over an unnamed mapping at `base`, or an ordinary private heap when
// `base` is null too. One program owns a named heap at a time (a later owner
// takes over and clears a mapping that readers kept alive). Fails (null) when another live
// program owns it or the base address is taken, and says why on the debug output.
HANDLE KHeapCreate(const wchar_t* name, void* base, DWORD size);

// Unmaps a heap made over a mapping (its blocks are gone, its base is free again) or destroys a
// private heap. For a module that is unloaded while its process goes on.
void KHeapDestroy(HANDLE heap);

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
