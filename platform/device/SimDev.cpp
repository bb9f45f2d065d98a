// simdev: sets up the simulated device from a profile, or clears it.
#include "SimProfile.h"
#include "SimDevice.h"
#include <windows.h>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && wcscmp(argv[1], L"seed") == 0) {
        std::wstring error;
        if (!SeedProfile(argv[2], error)) {
            fwprintf(stderr, L"simdev: %ls\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc >= 2 && wcscmp(argv[1], L"clear") == 0) {
        ClearDevice();
        return 0;
    }
    if (argc >= 3 && wcscmp(argv[1], L"delete-key") == 0)
        return SimDevice::DeleteTree(argv[2]) ? 0 : 1;
    fwprintf(stderr, L"usage: simdev seed <profile> | simdev clear | simdev delete-key <HKLM key>\n");
    return 2;
}
