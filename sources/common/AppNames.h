// Application names: the image file name of the process or module that caused traffic, and
// the display name a report shows for it.
#pragma once
#include <windows.h>
#include <string>

// The full image path of a process or module handle; empty when it cannot be read.
std::wstring GetModuleFileNameSafe(HANDLE handle);
// GetModuleFileNameSafe, or "system" when that is empty.
std::wstring GetAppNameByHandle(HANDLE handle);
// The display name of an image path by the fixed table; an image the table does not know shows
// its own file name.
std::wstring GetAppDisplayName(const std::wstring& imagePath);
