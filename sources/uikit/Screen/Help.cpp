// The help launcher.
#include "Help.h"
#include "ResourceLibrary.h"
#include "UiKitRes.h"

#include <windows.h>
#include <vector>

std::wstring HelpCommandLine(const std::wstring& topic)
{
    return L"file:\\Windows\\OrnLinktally_" + LoadResString(IDS_HELP_LANGUAGE) + L".htm#"
           + (topic.empty() ? std::wstring(L"main_contents") : topic);
}

void ShowHelp(const std::wstring& topic)
{
    // The viewer from the Windows folder only, never a program of that name in the current one.
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    const std::wstring exe = std::wstring(windows) + L"\\PegHelp.exe";
    // Win32 hands a program its command line with its own name first; the viewer's arguments
    // follow it.
    const std::wstring line = L"\"" + exe + L"\" " + HelpCommandLine(topic);
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}
