// The service's report heap: a named mapping at one fixed base address in the service and in
// every client, so a table or name-node address handed over in a message is valid in both.
#pragma once
#include <windows.h>

inline constexpr wchar_t kReportHeapName[] = L"LtlyReportHeap";
inline constexpr UINT_PTR kReportHeapBase = 0x5A000000;
inline constexpr DWORD kReportHeapSize = 0x100000; // 1 MB for every table and name node
