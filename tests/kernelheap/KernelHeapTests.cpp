// Heap over a fixed-base mapping: zeroed blocks, reuse of freed space, a full heap, ownership.
#include "KernelHeap.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {
void* const kBase = reinterpret_cast<void*>(0x5B000000);
}

TEST(KernelHeap, BlocksAreZeroedReusedAndBoundedByTheMapping)
{
    HANDLE heap = KHeapCreate(L"LtlyTestHeapA", kBase, 64 * 1024);
    ASSERT_TRUE(heap);
    EXPECT_FALSE(KHeapCreate(L"LtlyTestHeapA", reinterpret_cast<void*>(0x5C000000), 64 * 1024));

    auto* a = static_cast<unsigned char*>(KHeapAlloc(heap, 100));
    ASSERT_TRUE(a);
    EXPECT_TRUE(KHeapContains(heap, a, 100));
    memset(a, 0xAB, 100);
    ASSERT_TRUE(KHeapFree(heap, a));
    EXPECT_FALSE(KHeapFree(heap, a)); // twice is refused
    auto* b = static_cast<unsigned char*>(KHeapAlloc(heap, 100));
    ASSERT_EQ(a, b); // first fit reuses the freed block
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(0, b[i]);

    // Fill the heap, then free everything: the joined free space serves one large block again.
    std::vector<void*> blocks;
    while (void* p = KHeapAlloc(heap, 1000))
        blocks.push_back(p);
    EXPECT_GT(blocks.size(), 50u);
    EXPECT_FALSE(KHeapAlloc(heap, 1000));
    for (void* p : blocks)
        KHeapFree(heap, p);
    KHeapFree(heap, b);
    EXPECT_TRUE(KHeapAlloc(heap, 60 * 1024));

    EXPECT_FALSE(KHeapContains(heap, kBase, 4)); // the area before the first block
    EXPECT_FALSE(KHeapContains(heap, static_cast<char*>(kBase) + 64 * 1024 - 2, 4));
    EXPECT_FALSE(KHeapAlloc(heap, 0x7FFFFFFF));
}

TEST(KernelHeap, ReadersNeedTheHeapAndAFreeBase)
{
    EXPECT_FALSE(KHeapOpenView(L"LtlyTestHeapMissing", reinterpret_cast<void*>(0x5D000000), 4096));
    HANDLE heap = KHeapCreate(L"LtlyTestHeapB", reinterpret_cast<void*>(0x5D000000), 4096);
    ASSERT_TRUE(heap);
    // The base is taken in this process by the heap itself.
    EXPECT_FALSE(KHeapOpenView(L"LtlyTestHeapB", reinterpret_cast<void*>(0x5D000000), 4096));
    EXPECT_FALSE(KHeapCreate(L"LtlyTestHeapC", reinterpret_cast<void*>(0x5D000000), 4096));
}

TEST(KernelHeap, PrivateHeapsWithoutAName)
{
    HANDLE heap = KHeapCreate(nullptr, nullptr, 64 * 1024);
    ASSERT_TRUE(heap);
    auto* p = static_cast<unsigned char*>(KHeapAlloc(heap, 64));
    ASSERT_TRUE(p);
    EXPECT_EQ(0, p[63]);
    EXPECT_FALSE(KHeapContains(heap, p, 1));
    EXPECT_TRUE(KHeapFree(heap, p));
}

TEST(KernelHeap, UnnamedHeapAtAFixedBaseHandsOutWordAddresses)
{
    constexpr UINT_PTR base = 0x5E000000;
    constexpr DWORD size = 64 * 1024;
    HANDLE heap = KHeapCreate(nullptr, reinterpret_cast<void*>(base), size);
    ASSERT_TRUE(heap);
    void* p = KHeapAlloc(heap, 32);
    ASSERT_TRUE(p);
    EXPECT_TRUE(KHeapContains(heap, p, 32));
    const DWORD word = KAddressToWord(p);
    EXPECT_GT(word, base);
    EXPECT_EQ(p, KWordToAddress(word, 32, base, size));
    EXPECT_FALSE(KHeapCreate(nullptr, reinterpret_cast<void*>(base), size)) << "the base is taken";
}

TEST(AddressWords, WhatDoesNotFitIsRefusedNeverCut)
{
    constexpr UINT_PTR base = 0x10000;
    constexpr DWORD size = 0x1000;
    struct Case {
        UINT_PTR word;
        DWORD bytes;
        bool inside;
    };
    const Case cases[] = {
        {0, 4, false},
        {base - 4, 4, false},
        {base, 4, true},
        {base + size - 4, 4, true},
        {base + size - 3, 4, false}, // the record would end past the mapping
        {base, size + 1, false},
        {0xFFFFFFFF, 4, false},
#ifdef _WIN64
        // A message parameter whose low word would fit names nothing when higher bits are set.
        {(UINT_PTR(1) << 32) + base, 4, false},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, KWordToAddress(c.word, c.bytes, base, size) != nullptr) << std::hex << c.word << " " << c.bytes;

    EXPECT_EQ(0u, KAddressToWord(nullptr));
    EXPECT_EQ(0x5A000010u, KAddressToWord(reinterpret_cast<void*>(0x5A000010)));
#ifdef _WIN64
    // An address above 4 GB reads as none: cutting it would name another block.
    EXPECT_EQ(0u, KAddressToWord(reinterpret_cast<void*>((UINT_PTR(1) << 32) + 0x5A000010)));
#endif
}

TEST(KernelHeap, CensusSeesUsedBlocksFromAReadersView)
{
    void* const base = reinterpret_cast<void*>(0x5B800000);
    HANDLE heap = KHeapCreate(L"LtlyTestHeapCensus", base, 16 * 1024);
    ASSERT_TRUE(heap);
    void* roots[3];
    for (void*& r : roots)
        r = KHeapAlloc(heap, 80);
    void* row = KHeapAlloc(heap, 56);
    ASSERT_TRUE(row);
    KHeapFree(heap, roots[1]);

    KHeapBlock blocks[8];
    ASSERT_EQ(3u, KHeapCensus(base, 16 * 1024, blocks, 8));
    EXPECT_EQ(roots[0], blocks[0].payload);
    EXPECT_EQ(roots[2], blocks[1].payload);
    EXPECT_EQ(row, blocks[2].payload);
    EXPECT_EQ(80u, blocks[0].bytes);
    EXPECT_EQ(56u, blocks[2].bytes);
    EXPECT_EQ(3u, KHeapCensus(base, 16 * 1024, blocks, 1)); // counts past a full output
    EXPECT_EQ(0u, KHeapCensus(nullptr, 16 * 1024, blocks, 8));

    // A header damaged by a writer ends the walk instead of leaving the view.
    auto* header = static_cast<DWORD*>(roots[2]) - 2;
    const DWORD saved = *header;
    *header = 0x7FFFFFF8;
    EXPECT_EQ(1u, KHeapCensus(base, 16 * 1024, blocks, 8));
    *header = 3;
    EXPECT_EQ(1u, KHeapCensus(base, 16 * 1024, blocks, 8));
    *header = saved;
}
