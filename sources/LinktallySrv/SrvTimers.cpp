// The drain timer of the service window.
#include "SrvTimers.h"

HWND g_hSrvWnd = nullptr;

BOOL StartDrainTimer()
{
    if (!g_hSrvWnd)
        return FALSE;
    KillTimer(g_hSrvWnd, DRAIN_TIMER_ID);
    return SetTimer(g_hSrvWnd, DRAIN_TIMER_ID, kDrainTimerInterval, nullptr) != 0;
}

void StopDrainTimer()
{
    if (g_hSrvWnd)
        KillTimer(g_hSrvWnd, DRAIN_TIMER_ID);
}
