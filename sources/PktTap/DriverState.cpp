// The driver's global state.
#include "DriverState.h"

std::atomic<bool> g_bLoggingOff{false};
std::atomic<bool> g_bCellularEthernet{false};
std::atomic<bool> g_bWifiCounted{false};
std::atomic<bool> g_bUsbCounted{false};
std::atomic<bool> g_bUnreadFlag{false};
std::atomic<HWND> g_hwndSlotA{nullptr};
std::atomic<HWND> g_hwndSlotB{nullptr};
ClassifyTable g_classify;

CRITICAL_SECTION g_csIoctl;
CCriticalSection g_csCounters;

DWORD GetThreadStripe()
{
    // Thread ids go up in steps of four: consecutive threads get stripes of their own. The
    // runtime's thread-local variables cost more than the rest of a stripe's use.
    return (GetCurrentThreadId() >> 2) % kLockStripes;
}

HMODULE HoldDriverModule()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HoldDriverModule), &module))
        return nullptr;
    return module;
}
