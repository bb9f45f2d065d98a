// Opens the product's help file at a topic in the system's help viewer.
#pragma once
#include <string>

// "" opens the contents.
void ShowHelp(const std::wstring& topic);
// The viewer's command line for a topic.
std::wstring HelpCommandLine(const std::wstring& topic);
