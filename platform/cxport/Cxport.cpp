// cxport.dll: the system's packet-logging transport as a stream driver with the prefix CTE. It
// answers the one code the logging-on sequence sends. The simulated device can make it fail
// (HKLM "Software\LinktallySim\Cxport": "FailInit", "FailOpen", "FailIoControl" REG_DWORD 1).
#include <windows.h>
#include "SimDevice.h"
#include "StreamDriver.h"
#include <type_traits>

namespace {

constexpr wchar_t kCxportKey[] = L"Software\\LinktallySim\\Cxport";
constexpr DWORD kStartLoggingCode = 1000;
// Any non-zero value serves as the context: the driver keeps no state of its own.
constexpr DWORD kContext = 0x43544530;

bool Fails(const wchar_t* what)
{
    return SimDevice::ReadDword(kCxportKey, what, 0) != 0;
}

} // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI CTE_Init(DWORD /*context*/, LPCVOID /*busContext*/)
{
    return Fails(L"FailInit") ? 0 : kContext;
}

__declspec(dllexport) BOOL WINAPI CTE_Deinit(DWORD /*deviceContext*/)
{
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI CTE_Open(DWORD deviceContext, DWORD /*access*/, DWORD /*shareMode*/)
{
    return Fails(L"FailOpen") ? 0 : deviceContext;
}

__declspec(dllexport) BOOL WINAPI CTE_Close(DWORD /*openContext*/)
{
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI CTE_IOControl(DWORD /*openContext*/, DWORD code, PBYTE /*input*/, DWORD /*inputLength*/,
                                                PBYTE /*output*/, DWORD /*outputLength*/, PDWORD /*returnedLength*/)
{
    if (code == kStartLoggingCode && !Fails(L"FailIoControl"))
        return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

} // extern "C"

static_assert(std::is_same_v<decltype(&CTE_Init), PFN_STREAM_INIT>);
static_assert(std::is_same_v<decltype(&CTE_Open), PFN_STREAM_OPEN>);
static_assert(std::is_same_v<decltype(&CTE_IOControl), PFN_STREAM_IOCONTROL>);
