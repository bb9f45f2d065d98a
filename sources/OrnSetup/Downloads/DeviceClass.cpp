/*
 * Maps the connected device's platform name to a mask and its screen size to a class word; a
 * platform that cannot be read gets the same mask as an unknown name.
 */
#include "DeviceClass.h"
#include "DeviceSync/DeviceSync.h"
#include "OtherProducts.h"
#include <algorithm>

uint32_t PlatformMaskOfName(const std::wstring& platform)
{
    if (_wcsicmp(platform.c_str(), L"PocketPC") == 0)
        return kPlatformPocketPC;
    if (_wcsicmp(platform.c_str(), L"SmartPhone") == 0)
        return kPlatformSmartphone;
    return kPlatformOther;
}

uint32_t GetDevicePlatformMask()
{
    std::wstring platform;
    if (FAILED(GetDevicePlatformName(platform)))
        return kPlatformOther;
    return PlatformMaskOfName(platform);
}

bool GetScreenClass(SIZE screen, std::wstring& screenClass)
{
    if (screen.cx <= 0 || screen.cy <= 0)
        return false;
    // 240x240 is square, 320x320 is qvga and 480x480 is vga.
    if (screen.cx == screen.cy && screen.cx < 320)
        screenClass = L"square";
    else if (std::min(screen.cx, screen.cy) >= 480)
        screenClass = L"vga";
    else
        screenClass = L"qvga";
    return true;
}
