// Path and text helpers shared by the device programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The text before the last backslash; the whole path when it has none.
std::wstring GetPathDirectory(const std::wstring& path);
// The text after the last backslash; the whole path when it has none.
std::wstring GetPathFileName(const std::wstring& path);

// Splits at every separator not preceded by the escape character; the escape character stays in
// the pieces. A separator at the start gives an empty first piece, one at the end an empty last.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator, wchar_t escape);

bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
std::wstring ToLower(const std::wstring& text);

// Decimal text of a number, without the C runtime's printf family (whose 64-bit conversions
// differ between runtimes).
std::wstring FormatUnsigned(uint64_t value);
std::wstring FormatSigned(int64_t value);
std::string FormatUnsignedA(uint64_t value);
std::string FormatSignedA(int64_t value);
