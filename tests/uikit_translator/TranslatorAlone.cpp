// A program of the translator library alone: exit code 0 when a filled map translates.
#include "OrnLocalizerAPI.h"
#include <cwchar>

int main()
{
    COrnLocalizerAPI& localizer = GetLocalizer();
    static const wchar_t key[] = L"Cancel";
    static const wchar_t value[] = L"Abbrechen";
    if (!localizer.Map().Insert(key, value))
        return 2;
    return wcscmp(localizer.Translate(L"Cancel"), L"Abbrechen") == 0 && wcscmp(localizer.Translate(L"a\x07" L"b"), L"b") == 0 ? 0 : 1;
}
