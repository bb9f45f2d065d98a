// The simulated device's connection manager: HKLM "Software\LinktallySim\ConnMgr". "Answer"
// REG_SZ overrides what the device state gives ("connected", "not connected", "fail"); every
// request and release is recorded there for tests.
#pragma once
#include <windows.h>

namespace SimConnMgr {

inline constexpr wchar_t kConnMgrKey[] = L"Software\\LinktallySim\\ConnMgr";
// Subkeys "Requests\<n>" ("Destination", "Params", "Flags", "Priority", "Timeout") and
// "Releases\<n>" ("Cache"), numbered from 1; "RequestCount" and "ReleaseCount" count them.
inline constexpr wchar_t kRequestsKey[] = L"Software\\LinktallySim\\ConnMgr\\Requests";
inline constexpr wchar_t kReleasesKey[] = L"Software\\LinktallySim\\ConnMgr\\Releases";

} // namespace SimConnMgr
