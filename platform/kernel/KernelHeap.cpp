// Heap over a fixed-base file mapping: a first-fit list of blocks, 8-byte aligned, each block
// preceded by its size and a used flag. Private heaps (no name) are the system's.
#include "KernelHeap.h"
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Must be a power of two, since Round and the size masks use kAlign - 1 as a bit mask.
constexpr DWORD kAlign = 8;
// Blocks start after an 8-byte area, so no block payload ever lies at the view's base.
constexpr DWORD kFirstBlock = 8;

// Other processes walk these headers through their own views, so the layout is shared between
// programs. At 8 bytes it keeps every payload 8-byte aligned, and because size counts the header,
// offset + size is the next header.
struct BlockHeader {
    DWORD size; // header and payload
    DWORD used;
};

// Bookkeeping in this process's own memory; its address serves as the heap's HANDLE. The lock
// orders this process's threads only, so readers elsewhere walk the blocks without it.
struct MappedHeap {
    std::wstring name;
    HANDLE mapping;
    HANDLE owner; // the named heap's owner mutex, null for a heap of this process alone
    uint8_t* base;
    DWORD size;
    std::mutex lock;
};

std::mutex g_heapsLock;
MappedHeap* g_heaps[8];

// Compares addresses without dereferencing the handle, so a system heap's handle may be passed;
// null tells the caller to use the system's heap functions. The result is used after g_heapsLock
// is released, so no call may still be running on a heap when KHeapDestroy deletes it.
MappedHeap* FindMapped(HANDLE heap)
{
    std::lock_guard<std::mutex> guard(g_heapsLock);
    for (MappedHeap* h : g_heaps)
        if (h && reinterpret_cast<HANDLE>(h) == heap)
            return h;
    return nullptr;
}

// Returns false once all eight slots are taken, and KHeapCreate then fails.
bool Remember(MappedHeap* heap)
{
    std::lock_guard<std::mutex> guard(g_heapsLock);
    for (MappedHeap*& slot : g_heaps)
        if (!slot) {
            slot = heap;
            return true;
        }
    return false;
}

DWORD Round(DWORD n)
{
    return (n + kAlign - 1) & ~(kAlign - 1);
}

BlockHeader* At(MappedHeap* h, DWORD offset)
{
    return reinterpret_cast<BlockHeader*>(h->base + offset);
}

// Compares bytes with the room left instead of adding it to the address, which could wrap. In a
// heap of 1000 bytes, a range at offset 992 may have 8 bytes but not 9.
bool Inside(const MappedHeap* h, const void* p, DWORD bytes)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(h->base) + kFirstBlock;
    const uintptr_t end = reinterpret_cast<uintptr_t>(h->base) + h->size;
    const uintptr_t q = reinterpret_cast<uintptr_t>(p);
    return q >= start && q <= end && bytes <= end - q;
}

} // namespace

HANDLE KHeapCreate(const wchar_t* name, void* base, DWORD size)
{
    if (!name && !base)
        return HeapCreate(0, size, size);
    // The least size is 24: the 8 bytes before the first block, one header and 8 bytes of payload.
    if (size < kFirstBlock + 2 * sizeof(BlockHeader))
        return nullptr;
    HANDLE owner = nullptr;
    if (name) {
        // One owner at a time: readers may keep an old owner's mapping alive after it ended,
        // and a new owner then takes it over; a live owner keeps everyone else out.
        {
            // A mutex can be taken again by the thread that holds it, so the wait below would not
            // stop a second creation on the same thread.
            std::lock_guard<std::mutex> guard(g_heapsLock);
            for (MappedHeap* h : g_heaps)
                if (h && h->name == name) {
                    OutputDebugStringW(L"KHeapCreate: this program made the heap already\n");
                    return nullptr;
                }
        }
        const std::wstring ownerName = std::wstring(name) + L".owner";
        owner = CreateMutexW(nullptr, FALSE, ownerName.c_str());
        const DWORD wait = owner ? WaitForSingleObject(owner, 0) : WAIT_FAILED;
        // WAIT_ABANDONED also grants the mutex: the previous owner ended without releasing it.
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
            OutputDebugStringW(L"KHeapCreate: another program owns the heap\n");
            if (owner)
                CloseHandle(owner);
            return nullptr;
        }
    }
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    void* view = mapping ? MapViewOfFileEx(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, base) : nullptr;
    if (!view) {
        OutputDebugStringW(L"KHeapCreate: the heap's base address is taken\n");
        if (mapping)
            CloseHandle(mapping);
        if (owner) {
            ReleaseMutex(owner);
            CloseHandle(owner);
        }
        return nullptr;
    }
    auto* heap = new (std::nothrow) MappedHeap;
    if (!heap || !Remember(heap)) {
        delete heap;
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return nullptr;
    }
    heap->name = name ? name : L"";
    heap->mapping = mapping;
    heap->owner = owner;
    heap->base = static_cast<uint8_t*>(view);
    // Rounded down so that block sizes stay multiples of 8 and add up exactly to the end: 1003
    // becomes 1000, and the first free block gets 992.
    heap->size = size & ~(kAlign - 1);
    // A mapping taken over from an ended owner starts empty like a new one.
    memset(heap->base, 0, heap->size);
    BlockHeader* first = At(heap, kFirstBlock);
    first->size = heap->size - kFirstBlock;
    first->used = 0;
    return reinterpret_cast<HANDLE>(heap);
}

void KHeapDestroy(HANDLE heap)
{
    if (!heap)
        return;
    MappedHeap* h = nullptr;
    {
        // Emptying the slot under the lock hides the heap from FindMapped before its view goes
        // away.
        std::lock_guard<std::mutex> guard(g_heapsLock);
        for (MappedHeap*& slot : g_heaps)
            if (slot && reinterpret_cast<HANDLE>(slot) == heap) {
                h = slot;
                slot = nullptr;
            }
    }
    if (!h) {
        HeapDestroy(heap);
        return;
    }
    UnmapViewOfFile(h->base);
    CloseHandle(h->mapping);
    // Released only after the unmapping, so the next owner cannot get in while this process still
    // has the view.
    if (h->owner) {
        ReleaseMutex(h->owner);
        CloseHandle(h->owner);
    }
    delete h;
}

void* KHeapAlloc(HANDLE heap, DWORD bytes)
{
    if (!heap)
        return nullptr;
    MappedHeap* h = FindMapped(heap);
    if (!h)
        return HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes);
    // Checked before the rounding, where a request of 0xFFFFFFFC plus the header would wrap to 4
    // and seem to fit.
    if (bytes > h->size)
        return nullptr;
    // A request of 13 bytes needs 21 with its header, rounded to 24.
    const DWORD need = Round(bytes + sizeof(BlockHeader));
    std::lock_guard<std::mutex> guard(h->lock);
    // First fit: the sizes lead from header to header until offset reaches the heap's end, so one
    // wrong size would derail the whole walk.
    for (DWORD offset = kFirstBlock; offset < h->size;) {
        BlockHeader* block = At(h, offset);
        if (!block->used) {
            // Join the free blocks that follow, so freed neighbours serve larger requests.
            while (offset + block->size < h->size && !At(h, offset + block->size)->used)
                block->size += At(h, offset + block->size)->size;
            if (block->size >= need) {
                // Splits only if the rest can hold a header and 8 bytes. With need 24, a free
                // block of 992 leaves a rest of 968, while one of 32 is handed out whole.
                if (block->size - need >= sizeof(BlockHeader) + kAlign) {
                    BlockHeader* rest = At(h, offset + need);
                    // Must precede the shrinking of block->size, from which the rest is computed.
                    rest->size = block->size - need;
                    rest->used = 0;
                    block->size = need;
                }
                block->used = 1;
                // Clears the surplus of an unsplit block too, as KHeapCensus reports that room as
                // part of the payload.
                memset(block + 1, 0, block->size - sizeof(BlockHeader));
                return block + 1;
            }
        }
        offset += block->size;
    }
    return nullptr;
}

BOOL KHeapFree(HANDLE heap, void* block)
{
    if (!heap || !block)
        return FALSE;
    MappedHeap* h = FindMapped(heap);
    if (!h)
        return HeapFree(heap, 0, block);
    // Tests the header's range before reading it, so a pointer outside the block area gives FALSE.
    if (!Inside(h, static_cast<BlockHeader*>(block) - 1, sizeof(BlockHeader)))
        return FALSE;
    std::lock_guard<std::mutex> guard(h->lock);
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (!header->used)
        return FALSE;
    // Only the flag changes here; KHeapAlloc joins free neighbours when its search next passes
    // them, and clears the payload on reuse.
    header->used = 0;
    return TRUE;
}

// False for a system heap, which has no entry in g_heaps.
BOOL KHeapContains(HANDLE heap, const void* p, DWORD bytes)
{
    MappedHeap* h = heap ? FindMapped(heap) : nullptr;
    return h && Inside(h, p, bytes);
}

const void* KHeapOpenView(const wchar_t* name, void* base, DWORD size)
{
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (!mapping)
        return nullptr;
    const void* view = MapViewOfFileEx(mapping, FILE_MAP_READ, 0, 0, size, base);
    if (!view) {
        OutputDebugStringW(L"KHeapOpenView: the heap's base address is taken\n");
        CloseHandle(mapping);
        return nullptr;
    }
    return view;
}

BOOL KHeapCloseView(const void* view)
{
    return view && UnmapViewOfFile(view);
}

size_t KHeapCensus(const void* view, DWORD size, KHeapBlock* out, size_t max)
{
    if (!view)
        return 0;
    const auto* base = static_cast<const uint8_t*>(view);
    // The same rounding as in KHeapCreate, so a reader passing the creation size stops where the
    // blocks end.
    size &= ~(kAlign - 1);
    size_t found = 0;
    for (DWORD offset = kFirstBlock; offset + sizeof(BlockHeader) <= size;) {
        BlockHeader header;
        // Works on a copy, so the values checked are the ones used even if the owner changes the
        // header meanwhile.
        memcpy(&header, base + offset, sizeof(header));
        // A size below 8 is refused also because a zero would keep the walk in place forever.
        if (header.size < sizeof(BlockHeader) || header.size % kAlign || header.size > size - offset)
            break;
        if (header.used) {
            if (found < max && out)
                out[found] = {base + offset + sizeof(BlockHeader), header.size - DWORD(sizeof(BlockHeader))};
            // Counts past max as well, so a null out yields just the number of used blocks.
            ++found;
        }
        offset += header.size;
    }
    return found;
}
