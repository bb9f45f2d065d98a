// Numbered-argument substitution of message templates.
#include "TextTemplate.h"

namespace {

// Copies a template and fills in its numbered arguments, looking at most two characters past each
// percent sign; IsDigit accepts just 0 to 9, not other scripts' digits.
bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

} // namespace

std::wstring FormatTextTemplate(const std::wstring& text, const std::vector<std::wstring>& arguments)
{
    std::wstring result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // A percent sign at the very end has nothing after it and is copied.
        if (c != L'%' || i + 1 >= text.size()) {
            result += c;
            continue;
        }
        const wchar_t next = text[i + 1];
        if (next == L'%') {
            result += L'%';
            ++i;
        } else if (IsDigit(next) && next != L'0') {
            size_t number = static_cast<size_t>(next - L'0');
            ++i;
            // Takes a second digit when there is one: "%123" gives argument 12 followed by "3".
            if (i + 1 < text.size() && IsDigit(text[i + 1])) {
                number = number * 10 + static_cast<size_t>(text[i + 1] - L'0');
                ++i;
            }
            if (number <= arguments.size())
                result += arguments[number - 1];
        } else {
            result += c;
        }
    }
    return result;
}
