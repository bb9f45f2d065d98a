// The main job's summary: the traffic of every present connection in the current billing month
// and of today by the hour, read back from the service's own report tables, and the alarms that
// fired with the notifications the shell recorded.
#pragma once
#include <windows.h>
#include <cstdio>
#include <string>

// Prints the summary to stdout; with a path, also writes it as tab-separated lines a test
// reads (kinds "connection", "application", "hour", "alarm", "notification"). 0 on success, 1
// when the service or its tables cannot be reached.
int PrintSummary(const std::wstring& tsvPath);
