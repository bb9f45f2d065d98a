// Exports of the current billing month's report of every present connection, as the Export
// view makes them: the service writes the file into the device's volatile folder, and the file
// is then moved to where the user wants it.
#pragma once
#include <windows.h>
#include <string>

// Writes "<connection>-<YYYY>-<MM>.html" and ".csv" into the folder. 0 when every connection
// with traffic was exported, 1 when an export failed or no service runs.
int ExportReports(const std::wstring& folder);
// Prints "<connection>\t<file name stem>" for every present connection, the stems the files
// above get.
int PrintExportNames();
