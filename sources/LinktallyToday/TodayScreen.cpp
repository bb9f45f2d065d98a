// Screen density, platform kind and text fitting as the item needs them.
#include "TodayItem.h"
#include <cstdlib>

int g_nDpiX = 96;
int g_nDpiY = 96;

namespace {
constexpr UINT kSpiGetPlatformType = 257;
}

// Scales the magnitude and puts the sign back, so that negative values round the same way as
// positive ones. At 120 dpi, 5 gives (600 + 48) / 96 = 6, and -5 gives -6.
int ScaleByDpi(int v, int dpi)
{
    const int scaled = (std::abs(v) * dpi + 48) / 96;
    return v < 0 ? -scaled : scaled;
}

void InitDpi()
{
    HDC screen = GetDC(nullptr);
    g_nDpiX = GetDeviceCaps(screen, LOGPIXELSX);
    g_nDpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (g_nDpiX <= 0)
        g_nDpiX = 96;
    if (g_nDpiY <= 0)
        g_nDpiY = 96;
}

BOOL IsPocketPC()
{
    // -1 means not asked yet; a failed query leaves it so.
    static int cached = -1;
    if (cached >= 0)
        return cached;
    wchar_t type[64] = {};
    if (!SystemParametersInfoW(kSpiGetPlatformType, ARRAYSIZE(type), type, 0))
        return TRUE; // asked again next time
    cached = _wcsicmp(type, L"Smartphone") != 0;
    return cached;
}

std::wstring FitTextWithEllipsis(HDC dc, const std::wstring& text, int room)
{
    if (room <= 0)
        return std::wstring();
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (size.cx <= room)
        return text;
    const std::wstring ellipsis = L"\x2026";
    // n runs from one less than the length down to 0, so the last try is the ellipsis alone, which
    // is returned even if it is too wide.
    for (size_t n = text.size(); n-- > 0;) {
        const std::wstring cut = text.substr(0, n) + ellipsis;
        GetTextExtentPoint32W(dc, cut.c_str(), static_cast<int>(cut.size()), &size);
        if (size.cx <= room)
            return cut;
    }
    return ellipsis;
}
