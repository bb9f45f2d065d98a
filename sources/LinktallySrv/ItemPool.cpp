// The item pool: size classes of 16 bytes up to 4 KB, carved from 256 KB chunks, one free list
// per class. Larger arrays go to the process heap. Any thread may allocate and free.
#include "ItemPool.h"
#include <windows.h>
#include <cstddef>
#include <cstdlib>

namespace {

// Fine classes: a group's items are a whole number of 24-byte items, and rounding 20 of them
// (480 bytes) up to 512 would cost a year of history half a megabyte.
constexpr size_t kClassBytes = 16;
constexpr size_t kClasses = 256; // up to 4 KB
constexpr size_t kChunkBytes = 256 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct Pool {
    SRWLOCK lock = SRWLOCK_INIT;
    FreeBlock* free[kClasses] = {};
    char* chunk = nullptr; // the chunk blocks are carved from, `left` bytes of it unused
    size_t left = 0;
    ItemPoolCounts counts;
};

void CountUse(Pool& pool, ptrdiff_t bytes)
{
    pool.counts.usedBytes = static_cast<size_t>(static_cast<ptrdiff_t>(pool.counts.usedBytes) + bytes);
    if (pool.counts.usedBytes > pool.counts.peakUsedBytes)
        pool.counts.peakUsedBytes = pool.counts.usedBytes;
}

// Never destroyed: blocks may still be freed while the program ends.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

size_t ClassOf(size_t bytes)
{
    return (bytes + kClassBytes - 1) / kClassBytes - 1;
}

} // namespace

void* ItemPoolAllocate(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    const size_t c = ClassOf(bytes);
    Pool& pool = ThePool();
    if (c >= kClasses) {
        void* block = std::malloc(bytes);
        if (!block)
            throw std::bad_alloc();
        AcquireSRWLockExclusive(&pool.lock);
        CountUse(pool, static_cast<ptrdiff_t>(bytes));
        pool.counts.heldBytes += bytes;
        ReleaseSRWLockExclusive(&pool.lock);
        return block;
    }
    const size_t size = (c + 1) * kClassBytes;
    AcquireSRWLockExclusive(&pool.lock);
    void* block = pool.free[c];
    if (block) {
        pool.free[c] = pool.free[c]->next;
    } else {
        if (pool.left < size) {
            // The rest of the old chunk serves the largest class it holds.
            if (pool.left >= kClassBytes) {
                const size_t r = (pool.left / kClassBytes < kClasses ? pool.left / kClassBytes : kClasses) - 1;
                auto* rest = reinterpret_cast<FreeBlock*>(pool.chunk);
                rest->next = pool.free[r];
                pool.free[r] = rest;
            }
            pool.chunk = static_cast<char*>(std::malloc(kChunkBytes));
            if (!pool.chunk) {
                pool.left = 0;
                ReleaseSRWLockExclusive(&pool.lock);
                throw std::bad_alloc();
            }
            pool.left = kChunkBytes;
            pool.counts.heldBytes += kChunkBytes;
        }
        block = pool.chunk;
        pool.chunk += size;
        pool.left -= size;
    }
    CountUse(pool, static_cast<ptrdiff_t>(size));
    ReleaseSRWLockExclusive(&pool.lock);
    return block;
}

void ItemPoolFree(void* block, size_t bytes)
{
    if (!block)
        return;
    if (bytes == 0)
        bytes = 1;
    const size_t c = ClassOf(bytes);
    Pool& pool = ThePool();
    if (c >= kClasses) {
        std::free(block);
        AcquireSRWLockExclusive(&pool.lock);
        CountUse(pool, -static_cast<ptrdiff_t>(bytes));
        pool.counts.heldBytes -= bytes;
        ReleaseSRWLockExclusive(&pool.lock);
        return;
    }
    AcquireSRWLockExclusive(&pool.lock);
    CountUse(pool, -static_cast<ptrdiff_t>((c + 1) * kClassBytes));
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = pool.free[c];
    pool.free[c] = freed;
    ReleaseSRWLockExclusive(&pool.lock);
}

ItemPoolCounts GetItemPoolCounts()
{
    Pool& pool = ThePool();
    AcquireSRWLockExclusive(&pool.lock);
    const ItemPoolCounts counts = pool.counts;
    ReleaseSRWLockExclusive(&pool.lock);
    return counts;
}

void ResetItemPoolPeak()
{
    Pool& pool = ThePool();
    AcquireSRWLockExclusive(&pool.lock);
    pool.counts.peakUsedBytes = pool.counts.usedBytes;
    ReleaseSRWLockExclusive(&pool.lock);
}
