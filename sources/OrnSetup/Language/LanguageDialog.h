// The language dialog: the build's languages by native name, the user's UI language preselected.
#pragma once
#include <windows.h>
#include <vector>
#include "Localisation.h"

class CLanguageDialog {
public:
    // IDOK with Chosen() filled, or IDCANCEL. One offered language is chosen without showing.
    INT_PTR DoModal(HWND parent);
    const LanguageRecord& Chosen() const { return m_chosen; }

private:
    // Data
    HWND m_hwnd = nullptr;
    std::vector<LanguageRecord> m_records;
    LanguageRecord m_chosen = {};

    // Message map
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // Handlers
    BOOL OnInitDialog();
    void OnOk();

    // Helpers
    void SetIcons();
    void SetPrompt();
    void FillLanguages();
};
