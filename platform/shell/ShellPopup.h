// The shell's pop-up window (aygshell ordinal 103): a top-most captioned window at a given place
// whose close control, and a tap outside it, reach the caller's callback as WM_COMMAND 1.
//
// On the simulated device every call is recorded under HKLM kPopupRecordKey: "Calls" (count),
// "Size", "Flags", "Field60", "Field64", "Field76", "X", "Y", "Width", "Height", "Field112",
// "Title", "Text" and "Window" (the pop-up's handle as a 32-bit word), the last call's values.
#pragma once
#include <windows.h>
#include <cstddef>

inline constexpr wchar_t kPopupRecordKey[] = L"Software\\LinktallySim\\Popup";
// Sent to the pop-up, destroys it.
inline constexpr UINT SHPM_DESTROY = 0x8044;

// Called with (pop-up, message, wParam): WM_CREATE before the window shows, WM_COMMAND 1 from the
// close control or a tap outside, WM_DESTROY when the window goes away.
using PFN_SHPOPUPCALLBACK = LRESULT(CALLBACK*)(HWND hwnd, UINT msg, WPARAM wParam);

// The pop-up's descriptor: 136 bytes on the device; the 64-bit build widens only its three pointers.
struct SHPOPUPINFO {
    DWORD cbSize;
    DWORD reserved4;
    DWORD dwFlags;
    DWORD reserved12;
    LPCWSTR pszTitle;
    DWORD reserved20[5];
    PFN_SHPOPUPCALLBACK pfnCallback;
    DWORD reserved44[3];
    DWORD hwndPopup; // out: the new window, as a 32-bit word
    DWORD dw60;
    WORD w64;
    WORD reserved66;
    LPCWSTR pszText;
    DWORD reserved72;
    WORD w76;
    WORD reserved78;
    DWORD reserved80;
    int x;
    int y;
    int cx;
    int cy;
    DWORD reserved100[3];
    DWORD dw112;
    DWORD reserved116[5];
};
#if defined(_WIN64)
static_assert(sizeof(SHPOPUPINFO::pszTitle) == 8 && sizeof(SHPOPUPINFO::pfnCallback) == 8 &&
              sizeof(SHPOPUPINFO::pszText) == 8);
static_assert(sizeof(SHPOPUPINFO::hwndPopup) == 4);
#else
static_assert(sizeof(SHPOPUPINFO) == 136, "the shell's pop-up descriptor");
static_assert(offsetof(SHPOPUPINFO, dwFlags) == 8 && offsetof(SHPOPUPINFO, pszTitle) == 16);
static_assert(offsetof(SHPOPUPINFO, pfnCallback) == 40 && offsetof(SHPOPUPINFO, hwndPopup) == 56);
static_assert(offsetof(SHPOPUPINFO, dw60) == 60 && offsetof(SHPOPUPINFO, w64) == 64);
static_assert(offsetof(SHPOPUPINFO, pszText) == 68 && offsetof(SHPOPUPINFO, w76) == 76);
static_assert(offsetof(SHPOPUPINFO, x) == 84 && offsetof(SHPOPUPINFO, y) == 88);
static_assert(offsetof(SHPOPUPINFO, cx) == 92 && offsetof(SHPOPUPINFO, cy) == 96);
static_assert(offsetof(SHPOPUPINFO, dw112) == 112);
#endif

// Creates the pop-up (not yet shown) and stores it in hwndPopup. FALSE with
// ERROR_INVALID_PARAMETER for a missing descriptor, one whose size is not this declaration's, or
// a missing callback.
extern "C" __declspec(dllimport) BOOL WINAPI SHShowPopup(SHPOPUPINFO* ppi);
