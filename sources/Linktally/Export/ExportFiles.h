// The Export view's files: the temporary name the service writes the report to, and the move of
// that file to the place the user chose.
#pragma once
#include <windows.h>
#include <string>

// The folder the service writes exports into (the only one it accepts).
inline constexpr wchar_t kExportTempFolder[] = L"\\Application Data\\Volatile\\";
// The longest path the export request carries (its 260-character field, terminator excluded).
inline constexpr size_t kExportPathMax = 259;

// "\Application Data\Volatile\<name><time>.tmp": the connection's name made a valid file name
// and shortened so the whole path fits kExportPathMax whatever the time value.
std::wstring BuildExportTempPath(const std::wstring& connection, DWORD timeValue);

// Puts the written report at target, replacing a file there (the user confirmed that). A rename
// when both lie on one volume; else a copy beside the target renamed over it. On failure the
// target is left as it was, the copy is gone and the temporary file is deleted; on success the
// temporary file is gone too. A read-only target is never replaced.
bool MoveExportFile(const std::wstring& temp, const std::wstring& target);
