// Entry of the traffic service: the command line, the service window and its message loop.
#include "ResourceLibrary.h"
#include "Restart.h"
#include "SrvStartup.h"
#include "SrvTimers.h"
#include "SrvWnd.h"
#include <commctrl.h>
#include <objbase.h>
#include <cwchar>

CAppModule _Module;

// "/reset" and "/ConvertData" are plain case-sensitive substrings; "/reset" wins.
int RunService(LPCWSTR commandLine, int showCommand)
{
    if (wcsstr(commandLine, L"/reset")) {
        AskRestartDevice();
        return 1;
    }
    if (wcsstr(commandLine, L"/ConvertData"))
        return RunDataConversion();

    StartConnectionEntries();
    CMessageLoop loop;
    _Module.AddMessageLoop(&loop);
    CSrvWnd srvWnd;
    g_hSrvWnd = srvWnd.CreateServiceWindow();
    if (!g_hSrvWnd) {
        _Module.RemoveMessageLoop();
        return 0;
    }
    srvWnd.ShowWindow(showCommand);
    const int exitCode = loop.Run();

    _Module.RemoveMessageLoop();
    srvWnd.StopWakeUp();
    srvWnd.ClearCellularDescriptions();
    return exitCode;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPWSTR commandLine, int showCommand)
{
    CoInitializeEx(nullptr, 0);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_DATE_CLASSES};
    InitCommonControlsEx(&controls);
    _Module.Init(instance);

    // Without the resource library the service does nothing at all.
    HINSTANCE resources = LoadResourceLibrary();
    if (!resources) {
        _Module.Term();
        CoUninitialize();
        return 0;
    }
    _Module.SetResourceInstance(resources);

    const int exitCode = RunService(commandLine ? commandLine : L"", showCommand);

    _Module.Term();
    CoUninitialize();
    FreeResourceLibrary();
    return exitCode;
}
