// Stored traffic in memory: a record of half-hour groups of per-application byte counts, and
// the same priced (each entry with its cost). On disk the application is an id; in memory it is
// the application's name node.
#pragma once
#include "ItemPool.h"
#include "ReportHeap.h"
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

struct PricedItem {
    const AppNameNode* app;
    uint64_t received;
    uint64_t sent;
    double cost; // hundredths of the currency: data cost plus the share of the time cost
};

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
