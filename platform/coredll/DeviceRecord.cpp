// Recording of the simulated device's requests in the registry and the device log.
#include "DeviceRecord.h"
#include "Clock.h"
#include "SimDevice.h"
#include <cwchar>

namespace SimRecord {

namespace {

// Keeps two traces of a request: a registry counter that can be read and cleared, and a log line
// that is only appended. RecordRequest raises the counter first, then sends one stamped line to
// both the log file and the debugger output. Counting, reading and clearing all build their key
// here, so they agree on it.
std::wstring AreaKey(const wchar_t* area)
{
    return std::wstring(SimDevice::kRootKey) + L"\\" + area;
}

void AppendLogLine(const std::wstring& line)
{
    const std::wstring path = kDeviceLogPath;
    CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    // Append access puts each write at the end of the file, and shared writing lets several
    // processes log at once.
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    const std::wstring text = line + L"\r\n";
    // The first call only measures. Passing the text's length instead of -1 keeps a terminating
    // null out of the log.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), n, nullptr,
                        nullptr);
    DWORD written = 0;
    WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(f);
}

} // namespace

void RecordRequest(const wchar_t* area, const wchar_t* request, const std::wstring& detail)
{
    const std::wstring key = AreaKey(area);
    SimDevice::WriteDword(key.c_str(), request, SimDevice::ReadDword(key.c_str(), request, 0) + 1);

    SYSTEMTIME st;
    ClockGetLocalTime(&st);
    wchar_t stamp[64];
    swprintf(stamp, 64, L"%04u-%02u-%02u %02u:%02u:%02u [%lu] ", st.wYear, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond, GetCurrentProcessId());
    const std::wstring line = stamp + std::wstring(area) + L": " + request + L" " + detail;
    AppendLogLine(line);
    OutputDebugStringW((L"LinktallySim " + line + L"\n").c_str());
}

DWORD GetRequestCount(const wchar_t* area, const wchar_t* request)
{
    return SimDevice::ReadDword(AreaKey(area).c_str(), request, 0);
}

void ClearRequests(const wchar_t* area)
{
    // Removes the area's whole key, so the next recorded request counts from 1 again.
    SimDevice::DeleteTree(AreaKey(area).c_str());
}

} // namespace SimRecord
