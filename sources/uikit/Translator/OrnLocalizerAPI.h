// The UI text translator: a map from shown text to translation, applied to menus, dialogs and
// combo boxes.
#pragma once
#include <windows.h>
#include <string>
#include "GenericMap.h"

class COrnLocalizerAPI {
public:
    // Marks a text whose shown part follows the first BEL.
    static constexpr wchar_t kBel = L'\x07';
    // Longest translation TranslateString keeps.
    static constexpr int kStringBufferChars = 1024;

    COrnLocalizerAPI();
    virtual ~COrnLocalizerAPI();
    COrnLocalizerAPI(const COrnLocalizerAPI&) = delete;
    COrnLocalizerAPI& operator=(const COrnLocalizerAPI&) = delete;

    // A pointer into the map or into the argument, never a copy; "" for null or empty text.
    const wchar_t* Translate(const wchar_t* text) const;
    int TranslateToBuffer(const wchar_t* text, wchar_t* buffer, int n) const;
    std::wstring TranslateString(const wchar_t* text) const;
    std::wstring TranslateString(const std::wstring& text) const { return TranslateString(text.c_str()); }

    // In place, by the map alone (no BEL rule).
    void TranslateMenu(HMENU menu) const;
    void TranslateWindowText(HWND window) const;
    void TranslateComboBox(HWND combo) const;
    void TranslateDialog(HWND dialog) const;

    // The map's non-empty translation of the text, or null.
    const wchar_t* Find(const wchar_t* text) const;

    // Takes ownership of a text buffer (allocated with new[]) into which the map's entries point.
    void SetTextBuffer(wchar_t* buffer);
    CStringPtrMap& Map() { return m_map; }
    const CStringPtrMap& Map() const { return m_map; }
    HINSTANCE Module() const { return m_module; }
    void Clear();

protected:
    wchar_t* m_text = nullptr;
    CStringPtrMap m_map;
    HINSTANCE m_module;
};

// The process-wide translator, built on first use and destroyed at exit.
COrnLocalizerAPI& GetLocalizer();
