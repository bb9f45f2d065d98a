// The Today screen's item interface: the host's item record, the item's messages and the
// host's colour and background answers. Items are libraries with entry points by ordinal.
#pragma once
#include <windows.h>

struct TODAYLISTITEM {
    wchar_t szName[32];
    DWORD type;
    DWORD dwOrder;
    DWORD cyp;
    BOOL fEnabled;
    BOOL fOptions;
    DWORD grflags;
    wchar_t szDLLPath[MAX_PATH];
    HINSTANCE hinstDLL;
    HWND hwndCustom;
    BOOL fSizeOnDraw;
    BYTE* prgbCachedData;
    DWORD cbCachedData;
};
struct TODAYDRAWWATERMARKINFO {
    HDC hdc;
    RECT rc;
    HWND hwnd;
};
inline constexpr UINT kQueryRefreshCache = 0x4F3;
inline constexpr UINT kReceivedSelection = 0x4F4;
inline constexpr UINT kLostSelection = 0x4F5;
inline constexpr UINT kUserNavigation = 0x4F6;
inline constexpr UINT kItemAction = 0x4F7;
inline constexpr UINT TODAYM_GETCOLOR = 0x464;
inline constexpr UINT TODAYM_DRAWWATERMARK = 0x465;
inline constexpr WPARAM TODAYCOLOR_TEXT = 0x10000004;
inline constexpr WPARAM TODAYCOLOR_HIGHLIGHT = 0x10000022;
inline constexpr WPARAM TODAYCOLOR_HIGHLIGHTEDTEXT = 0x10000023;


inline constexpr WORD kTodayInitOrdinal = 240;
inline constexpr WORD kTodayOptionsOrdinal = 241;
inline constexpr WORD kTodayInitTabShellOrdinal = 242;
inline constexpr wchar_t kTodayItemsKey[] = L"Software\\Microsoft\\Today\\Items";

using PFN_InitializeCustomItem = HWND(WINAPI*)(TODAYLISTITEM* item, HWND parent);
using PFN_InitializeCustomItemTabShell = HWND(WINAPI*)(void* unused, TODAYLISTITEM* item, HWND parent);
using PFN_GetTabIcon = HICON(WINAPI*)();

// The simulated device's Today colours and background, which a test computes pixels from:
// a vertical gradient over the screen from white to a light blue.
inline COLORREF TodayHostColour(WPARAM which)
{
    switch (which) {
    case TODAYCOLOR_HIGHLIGHT:
        return RGB(200, 60, 0);
    case TODAYCOLOR_HIGHLIGHTEDTEXT:
        return RGB(255, 255, 200);
    default:
        return RGB(0, 0, 0);
    }
}
inline COLORREF TodayBackgroundColour(int screenY, int screenHeight)
{
    const int d = screenHeight > 1 ? screenHeight - 1 : 1;
    return RGB(255 - 105 * screenY / d, 255 - 65 * screenY / d, 255 - 20 * screenY / d);
}
