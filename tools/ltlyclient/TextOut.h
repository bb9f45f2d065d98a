// The client tool's output: lines for the reader on stdout, and tab-separated records for a
// test in a file, with the few formats both use.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

class CTextOut {
public:
    CTextOut() = default;
    ~CTextOut();
    CTextOut(const CTextOut&) = delete;
    CTextOut& operator=(const CTextOut&) = delete;

    // Records go to this file (UTF-8) from now on; without it they are dropped.
    bool OpenRecords(const std::wstring& path);
    void Line(const std::wstring& text);
    // Fields must hold no tab or line end; such characters become blanks.
    void Record(std::initializer_list<std::wstring> fields);

private:
    HANDLE m_records = INVALID_HANDLE_VALUE;
};

// 1234567 as "1 234 567".
std::wstring Bytes(uint64_t count);
// Hundredths of the currency as "12.34".
std::wstring Money(double hundredths);
// A double with four decimals, for records.
std::wstring Number(double value);
// A time value as "YYYY-MM-DD HH:MM".
std::wstring TimeText(DWORD time);
std::wstring PadRight(const std::wstring& text, size_t width);
std::wstring PadLeft(const std::wstring& text, size_t width);
