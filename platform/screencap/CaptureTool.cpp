// ltlycapture: writes the device screen, a window of it, or a rectangle of it to a PNG file.
//   ltlycapture <file.png>                      the whole screen
//   ltlycapture <file.png> <window class> [title]
//   ltlycapture <file.png> <x> <y> <width> <height>
#include "ScreenCapture.h"
#include <cstdio>
#include <cwchar>
#include <cwctype>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fwprintf(stderr, L"usage: ltlycapture <file.png> [<window class> [title] | <x> <y> <width> <height>]\n");
        return 2;
    }
    CCaptureImage image;
    bool ok = false;
    if (argc == 2) {
        ok = CaptureScreen(image);
    } else if (argc == 6 && iswdigit(argv[2][0])) {
        const RECT rc = {_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[2]) + _wtoi(argv[4]), _wtoi(argv[3]) + _wtoi(argv[5])};
        ok = CaptureScreenRect(rc, image);
    } else {
        HWND hwnd = FindWindowW(argv[2], argc > 3 ? argv[3] : nullptr);
        if (!hwnd) {
            fwprintf(stderr, L"ltlycapture: no window of class %ls\n", argv[2]);
            return 1;
        }
        ok = CaptureWindowOnScreen(hwnd, image);
    }
    if (!ok || !SavePng(image, argv[1])) {
        fwprintf(stderr, L"ltlycapture: cannot capture to %ls\n", argv[1]);
        return 1;
    }
    wprintf(L"%ls: %dx%d\n", argv[1], image.Width(), image.Height());
    return 0;
}
