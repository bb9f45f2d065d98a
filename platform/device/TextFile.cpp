// Text helpers of the description files.
#include "TextFile.h"
#include <cwctype>

// Turns the bytes of a description file into trimmed wide lines, and text fields into bytes.
// Reading gathers the whole file first, splits it at LF while it is still UTF-8, and only then
// widens each line. The parsers first collect the hex digits and check them, so on failure the
// caller's output is untouched. The functions share no state.
std::wstring WidenUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::wstring TrimText(const std::wstring& text)
{
    size_t b = 0, e = text.size();
    while (b < e && iswspace(text[b]))
        ++b;
    // The bound e > b stops at the first loop's position, so all-blank text gives an empty string.
    while (e > b && iswspace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Appends to lines without clearing it.
bool ReadTextFileLines(const std::wstring& path, std::vector<std::wstring>& lines)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    std::string data;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got)
        data.append(buf, got);
    CloseHandle(f);
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        data.erase(0, 3);
    size_t start = 0;
    // With <=, text after the last LF is a line even when empty: "a\nb\n" gives "a", "b" and "",
    // and an empty file gives one empty line.
    while (start <= data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        // Cutting at a LF byte can't split a character, since UTF-8 uses that byte value for
        // nothing else.
        std::string line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(WidenUtf8(line));
        start = end + 1;
    }
    return true;
}

bool ParseHexBytes(const std::wstring& text, std::vector<BYTE>& bytes)
{
    std::wstring digits;
    for (wchar_t c : text)
        if (iswxdigit(c))
            digits += c;
        else if (!iswspace(c) && c != L':' && c != L'-' && c != L',')
            return false;
    // Separators don't have to fall between pairs: "0 A1-B" also reads as 0A 1B. Text without
    // digits succeeds and adds no bytes.
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(wcstoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

// Unlike ParseHexBytes it rejects spaces and commas.
bool ParseMacAddress(const std::wstring& text, BYTE mac[6])
{
    std::wstring digits;
    for (wchar_t c : text)
        if (iswxdigit(c))
            digits += c;
        else if (c != L':' && c != L'-')
            return false;
    if (digits.size() != 12)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<BYTE>(wcstoul(digits.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}
