// The item pool: size classes of 64 bytes up to 4 KB, carved from 256 KB chunks, one free list
// per class. Larger arrays go to the process heap. Any thread may allocate and free.
#include "ItemPool.h"
#include <windows.h>
#include <cstdlib>

namespace {

constexpr size_t kClassBytes = 64;
constexpr size_t kClasses = 64; // up to 4 KB
constexpr size_t kChunkBytes = 256 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct Pool {
    SRWLOCK lock = SRWLOCK_INIT;
    FreeBlock* free[kClasses] = {};
    char* chunk = nullptr; // the chunk blocks are carved from, `left` bytes of it unused
    size_t left = 0;
};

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
    if (c >= kClasses) {
        void* block = std::malloc(bytes);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    Pool& pool = ThePool();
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
        }
        block = pool.chunk;
        pool.chunk += size;
        pool.left -= size;
    }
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
    if (c >= kClasses) {
        std::free(block);
        return;
    }
    Pool& pool = ThePool();
    AcquireSRWLockExclusive(&pool.lock);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = pool.free[c];
    pool.free[c] = freed;
    ReleaseSRWLockExclusive(&pool.lock);
}
