// FILE resources, the temporary folder and the command line.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// A copy of FILE id with 2 spare bytes behind its size; the 2-byte mark is dropped unless raw is
// set or the id is 112 or 113. 0 (nothing allocated) when missing, under 2 bytes or out of memory.
// The caller frees the buffer with delete[].
int LoadFileResource(UINT id, BYTE** buffer, DWORD* size, bool raw);
// Writes FILE id to the path (replacing a file there) through a mapping of its size.
int ExtractFileResource(UINT id, const wchar_t* path, bool fixCabinet);
// The temporary folder with its trailing backslash, created when missing; empty when it cannot
// be had, so that what needs a temporary file fails as a missing resource does.
std::wstring GetTempFolder();
// The temporary folder joined with a file name; empty when there is no temporary folder.
std::wstring TempFilePath(const wchar_t* name);

// Finds the option among the arguments after the program name: an argument "name=value" matches
// when its name part equals as many leading characters of the option (never more than the
// option has). The value is empty without a match.
bool FindCommandLineOption(const wchar_t* option, std::wstring& value);
bool FindOptionInArguments(const std::vector<std::wstring>& arguments, const wchar_t* option,
                           std::wstring& value);
