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

namespace {

// After a reset the first counter and the 10 after it stay, with their bytes zeroed.
constexpr DWORD kCountersKeptByReset = 11;

// All of these are guarded by the counters lock.
TrafficCounterList* g_pList = nullptr;
bool g_bNotified = false;
// A notice is being sent by some thread: the others leave it to that one.
bool g_bNoticeInFlight = false;
// Counts resets, so a notice answered after a reset does not overwrite the service's value.
DWORD g_dwResetGeneration = 0;
bool g_bSystemSearched = false;
SystemProcesses g_systemProcesses;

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

DWORD CurrentTimeValue()
{
    const DWORD tick = ClockGetTickCount();
    TimeCache& c = g_timeCache;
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

void ResetLocked()
{
    if (!g_pList || !g_pList->first)
        return;
    CKernelModeScope kernelMode;
    TrafficCounter* counter = CounterAt(g_pList->first);
    for (DWORD kept = 1; counter; ++kept) {
        counter->sent = 0;
        counter->received = 0;
        TrafficCounter* next = CounterAt(counter->next);
        if (kept == kCountersKeptByReset) {
            counter->next = 0;
            while (next) {
                TrafficCounter* after = CounterAt(next->next);
                SharedHeapFree(next);
                next = after;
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
        match = static_cast<TrafficCounter*>(SharedHeapAlloc(sizeof(TrafficCounter)));
        if (!match)
            return notice; // the heap is full: these bytes are dropped
        match->connectionId = connectionId;
        match->owner = stored;
        match->port = port;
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
        match->time = CurrentTimeValue();
        if (direction == DIRECTION_SENT)
            match->sent += length;
        else
            match->received += length;
    }
    notice.update = !g_bNotified;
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
    Notice notice;
    {
        CLockScope lock(g_csCounters);
        // Once per library: a device without these processes does not search on every packet.
        if (!g_bSystemSearched) {
            g_systemProcesses = FindSystemProcesses();
            g_bSystemSearched = true;
        }
        if (reset) {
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
    g_bNotified = notified != FALSE;
}

const TrafficCounterList* GetTrafficCounterList()
{
    CLockScope lock(g_csCounters);
    return g_pList;
}
