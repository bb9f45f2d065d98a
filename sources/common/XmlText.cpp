// Escaping and unescaping of XML text.
#include "XmlText.h"
#include <cwchar>

namespace {

struct XmlEntity {
    const wchar_t* text;
    wchar_t character;
};

constexpr XmlEntity kEntities[] = {
    {L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''},
};

} // namespace

std::wstring EscapeXml(const std::wstring& text)
{
    std::wstring escaped;
    escaped.reserve(text.size());
    // Each source character is looked at once and the output is never rescanned, so the '&' of an
    // entity just written is not escaped again.
    for (wchar_t c : text) {
        const XmlEntity* entity = nullptr;
        for (const XmlEntity& e : kEntities)
            if (e.character == c)
                entity = &e;
        if (entity)
            escaped += entity->text;
        else
            escaped += c;
    }
    return escaped;
}

std::wstring UnescapeXml(const std::wstring& text)
{
    std::wstring plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const XmlEntity* entity = nullptr;
        if (text[i] == L'&')
            for (const XmlEntity& e : kEntities)
                if (text.compare(i, wcslen(e.text), e.text) == 0)
                    entity = &e;
        if (entity) {
            plain += entity->character;
            // Skipping the whole entity keeps its result from being read again: &amp;lt; gives
            // &lt; and not <.
            i += wcslen(entity->text);
        } else {
            plain += text[i++];
        }
    }
    return plain;
}
