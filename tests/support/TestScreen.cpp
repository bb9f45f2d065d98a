// Screen test support: registry records of the shell stand-in, cross-process reads, X clicks.
#include "TestScreen.h"
#include "ShellUi.h"
#include <commctrl.h>
#include <cwchar>

namespace TestSupport {

ScreenInfo GetScreenInfo()
{
    ScreenInfo info;
    info.width = GetSystemMetrics(SM_CXSCREEN);
    info.height = GetSystemMetrics(SM_CYSCREEN);
    HDC dc = GetDC(nullptr);
    info.dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // A missing platform becomes an empty string and so counts as not being a Pocket PC. The bar
    // height below depends on both this and the dpi, so the two have to be read first.
    info.platform = GetRegString(kScreenKey, L"Platform").value_or(L"");
    info.pocketPc = info.platform == L"PocketPC";
    info.barHeight = ShellBarHeight(info.dpi, info.pocketPc);
    info.workArea = {0, info.barHeight, info.width, info.height - info.barHeight};
    return info;
}

bool ReadMenuBar(HWND owner, MenuBarRecord& record)
{
    wchar_t name[16];
    ShellMenuBarRecordName(owner, name);
    const std::wstring key = std::wstring(kMenuBarRecordKey) + L"\\" + name;
    const auto bar = GetRegDword(key.c_str(), L"Bar");
    const auto count = GetRegDword(key.c_str(), L"Count");
    if (!bar || !count)
        return false;
    // Clears buttons from an earlier read, since the loop only appends.
    record = {};
    // A window handle has just 32 significant bits, so a DWORD in the registry is enough to carry
    // it to another process.
    record.bar = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(*bar));
    record.flags = GetRegDword(key.c_str(), L"Flags").value_or(0);
    for (DWORD i = 0; i < *count; ++i) {
        // The values are numbered from 0: Button0Command, Button0Text and so on.
        const std::wstring prefix = L"Button" + std::to_wstring(i);
        MenuBarButtonRecord b;
        b.command = GetRegDword(key.c_str(), (prefix + L"Command").c_str()).value_or(0);
        b.text = GetRegString(key.c_str(), (prefix + L"Text").c_str()).value_or(L"");
        b.enabled = GetRegDword(key.c_str(), (prefix + L"Enabled").c_str()).value_or(0) != 0;
        b.popup = GetRegDword(key.c_str(), (prefix + L"Popup").c_str()).value_or(0) != 0;
        record.buttons.push_back(b);
    }
    return true;
}

bool TapMenuBar(HWND owner, int button, UINT command)
{
    MenuBarRecord record;
    // The record is only registry data and may outlast its bar, so the handle is checked before it
    // is used.
    if (!ReadMenuBar(owner, record) || !IsWindow(record.bar))
        return false;
    static const UINT tap = RegisterWindowMessageW(kMenuBarTapMessage);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(record.bar, tap, static_cast<WPARAM>(button), command, SMTO_ABORTIFHUNG, 5000, &result))
        return false;
    // False means that the tap could not be delivered within five seconds or that the bar answered
    // 0.
    return result != 0;
}

std::wstring GetWindowTextOf(HWND hwnd)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    // One more character for the terminator that WM_GETTEXT writes. The string is then cut to the
    // number really copied, as the text may have become shorter between the two calls.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                        &copied);
    text.resize(copied);
    return text;
}

// The system carries WM_GETTEXT across processes but not the structure of a list view message. The
// item and its text buffer are therefore placed in the list's own process, the LVITEMW first and
// 512 characters behind it. This process and that one need the same pointer size, or the layouts
// differ. A process that cannot be opened gives no rows, just like an empty list.
std::vector<std::vector<std::wstring>> ReadListViewRows(HWND list, int columns)
{
    std::vector<std::vector<std::wstring>> rows;
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return rows;
    constexpr int kChars = 512;
    const SIZE_T bytes = sizeof(LVITEMW) + kChars * sizeof(wchar_t);
    auto* remote = static_cast<BYTE*>(VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (remote) {
        const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            std::vector<std::wstring> cells;
            for (int column = 0; column < columns; ++column) {
                LVITEMW item = {};
                item.iSubItem = column;
                // An address in the other process, valid for the list but not to be read through
                // here.
                item.pszText = reinterpret_cast<LPWSTR>(remote + sizeof(LVITEMW));
                item.cchTextMax = kChars;
                wchar_t text[kChars] = {};
                SIZE_T done = 0;
                // The item is written anew for each cell because the column changes and the
                // control may alter the structure. If the write fails the cell stays empty, so
                // later columns keep their places.
                if (WriteProcessMemory(process, remote, &item, sizeof(item), &done)) {
                    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
                    ReadProcessMemory(process, remote + sizeof(LVITEMW), text, sizeof(text), &done);
                }
                // Ends the text even if the buffer came back full; at most 511 characters are
                // kept.
                text[kChars - 1] = 0;
                cells.emplace_back(text);
            }
            rows.push_back(std::move(cells));
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return rows;
}

LabelValueRows ReadListPanelRows(HWND list)
{
    LabelValueRows rows;
    for (const auto& cells : ReadListViewRows(list, 1)) {
        const std::wstring cell = cells.empty() ? std::wstring() : cells[0];
        const size_t tab = cell.find(L'\t');
        // Only the first tab splits: "a\tb\tc" gives "a" and "b\tc". Without a tab, find returns
        // npos, so substr takes the whole cell as the label and the value is empty.
        rows.push_back({cell.substr(0, tab), tab == std::wstring::npos ? std::wstring() : cell.substr(tab + 1)});
    }
    return rows;
}

bool ClickAt(int x, int y)
{
    // The device desktop lies at the X screen's top-left corner: screen positions are X positions.
    wchar_t command[160];
    swprintf(command, 160, L"Z:\\usr\\bin\\xdotool mousemove %d %d click 1", x, y);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // Measured: Wine gives a Unix program's handle that is not waitable (WAIT_FAILED at once); the
    // click is then given a moment to reach the X server.
    const DWORD wait = WaitForSingleObject(pi.hProcess, 10000);
    // Stays 0 when the wait fails, so in that case true means only that the program was started. A
    // timeout sets it to 1 and counts as a failed click.
    DWORD code = 0;
    if (wait == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else if (wait == WAIT_FAILED)
        Sleep(300);
    else
        code = 1;
    if (pi.hThread)
        CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0;
}

bool ClickWindow(HWND hwnd, int dx, int dy)
{
    RECT rc = {};
    if (!GetWindowRect(hwnd, &rc))
        return false;
    // Each negative offset picks the middle of its own axis: for edges 10 and 50, -1 gives 30 and
    // 5 gives 15. Offsets count from the window's outer corner, not from its client area.
    const int x = dx < 0 ? (rc.left + rc.right) / 2 : rc.left + dx;
    const int y = dy < 0 ? (rc.top + rc.bottom) / 2 : rc.top + dy;
    return ClickAt(x, y);
}

std::wstring CapturesDir()
{
    const std::wstring dir = BinDir() + L"\\..\\captures";
    // Fails when the directory is already there, which is just as good, so the result is not
    // looked at.
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

bool SaveScreenCapture(const std::wstring& name)
{
    CCaptureImage image;
    return CaptureScreen(image) && SavePng(image, CapturesDir() + L"\\" + name + L".png");
}

// Takes a picture only of a failed test. A derived fixture that overrides this must call it before
// destroying its windows, or they will be missing from the picture.
void CScreenTest::TearDown()
{
    if (!HasFailure())
        return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names, which would be read as directories:
    // "Sizes/Main" and "Fits/0" become "Sizes_Main.Fits_0".
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    SaveScreenCapture(std::wstring(name.begin(), name.end()));
}

} // namespace TestSupport
