// The service window's timers: their ids and intervals, and the drain timer that every notice
// of the packet-logging driver restarts.
#pragma once
#include <windows.h>

enum : UINT_PTR {
    DRAIN_TIMER_ID = 1,     // drains the driver's counters while traffic flows
    TIME_COST_TIMER_ID = 2, // the watchers recompute the time cost of their reports
    PERIOD_TIMER_ID = 3,    // the nearest end of a watcher's period
};

inline constexpr UINT kDrainTimerInterval = 2000;    // ms
inline constexpr UINT kTimeCostTimerInterval = 3000; // ms

// The service window while it exists, else null.
extern HWND g_hSrvWnd;

// Kills and sets timer 1 again, so each driver notice restarts the 2-second period. FALSE when
// there is no service window or the timer could not be set; the driver reads this as its answer.
BOOL StartDrainTimer();
void StopDrainTimer();
