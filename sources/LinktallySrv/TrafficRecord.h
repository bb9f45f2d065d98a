// Stored traffic in memory: a record of half-hour groups of per-application byte counts, and
// the same priced (each entry with its cost). On disk the application is an id; in memory it is
// the application's name node.
#pragma once
#include "ItemPool.h"
#include "ReportHeap.h"
#include "KernelHeap.h"
#include <cstdint>
#include <vector>

struct TrafficEntry {
    const AppNameNode* app; // null: an id the application-id table does not know
    DWORD received;
    DWORD sent;
};

struct TrafficGroup {
    DWORD key; // half-hour start; for a record's first group the time of its first sample
    std::vector<TrafficEntry> entries;
};

struct TrafficRecordData {
    DWORD firstSample = 0; // A: chooses the record's monthly file
    DWORD saveTime = 0;    // B: when the record was last saved
    std::vector<TrafficGroup> groups;
};

// An application node kept as its 32-bit word: name nodes live in the report heap below 4 GB.
class CAppWord {
public:
    CAppWord(const AppNameNode* node = nullptr) noexcept : m_word(KAddressToWord(node)) {}
    operator const AppNameNode*() const noexcept
    {
        return reinterpret_cast<const AppNameNode*>(static_cast<UINT_PTR>(m_word));
    }
    DWORD Word() const noexcept { return m_word; }

private:
    DWORD m_word;
};

// An unsigned count of up to 48 bits in six bytes (two-byte aligned). A stored item holds one
// entry's 32-bit counts; 48 bits leave room for any sum of them a report makes.
class CCount48 {
public:
    // Word by word rather than by memcpy: a byte copy may alias anything, and the pricing loop
    // that makes these by the hundred thousand would reload every pointer it holds after each.
    CCount48(uint64_t value = 0) noexcept
        : m_words{static_cast<uint16_t>(value), static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value >> 32)}
    {
    }
    operator uint64_t() const noexcept
    {
        return m_words[0] | static_cast<uint64_t>(m_words[1]) << 16 | static_cast<uint64_t>(m_words[2]) << 32;
    }
    CCount48& operator+=(uint64_t value) noexcept
    {
        *this = CCount48(static_cast<uint64_t>(*this) + value);
        return *this;
    }

private:
    uint16_t m_words[3];
};

// 24 bytes: a year of history is some 350 000 of them.
struct PricedItem {
    CAppWord app;
    CCount48 received;
    CCount48 sent;
    double cost; // hundredths of the currency: data cost plus the share of the time cost
};
static_assert(sizeof(PricedItem) == 24, "a priced item is packed into 24 bytes");

// Item arrays come from the item pool: a period's groups are made and dropped by the thousand.
using PricedItems = std::vector<PricedItem, CItemPoolAllocator<PricedItem>>;

struct PeriodGroup {
    DWORD key;
    PricedItems items;
};

struct PricedRecord {
    DWORD firstSample = 0;
    DWORD saveTime = 0;
    std::vector<PeriodGroup> groups;
};
