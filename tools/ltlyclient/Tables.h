// Report tables for tests: the live tables in the service's report heap, and one report's rows.
#pragma once
#include <windows.h>
#include <string>

// One line per live table root: its address in hex, row code, row count, bytes sent and received.
int PrintLiveTables();
// The report's rows, then a "total" line, tab-separated; the order is cancelled afterwards.
int PrintReportTable(const std::wstring& connection, DWORD periodKind, DWORD rowCode, DWORD begin, DWORD end);
