// The client tool's output.
#include "TextOut.h"
#include "StringUtil.h"
#include "TimeLib.h"
#include <cmath>
#include <cwchar>

// Closes the record file if OpenRecords ever got one; the invalid handle stands for "no file"
// throughout the class.
CTextOut::~CTextOut()
{
    if (m_records != INVALID_HANDLE_VALUE)
        CloseHandle(m_records);
}

bool CTextOut::OpenRecords(const std::wstring& path)
{
    // An earlier file is emptied, and others may read the file while it is being written.
    m_records = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    return m_records != INVALID_HANDLE_VALUE;
}

void CTextOut::Line(const std::wstring& text)
{
    wprintf(L"%ls\n", text.c_str());
    // Flushed line by line, so a reader behind a pipe sees progress at once.
    fflush(stdout);
}

void CTextOut::Record(std::initializer_list<std::wstring> fields)
{
    if (m_records == INVALID_HANDLE_VALUE)
        return;
    std::wstring line;
    for (const std::wstring& field : fields) {
        if (!line.empty())
            line += L'\t';
        for (wchar_t c : field)
            line += c == L'\t' || c == L'\r' || c == L'\n' ? L' ' : c;
    }
    line += L'\n';
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted or written.
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(m_records, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring Bytes(uint64_t count)
{
    const std::wstring digits = FormatUnsigned(count);
    std::wstring text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A blank goes in where the digits left are a multiple of three: "1234567" gets one before
        // the 2 (six left) and the 5 (three left). Testing i keeps "123" from starting with one.
        if (i && (digits.size() - i) % 3 == 0)
            text += L' ';
        text += digits[i];
    }
    return text;
}

std::wstring Money(double hundredths)
{
    wchar_t text[64];
    // Rounds to a whole hundredth first, halves away from zero: 1234.5 becomes 1235 and prints as
    // "12.35".
    swprintf(text, 64, L"%.2f", std::round(hundredths) / 100.0);
    return text;
}

std::wstring Number(double value)
{
    wchar_t text[64];
    swprintf(text, 64, L"%.4f", value);
    return text;
}

std::wstring TimeText(DWORD time)
{
    const SYSTEMTIME st = SecondsToSystemTime(time);
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return text;
}

std::wstring PadRight(const std::wstring& text, size_t width)
{
    // Text as wide as the column or wider is kept whole, which moves the rest of the line to the
    // right.
    return text.size() >= width ? text : text + std::wstring(width - text.size(), L' ');
}

std::wstring PadLeft(const std::wstring& text, size_t width)
{
    return text.size() >= width ? text : std::wstring(width - text.size(), L' ') + text;
}
