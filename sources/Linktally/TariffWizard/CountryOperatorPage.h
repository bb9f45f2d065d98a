// The wizard's first page: the country and the mobile operator whose tariffs the next page
// offers, both from the tariff database and guessed from the phone when none is stored.
#pragma once
#include "TariffDb.h"
#include "WizardDialog.h"
#include <string>
#include <vector>

class CSelectTariffPage;
class CTariffWizard;

// The mobile country code the system's default language suggests, or "" (unknown language).
std::wstring CountryCodeForLanguage(LANGID language);
std::wstring GuessCountryCodeFromLanguage();

// Countries and operators keep file order when there are two at most, else are sorted by name
// without regard to case.
void SortCountries(std::vector<TrfDbCountry>& countries);
void SortOperators(std::vector<TrfDbOperator>& operators);
// True when a non-empty code is the beginning of the subscriber id.
bool CodeBeginsSubscriberId(const std::wstring& code, const std::wstring& subscriberId);
// Index of the last country with a code that begins the subscriber id, or -1.
int FindCountryCandidate(const std::vector<TrfDbCountry>& countries, const std::wstring& subscriberId);
// Index of the last operator named operatorName (case ignored) when one is given, else of the last
// with a code that begins the subscriber id; -1 when none.
int FindOperatorCandidate(const std::vector<TrfDbOperator>& operators, const std::wstring& operatorName,
                          const std::wstring& subscriberId);

class CCountryOperatorPage : public CWizardPage {
public:
    CCountryOperatorPage() = default;

    void SetSelectTariffPage(CSelectTariffPage* page) { m_pSelectPage = page; }

    // ----- CWizardPage
    BOOL ProcessPageMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
    int GetPosition() override { return kFirst; }
    void CreateControls() override;
    void LayoutControls() override;
    void OnNext() override;
    void UpdateNextButton() override;

    void FillCountryList();
    void FillOperatorList();

private:
    CTariffWizard* Wizard() const;
    void GuessFromPhone();

    // ----- data
    HWND m_countryLabel = nullptr;
    HWND m_countryList = nullptr;
    HWND m_operatorLabel = nullptr;
    HWND m_operatorList = nullptr;
    CSelectTariffPage* m_pSelectPage = nullptr;
    std::wstring m_subscriberId; // the subscriber identity, or a country code from the language
    std::wstring m_operatorName; // only when there is no subscriber identity
};
