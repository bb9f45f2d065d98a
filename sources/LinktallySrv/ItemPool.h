// Storage for the item arrays of priced groups. A year of history is some twenty thousand groups
// of a few hundred bytes each: the process heap makes each of them a heap call and the first
// touch of fresh pages, which costs more than reading and pricing the items. The pool carves
// blocks of a few sizes from large chunks and keeps freed blocks for the next load, so reloading
// a period reuses memory that is already there.
#pragma once
#include <cstddef>
#include <new>

void* ItemPoolAllocate(size_t bytes);
void ItemPoolFree(void* block, size_t bytes);

// What the pool holds: its chunks and large blocks, the bytes of blocks in use (rounded up to
// their classes) and the most in use at once since the last ResetItemPoolPeak.
struct ItemPoolCounts {
    size_t heldBytes = 0;
    size_t usedBytes = 0;
    size_t peakUsedBytes = 0;
};
ItemPoolCounts GetItemPoolCounts();
void ResetItemPoolPeak();

// A stateless allocator over the pool, for std::vector.
template <class T>
struct CItemPoolAllocator {
    using value_type = T;
    CItemPoolAllocator() = default;
    template <class U>
    CItemPoolAllocator(const CItemPoolAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(ItemPoolAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { ItemPoolFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const CItemPoolAllocator<U>&) const noexcept
    {
        return true;
    }
};
