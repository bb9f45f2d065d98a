// Traffic counters and the service's notices.
#include "TrafficCounters.h"
#include "DriverState.h"
#include "KernelData.h"
#include "KernelHeap.h"
#include "KernelMode.h"
#include "OwnerLookup.h"
#include "SharedHeap.h"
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

// The time value of now, read from the clock once a second and advanced by its tick count in
// between: reading the local time costs more than the rest of a packet's path.
struct TimeCache {
    DWORD tick = 0;
    DWORD seconds = 0;
    DWORD milliseconds = 0;
    bool valid = false;
} g_timeCache;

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

struct Notice {
    HWND window = nullptr;
    bool first = false;
    bool update = false;
    DWORD generation = 0;
};

// The fast path. A packet outside any process's call whose counter already exists changes no
// list link: it only adds its bytes. Such packets take no global lock and write no shared line:
// each thread has a stripe of its own (threads beyond the stripes share them) whose cache holds
// its flows' counters and stages their bytes, under the stripe's lock. The drain takes every
// stripe with the counters lock and folds the staged bytes into the counters before it copies
// them, so a reset neither loses nor repeats a byte. Every change of the list's links or
// counters bumps the version, after which a cached flow takes no more bytes until the full
// path caches it again.
constexpr DWORD kStripes = kLockStripes;
constexpr DWORD kCachedFlows = 16;

struct CachedFlow {
    DWORD version = 0;
    DWORD connectionId = 0;
    DWORD port = 0;
    DWORD sent = 0; // staged, not yet in the counter
    DWORD received = 0;
    DWORD time = 0;
    TrafficCounter* counter = nullptr;
};

struct alignas(64) Stripe {
    SRWLOCK lock = SRWLOCK_INIT;
    TimeCache time;
    DWORD nextSlot = 0;
    CachedFlow flows[kCachedFlows];
};
Stripe g_stripes[kStripes];
// Changed under the counters lock.
std::atomic<DWORD> g_listVersion{1};
// The thread that holds every stripe, 0 when none does.
std::atomic<DWORD> g_stripesHolder{0};
Stripe& ThreadStripe()
{
    return g_stripes[GetThreadStripe()];
}

void AddBytes(TrafficCounter* counter, DWORD sent, DWORD received)
{
    // The full path adds under the counters lock while stripes fold theirs in under their own.
    if (sent)
        InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&counter->sent), static_cast<LONG>(sent));
    if (received)
        InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&counter->received), static_cast<LONG>(received));
}

// Under the counters lock (its counter cannot be freed meanwhile) and the stripe's lock.
void FoldStaged(CachedFlow& flow)
{
    if (!flow.sent && !flow.received)
        return;
    CKernelModeScope kernelMode;
    AddBytes(flow.counter, flow.sent, flow.received);
    // The newer time of the two paths.
    if (static_cast<LONG>(flow.time - flow.counter->time) > 0)
        flow.counter->time = flow.time;
    flow.sent = 0;
    flow.received = 0;
}

void HoldAllStripes()
{
    for (Stripe& s : g_stripes)
        AcquireSRWLockExclusive(&s.lock);
    g_stripesHolder.store(GetCurrentThreadId());
    for (Stripe& s : g_stripes)
        for (CachedFlow& flow : s.flows)
            FoldStaged(flow);
}

void ReleaseAllStripes()
{
    g_stripesHolder.store(0);
    for (Stripe& s : g_stripes)
        ReleaseSRWLockExclusive(&s.lock);
}

// Under the counters lock: the full path found or made the flow's counter.
void RememberFlow(DWORD connectionId, DWORD port, TrafficCounter* counter)
{
    if (g_stripesHolder.load() == GetCurrentThreadId())
        return;
    Stripe& stripe = ThreadStripe();
    AcquireSRWLockExclusive(&stripe.lock);
    const DWORD version = g_listVersion.load(std::memory_order_relaxed);
    CachedFlow* slot = nullptr;
    for (CachedFlow& flow : stripe.flows)
        if (flow.counter == counter || (flow.connectionId == connectionId && flow.port == port)) {
            slot = &flow;
            break;
        }
    if (!slot) {
        slot = &stripe.flows[stripe.nextSlot];
        stripe.nextSlot = (stripe.nextSlot + 1) % kCachedFlows;
    }
    FoldStaged(*slot);
    slot->version = version;
    slot->connectionId = connectionId;
    slot->port = port;
    slot->counter = counter;
    ReleaseSRWLockExclusive(&stripe.lock);
}

// True when the packet was counted on the fast path.
bool CountFast(DWORD direction, DWORD length, DWORD port, DWORD connectionId)
{
    // A notice may be due, or the owner may need the system processes: the full path decides.
    if (!g_bNotified.load(std::memory_order_acquire) || !g_bSystemSearched.load(std::memory_order_acquire)
        || GetCallerProcess() != nullptr)
        return false;
    const DWORD owner = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(GetOwnerProcess()));
    if (g_systemProcesses.Contains(owner))
        return false;
    Stripe& stripe = ThreadStripe();
    AcquireSRWLockExclusive(&stripe.lock);
    const DWORD version = g_listVersion.load(std::memory_order_acquire);
    for (CachedFlow& flow : stripe.flows)
        if (flow.version == version && flow.connectionId == connectionId && flow.port == port) {
            const DWORD before = direction == DIRECTION_SENT ? flow.sent : flow.received;
            // A staged count never wraps on its own: the counter takes it first.
            if (before > 0xFFFFFFFFu - length)
                break;
            (direction == DIRECTION_SENT ? flow.sent : flow.received) = before + length;
            flow.time = CurrentTimeValue(stripe.time);
            ReleaseSRWLockExclusive(&stripe.lock);
            return true;
        }
    ReleaseSRWLockExclusive(&stripe.lock);
    return false;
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

// Under the counters lock and with every stripe held.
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
    if (!fromCall)
        RememberFlow(connectionId, port, match);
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

void UpdateTrafficCounters(DWORD direction, DWORD length, DWORD port, DWORD connectionId, BOOL reset)
{
    if (!reset && CountFast(direction, length, port, connectionId))
        return;
    Notice notice;
    {
        CLockScope lock(g_csCounters);
        // Once per library: a device without these processes does not search on every packet.
        if (!g_bSystemSearched.load()) {
            g_systemProcesses = FindSystemProcesses();
            g_bSystemSearched.store(true, std::memory_order_release);
        }
        if (reset) {
            // The drain holds the stripes already; a reset on its own takes them here.
            const bool holding = g_stripesHolder.load() == GetCurrentThreadId();
            if (!holding)
                HoldAllStripes();
            ResetLocked();
            ++g_dwResetGeneration;
            if (!holding)
                ReleaseAllStripes();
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
    HoldAllStripes();
}

void ReleaseCountersAfterDrain()
{
    ReleaseAllStripes();
}

const TrafficCounterList* GetTrafficCounterList()
{
    CLockScope lock(g_csCounters);
    return g_pList;
}
