// The resource library LtlyRes.dll: texts, menus, dialog templates and icons by id, loaded as a
// data file by name at program start.
#pragma once
#include <windows.h>
#include <string>

// Loads "LtlyRes.dll" as a data file (once per module; later calls return the same handle);
// null when it cannot be loaded.
HINSTANCE LoadResourceLibrary();
// The loaded library, or null.
HINSTANCE GetResourceLibrary();
// Makes an already loaded library (or null) the one strings are read from.
void SetResourceLibrary(HINSTANCE library);
void FreeResourceLibrary();

// A string of the resource library; empty when the library or the string is missing.
std::wstring LoadResString(UINT id);
