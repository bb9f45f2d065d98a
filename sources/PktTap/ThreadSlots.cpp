// The network threads' own slots.
#include "ThreadSlots.h"
#include "Clock.h"

ThreadSlot g_threadSlots[kThreadSlots];

namespace {

// A thread that has no slot asks at most this often whether a slot's owner still runs.
constexpr DWORD kOwnerCheckIntervalMs = 1000;

bool ThreadHasEnded(DWORD threadId)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId);
    // Only an id that names no thread is taken as ended: a thread that still runs may be using
    // its slot at this moment.
    if (!thread)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

void Take(ThreadSlot& slot, DWORD threadId)
{
    slot.classify = ClassifyMemo();
    slot.time = TimeCache();
    slot.nextWay = 0;
    slot.checked = false;
    slot.staged.store(0, std::memory_order_relaxed);
    for (StagedFlow& flow : slot.flows) {
        flow.version = 0;
        flow.resetGeneration = 0;
        flow.connectionId = 0;
        flow.port = 0;
        flow.counter = nullptr;
        flow.sent.store(0, std::memory_order_relaxed);
        flow.received.store(0, std::memory_order_relaxed);
        flow.sentFolded = 0;
        flow.receivedFolded = 0;
    }
    slot.threadId.store(threadId, std::memory_order_release);
}

} // namespace

ThreadSlot* ClaimThreadSlot(void (*release)(ThreadSlot&))
{
    const DWORD id = GetCurrentThreadId();
    if (ThreadSlot* own = FindThreadSlot(id))
        return own;
    const DWORD home = ThreadSlotHome(id);
    for (DWORD i = 0; i < kThreadSlotProbes; ++i) {
        ThreadSlot& slot = g_threadSlots[(home + i) % kThreadSlots];
        if (slot.threadId.load(std::memory_order_acquire) == 0) {
            Take(slot, id);
            return &slot;
        }
    }
    const DWORD now = ClockGetTickCount();
    for (DWORD i = 0; i < kThreadSlotProbes; ++i) {
        ThreadSlot& slot = g_threadSlots[(home + i) % kThreadSlots];
        if (slot.checked && now - slot.checkedTick < kOwnerCheckIntervalMs)
            continue;
        slot.checked = true;
        slot.checkedTick = now;
        // An ended thread touches its slot no more: what it staged is taken before the slot
        // changes hands.
        if (ThreadHasEnded(slot.threadId.load(std::memory_order_acquire))) {
            release(slot);
            Take(slot, id);
            return &slot;
        }
    }
    return nullptr;
}
