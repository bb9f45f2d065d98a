// The UI text translator and the process-wide instance.
#include "OrnLocalizerAPI.h"
#include <cwchar>
#include <vector>

namespace {

// Looks up shown text in a map whose strings lie in one owned buffer, and writes the translations
// back into menus, windows and combo boxes. The in-place methods go through Find and leave a text
// without an entry as it is, while Translate and the methods built on it fall back to the text
// itself. The map and buffer must be filled before the UI is walked, and pointers handed out from
// them last only until the buffer is replaced or cleared.
constexpr int kMenuTextChars = 128;
constexpr int kWindowTextChars = 4096;
// Combo items longer than this are left alone: they would not fit the read buffer.
constexpr int kComboTextChars = 4096;

class CProcessLocalizer : public COrnLocalizerAPI {
};

} // namespace

// Exponent 10 asks for 1024 slots, enough for 512 entries before the first rebuild; the array is
// allocated at the first insert.
COrnLocalizerAPI::COrnLocalizerAPI() : m_map(10), m_module(GetModuleHandleW(nullptr)) {}

COrnLocalizerAPI::~COrnLocalizerAPI()
{
    Clear();
}

void COrnLocalizerAPI::Clear()
{
    delete[] m_text;
    m_text = nullptr;
    // The entries point into the buffer just deleted, so they must go with it. Dropping them reads
    // no string, which makes this order possible.
    m_map.Clear();
}

void COrnLocalizerAPI::SetTextBuffer(wchar_t* buffer)
{
    // The map is left alone, so entries into the previous buffer must not be looked up after this
    // call.
    delete[] m_text;
    m_text = buffer;
}

const wchar_t* COrnLocalizerAPI::Find(const wchar_t* text) const
{
    const wchar_t* value = nullptr;
    // An empty translation counts as none, so callers keep the original text instead of blanking
    // it.
    if (text && m_map.Lookup(text, &value) && value && *value)
        return value;
    return nullptr;
}

const wchar_t* COrnLocalizerAPI::Translate(const wchar_t* text) const
{
    if (!text || !*text)
        return L"";
    if (const wchar_t* found = Find(text))
        return found;
    // The whole text, BEL included, is the lookup key. Only when that fails is the prefix cut off:
    // "file", BEL, "Open" shows as "Open".
    if (const wchar_t* bel = wcschr(text, kBel))
        return bel + 1;
    return text;
}

int COrnLocalizerAPI::TranslateToBuffer(const wchar_t* text, wchar_t* buffer, int n) const
{
    if (!buffer || n <= 0)
        return 0;
    const wchar_t* t = Translate(text);
    int len = 0;
    // One place is kept for the terminator: with n = 4, "Close" becomes "Clo" and 3 is returned.
    while (len < n - 1 && t[len]) {
        buffer[len] = t[len];
        ++len;
    }
    buffer[len] = 0;
    return len;
}

std::wstring COrnLocalizerAPI::TranslateString(const wchar_t* text) const
{
    wchar_t buffer[kStringBufferChars];
    const int len = TranslateToBuffer(text, buffer, kStringBufferChars);
    return std::wstring(buffer, static_cast<size_t>(len));
}

void COrnLocalizerAPI::TranslateMenu(HMENU menu) const
{
    if (!menu)
        return;
    for (UINT pos = 0;; ++pos) {
        wchar_t text[kMenuTextChars] = {};
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU;
        mii.dwTypeData = text;
        mii.cch = kMenuTextChars;
        // Failure past the last position is what ends the loop.
        if (!GetMenuItemInfoW(menu, pos, TRUE, &mii))
            break;
        if (!(mii.fType & MFT_SEPARATOR)) {
            if (const wchar_t* found = Find(text)) {
                MENUITEMINFOW set = {};
                set.cbSize = sizeof(set);
                // Only the string is set, so the item keeps its id, state and submenu.
                set.fMask = MIIM_STRING;
                set.dwTypeData = const_cast<wchar_t*>(found);
                SetMenuItemInfoW(menu, pos, TRUE, &set);
            }
        }
        if (mii.hSubMenu)
            TranslateMenu(mii.hSubMenu);
    }
}

void COrnLocalizerAPI::TranslateWindowText(HWND window) const
{
    if (!IsWindow(window))
        return;
    wchar_t text[kWindowTextChars];
    text[0] = 0;
    GetWindowTextW(window, text, kWindowTextChars);
    if (const wchar_t* found = Find(text))
        SetWindowTextW(window, found);
}

void COrnLocalizerAPI::TranslateComboBox(HWND combo) const
{
    if (!IsWindow(combo))
        return;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    std::vector<wchar_t> text(kComboTextChars);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT len = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // The length excludes the terminator, so 4095 characters are the most that fit.
        if (len == CB_ERR || len < 0 || len >= kComboTextChars)
            continue;
        if (SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data())) == CB_ERR)
            continue;
        text[static_cast<size_t>(len)] = 0;
        const wchar_t* found = Find(text.data());
        if (!found)
            continue;
        // An item's text cannot be changed in place. It is deleted and inserted again, so its data
        // and the selection are read first, as both are lost with it.
        const LRESULT selection = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        const LRESULT data = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
        SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(i), 0);
        // CB_INSERTSTRING does not sort, even in a sorted list, so the item returns to position i
        // and the loop's count stays right.
        const LRESULT at = SendMessageW(combo, CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(found));
        if (at == CB_ERR || at == CB_ERRSPACE)
            continue;
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
        if (selection == i)
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    }
}

void COrnLocalizerAPI::TranslateDialog(HWND dialog) const
{
    if (!IsWindow(dialog))
        return;
    TranslateWindowText(dialog);
    // Only direct children are visited; controls nested inside a child window need a call of their
    // own.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        TranslateWindowText(child);
        wchar_t cls[64] = {};
        GetClassNameW(child, cls, 64);
        if (lstrcmpiW(cls, L"combobox") == 0)
            TranslateComboBox(child);
    }
}

COrnLocalizerAPI& GetLocalizer()
{
    // The first call builds the instance once even if threads race for it, but the map has no
    // lock, so filling it must not overlap lookups.
    static CProcessLocalizer localizer;
    return localizer;
}
