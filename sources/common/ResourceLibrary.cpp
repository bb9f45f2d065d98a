// The resource library.
#include "ResourceLibrary.h"

namespace {
// Keeps one module-wide handle from which LoadResString reads its texts. It has to be set by
// LoadResourceLibrary or SetResourceLibrary first; until then strings come back empty.
HINSTANCE g_hResourceLibrary = nullptr;
}

HINSTANCE LoadResourceLibrary()
{
    if (!g_hResourceLibrary)
        g_hResourceLibrary = LoadLibraryExW(L"LtlyRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return g_hResourceLibrary;
}

HINSTANCE GetResourceLibrary()
{
    return g_hResourceLibrary;
}

void SetResourceLibrary(HINSTANCE library)
{
    g_hResourceLibrary = library;
}

void FreeResourceLibrary()
{
    if (g_hResourceLibrary)
        FreeLibrary(g_hResourceLibrary);
    // Cleared so that a second call does nothing and a later LoadResourceLibrary loads afresh.
    g_hResourceLibrary = nullptr;
}

std::wstring LoadResString(UINT id)
{
    if (!g_hResourceLibrary)
        return std::wstring();
    const wchar_t* text = nullptr;
    // With a zero length the call hands out the read-only resource text itself, unterminated.
    const int length = LoadStringW(g_hResourceLibrary, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text)
        return std::wstring();
    // The text has no terminator, so the string is built from the returned length.
    return std::wstring(text, length);
}
