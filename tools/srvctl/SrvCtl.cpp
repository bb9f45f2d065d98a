// srvctl: the main job's handle on a running service, through its window and named event.
//   srvctl wait [ms]   waits for the service window (default 20000 ms) and prints it
//   srvctl exit        asks the service to end (WM_COMMAND ID_APP_EXIT)
//   srvctl wake        sets the named event "LtlyWakeUpEvent"
// Exit code 0 on success, 1 when the window or event is not there, 2 on a usage error.
#include "SrvProtocol.h"
#include <windows.h>
#include <cstdio>
#include <cwchar>

namespace {

HWND FindService()
{
    return FindWindowW(kSrvWindowClass, nullptr);
}

int WaitForService(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND hwnd = FindService()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wprintf(L"srvctl: service window %p of process %lu\n", static_cast<void*>(hwnd), pid);
            return 0;
        }
        if (GetTickCount() - start >= timeoutMs) {
            fwprintf(stderr, L"srvctl: no service window after %lu ms\n", timeoutMs);
            return 1;
        }
        Sleep(100);
    }
}

int EndService()
{
    HWND hwnd = FindService();
    if (!hwnd || !PostMessageW(hwnd, WM_COMMAND, ID_APP_EXIT, 0)) {
        fwprintf(stderr, L"srvctl: no service window\n");
        return 1;
    }
    wprintf(L"srvctl: asked the service to end\n");
    return 0;
}

int WakeService()
{
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"LtlyWakeUpEvent");
    if (!e) {
        fwprintf(stderr, L"srvctl: no wake-up event\n");
        return 1;
    }
    SetEvent(e);
    CloseHandle(e);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && wcscmp(argv[1], L"wait") == 0)
        return WaitForService(argc >= 3 ? wcstoul(argv[2], nullptr, 10) : 20000);
    if (argc == 2 && wcscmp(argv[1], L"exit") == 0)
        return EndService();
    if (argc == 2 && wcscmp(argv[1], L"wake") == 0)
        return WakeService();
    fwprintf(stderr, L"usage: srvctl wait [ms] | srvctl exit | srvctl wake\n");
    return 2;
}
