// The item pool: size classes of 16 bytes up to 4 KB, carved from 256 KB chunks, a stack of
// free blocks per class. Larger arrays go to the process heap. Any thread may allocate and free.
#include "ItemPool.h"
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {

// Fine classes: a group's items are a whole number of 24-byte items, and rounding 20 of them
// (480 bytes) up to 512 would cost a year of history half a megabyte.
constexpr size_t kClassBytes = 16;
constexpr size_t kClasses = 256; // up to 4 KB
constexpr size_t kChunkBytes = 256 * 1024;

// The pool's lock is held for a few loads and stores, once per array made or dropped: a year's
// load takes it some forty thousand times, and the system's slim lock costs several locked
// instructions and a wake-up call per release. One exchange takes this one and a releasing
// store frees it; a thread that finds it taken gives up its time slice, as the holder may be
// waiting for the processor it would spin on.
class CPoolLock {
public:
    void Acquire() noexcept
    {
        while (m_taken.exchange(true, std::memory_order_acquire))
            while (m_taken.load(std::memory_order_relaxed))
                SwitchToThread();
    }
    void Release() noexcept { m_taken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_taken{false};
};

// A class's free blocks, kept apart from the blocks themselves: a load drops and makes some
// twenty thousand arrays, and a list threaded through them would touch each block's memory when
// it is dropped and again, one after another, when it is made anew. There is room for every
// block of the class ever carved, so dropping one never needs memory.
struct FreeStack {
    void** blocks = nullptr;
    size_t count = 0;
    size_t room = 0;
    size_t carved = 0; // blocks of the class that exist
};

struct Pool {
    CPoolLock lock;
    FreeStack free[kClasses];
    char* chunk = nullptr; // the chunk blocks are carved from, `left` bytes of it unused
    size_t left = 0;
    ItemPoolCounts counts;
};

// Makes room in the class's stack for one more carved block; false when there is no memory.
// The stacks count in what the pool holds.
bool MakeRoomForBlock(Pool& pool, FreeStack& stack)
{
    if (stack.carved < stack.room)
        return true;
    const size_t room = stack.room < 64 ? 64 : stack.room * 2;
    void** blocks = static_cast<void**>(std::realloc(stack.blocks, room * sizeof(void*)));
    if (!blocks)
        return false;
    pool.counts.heldBytes += (room - stack.room) * sizeof(void*);
    stack.blocks = blocks;
    stack.room = room;
    return true;
}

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
        pool.lock.Acquire();
        CountUse(pool, static_cast<ptrdiff_t>(bytes));
        pool.counts.heldBytes += bytes;
        pool.lock.Release();
        return block;
    }
    const size_t size = (c + 1) * kClassBytes;
    pool.lock.Acquire();
    FreeStack& stack = pool.free[c];
    void* block = nullptr;
    if (stack.count != 0) {
        block = stack.blocks[--stack.count];
    } else {
        if (!MakeRoomForBlock(pool, stack)) {
            pool.lock.Release();
            throw std::bad_alloc();
        }
        if (pool.left < size) {
            // The rest of the old chunk serves the largest class it holds.
            if (pool.left >= kClassBytes) {
                const size_t r = (pool.left / kClassBytes < kClasses ? pool.left / kClassBytes : kClasses) - 1;
                FreeStack& rest = pool.free[r];
                if (MakeRoomForBlock(pool, rest)) {
                    ++rest.carved;
                    rest.blocks[rest.count++] = pool.chunk;
                }
            }
            pool.chunk = static_cast<char*>(std::malloc(kChunkBytes));
            if (!pool.chunk) {
                pool.left = 0;
                pool.lock.Release();
                throw std::bad_alloc();
            }
            pool.left = kChunkBytes;
            pool.counts.heldBytes += kChunkBytes;
        }
        ++stack.carved;
        block = pool.chunk;
        pool.chunk += size;
        pool.left -= size;
    }
    CountUse(pool, static_cast<ptrdiff_t>(size));
    pool.lock.Release();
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
        pool.lock.Acquire();
        CountUse(pool, -static_cast<ptrdiff_t>(bytes));
        pool.counts.heldBytes -= bytes;
        pool.lock.Release();
        return;
    }
    pool.lock.Acquire();
    CountUse(pool, -static_cast<ptrdiff_t>((c + 1) * kClassBytes));
    FreeStack& stack = pool.free[c];
    stack.blocks[stack.count++] = block;
    pool.lock.Release();
}

ItemPoolCounts GetItemPoolCounts()
{
    Pool& pool = ThePool();
    pool.lock.Acquire();
    const ItemPoolCounts counts = pool.counts;
    pool.lock.Release();
    return counts;
}

void ResetItemPoolPeak()
{
    Pool& pool = ThePool();
    pool.lock.Acquire();
    pool.counts.peakUsedBytes = pool.counts.usedBytes;
    pool.lock.Release();
}
