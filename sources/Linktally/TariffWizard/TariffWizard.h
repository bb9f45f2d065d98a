// The tariff wizard: chooses or enters the tariff of one connection and, on Finish, stores it as
// the connection's tariff period (and a custom tariff in the custom tariffs file).
#pragma once
#include "CountryOperatorPage.h"
#include "CustomTariffPages.h"
#include "SelectTariffPage.h"
#include "TariffDb.h"
#include "TariffParams.h"
#include "WizardDialog.h"
#include <cstdint>
#include <string>
#include <vector>

// Custom ids the wizard hands out lie above this; the first is 0x80000001.
inline constexpr DWORD kWizardCustomIdBase = 0x80000000;

// The custom tariffs file and the period as Finish stores them, without windows.
enum class WizardSaveResult { Saved, CustomFileFailed, PeriodFailed };

struct WizardTariff {
    std::wstring connection;
    int32_t countryId = 0;
    int32_t operatorId = 0;
    DWORD tariffId = 0; // 0: a new custom tariff; on return the id the period carries
    TariffParams params;
    std::wstring name;
};

// A custom tariff (new, or id at least kFirstCustomTariffId) goes into the custom tariffs file
// first: the custom array's entries of the same name (case ignored) take the values and the
// first one's id, else a new record joins it, with an id above every id of the file and the
// array. The file then holds its other operators' records unchanged and in order, then the
// array. A file that exists but cannot be read is not touched. Then the period "0" is written.
// customTariffs and nextCustomId are the wizard's, updated as stored.
WizardSaveResult SaveWizardTariff(WizardTariff& tariff, std::vector<TrfDbTariff>& customTariffs, DWORD& nextCustomId);

class CTariffWizard : public CWizardDialog {
public:
    CTariffWizard(const std::wstring& connection, int32_t countryId, int32_t operatorId, DWORD tariffId);
    ~CTariffWizard() override = default;

    // ----- the working tariff, read and written by the pages
    std::wstring m_connection;
    TariffParams m_params;
    std::wstring m_tariffName;
    std::wstring m_baseName; // the entry chosen on the selection page, to suggest a name
    int32_t m_countryId = 0;
    int32_t m_operatorId = 0;
    DWORD m_tariffId = 0;
    std::vector<TrfDbTariff> m_databaseTariffs; // the operator's, from the tariff database
    std::vector<TrfDbTariff> m_customTariffs;   // the operator's, from the custom tariffs file
    DWORD m_nextCustomId = kWizardCustomIdBase;

    // Pages that refill from the working tariff on their next visit once another tariff is
    // chosen; the selection page and the custom tariff pages register here.
    void AddRefillPage(CRefillWizardPage* page);
    void SetRefillFlags();

    CCountryOperatorPage& GetCountryPage() { return m_countryPage; }
    CSelectTariffPage& GetSelectPage() { return m_selectPage; }

    // ----- CWizardDialog
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void FinishWizard() override;

protected:
    // ----- data
    CCountryOperatorPage m_countryPage;
    CSelectTariffPage m_selectPage;
    CCustomTariffPage1 m_customPage1;
    CCustomTariffPage2 m_customPage2;
    CCustomTariffPage3 m_customPage3{m_customPage2};
    CCustomTariffPage4 m_customPage4;
    CBillingMonthOptions m_billingPage;
    std::vector<CRefillWizardPage*> m_refillPages;
};
