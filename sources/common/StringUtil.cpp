// Path and text helpers.
#include "StringUtil.h"
#include <windows.h>
#include <charconv>

// Cuts paths at the last backslash, splits and compares text, and turns 64-bit numbers into
// decimal text. The wide number functions widen the narrow ones' result, so both give the same
// digits; nothing is kept between calls.
std::wstring GetPathDirectory(const std::wstring& path)
{
    const size_t pos = path.rfind(L'\\');
    return pos == std::wstring::npos ? path : path.substr(0, pos);
}

std::wstring GetPathFileName(const std::wstring& path)
{
    const size_t pos = path.rfind(L'\\');
    return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator, wchar_t escape)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    size_t search = 0;
    for (;;) {
        const size_t pos = text.find(separator, search);
        if (pos == std::wstring::npos)
            break;
        // The search moves on past an escaped separator while start stays, so that separator
        // remains inside the piece: with comma and backslash, a\,b,c gives a\,b and c.
        search = pos + 1;
        if (pos > 0 && text[pos - 1] == escape)
            continue;
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    // An ordinal comparison ignores the user's locale, so the answer does not change with the
    // regional settings.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
           == CSTR_EQUAL;
}

std::wstring ToLower(const std::wstring& text)
{
    std::wstring lower = text;
    if (!lower.empty())
        CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    return lower;
}

std::string FormatUnsignedA(uint64_t value)
{
    // The longest value, 18446744073709551615, has 20 digits, so to_chars has room enough; it
    // writes no terminator, hence the end taken from r.ptr.
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

std::string FormatSignedA(int64_t value)
{
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

std::wstring FormatUnsigned(uint64_t value)
{
    const std::string text = FormatUnsignedA(value);
    return std::wstring(text.begin(), text.end());
}

std::wstring FormatSigned(int64_t value)
{
    const std::string text = FormatSignedA(value);
    return std::wstring(text.begin(), text.end());
}
