// The country and operator page.
#include "CountryOperatorPage.h"
#include "FormLayout.h"
#include "PhoneIdentity.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "SelectTariffPage.h"
#include "TariffWizard.h"
#include "WizardRes.h"
#include <algorithm>

namespace {

// Lets the user pick a country and an operator, with a guess from the phone or the system language
// preselected. GuessFromPhone runs first and leaves a subscriber id or an operator name, which the
// fill methods match against the records of the tariff database. Combo items carry the record id
// as data, 0 for the "other" entry, and a nonzero id already held by the wizard wins over the
// guess. A new country refills the operator list; OnNext stores both ids and passes the operator
// to the tariff page.
struct LanguageCode {
    WORD primary;
    const wchar_t* code;
};

constexpr LanguageCode kLanguageCodes[] = {
    {4, L"460"},  {5, L"230"},  {6, L"238"},  {7, L"262"},  {8, L"202"},
    {9, L"312"},  {10, L"214"}, {12, L"208"}, {16, L"222"}, {17, L"440"},
    {19, L"204"}, {21, L"260"}, {22, L"268"}, {25, L"250"}, {30, L"520"},
};

template <class Record>
void SortByName(std::vector<Record>& records)
{
    if (records.size() <= 2)
        return;
    // Ignores case, and names that compare equal keep the order in which they were read.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return _wcsicmp(a.name.c_str(), b.name.c_str()) < 0;
    });
}

// Returns -1 when nothing is selected, which differs from 0, the data of the "other" entry.
int SelectedData(HWND combo)
{
    const LRESULT index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return -1;
    return static_cast<int>(::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

int AddItem(HWND combo, const std::wstring& text, DWORD data)
{
    // The combo's own index is returned, and callers select by it rather than by their position in
    // the vector. A negative result means the item was not added, and no data is set.
    const LRESULT index = ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (index >= 0)
        ::SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    return static_cast<int>(index);
}

} // namespace

std::wstring CountryCodeForLanguage(LANGID language)
{
    // The sublanguage is dropped, so regional variants of a language share one entry. A language
    // without an entry gives an empty string, which matches no country later.
    const WORD primary = PRIMARYLANGID(language);
    for (const LanguageCode& entry : kLanguageCodes)
        if (entry.primary == primary)
            return entry.code;
    return std::wstring();
}

std::wstring GuessCountryCodeFromLanguage()
{
    return CountryCodeForLanguage(::GetSystemDefaultLangID());
}

void SortCountries(std::vector<TrfDbCountry>& countries)
{
    SortByName(countries);
}

void SortOperators(std::vector<TrfDbOperator>& operators)
{
    SortByName(operators);
}

// An empty code would be a prefix of any id, so it is refused. A code longer than the id does not
// match either: "26201" fails against "262", while "262" matches "26201".
bool CodeBeginsSubscriberId(const std::wstring& code, const std::wstring& subscriberId)
{
    return !code.empty() && subscriberId.compare(0, code.size(), code) == 0;
}

// Returns an index into the vector as it is now ordered, so sort before calling. The search does
// not stop at a hit: if several countries match, the last one wins.
int FindCountryCandidate(const std::vector<TrfDbCountry>& countries, const std::wstring& subscriberId)
{
    int candidate = -1;
    if (subscriberId.empty())
        return candidate;
    for (size_t i = 0; i < countries.size(); ++i)
        for (const std::wstring& code : countries[i].codes)
            if (CodeBeginsSubscriberId(code, subscriberId))
                candidate = static_cast<int>(i);
    return candidate;
}

int FindOperatorCandidate(const std::vector<TrfDbOperator>& operators, const std::wstring& operatorName,
                          const std::wstring& subscriberId)
{
    int candidate = -1;
    for (size_t i = 0; i < operators.size(); ++i) {
        // A known name decides alone: if no operator bears it, the codes are not tried and the
        // result stays -1. As with countries, the last match wins.
        if (!operatorName.empty()) {
            if (_wcsicmp(operators[i].name.c_str(), operatorName.c_str()) == 0)
                candidate = static_cast<int>(i);
        } else if (!subscriberId.empty()) {
            for (const std::wstring& code : operators[i].codes)
                if (CodeBeginsSubscriberId(code, subscriberId))
                    candidate = static_cast<int>(i);
        }
    }
    return candidate;
}

// ---------------------------------------------------------------------------------------------

CTariffWizard* CCountryOperatorPage::Wizard() const
{
    // The cast is unchecked, so this page can be hosted by a CTariffWizard and no other wizard.
    return static_cast<CTariffWizard*>(m_pWizard);
}

void CCountryOperatorPage::GuessFromPhone()
{
    m_subscriberId.clear();
    m_operatorName.clear();
    CTariffWizard* wizard = Wizard();
    // With both ids already chosen no guess is needed, and the cleared strings match nothing.
    if (wizard->m_countryId != 0 && wizard->m_operatorId != 0)
        return;
    m_subscriberId = GetSubscriberId();
    // Without a subscriber id the language's code takes its place, which can be enough to find the
    // country; the operator is then looked up by name.
    if (m_subscriberId.empty()) {
        m_subscriberId = GuessCountryCodeFromLanguage();
        m_operatorName = GetCurrentOperatorName();
    }
}

void CCountryOperatorPage::CreateControls()
{
    // The order matters: both fill methods use the guess, and the operator list depends on the
    // country selected by FillCountryList. Setting a selection from code sends no notification, so
    // the operator list has to be filled explicitly.
    GuessFromPhone();
    m_countryLabel = CreateChild(L"STATIC", LoadResString(IDS_COUNTRY_LABEL), SS_LEFT | SS_NOPREFIX, IDC_COUNTRY_LABEL);
    m_countryList = CreateChild(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_COUNTRY_LIST);
    FillCountryList();
    m_operatorLabel = CreateChild(L"STATIC", LoadResString(IDS_OPERATOR_LABEL), SS_LEFT | SS_NOPREFIX, IDC_OPERATOR_LABEL);
    m_operatorList = CreateChild(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_OPERATOR_LIST);
    FillOperatorList();
}

void CCountryOperatorPage::FillCountryList()
{
    ::SendMessageW(m_countryList, CB_RESETCONTENT, 0, 0);
    std::vector<TrfDbCountry> countries;
    {
        CTariffDb db;
        db.ReadCountries(countries);
    }
    SortCountries(countries);
    const CTariffWizard* wizard = Wizard();
    const int candidate = FindCountryCandidate(countries, m_subscriberId);
    int candidateItem = -1;
    for (size_t i = 0; i < countries.size(); ++i) {
        const int item = AddItem(m_countryList, countries[i].name, countries[i].id);
        if (static_cast<int32_t>(countries[i].id) == wizard->m_countryId)
            ::SendMessageW(m_countryList, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        if (static_cast<int>(i) == candidate)
            candidateItem = item;
    }
    const int other = AddItem(m_countryList, LoadResString(IDS_OTHER_ENTRY), 0);
    // Falls back to "other" when there is no candidate. A nonzero stored id that is not in the
    // list leaves the combo without a selection, which keeps the Next button disabled.
    if (wizard->m_countryId == 0)
        ::SendMessageW(m_countryList, CB_SETCURSEL, static_cast<WPARAM>(candidateItem >= 0 ? candidateItem : other), 0);
}

void CCountryOperatorPage::FillOperatorList()
{
    ::SendMessageW(m_operatorList, CB_RESETCONTENT, 0, 0);
    const int countryId = SelectedData(m_countryList);
    std::vector<TrfDbOperator> operators;
    // Neither "other" (0) nor a missing selection (-1) has operators to read, so the list then
    // holds just the "other" entry.
    if (countryId >= 1) {
        CTariffDb db;
        db.ReadOperators(static_cast<DWORD>(countryId), operators);
    }
    SortOperators(operators);
    const CTariffWizard* wizard = Wizard();
    const int candidate = FindOperatorCandidate(operators, m_operatorName, m_subscriberId);
    int candidateItem = -1;
    for (size_t i = 0; i < operators.size(); ++i) {
        const int item = AddItem(m_operatorList, operators[i].name, operators[i].id);
        // After a change of country the stored operator may not be among the new ones; nothing is
        // selected then, and the user has to choose before going on.
        if (static_cast<int32_t>(operators[i].id) == wizard->m_operatorId)
            ::SendMessageW(m_operatorList, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        if (static_cast<int>(i) == candidate)
            candidateItem = item;
    }
    const int other = AddItem(m_operatorList, LoadResString(IDS_OTHER_ENTRY), 0);
    if (wizard->m_operatorId == 0)
        ::SendMessageW(m_operatorList, CB_SETCURSEL, static_cast<WPARAM>(candidateItem >= 0 ? candidateItem : other), 0);
    UpdateNextButton();
}

BOOL CCountryOperatorPage::ProcessPageMessage(HWND /*hWnd*/, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                              LRESULT& lResult)
{
    if (uMsg != WM_COMMAND || HIWORD(wParam) != CBN_SELENDOK)
        return FALSE;
    const HWND from = reinterpret_cast<HWND>(lParam);
    // The sender is told by its window handle. Refilling the operators also updates the Next
    // button, so the country branch needs no call of its own.
    if (from == m_countryList) {
        FillOperatorList();
    } else if (from == m_operatorList) {
        UpdateNextButton();
    } else {
        return FALSE;
    }
    lResult = 0;
    return TRUE;
}

void CCountryOperatorPage::UpdateNextButton()
{
    // Tests the index, not the item data, so "other" counts as a choice.
    const bool both = ::SendMessageW(m_countryList, CB_GETCURSEL, 0, 0) != CB_ERR
                      && ::SendMessageW(m_operatorList, CB_GETCURSEL, 0, 0) != CB_ERR;
    m_pWizard->EnableNextButton(both);
}

void CCountryOperatorPage::OnNext()
{
    CTariffWizard* wizard = Wizard();
    // Both ids are stored before the tariff list is filled and the page changes. Choosing "other"
    // passes operator 0 on.
    wizard->m_countryId = SelectedData(m_countryList);
    wizard->m_operatorId = SelectedData(m_operatorList);
    if (m_pSelectPage)
        m_pSelectPage->FillTariffList(static_cast<DWORD>(wizard->m_operatorId));
    m_pWizard->GoToPage(L"SelectTariffPage");
}

void CCountryOperatorPage::LayoutControls()
{
    CFormLayout form;
    ::GetClientRect(DialogWindow(), &form.area);
    form.top = form.area.top + ScaleByDpi(24, g_nDpiY);
    RECT rc;
    const auto place = [](HWND window, const RECT& r) {
        ::MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    };
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 1, 0, FALSE);
    place(m_countryLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_COMBO, 2, 9, FALSE);
    place(m_countryList, rc);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 3, 0, TRUE);
    place(m_operatorLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_COMBO, 4, 11, FALSE);
    place(m_operatorList, rc);
}
