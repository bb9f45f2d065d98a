// The wake-up thread.
#include "WakeUpThread.h"

// Runs a thread that sleeps until a named event is set, calls the idle handler and sleeps again.
// Starting makes the stop event before the thread, because the thread copies that handle out of
// the record; stopping sets it, waits, and closes both handles only after the thread has ended.
BOOL StartWakeUpThread(WakeUpThreadRecord& record)
{
    record.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!record.stopEvent)
        return FALSE;
    record.thread = CreateThread(nullptr, 0, WakeUpThreadProc, &record, 0, nullptr);
    if (!record.thread) {
        CloseHandle(record.stopEvent);
        record.stopEvent = nullptr;
        return FALSE;
    }
    return TRUE;
}

BOOL StopWakeUpThread(WakeUpThreadRecord& record, DWORD timeoutMs)
{
    if (!record.thread) {
        if (record.stopEvent)
            CloseHandle(record.stopEvent);
        record.stopEvent = nullptr;
        return TRUE;
    }
    // The thread sees this only at its next wait, so an OnIdle call in progress finishes first and
    // uses up part of the timeout.
    SetEvent(record.stopEvent);
    if (WaitForSingleObject(record.thread, timeoutMs) != WAIT_OBJECT_0)
        return FALSE;
    CloseHandle(record.stopEvent);
    CloseHandle(record.thread);
    record.stopEvent = nullptr;
    record.thread = nullptr;
    return TRUE;
}

DWORD WINAPI WakeUpThreadProc(LPVOID param)
{
    const auto* record = static_cast<const WakeUpThreadRecord*>(param);
    CIdleHandler* const idleHandler = record->idleHandler;
    const HANDLE stopEvent = record->stopEvent;

    // Auto reset: one wait consumes the signal, and several sets during a running OnIdle merge
    // into one further call.
    HANDLE wakeUp = CreateEventW(nullptr, FALSE, FALSE, kWakeUpEventName);
    for (;;) {
        const HANDLE waits[2] = {wakeUp, stopEvent};
        const DWORD result = wakeUp ? WaitForMultipleObjects(2, waits, FALSE, INFINITE) : WAIT_FAILED;
        if (result == WAIT_OBJECT_0) {
            if (idleHandler)
                idleHandler->OnIdle();
            continue;
        }
        if (wakeUp)
            CloseHandle(wakeUp);
        return result == WAIT_OBJECT_0 + 1 ? 0 : 0xFFFFFFFF;
    }
}
