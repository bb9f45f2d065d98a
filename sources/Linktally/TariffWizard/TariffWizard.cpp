// The tariff wizard and what its Finish stores.
#include "TariffWizard.h"
#include "FontCache.h"
#include "ResourceLibrary.h"
#include "DataFiles.h"
#include "TariffPeriods.h"
#include "WizardRes.h"
#include <algorithm>

namespace {

// Ignores case, so "Basic" and "BASIC" are one tariff when SaveWizardTariff looks for an entry to
// overwrite.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// Every record of the custom tariffs file; false when the file exists but cannot be read, so a
// rewrite never drops records it could not see. A missing file is empty.
bool ReadCustomFile(std::vector<TrfDbTariff>& records)
{
    records.clear();
    const std::wstring name = GetCustomTrfDbName();
    if (name.empty())
        return false;
    const std::wstring path = GetAppPath() + L"\\" + name;
    // Only the two not-found errors mean an empty file; any other error, such as denied access,
    // makes the caller stop before it rewrites anything.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    CTariffDb db(TRUE);
    // ReadAllTariffs is called without a result to test, so a trial open tells an unreadable file
    // from one without records.
    if (!db.Open())
        return false;
    db.Close();
    db.ReadAllTariffs(records);
    return true;
}

} // namespace

// Stores the custom record before the period, so a period is not written for a custom tariff whose
// record could not be saved. If only the period fails, the record and the caller's array are
// already updated; a second try then finds the same name and overwrites that entry instead of
// adding another.
WizardSaveResult SaveWizardTariff(WizardTariff& tariff, std::vector<TrfDbTariff>& customTariffs, DWORD& nextCustomId)
{
    // A tariff from the database skips this block and gets only its period.
    if (tariff.tariffId == 0 || IsCustomTariffId(tariff.tariffId)) {
        std::vector<TrfDbTariff> fileRecords;
        if (!ReadCustomFile(fileRecords))
            return WizardSaveResult::CustomFileFailed;
        // Changes go into a copy, so a failed write leaves the caller's array as it was.
        std::vector<TrfDbTariff> array = customTariffs;
        bool matched = false;
        for (TrfDbTariff& entry : array) {
            if (!SameName(entry.NAME, tariff.name))
                continue;
            entry.params = tariff.params;
            // Duplicates of the name all take the new values, but the period can carry one id, and
            // the first match supplies it.
            if (!matched)
                tariff.tariffId = entry.TID;
            matched = true;
        }
        if (!matched) {
            // A fresh id unless the id is free: a renamed custom tariff keeps its old record.
            const auto holds = [&](const std::vector<TrfDbTariff>& records) {
                return std::any_of(records.begin(), records.end(),
                                   [&](const TrfDbTariff& r) { return r.TID == tariff.tariffId; });
            };
            if (tariff.tariffId == 0 || holds(fileRecords) || holds(array)) {
                // Starting from nextCustomId keeps ids above the wizard's base even without
                // records. From 0x80000000 with no larger id the new one is 0x80000001; if a
                // record holds 0x80000003 it is 0x80000004.
                DWORD largest = nextCustomId;
                for (const auto* records : {&fileRecords, &array})
                    for (const TrfDbTariff& r : *records)
                        largest = std::max(largest, r.TID);
                tariff.tariffId = largest + 1;
                nextCustomId = tariff.tariffId;
            }
            TrfDbTariff added;
            added.TID = tariff.tariffId;
            added.OID = static_cast<DWORD>(tariff.operatorId);
            added.NAME = tariff.name;
            added.params = tariff.params;
            array.push_back(added);
        }
        // The file is rebuilt whole. Records with this operator's id or with OID 0 come only from
        // the array; copying them from the file as well would store them twice.
        std::vector<TrfDbTariff> written;
        const DWORD operatorId = static_cast<DWORD>(tariff.operatorId);
        for (const TrfDbTariff& r : fileRecords)
            if (r.OID != 0 && r.OID != operatorId)
                written.push_back(r);
        written.insert(written.end(), array.begin(), array.end());
        if (!SaveCustomTariffs(written))
            return WizardSaveResult::CustomFileFailed;
        // Updated only once the file holds the same records.
        customTariffs = array;
    }
    TariffPeriod period;
    period.time_start = 0;
    period.params = tariff.params;
    period.trf_name = tariff.name;
    period.trf_cid = tariff.countryId;
    period.trf_oid = tariff.operatorId;
    period.trf_tid = tariff.tariffId;
    if (!SaveConnectionTariff(tariff.connection, period))
        return WizardSaveResult::PeriodFailed;
    return WizardSaveResult::Saved;
}

// ---------------------------------------------------------------------------------------------

CTariffWizard::CTariffWizard(const std::wstring& connection, int32_t countryId, int32_t operatorId, DWORD tariffId)
    : CWizardDialog(L"Tariff_Wizard"), m_connection(connection), m_countryId(countryId), m_operatorId(operatorId),
      m_tariffId(tariffId)
{
    m_params = TariffParams();
    m_params.data_unit = 1;
    m_params.billing_month_start = 1;
}

void CTariffWizard::AddRefillPage(CRefillWizardPage* page)
{
    // Null and repeated pages are ignored, so a page may register more than once. The list only
    // points to pages and does not own them.
    if (page && std::find(m_refillPages.begin(), m_refillPages.end(), page) == m_refillPages.end())
        m_refillPages.push_back(page);
}

// Only marks the pages; the working tariff and the controls are not changed here.
void CTariffWizard::SetRefillFlags()
{
    for (CRefillWizardPage* page : m_refillPages)
        page->SetRefill(true);
}

LRESULT CTariffWizard::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    AddPage(&m_countryPage, L"CountryOperatorPage");
    AddPage(&m_selectPage, L"SelectTariffPage");
    AddRefillPage(&m_selectPage);
    // Both pages are members of the wizard, so the pointer stays valid as long as the country page
    // does.
    m_countryPage.SetSelectTariffPage(&m_selectPage);
    // A page a derived wizard added under the same name stays in its place.
    const std::pair<CWizardPage*, const wchar_t*> later[] = {
        {&m_customPage1, L"CustomTariffPage1"}, {&m_customPage2, L"CustomTariffPage2"},
        {&m_customPage3, L"CustomTariffPage3"}, {&m_customPage4, L"CustomTariffPage4"},
        {&m_billingPage, L"BillingMonthOptions"},
    };
    // Looks each name up before adding, which lets a derived class put its own page in the map
    // before calling this method.
    for (const auto& [page, name] : later)
        if (m_pageMap.find(name) == m_pageMap.end())
            AddPage(page, name);
    if (!CWizardDialog::OnInitDialog(uMsg, wParam, lParam, bHandled))
        return FALSE;
    GetFontCache().ApplyToDialog(m_hWnd);
    GoToPage(L"CountryOperatorPage");
    return TRUE;
}

void CTariffWizard::FinishWizard()
{
    CWizardPage* page = GetCurrentPage();
    if (!page || !page->CanFinish())
        return;
    // Works on a copy of the working tariff, so a failed save leaves m_tariffId unchanged for the
    // next try. The custom array and the next id are passed by reference and keep what was stored.
    WizardTariff tariff;
    tariff.connection = m_connection;
    tariff.countryId = m_countryId;
    tariff.operatorId = m_operatorId;
    tariff.tariffId = m_tariffId;
    tariff.params = m_params;
    tariff.name = m_tariffName;
    if (SaveWizardTariff(tariff, m_customTariffs, m_nextCustomId) != WizardSaveResult::Saved) {
        // The wizard stays, so the user can try again or cancel; nothing claims it was saved.
        ::MessageBoxW(m_hWnd, LoadResString(IDS_WIZARD_SAVE_FAILED).c_str(), LoadResString(IDS_WIZARD_CAPTION).c_str(),
                      MB_OK | MB_ICONSTOP);
        return;
    }
    // Takes over the id chosen while saving, which for a new custom tariff replaces the 0, so code
    // that reads the wizard after it closes sees the id the period carries.
    m_tariffId = tariff.tariffId;
    EndDialog(0);
}
