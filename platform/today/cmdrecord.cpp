// cmdrecord.exe: stands in for the main program when a test installs it as OrnLinktally.exe.
// It writes to cmdrecord.log beside itself its command line, the last-report values it finds,
// and the application-exit command (0xE141) its "OrnLinktally" window receives, then exits on it.
#include <windows.h>
#include <string>

namespace {

std::wstring g_log;

void Log(const std::wstring& line)
{
    HANDLE f = CreateFileW(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    const std::wstring full = line + L"\n";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size() - 1), &written, nullptr);
    CloseHandle(f);
}

std::wstring LastReportLines()
{
    std::wstring lines;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orn Labs\\Orn Linktally", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return lines;
    static const wchar_t* const kNumbers[] = {L"LastRpBTime", L"LastRpETime", L"LastRpAppId", L"LastRpLSO",
                                              L"LastRpAggrRow", L"LastRpAggrCol", L"LastRpType", L"LastDataType",
                                              L"LastCountingUnit", L"LastPeriod"};
    wchar_t text[300] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, L"LastRpConn", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS)
        lines += std::wstring(L"\nvalue\tLastRpConn\t") + text;
    for (const wchar_t* name : kNumbers) {
        DWORD value = 0;
        size = sizeof(value);
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS)
            lines += std::wstring(L"\nvalue\t") + name + L"\t" + std::to_wstring(value);
    }
    RegCloseKey(key);
    return lines;
}

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && LOWORD(wParam) == 0xE141) {
        Log(L"command\t57665");
        DestroyWindow(hwnd);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    g_log = path;
    g_log = g_log.substr(0, g_log.find_last_of(L"\\/") + 1) + L"cmdrecord.log";
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"OrnLinktally";
    RegisterClassW(&wc);
    if (!CreateWindowExW(0, L"OrnLinktally", L"OrnLinktally", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr))
        return 1;
    // Logged in one write once the window exists, so a reader of "start" has the values and can
    // already reach the window.
    Log(std::wstring(L"start\t") + std::to_wstring(GetCurrentProcessId()) + L"\t" + commandLine + LastReportLines());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    Log(L"exit");
    return 0;
}
