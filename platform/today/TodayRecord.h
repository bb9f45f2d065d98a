// The Today host's record for tests: one tab-separated line per event, UTF-8.
#pragma once
#include <windows.h>
#include <string>

bool OpenRecord(const std::wstring& path);
void CloseRecord();
// Nothing happens while no record is open.
void RecordLine(const std::wstring& line);
std::wstring HexWord(UINT_PTR value);
// Redirects the module's import of DrawTextW, so every text the item draws is recorded with its
// rectangle and the context's text colour ("text" lines) before it is drawn.
bool PatchDrawTextImport(HMODULE module);
