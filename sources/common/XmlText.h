// Text inside provisioning documents: values escaped on the way in, unescaped on the way out.
#pragma once
#include <string>

// & < > " and ' as the predefined entities, so a name can never end an attribute or element.
std::wstring EscapeXml(const std::wstring& text);
// The five predefined entities back to their characters; any other '&' stays as it is.
std::wstring UnescapeXml(const std::wstring& text);
