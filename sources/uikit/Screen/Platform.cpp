// Platform answers and dpi, cached for the life of the program.
#include "Platform.h"
#include "Shell.h"

#include <cwchar>

// Keeps the platform answers and the screen dpi in globals so that later calls need no system
// query. Each platform question has its own "asked" flag, while for the dpi a zero g_nDpiX means
// it has not been read; if no screen DC is available it stays zero and the next InitDpi tries
// again.
int g_nDpiX = 0;
int g_nDpiY = 0;

namespace {

bool g_pocketPcAsked = false;
BOOL g_pocketPc = FALSE;
bool g_smartphoneAsked = false;
BOOL g_smartphone = FALSE;

} // namespace

BOOL IsPocketPC()
{
    if (!g_pocketPcAsked) {
        wchar_t type[256] = {}; // 512 bytes
        if (PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof(type), type, 0)) {
            type[255] = L'\0';
            g_pocketPc = wcscmp(type, L"PocketPC") == 0;
            g_pocketPcAsked = true;
        }
    }
    return g_pocketPc;
}

BOOL IsSmartphone()
{
    if (!g_smartphoneAsked) {
        g_smartphoneAsked = true;
        wchar_t type[128] = {};
        if (PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof(type), type, 0)) {
            type[127] = L'\0';
            g_smartphone = _wcsicmp(type, L"Smartphone") == 0;
        }
    }
    return g_smartphone;
}

void InitDpi()
{
    if (g_nDpiX != 0)
        return;
    HDC dc = GetDC(nullptr);
    if (!dc)
        return;
    g_nDpiX = GetDeviceCaps(dc, LOGPIXELSX);
    g_nDpiY = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
}

int ScaleByDpi(int v, int dpi)
{
    // Rounding the magnitude keeps both signs symmetric: at 144 dpi, 13 gives 20 and -13 gives
    // -20, where rounding the signed product would give -19.
    const int magnitude = ((v < 0 ? -v : v) * dpi + 48) / 96;
    return v < 0 ? -magnitude : magnitude;
}

HWND CreateSipPrefControl(HWND parent)
{
    WNDCLASSW wc = {};
    // The extra controls are registered only if the class is not known yet.
    if (!GetClassInfoW(nullptr, L"SIPPREF", &wc))
        SHInitExtraControls();
    return CreateWindowExW(0, L"SIPPREF", L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}
