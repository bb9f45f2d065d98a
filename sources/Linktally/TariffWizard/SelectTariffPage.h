// The wizard's second page: the operator's database tariffs, its custom tariffs and a new one,
// the chosen tariff's description, a box to edit it, and the link that downloads a new database.
#pragma once
#include "HyperLink.h"
#include "TariffDb.h"
#include "WizardDialog.h"
#include <string>
#include <vector>

class CTariffWizard;

class CSelectTariffPage : public CRefillWizardPage {
public:
    CSelectTariffPage() = default;

    // ----- CWizardPage
    BOOL ProcessPageMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
    int GetPosition() override { return kMiddle; }
    void CreateControls() override;
    void LayoutControls() override;
    void OnNext() override;
    void UpdateNextButton() override;

    // Fills the list for the operator: its database tariffs, its custom tariffs, the new entry.
    void FillTariffList(DWORD operatorId);
    void OnTariffSelected();
    // Asks, downloads a new tariff database and refills the list from it.
    void OnUpdateTariffs();
    BOOL GetSelectedTariffId(DWORD& id) const;

    // Shared by the page's controls for the rest of the run.
    static HFONT GetDescriptionFont();
    static HFONT GetLinkFont();

private:
    // What a list entry stands for: a record of the wizard's database or custom array.
    struct Entry {
        bool custom = false;
        size_t index = 0; // beyond the array for the new-tariff entry
    };
    CTariffWizard* Wizard() const;
    // The record of the selected entry; null for the new-tariff entry or no selection.
    const TrfDbTariff* SelectedTariff() const;
    int AddEntry(const std::wstring& text, DWORD id, bool custom, size_t index);

    // ----- data
    HWND m_label = nullptr;
    HWND m_tariffList = nullptr;
    HWND m_description = nullptr;
    HWND m_editCheck = nullptr;
    CHyperLink m_updateLink;
    std::wstring m_descriptionText;
    std::vector<Entry> m_entries; // the list's entries with a record, by the item's entry index
};
