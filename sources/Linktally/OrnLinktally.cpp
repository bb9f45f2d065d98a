// OrnLinktally: the main program. "/settings" and "/report" show one view and end; anything else
// shows the main window, once per device.
#include "TodaySettingsDialog.h"
#include "ReportsView.h" // before MainRes.h, whose exit command is a macro
#include "MainRes.h"
#include "MainWnd.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include <commctrl.h>
#include <string>

CAppModule _Module;

namespace {

const wchar_t kMutexName[] = L"{5E0A7C21-9B3D-4f62-A8E4-6D1C0F2B93A7}";
const wchar_t kOwnerClass[] = L"LtlyMainWnd";

enum class Mode { MainWindow, Settings, Report };

// The arguments exactly as given: the program's name and the one blank after it are skipped, so
// a leading blank of the arguments counts (" /report" is no switch).
std::wstring ArgumentsOf(LPCWSTR commandLine)
{
    const wchar_t* p = commandLine;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p)
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    if (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

Mode ModeOf(const std::wstring& arguments)
{
    if (_wcsicmp(arguments.c_str(), L"/settings") == 0)
        return Mode::Settings;
    if (_wcsicmp(arguments.c_str(), L"/report") == 0)
        return Mode::Report;
    return Mode::MainWindow;
}

HWND CreateOwnerWindow(HINSTANCE instance)
{
    WNDCLASSW cls = {};
    cls.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    cls.lpszClassName = kOwnerClass;
    RegisterClassW(&cls);
    // A pop-up, else the desktop gives it a caption; it stays zero-sized.
    return CreateWindowExW(0, kOwnerClass, L"Orn Linktally", WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                           nullptr, nullptr, instance, nullptr);
}

int RunMainWindow()
{
    CMessageLoop loop;
    _Module.AddMessageLoop(&loop);
    int code = 0;
    HWND owner = CreateOwnerWindow(_Module.GetModuleInstance());
    ShowWindow(owner, SW_SHOW);
    auto* main = new CMainWnd;
    if (owner && main->Create(owner)) {
        main->ShowWindow(SW_SHOW);
        code = loop.Run();
    }
    _Module.RemoveMessageLoop();
    delete main;
    if (IsWindow(owner))
        DestroyWindow(owner);
    return code;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    const Mode mode = ModeOf(ArgumentsOf(GetCommandLineW()));
    HANDLE mutex = nullptr;
    if (mode == Mode::MainWindow) {
        mutex = CreateMutexW(nullptr, FALSE, kMutexName);
        if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
            if (HWND running = FindWindowW(kOwnerClass, nullptr))
                PlatformSetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(running) | 1));
            CloseHandle(mutex);
            return 0;
        }
    }
    INITCOMMONCONTROLSEX icc = {sizeof(icc), 0x109};
    InitCommonControlsEx(&icc);
    SHInitExtraControls();
    InitDpi();
    _Module.Init(instance);

    HINSTANCE resources = LoadResourceLibrary();
    if (!resources) {
        _Module.Term();
        if (mutex)
            CloseHandle(mutex);
        return 0;
    }
    _Module.SetResourceInstance(resources);

    int code = 0;
    if (mode == Mode::Settings)
        RunTodaySettingsDialog(0);
    else if (mode == Mode::Report)
        RunReportsView(1);
    else
        code = RunMainWindow();

    _Module.Term();
    FreeResourceLibrary();
    if (mutex)
        CloseHandle(mutex);
    return code;
}
