// Small text helpers of the simulated device's description files and the tools that read them:
// UTF-8 files as wide lines, trimming, hardware addresses.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

std::wstring WidenUtf8(const std::string& text);
std::wstring TrimText(const std::wstring& text);
// The file's lines, decoded from UTF-8 (a byte-order mark and the CR of CR LF dropped).
bool ReadTextFileLines(const std::wstring& path, std::vector<std::wstring>& lines);
// Hex pairs ("0A 1B", "0a:1b", "0A-1B,2C"): false for anything else or an odd digit count.
bool ParseHexBytes(const std::wstring& text, std::vector<BYTE>& bytes);
// "00:1A:2B:3C:4D:5E" (or with '-', or no separators): exactly six bytes.
bool ParseMacAddress(const std::wstring& text, BYTE mac[6]);
