// Message templates of the resource library with numbered arguments, as FormatMessage reads them.
#pragma once
#include <string>
#include <vector>

// Replaces %1 to %99 by the arguments in one pass, so an argument that holds "%2" stays as it
// is; "%%" gives "%". A number without an argument gives nothing; any other "%" stays.
std::wstring FormatTextTemplate(const std::wstring& text, const std::vector<std::wstring>& arguments);
