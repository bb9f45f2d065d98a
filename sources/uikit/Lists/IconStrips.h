// The icon strips beside the program: application icons for list rows, action icons for the
// main window. Process-wide, made on first use and kept.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <string>

inline constexpr COLORREF kAppIconKey = 0x808000;    // RGB 0, 128, 128
inline constexpr COLORREF kActionIconKey = 0xFF00FF; // magenta

// The folder of the running program, without the trailing backslash; empty when unknown.
std::wstring GetAppDirectory();
// "\appicons<icon size>.bmp" and "\icons<screen dpi>.bmp" beside the program.
std::wstring AppIconFileName(int dpiX);
std::wstring ActionIconFileName(int screenDpiX);
// Null while the file cannot be loaded; tried again on the next call.
HIMAGELIST GetAppIconList();
HIMAGELIST GetActionIconList();
// A strip of square icons as high as the bitmap, masked by the key colour; null for a missing,
// unreadable or zero-high bitmap. The caller owns the list.
HIMAGELIST LoadIconStrip(const std::wstring& path, COLORREF key);
