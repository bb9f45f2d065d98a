// The service's report heap: a named mapping at one fixed base address in the service and in
// every client, so a table or name-node address handed over in a message is valid in both.
#pragma once
#include <windows.h>
#include <cstddef>

inline constexpr wchar_t kReportHeapName[] = L"LtlyReportHeap";
inline constexpr UINT_PTR kReportHeapBase = 0x5A000000;
inline constexpr DWORD kReportHeapSize = 0x100000; // 1 MB for every table and name node

// An application name node (524 bytes) in the report heap: one per application name, never
// freed; its address is the application's key in the service and in by-application rows.
struct AppNameNode {
    wchar_t name[260]; // UTF-16 with its terminating zero
    DWORD next;        // address of the next node, 0 for the last
};
static_assert(sizeof(AppNameNode) == 524, "name nodes are read in place by clients");
static_assert(offsetof(AppNameNode, next) == 520);
