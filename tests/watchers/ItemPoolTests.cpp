// The item pool under several threads: no block is handed out twice while it is in use, every
// block keeps what was written into it, and dropping everything gives the use count back.
#include "ItemPool.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Held {
    uint8_t* block;
    size_t bytes;
    uint8_t mark;
};

// Makes and drops blocks of sizes across the classes (and a few past them), filling each with
// its own mark and checking the mark before it is dropped.
DWORD WINAPI Churn(void* parameter)
{
    auto* failures = static_cast<LONG*>(parameter);
    uint32_t state = GetCurrentThreadId() * 2654435761u + 1;
    std::vector<Held> held;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        const bool drop = !held.empty() && (state >> 28) < 7;
        if (drop) {
            const size_t at = (state >> 8) % held.size();
            const Held h = held[at];
            for (size_t k = 0; k < h.bytes; ++k)
                if (h.block[k] != h.mark) {
                    InterlockedIncrement(failures);
                    break;
                }
            ItemPoolFree(h.block, h.bytes);
            held[at] = held.back();
            held.pop_back();
        } else {
            const size_t bytes = 1 + (state >> 12) % ((state & 0x10) ? 5000 : 600);
            auto* block = static_cast<uint8_t*>(ItemPoolAllocate(bytes));
            const auto mark = static_cast<uint8_t>(state >> 3);
            std::memset(block, mark, bytes);
            held.push_back({block, bytes, mark});
        }
    }
    for (const Held& h : held)
        ItemPoolFree(h.block, h.bytes);
    return 0;
}

} // namespace

TEST(ItemPoolTest, ThreadsMakingAndDroppingBlocksNeverShareOne)
{
    const size_t usedBefore = GetItemPoolCounts().usedBytes;
    LONG failures = 0;
    HANDLE threads[4];
    for (HANDLE& thread : threads) {
        thread = CreateThread(nullptr, 0, Churn, &failures, 0, nullptr);
        ASSERT_NE(nullptr, thread);
    }
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    EXPECT_EQ(0, failures);
    EXPECT_EQ(usedBefore, GetItemPoolCounts().usedBytes);
}
