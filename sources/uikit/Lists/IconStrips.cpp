// Icon strips loaded from bitmap files beside the program.
#include "IconStrips.h"
#include "Platform.h"
#include <cwchar>

// Builds image lists from bitmap strips in the program's folder. The two list getters join that
// folder with a file name derived from the screen's dpi, load the strip and keep the handle in a
// function static, so later calls share one list that callers must not destroy. A failed load
// leaves the static null, and the next call tries again.
std::wstring GetAppDirectory()
{
    wchar_t path[260];
    const DWORD length = GetModuleFileNameW(nullptr, path, 260);
    // A length equal to the buffer size means the path was cut off.
    if (length == 0 || length >= 260)
        return std::wstring();
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

std::wstring AppIconFileName(int dpiX)
{
    wchar_t name[32];
    // Integer division picks the icon size: 96 dpi gives 99 * 16 / 96 = 16, 192 dpi gives 32.
    swprintf(name, 32, L"\\appicons%d.bmp", (dpiX + 3) * 16 / 96);
    return name;
}

std::wstring ActionIconFileName(int screenDpiX)
{
    wchar_t name[32];
    swprintf(name, 32, L"\\icons%d.bmp", screenDpiX);
    return name;
}

HIMAGELIST LoadIconStrip(const std::wstring& path, COLORREF key)
{
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    if (!bitmap)
        return nullptr;
    BITMAP info = {};
    HIMAGELIST list = nullptr;
    // A bitmap without height holds no icons (and would divide by zero).
    if (GetObjectW(bitmap, sizeof(info), &info) && info.bmHeight > 0 && info.bmWidth >= info.bmHeight) {
        // Icons are square, so a 160 by 16 strip holds ten.
        const int size = info.bmHeight;
        list = ImageList_Create(size, size, ILC_COLOR16 | ILC_MASK, info.bmWidth / size, 0);
        if (list && ImageList_AddMasked(list, bitmap, key) < 0) {
            ImageList_Destroy(list);
            list = nullptr;
        }
    }
    // The image list keeps its own copy of the pixels, so the bitmap goes on success and failure
    // alike.
    DeleteObject(bitmap);
    return list;
}

HIMAGELIST GetAppIconList()
{
    static HIMAGELIST s_list = nullptr;
    if (!s_list) {
        InitDpi();
        s_list = LoadIconStrip(GetAppDirectory() + AppIconFileName(g_nDpiX), kAppIconKey);
    }
    return s_list;
}

HIMAGELIST GetActionIconList()
{
    static HIMAGELIST s_list = nullptr;
    if (!s_list) {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
        s_list = LoadIconStrip(GetAppDirectory() + ActionIconFileName(dpi), kActionIconKey);
    }
    return s_list;
}
