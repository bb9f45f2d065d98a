// The device shell's screen calls: dialog set-up, menu bars, activation and setting-change
// handlers, UI metrics, the platform type, and the few calls whose device form differs from the
// desktop's. Include "Shell.h" (which includes this) and link ltly_shell.
//
// The simulated screen is described under HKLM kScreenKey: "Width", "Height", "Dpi" (DWORDs) and
// "Platform" ("PocketPC" or "Smartphone"), and "FontSizePixel" (DWORD, the shell's UI font size,
// set by `simdev uimetric <px>`). The shell's top bar (LtlyShell.exe) and the menu bars are
// ShellBarHeight() high; a dialog set up full screen fills the area between them.
#pragma once
#include <windows.h>
#include "MenuBarRes.h"

inline constexpr wchar_t kScreenKey[] = L"Software\\LinktallySim\\Screen";
// One subkey per bar owner (ShellMenuBarRecordName): "Bar" (the bar's handle), "Flags", "Count",
// and per button i (0-based) "Button<i>Command", "Button<i>Text", "Button<i>Enabled" (1/0),
// "Button<i>Popup" (1 when it opens a pop-up). Rewritten on every change of a button.
inline constexpr wchar_t kMenuBarRecordKey[] = L"Software\\LinktallySim\\MenuBars";
// Registered message a test sends a menu bar to tap a button: wParam the button index, lParam the
// command to choose in its pop-up (0 tracks the pop-up on screen for a person to choose). Answers
// 1 when the tap was made, 0 for an index out of range, a disabled button or a command that the
// pop-up does not hold (enabled).
inline constexpr wchar_t kMenuBarTapMessage[] = L"LtlyMenuBarTap";
// Broadcast (registered) when the UI font size changes.
inline constexpr wchar_t kUiMetricChangeMessage[] = L"SH_UIMETRIC_CHANGE";
// Window property a dialog carries while the top bar offers it "ok" (1, posts IDOK) or "x"
// (2, posts IDCANCEL): SHInitDialog with SHIDIF_DONEBUTTON and SHDoneButton set it.
inline constexpr wchar_t kDoneButtonProp[] = L"LtlyDoneButton";
// Window classes of the stand-in's windows.
inline constexpr wchar_t kMenuBarClass[] = L"LtlyMenuBar";
inline constexpr wchar_t kTopBarClass[] = L"LtlyTopBar";

#ifndef SPI_GETPLATFORMTYPE
#define SPI_GETPLATFORMTYPE 257
#endif
#ifndef SPI_SETSIPINFO
#define SPI_SETSIPINFO 0x3002
#endif

// ---------------------------------------------------------------------------------------------
// Dialog set-up

enum : DWORD { SHIDIM_FLAGS = 0x1 };
enum : DWORD {
    SHIDIF_DONEBUTTON = 0x01,          // the top bar offers "ok" (posts IDOK)
    SHIDIF_SIZEDLG = 0x02,             // size to the area between the bars
    SHIDIF_SIZEDLGFULLSCREEN = 0x04,   // the same on this screen (no input panel to leave out)
    SHIDIF_SIPDOWN = 0x08,             // accepted; there is no input panel
    SHIDIF_FULLSCREENNOMENUBAR = 0x10, // down to the screen's bottom
    SHIDIF_EMPTYMENU = 0x20,           // an empty menu bar is created
};

struct SHINITDLGINFO {
    DWORD dwMask;
    HWND hDlg;
    DWORD dwFlags;
};

// Drops the window's caption and frame and, with a size flag, moves it to the work area between
// the bars. Fails (FALSE, ERROR_INVALID_PARAMETER) for a missing record or window.
extern "C" __declspec(dllimport) BOOL WINAPI SHInitDialog(SHINITDLGINFO* pshidi);

// Scrolls a dialog back to its top and recomputes its vertical scroll range from its visible
// controls (a scroll bar only while they reach below the client area).
extern "C" __declspec(dllimport) BOOL WINAPI PlatformResetDialogScroll(HWND hDlg);

// ---------------------------------------------------------------------------------------------
// Menu bars

enum : DWORD {
    SHCMBF_EMPTYBAR = 0x01,       // no buttons, no resource
    SHCMBF_HIDDEN = 0x02,
    SHCMBF_HIDESIPBUTTON = 0x04,  // accepted; there is no input panel
    SHCMBF_COLORBK = 0x08,        // clrBk is the bar's background
    SHCMBF_HMENU = 0x10,          // nToolBarId is a MENU: one button per top-level item
};

struct SHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;   // the owner
    DWORD dwFlags;
    UINT nToolBarId;   // menu-bar resource (RCDATA, MenuBarRes.h) or, with SHCMBF_HMENU, a MENU
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;       // out: the bar
    COLORREF clrBk;
};

// Creates the bar: a top-level window owned by hwndParent along the screen's bottom,
// ShellBarHeight() high. Buttons are toolbar buttons: TB_BUTTONCOUNT, TB_GETBUTTON,
// TB_GETBUTTONINFO, TB_SETBUTTONINFO, TB_ENABLEBUTTON, TB_ISBUTTONENABLED, TB_COMMANDTOINDEX,
// TB_GETRECT work on it; a button's lParam (dwData) is its pop-up HMENU. Fails (FALSE) for a
// missing record, owner or resource and for a malformed resource.
extern "C" __declspec(dllimport) BOOL WINAPI SHCreateMenuBar(SHMENUBARINFO* pmbi);
// The menu bar owned by the window, or nullptr.
extern "C" __declspec(dllimport) HWND WINAPI SHFindMenuBar(HWND hwnd);

// Messages to a menu bar.
#define SHCMBM_SETSUBMENU (WM_USER + 400)
#define SHCMBM_GETSUBMENU (WM_USER + 401) // lParam: command of the button; answers its pop-up
#define SHCMBM_GETMENU (WM_USER + 402)    // the menu the bar was made from
#define SHCMBM_OVERRIDEKEY (WM_USER + 403) // wParam: key; lParam: MAKELPARAM(mask, flags)
enum : DWORD { SHMBOF_NODEFAULT = 0x1, SHMBOF_NOTIFY = 0x2 };
#ifndef VK_TBACK
#define VK_TBACK VK_ESCAPE
#endif

// ---------------------------------------------------------------------------------------------
// Activation, settings, extra controls, UI metrics

struct SHACTIVATEINFO {
    DWORD cbSize;
    HWND hwndLastFocus;
    UINT fSipUp : 1;
    UINT fSipOnDeactivation : 1;
    UINT fActive : 1;
    UINT fReserved : 29;
};
static_assert(sizeof(SHACTIVATEINFO) == (sizeof(void*) == 4 ? 12 : 24), "the shell's activation record");

// Nothing to do without an input panel; TRUE.
extern "C" __declspec(dllimport) BOOL WINAPI SHHandleWMActivate(HWND hwnd, WPARAM wParam, LPARAM lParam,
                                                               SHACTIVATEINFO* psai, DWORD dwFlags);
extern "C" __declspec(dllimport) BOOL WINAPI SHHandleWMSettingChange(HWND hwnd, WPARAM wParam, LPARAM lParam,
                                                                    SHACTIVATEINFO* psai);
// Registers the window class "SIPPREF" (a hidden control).
extern "C" __declspec(dllimport) BOOL WINAPI SHInitExtraControls();

enum SHUIMETRIC : DWORD {
    SHUIM_INVALID = 0,
    SHUIM_FONTSIZE_POINT = 1,
    SHUIM_FONTSIZE_PIXEL = 2,
    SHUIM_FONTSIZE_PERCENTAGE = 3,
};
// The shell's UI font size (a DWORD) from the screen description. S_OK; E_INVALIDARG for a
// missing or too small buffer (pcbRequired, when given, says 4); E_FAIL when the description
// holds no size.
extern "C" __declspec(dllimport) HRESULT WINAPI SHGetUIMetrics(SHUIMETRIC shuim, PVOID pvBuffer, DWORD cbBufferSize,
                                                               DWORD* pcbRequired);

// ---------------------------------------------------------------------------------------------
// Device forms of system calls

// SPI_GETPLATFORMTYPE copies the description's "Platform" into pvParam (uiParam bytes); fails
// with ERROR_NOT_FOUND when it holds none, ERROR_INSUFFICIENT_BUFFER when it does not fit. Every
// other action goes to SystemParametersInfoW.
extern "C" __declspec(dllimport) BOOL WINAPI PlatformSystemParametersInfo(UINT uiAction, UINT uiParam, PVOID pvParam,
                                                                          UINT fWinIni);
// The device's SetForegroundWindow: a handle with its lowest bit set means "the window's last
// active pop-up"; the bit is stripped and that pop-up activated.
extern "C" __declspec(dllimport) BOOL WINAPI PlatformSetForegroundWindow(HWND hwnd);
// Reads a REG_SZ value into pszData (cchData characters, always terminated). S_OK; an HRESULT of
// the registry's error, or of ERROR_INVALID_DATATYPE / ERROR_MORE_DATA.
extern "C" __declspec(dllimport) HRESULT WINAPI RegistryGetString(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName,
                                                                  LPWSTR pszData, UINT cchData);

// ---------------------------------------------------------------------------------------------
// Helpers for the stand-in's programs and tests (inline: no export)

// The bars' height at the screen's dpi: 26 px at 96 dpi on Pocket PC, 20 elsewhere, scaled.
inline int ShellBarHeight(int dpi, bool pocketPc)
{
    return (dpi * (pocketPc ? 26 : 20) + 48) / 96;
}

// Subkey name of a bar owner's record under kMenuBarRecordKey: its handle in 8 hex digits.
inline void ShellMenuBarRecordName(HWND owner, wchar_t (&name)[16])
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    const auto value = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(owner));
    for (int i = 0; i < 8; ++i)
        name[i] = digits[(value >> (28 - 4 * i)) & 0xF];
    name[8] = 0;
}
