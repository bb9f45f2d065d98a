// What chooses the offered products and fills "%SCREEN%": the connected device's platform and
// screen class.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

// 1 for "PocketPC", 2 for "SmartPhone" (any letter case), 0x1000 for anything else or when the
// platform cannot be read.
uint32_t PlatformMaskOfName(const std::wstring& platform);
uint32_t GetDevicePlatformMask();

// "square" below 320 with equal sides, "vga" when the smaller side is at least 480, else "qvga".
// False (class untouched) when a side is not positive.
bool GetScreenClass(SIZE screen, std::wstring& screenClass);
