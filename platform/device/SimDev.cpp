// simdev: sets up the simulated device from a profile, or clears it.
#include "SimProfile.h"
#include "SimDevice.h"
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// Command-line tool that prepares the simulated device's state in the registry and helps test
// scripts wait for windows. wmain picks a subcommand by its first argument and turns the outcome
// into an exit code: 0 for success, 1 for a failed operation, 2 for bad usage. The screen and
// uimetric commands check their numbers with ParseNumber before writing through SetDword and
// SetString, which both end in SetValue. That helper creates the key if needed and closes it after
// each value.
bool SetValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

bool SetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value)
{
    return SetValue(root, key, name, REG_DWORD, &value, sizeof(value));
}

bool SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value)
{
    // The stored size is in bytes and includes the terminator: "240x320" has 7 characters, so 8
    // times 2 gives 16 bytes where wchar_t is two bytes.
    return SetValue(root, key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Accepts plain decimal digits within low to high, both inclusive, and leaves value untouched on
// failure.
bool ParseNumber(const wchar_t* text, DWORD low, DWORD high, DWORD& value)
{
    wchar_t* end = nullptr;
    const unsigned long n = wcstoul(text, &end, 10);
    // The first character must be a digit because wcstoul would also take leading spaces and
    // signs. Trailing text such as "240px" fails on *end, and an overflowing number comes back as
    // the largest unsigned long, which exceeds the limits used here.
    if (!iswdigit(*text) || *end || n < low || n > high)
        return false;
    value = static_cast<DWORD>(n);
    return true;
}

constexpr wchar_t kScreenKey[] = L"Software\\LinktallySim\\Screen";

// The device screen: its description, Wine's dpi and the prefix's one default desktop of the
// screen's size, so every program of the prefix shares it. Written before the first program
// with a window starts.
int Screen(const wchar_t* w, const wchar_t* h, const wchar_t* d, const wchar_t* platform)
{
    DWORD width = 0, height = 0, dpi = 0;
    const std::wstring type = platform;
    if (!ParseNumber(w, 16, 4096, width) || !ParseNumber(h, 16, 4096, height) || !ParseNumber(d, 48, 480, dpi)
        || (type != L"PocketPC" && type != L"Smartphone")) {
        fwprintf(stderr, L"simdev: screen <width> <height> <dpi> PocketPC|Smartphone\n");
        return 2;
    }
    const std::wstring size = std::to_wstring(width) + L"x" + std::to_wstring(height);
    // Writing stops at the first failure, and values already written stay in place.
    const bool ok = SetDword(HKEY_LOCAL_MACHINE, kScreenKey, L"Width", width)
                    && SetDword(HKEY_LOCAL_MACHINE, kScreenKey, L"Height", height)
                    && SetDword(HKEY_LOCAL_MACHINE, kScreenKey, L"Dpi", dpi)
                    && SetString(HKEY_LOCAL_MACHINE, kScreenKey, L"Platform", type)
                    && SetDword(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", dpi)
                    && SetString(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer", L"Desktop", L"Default")
                    && SetString(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", L"Default", size);
    return ok ? 0 : 1;
}

// The shell's UI font size, announced to every top-level window.
int UiMetric(const wchar_t* px)
{
    DWORD pixels = 0;
    if (!ParseNumber(px, 1, 200, pixels)) {
        fwprintf(stderr, L"simdev: uimetric <pixels>\n");
        return 2;
    }
    // Stored before the broadcast, so a window that reacts by reading the key finds the new size.
    if (!SetDword(HKEY_LOCAL_MACHINE, kScreenKey, L"FontSizePixel", pixels))
        return 1;
    const UINT msg = RegisterWindowMessageW(L"SH_UIMETRIC_CHANGE");
    DWORD_PTR result = 0;
    // The two-second limit applies to each window and hung ones are skipped. The outcome is not
    // checked, so the command succeeds once the value is stored.
    SendMessageTimeoutW(HWND_BROADCAST, msg, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    return 0;
}

// Waits (up to ms) until a top-level window of the class exists on this desktop.
int WaitWindow(const wchar_t* className, const wchar_t* ms)
{
    // Used when no time is given: ten seconds.
    DWORD timeout = 10000;
    if (ms && !ParseNumber(ms, 1, 600000, timeout))
        return 2;
    const DWORD start = GetTickCount();
    while (!FindWindowW(className, nullptr)) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. The window is looked up before the time is checked, so one that already exists
        // succeeds at once.
        if (GetTickCount() - start >= timeout)
            return 1;
        Sleep(50);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && wcscmp(argv[1], L"seed") == 0) {
        std::wstring error;
        if (!SeedProfile(argv[2], error)) {
            fwprintf(stderr, L"simdev: %ls\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc >= 2 && wcscmp(argv[1], L"clear") == 0) {
        ClearDevice();
        return 0;
    }
    if (argc >= 6 && wcscmp(argv[1], L"screen") == 0)
        return Screen(argv[2], argv[3], argv[4], argv[5]);
    if (argc >= 3 && wcscmp(argv[1], L"wait-window") == 0)
        return WaitWindow(argv[2], argc >= 4 ? argv[3] : nullptr);
    if (argc >= 3 && wcscmp(argv[1], L"uimetric") == 0)
        return UiMetric(argv[2]);
    if (argc >= 3 && wcscmp(argv[1], L"delete-key") == 0)
        return SimDevice::DeleteTree(argv[2]) ? 0 : 1;
    // Reached for an unknown subcommand and also for a known one with too few arguments.
    fwprintf(stderr, L"usage: simdev seed <profile> | simdev clear | simdev delete-key <HKLM key>\n"
                     L"       simdev screen <width> <height> <dpi> PocketPC|Smartphone | simdev uimetric <pixels>\n"
                     L"       simdev wait-window <class> [ms]\n");
    return 2;
}
