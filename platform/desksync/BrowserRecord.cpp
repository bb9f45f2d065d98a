// browserrecord.exe: the desktop's web browser in tests. The prefix's ".htm" association names
// it; it records the address it was given (area "Browser", the address as the request) and ends.
#include <windows.h>
#include <shellapi.h>
#include "DeviceRecord.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return 1;
    SimRecord::RecordRequest(L"Browser", count > 1 ? arguments[1] : L"", L"");
    LocalFree(arguments);
    return 0;
}
