// What each network thread keeps for itself so that a packet like its last ones takes no lock:
// its last classification and the counters of its recent flows, with the bytes staged for them.
// A slot belongs to one live thread, found by its thread id; only that thread changes its keys
// (under the counters lock), while the drain takes the staged bytes with atomic exchanges.
#pragma once
#include <windows.h>
#include "PktTapIoctl.h"
#include <atomic>

// The last classification of the thread, valid while the classification table's generation
// stands. The counted answer of the driver's own links is read live from their flags.
struct ClassifyMemo {
    enum Source : DWORD { FROM_RECORD, FROM_USB_FLAG, FROM_WIFI_FLAG };
    DWORD generation = 0; // 0: none; the table's generations start at 1
    DWORD kind = 0;
    BYTE local[6] = {};
    Source source = FROM_RECORD;
    DWORD connectionId = 0;
    DWORD counted = 0; // for FROM_RECORD
};

// The time value of now, read from the clock once a second and advanced by its tick count in
// between: reading the local time costs more than the rest of a packet's path.
struct TimeCache {
    DWORD tick = 0;
    DWORD seconds = 0;
    DWORD milliseconds = 0;
    bool valid = false;
};

// A flow (connection, local port) of packets outside any process's call and the counter they
// go to: the first one of the list with that connection and port when the flow was taken. The
// flow serves packets while the list's version stands; its staged bytes go to that counter
// while no reset came between, else to the counter the flow has by then.
struct StagedFlow {
    DWORD version = 0; // 0: unused; the list's versions start at 1
    DWORD resetGeneration = 0;
    DWORD connectionId = 0;
    DWORD port = 0;
    TrafficCounter* counter = nullptr;
    // Written by the slot's thread only, with plain stores: the bytes of the flow since it was
    // taken grow, and the drain takes what grew since its last fold. No locked instruction.
    std::atomic<DWORD> owner{0}; // the last packet's owner, for a counter made at the fold
    std::atomic<DWORD> time{0};  // the last packet's time value
    std::atomic<DWORD> sent{0};
    std::atomic<DWORD> received{0};
    // What the folds took so far, under the counters lock.
    DWORD sentFolded = 0;
    DWORD receivedFolded = 0;
};

// The flows of a thread, two for each of 16 sets picked by the flow's connection and port.
inline constexpr DWORD kFlowSets = 16;
inline constexpr DWORD kFlowWays = 2;
inline constexpr DWORD kStagedFlows = kFlowSets * kFlowWays;

inline DWORD FlowSet(DWORD connectionId, DWORD port)
{
    return ((port * 0x9E3779B1u) >> 16 ^ connectionId) % kFlowSets;
}

struct alignas(64) ThreadSlot {
    std::atomic<DWORD> threadId{0}; // 0: free
    // Set by the thread after it staged bytes, cleared by the fold that takes them: a drain
    // passes over the slots of idle and ended threads.
    std::atomic<DWORD> staged{0};
    DWORD checkedTick = 0;          // when another thread last asked whether the owner lives
    bool checked = false;
    ClassifyMemo classify;
    TimeCache time;
    DWORD nextWay = 0;
    StagedFlow flows[kStagedFlows]; // set by set
};

inline constexpr DWORD kThreadSlots = 64;
// A thread looks for its slot at its thread id's place and the few after it.
inline constexpr DWORD kThreadSlotProbes = 4;
extern ThreadSlot g_threadSlots[kThreadSlots];

inline DWORD ThreadSlotHome(DWORD threadId)
{
    // Thread ids go up in steps of four.
    return (threadId >> 2) % kThreadSlots;
}

// The calling thread's slot, null when it has none. Takes no lock.
inline ThreadSlot* FindThreadSlot(DWORD id = GetCurrentThreadId())
{
    const DWORD home = ThreadSlotHome(id);
    for (DWORD i = 0; i < kThreadSlotProbes; ++i) {
        ThreadSlot& slot = g_threadSlots[(home + i) % kThreadSlots];
        if (slot.threadId.load(std::memory_order_acquire) == id)
            return &slot;
    }
    return nullptr;
}

// Under the counters lock: the calling thread's slot, claiming a free one or one whose thread
// has ended (after `release` took what that thread left in it). Null when every slot of its
// places belongs to a live thread: that thread's packets then all take the locked path.
ThreadSlot* ClaimThreadSlot(void (*release)(ThreadSlot&));
