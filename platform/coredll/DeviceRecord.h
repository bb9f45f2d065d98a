// What the simulated device does instead of carrying out a request it must not pass to the
// desktop (a restart, a remote access control code): it records it where tests and the main job
// can read it, as a count per request in the registry and a line in the device log.
#pragma once
#include <windows.h>
#include <string>

namespace SimRecord {

// HKLM "Software\LinktallySim\<area>": one DWORD per request name, counting the requests.
inline constexpr wchar_t kRestartArea[] = L"Restart";
inline constexpr wchar_t kRasArea[] = L"Ras";

// The device log on the device's drive: one UTF-8 line per recorded request.
inline constexpr wchar_t kDeviceLogPath[] = L"C:\\LinktallySim\\device.log";

// Counts the request under its area and appends "<local time> <area>: <request> <detail>".
void RecordRequest(const wchar_t* area, const wchar_t* request, const std::wstring& detail);
// How often the request was recorded (0 when never).
DWORD GetRequestCount(const wchar_t* area, const wchar_t* request);
// Forgets every recorded request of the area (the log keeps its lines).
void ClearRequests(const wchar_t* area);

} // namespace SimRecord
