// Traffic counters and the service's notices.
#include "TrafficCounters.h"
#include "DriverState.h"
#include "KernelData.h"
#include "KernelHeap.h"
#include "KernelMode.h"
#include "OwnerLookup.h"
#include "SharedHeap.h"
#include "ThreadSlots.h"
#include "Clock.h"
#include "TimeLib.h"
#include <atomic>
#include <cstring>

namespace {

// After a reset the first counter and the 10 after it stay, with their bytes zeroed.
constexpr DWORD kCountersKeptByReset = 11;

// All of these are guarded by the counters lock (the flags are read without it by the fast path).
TrafficCounterList* g_pList = nullptr;
// Counters a reset took off the list, linked by `next`, for the counters made after it.
TrafficCounter* g_pSpare = nullptr;
std::atomic<bool> g_bNotified{false};
// A notice is being sent by some thread: the others leave it to that one.
bool g_bNoticeInFlight = false;
// Counts resets, so a notice answered after a reset does not overwrite the service's value.
DWORD g_dwResetGeneration = 0;
std::atomic<bool> g_bSystemSearched{false};
SystemProcesses g_systemProcesses; // written once, before g_bSystemSearched is set

struct ThreadModuleCache {
    DWORD process = 0;
    DWORD start = 0;
    DWORD module = 0;
    bool valid = false;
} g_threadModuleCache;

DWORD CurrentTimeValue(TimeCache& c)
{
    const DWORD tick = ClockGetTickCount();
    if (!c.valid || tick - c.tick >= 1000) {
        SYSTEMTIME st;
        ClockGetLocalTime(&st);
        c.milliseconds = st.wMilliseconds;
        st.wMilliseconds = 0;
        c.seconds = SystemTimeToSeconds(st);
        c.tick = tick;
        c.valid = true;
    }
    return c.seconds + (c.milliseconds + (tick - c.tick)) / 1000;
}

// The locked path's (each thread's slot has its own).
TimeCache g_timeCache;

struct Notice {
    HWND window = nullptr;
    bool first = false;
    bool update = false;
    DWORD generation = 0;
};

// The fast path. A packet outside any process's call whose flow its thread has taken before
// changes no list link: it only adds its bytes to its flow's totals in its thread's slot, with
// no lock, no locked instruction and no write to a line another thread writes. The drain folds
// what the totals grew by into the counters under the counters lock before it copies them, so
// a byte counted meanwhile waits for the next drain, neither lost nor repeated. Every change of
// the list's order or links bumps the version, after which a flow takes no more bytes until
// the locked path takes it again.
std::atomic<DWORD> g_listVersion{1};

TrafficCounter* CounterAt(DWORD address);
TrafficCounter* NewCounter();
DWORD AddressOf(const void* p);

void AddBytes(TrafficCounter* counter, DWORD sent, DWORD received)
{
    counter->sent += sent;
    counter->received += received;
}

// Under the counters lock: the counter that a packet outside any call on this connection and
// port counts to, made (first in the list) when there is none. Null when the heap is full.
TrafficCounter* FlowCounterLocked(DWORD connectionId, DWORD port, DWORD owner)
{
    TrafficCounter* counter = CounterAt(g_pList->first);
    for (DWORD n = 0; counter && n < kMaxTrafficCounters; ++n, counter = CounterAt(counter->next))
        if (counter->connectionId == connectionId && counter->port == port)
            return counter;
    CKernelModeScope kernelMode;
    TrafficCounter* made = NewCounter();
    if (!made)
        return nullptr;
    made->connectionId = connectionId;
    made->owner = owner;
    made->port = port;
    g_listVersion.fetch_add(1, std::memory_order_release);
    if (TrafficCounter* first = CounterAt(g_pList->first)) {
        made->next = AddressOf(first);
        first->previous = AddressOf(made);
    }
    g_pList->first = AddressOf(made);
    return made;
}

// Under the counters lock: the flow's staged bytes into its counter. After a reset its counter
// may serve another flow or none: the bytes then go to the flow's counter of now.
void FoldStaged(StagedFlow& flow)
{
    if (!flow.version)
        return;
    const DWORD sentNow = flow.sent.load(std::memory_order_acquire);
    const DWORD receivedNow = flow.received.load(std::memory_order_acquire);
    const DWORD sent = sentNow - flow.sentFolded;
    const DWORD received = receivedNow - flow.receivedFolded;
    flow.sentFolded = sentNow;
    flow.receivedFolded = receivedNow;
    if (!sent && !received)
        return;
    TrafficCounter* counter = flow.resetGeneration == g_dwResetGeneration
                                  ? flow.counter
                                  : FlowCounterLocked(flow.connectionId, flow.port, flow.owner.load());
    if (!counter)
        return; // the heap is full: these bytes are dropped, as the locked path drops them
    CKernelModeScope kernelMode;
    AddBytes(counter, sent, received);
    // The newer time of the two paths.
    const DWORD time = flow.time.load();
    if (static_cast<LONG>(time - counter->time) > 0)
        counter->time = time;
}

void FoldSlot(ThreadSlot& slot)
{
    for (StagedFlow& flow : slot.flows)
        FoldStaged(flow);
}

// Under the counters lock.
void FoldAllSlots()
{
    if (!g_pList)
        return;
    for (ThreadSlot& slot : g_threadSlots)
        if (slot.staged.load(std::memory_order_relaxed) && slot.staged.exchange(0, std::memory_order_acquire))
            FoldSlot(slot);
}

// Under the counters lock: the locked path counted a packet outside any call to `counter`.
void RememberFlow(DWORD connectionId, DWORD port, DWORD owner, TrafficCounter* counter)
{
    ThreadSlot* slot = ClaimThreadSlot(FoldSlot);
    if (!slot)
        return;
    StagedFlow* set = &slot->flows[FlowSet(connectionId, port) * kFlowWays];
    DWORD version = g_listVersion.load(std::memory_order_relaxed);
    StagedFlow* taken = nullptr;
    for (DWORD way = 0; way < kFlowWays && !taken; ++way)
        if (set[way].version && set[way].connectionId == connectionId && set[way].port == port)
            taken = &set[way];
    for (DWORD way = 0; way < kFlowWays && !taken; ++way)
        if (set[way].version != version)
            taken = &set[way];
    if (!taken) {
        taken = &set[slot->nextWay];
        slot->nextWay = (slot->nextWay + 1) % kFlowWays;
    }
    FoldStaged(*taken);
    // Bytes of the flow given up may have made a counter of their own, for another port.
    version = g_listVersion.load(std::memory_order_relaxed);
    taken->version = version;
    taken->resetGeneration = g_dwResetGeneration;
    taken->connectionId = connectionId;
    taken->port = port;
    taken->counter = counter;
    taken->owner.store(owner, std::memory_order_relaxed);
}

// True when the packet was counted on the fast path.
bool CountFast(ThreadSlot* slot, DWORD direction, DWORD length, DWORD port, DWORD connectionId)
{
    // A notice may be due, or the owner may need the system processes: the locked path decides.
    if (!slot || !g_bNotified.load(std::memory_order_acquire) || !g_bSystemSearched.load(std::memory_order_acquire))
        return false;
    HANDLE ownerHandle, caller;
    GetCallProcesses(&ownerHandle, &caller);
    const DWORD owner = HandleToULong(ownerHandle);
    if (caller || g_systemProcesses.Contains(owner))
        return false;
    const DWORD version = g_listVersion.load(std::memory_order_acquire);
    StagedFlow* flow = &slot->flows[FlowSet(connectionId, port) * kFlowWays];
    if (flow->version != version || flow->connectionId != connectionId || flow->port != port) {
        ++flow;
        if (flow->version != version || flow->connectionId != connectionId || flow->port != port)
            return false;
    }
    // Only this thread writes the flow's totals: a plain add and store. They wrap at 32 bits as
    // the counter they go to does; the time and owner are stored first, so a fold that sees the
    // bytes sees them too.
    flow->owner.store(owner, std::memory_order_relaxed);
    flow->time.store(CurrentTimeValue(slot->time), std::memory_order_relaxed);
    std::atomic<DWORD>& total = direction == DIRECTION_SENT ? flow->sent : flow->received;
    total.store(total.load(std::memory_order_relaxed) + length, std::memory_order_release);
    slot->staged.store(1, std::memory_order_release);
    return true;
}

TrafficCounter* CounterAt(DWORD address)
{
    return static_cast<TrafficCounter*>(
        KWordToAddress(address, sizeof(TrafficCounter), kPktCounterHeapBase, kPktCounterHeapSize));
}

DWORD AddressOf(const void* p)
{
    return KAddressToWord(p);
}

DWORD GetThreadModule(DWORD process, DWORD thread)
{
    const DWORD start = GetThreadStartAddress(thread);
    if (!start)
        return 0;
    ThreadModuleCache& cache = g_threadModuleCache;
    if (cache.valid && cache.process == process && cache.start == start)
        return cache.module;
    cache.module = FindModuleByAddress(g_systemProcesses, process, start);
    cache.process = process;
    cache.start = start;
    cache.valid = true;
    return cache.module;
}

void MoveToFront(TrafficCounter* counter)
{
    TrafficCounter* first = CounterAt(g_pList->first);
    if (counter == first)
        return;
    // Received packets outside calls match the first counter of their port: caches may be stale.
    g_listVersion.fetch_add(1, std::memory_order_release);
    CKernelModeScope kernelMode;
    if (TrafficCounter* previous = CounterAt(counter->previous))
        previous->next = counter->next;
    if (TrafficCounter* next = CounterAt(counter->next))
        next->previous = counter->previous;
    counter->previous = 0;
    counter->next = AddressOf(first);
    if (first)
        first->previous = AddressOf(counter);
    g_pList->first = AddressOf(counter);
}

// A zeroed counter: a spare one, else one from the heap. Null when the heap is full.
TrafficCounter* NewCounter()
{
    if (TrafficCounter* spare = g_pSpare) {
        g_pSpare = CounterAt(spare->next);
        memset(spare, 0, sizeof *spare);
        return spare;
    }
    return static_cast<TrafficCounter*>(SharedHeapAlloc(sizeof(TrafficCounter)));
}

// Under the counters lock. Bytes staged since the last fold stay in their threads' slots: the
// new reset generation sends them to their flows' counters of after the reset.
void ResetLocked()
{
    if (!g_pList || !g_pList->first)
        return;
    g_listVersion.fetch_add(1, std::memory_order_release);
    CKernelModeScope kernelMode;
    TrafficCounter* counter = CounterAt(g_pList->first);
    for (DWORD kept = 1; counter; ++kept) {
        counter->sent = 0;
        counter->received = 0;
        TrafficCounter* next = CounterAt(counter->next);
        if (kept == kCountersKeptByReset) {
            counter->next = 0;
            // The rest are kept spare for new counters: handing each back to the heap would cost
            // the drain, which holds up every network thread, more than all of its copying.
            if (next) {
                TrafficCounter* last = next;
                while (TrafficCounter* after = CounterAt(last->next))
                    last = after;
                last->next = AddressOf(g_pSpare);
                g_pSpare = next;
                next = nullptr;
            }
        }
        counter = next;
    }
}

Notice CountLocked(DWORD direction, DWORD length, DWORD port, DWORD connectionId)
{
    Notice notice;
    if (!g_pList) {
        CKernelModeScope kernelMode;
        g_pList = static_cast<TrafficCounterList*>(SharedHeapAlloc(sizeof(TrafficCounterList)));
        if (!g_pList)
            return notice; // no heap: the packet is not counted
    }
    const DWORD owner = HandleToULong(GetOwnerProcess());
    DWORD stored = owner;
    if (g_systemProcesses.Contains(owner))
        if (const DWORD module = GetThreadModule(owner, GetKernelDataPage()->currentThread))
            stored = module;
    const bool fromCall = GetCallerProcess() != nullptr;

    TrafficCounter* match = nullptr;
    TrafficCounter* counter = CounterAt(g_pList->first);
    for (DWORD n = 0; counter && n < kMaxTrafficCounters; ++n, counter = CounterAt(counter->next))
        if (counter->connectionId == connectionId && counter->port == port
            && (direction == DIRECTION_RECEIVED || counter->owner == stored || !fromCall)) {
            match = counter;
            break;
        }
    if (match) {
        if (fromCall)
            MoveToFront(match);
    } else {
        CKernelModeScope kernelMode;
        match = NewCounter();
        if (!match)
            return notice; // the heap is full: these bytes are dropped
        match->connectionId = connectionId;
        match->owner = stored;
        match->port = port;
        // It comes first now, ahead of counters that caches may hold for its port.
        g_listVersion.fetch_add(1, std::memory_order_release);
        if (TrafficCounter* first = CounterAt(g_pList->first)) {
            match->next = AddressOf(first);
            first->previous = AddressOf(match);
            g_pList->first = AddressOf(match);
        } else {
            g_pList->first = AddressOf(match);
            notice.first = true;
        }
    }
    {
        CKernelModeScope kernelMode;
        match->time = CurrentTimeValue(g_timeCache);
        AddBytes(match, direction == DIRECTION_SENT ? length : 0, direction == DIRECTION_SENT ? 0 : length);
    }
    if (!fromCall && !g_systemProcesses.Contains(owner))
        RememberFlow(connectionId, port, stored, match);
    notice.update = !g_bNotified.load();
    if ((notice.first || notice.update) && !g_bNoticeInFlight) {
        notice.window = g_hwndSlotA.load();
        notice.generation = g_dwResetGeneration;
        g_bNoticeInFlight = notice.window != nullptr;
    }
    if (!notice.window)
        notice.first = notice.update = false;
    return notice;
}

// Sent outside the counters lock: the network thread waits for the service's answer, and the
// packets of every other thread go on being counted meanwhile.
void SendNotice(const Notice& notice)
{
    if (!notice.first && !notice.update)
        return;
    const LPARAM list = reinterpret_cast<LPARAM>(g_pList);
    LRESULT answer = 0;
    if (notice.first)
        answer = SendMessageW(notice.window, PKT_FIRST_COUNTER_MESSAGE, 0, list);
    if (answer != 1 && notice.update)
        answer = SendMessageW(notice.window, PKT_COUNTER_UPDATE_MESSAGE, 0, list);
    CLockScope lock(g_csCounters);
    if (answer == 1 && notice.generation == g_dwResetGeneration)
        g_bNotified = true;
    g_bNoticeInFlight = false;
}

} // namespace

void CountTraffic(ThreadSlot* slot, DWORD direction, DWORD length, DWORD port, DWORD connectionId)
{
    if (CountFast(slot, direction, length, port, connectionId))
        return;
    UpdateTrafficCounters(direction, length, port, connectionId, FALSE);
}

void UpdateTrafficCounters(DWORD direction, DWORD length, DWORD port, DWORD connectionId, BOOL reset)
{
    Notice notice;
    {
        CLockScope lock(g_csCounters);
        // Once per library: a device without these processes does not search on every packet.
        if (!g_bSystemSearched.load()) {
            g_systemProcesses = FindSystemProcesses();
            g_bSystemSearched.store(true, std::memory_order_release);
        }
        if (reset) {
            // Bytes staged since the drain folded them in stay staged: the new reset generation
            // sends them to their flows' counters of after the reset at the next fold.
            ResetLocked();
            ++g_dwResetGeneration;
            return;
        }
        notice = CountLocked(direction, length, port, connectionId);
    }
    SendNotice(notice);
}

void SetNotifiedFlag(BOOL notified)
{
    CLockScope lock(g_csCounters);
    g_bNotified.store(notified != FALSE);
}

void HoldCountersForDrain()
{
    CLockScope lock(g_csCounters);
    FoldAllSlots();
}

void ReleaseCountersAfterDrain()
{
}

const TrafficCounterList* GetTrafficCounterList()
{
    CLockScope lock(g_csCounters);
    return g_pList;
}
