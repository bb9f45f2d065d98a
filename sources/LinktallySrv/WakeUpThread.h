// The wake-up thread: another program sets the named event "LtlyWakeUpEvent" and the thread
// calls the idle callback, which has the service window re-arm its period timer.
#pragma once
#include "WinLib.h"

inline constexpr wchar_t kWakeUpEventName[] = L"LtlyWakeUpEvent";
inline constexpr DWORD kWakeUpStopTimeout = 30000; // ms

// Owned by the main thread. The thread takes the callback and the stop event when it starts and
// never reads the record afterwards. Handles are null when not created.
struct WakeUpThreadRecord {
    CIdleHandler* idleHandler = nullptr;
    HANDLE thread = nullptr;
    HANDLE stopEvent = nullptr; // manual reset, unnamed
};

// Creates the stop event and the thread; FALSE (and nothing left open) when either fails.
BOOL StartWakeUpThread(WakeUpThreadRecord& record);
// Sets the stop event and waits for the thread (30 s unless told otherwise). When the thread
// ended, closes both handles and clears them; when it did not, leaves the handles open and the
// record as it is, since the thread may still wait on the stop event. Returns whether it ended.
BOOL StopWakeUpThread(WakeUpThreadRecord& record, DWORD timeoutMs = kWakeUpStopTimeout);
// Thread procedure; param is the record. Exit code 0 after the stop event, 0xFFFFFFFF when the
// wait failed (for example when the named event could not be created).
DWORD WINAPI WakeUpThreadProc(LPVOID param);
