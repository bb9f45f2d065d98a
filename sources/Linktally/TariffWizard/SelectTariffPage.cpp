// The tariff selection page and the database download it offers.
#include "SelectTariffPage.h"
#include "FontCache.h"
#include "Format.h"
#include "FormLayout.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "TariffDescription.h"
#include "TariffDownload.h"
#include "TariffWizard.h"
#include "TextTemplate.h"
#include "WizardRes.h"
#include <algorithm>

namespace {

// The index m_entries gives the new-tariff entry.
constexpr size_t kNoRecord = static_cast<size_t>(-1);

// Builds a variation of the shared normal font. The result may be null when the base font can't be
// read or the new one can't be created. Callers keep the font, so each variant should be made
// once.
HFONT MakeVariant(bool italic, bool underline)
{
    LOGFONTW lf = {};
    if (!::GetObjectW(GetFontCache().GetFont(FALSE), sizeof(lf), &lf))
        return nullptr;
    if (italic) {
        lf.lfItalic = TRUE;
        // Only the italic variant gets its own size: at 96 DPI 12 * 100 / 96 is 12, at 192 DPI 12
        // * 196 / 96 is 24. The sign of the base height is kept, since GDI reads negative as
        // character height and positive as cell height.
        const LONG height = 12 * (g_nDpiY + 4) / 96;
        lf.lfHeight = lf.lfHeight < 0 ? -height : height;
    }
    if (underline)
        lf.lfUnderline = TRUE;
    return ::CreateFontIndirectW(&lf);
}

// The table allows 29 days in February and the leap year test then takes the day back where
// needed: 29 February 2000 passes, 29 February 1900 does not. The month is checked before it is
// used as an index.
bool IsValidDate(WORD year, WORD month, WORD day)
{
    static const WORD kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

// The database's date as the question shows it, or the no-date text.
std::wstring DatabaseDateText()
{
    // The zeros fail IsValidDate, so a read that leaves them untouched leads to the unknown-date
    // text.
    WORD year = 0, month = 0, day = 0;
    {
        CTariffDb db;
        db.ReadDate(year, month, day);
    }
    if (!IsValidDate(year, month, day))
        return LoadResString(IDS_UNKNOWN_DATE);
    SYSTEMTIME date = {};
    date.wYear = year;
    date.wMonth = month;
    date.wDay = day;
    return FormatShortDate(date);
}

void Place(HWND window, const RECT& r)
{
    ::MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

} // namespace

// The font is made at the first call and reused from then on, so the DPI must be set by that time;
// CreateControls calls InitDpi before anything asks for a font. A later change of DPI does not
// alter it.
HFONT CSelectTariffPage::GetDescriptionFont()
{
    static HFONT font = MakeVariant(true, false);
    return font;
}

HFONT CSelectTariffPage::GetLinkFont()
{
    // Shared by every page instance; callers must not delete it.
    static HFONT font = MakeVariant(false, true);
    return font;
}

CTariffWizard* CSelectTariffPage::Wizard() const
{
    return static_cast<CTariffWizard*>(m_pWizard);
}

// Creates the controls without placing them or filling the list; LayoutControls and FillTariffList
// do that. InitDpi comes first because the link font is created here.
void CSelectTariffPage::CreateControls()
{
    InitDpi();
    m_bRefill = true;
    m_label = CreateChild(L"STATIC", LoadResString(IDS_TARIFF_LABEL), SS_LEFT | SS_NOPREFIX, IDC_TARIFF_LABEL);
    m_tariffList = CreateChild(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_TARIFF_LIST);
    // WS_GROUP: the normal font family, as labels of plain text get it.
    m_description = CreateChild(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | WS_GROUP, IDC_TARIFF_DESCRIPTION);
    // BS_CHECKBOX does not toggle itself on a click; ProcessPageMessage does it.
    m_editCheck = CreateChild(L"BUTTON", LoadResString(IDS_EDIT_TARIFF_CHECK), BS_CHECKBOX | WS_TABSTOP, IDC_EDIT_TARIFF);
    const RECT none = {};
    // The page can do without the link, so a failed creation only leaves it out.
    if (m_updateLink.Create(DialogWindow(), none, LoadResString(IDS_UPDATE_TARIFFS_LINK).c_str(), 0,
                            IDC_UPDATE_TARIFFS)) {
        m_updateLink.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
        m_updateLink.SetLinkFont(GetLinkFont());
        m_controls.Add(m_updateLink);
    }
}

// The label, list and description are placed from the top down, the link and check box from the
// bottom up, and the description then takes what is left between them.
void CSelectTariffPage::LayoutControls()
{
    HWND dialog = DialogWindow();
    CFormLayout form;
    ::GetClientRect(dialog, &form.area);
    form.top = form.area.top + ScaleByDpi(24, g_nDpiY);
    RECT rc;
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 1, 0, FALSE);
    Place(m_label, rc);
    form.NextRect(&rc, CFormLayout::KIND_COMBO, 2, 9, FALSE);
    Place(m_tariffList, rc);
    RECT description;
    form.NextRect(&description, CFormLayout::KIND_LABEL, 3, 0, FALSE);
    description.bottom += ScaleByDpi(30, g_nDpiY);

    const int rowHeight = ScaleByDpi(20, g_nDpiY);
    const int gap = ScaleByDpi(4, g_nDpiY);
    // With a client bottom of 268, a row of 20 and a gap of 4, the link spans 244 to 264. The
    // check box is first put at 220 to 240, then moved down by the gap to 224 to 244, so the two
    // rows touch.
    RECT link = {description.left, 0, description.right, form.area.bottom - gap};
    link.top = link.bottom - rowHeight;
    RECT check = {description.left, 0, description.right, link.top - gap};
    check.top = check.bottom - rowHeight;
    ::OffsetRect(&check, 0, gap);
    // A long description takes the room down to the check box rather than being cut.
    if (check.top - gap > description.bottom)
        description.bottom = check.top - gap;
    Place(m_description, description);
    Place(m_editCheck, check);
    Place(m_updateLink, link);
}

// Handles the list, the check box and the link, told apart by the sending window. Everything else
// returns FALSE and is left to the caller.
BOOL CSelectTariffPage::ProcessPageMessage(HWND /*hWnd*/, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)
{
    if (uMsg != WM_COMMAND)
        return FALSE;
    const HWND from = reinterpret_cast<HWND>(lParam);
    const WORD code = HIWORD(wParam);
    // Sent when the user accepts a choice. CB_SETCURSEL raises no such notification, which is why
    // FillTariffList calls OnTariffSelected itself.
    if (from == m_tariffList && code == CBN_SELENDOK) {
        OnTariffSelected();
    } else if (from == m_editCheck && code == BN_CLICKED) {
        const LRESULT state = ::SendMessageW(m_editCheck, BM_GETCHECK, 0, 0);
        ::SendMessageW(m_editCheck, BM_SETCHECK, state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    } else if (from == m_updateLink.m_hWnd && from && code == 0) {
        OnUpdateTariffs();
    } else {
        return FALSE;
    }
    lResult = 0;
    return TRUE;
}

// Returns FALSE when nothing is selected. TRUE with id 0 means the new-tariff entry, so callers
// need to check both.
BOOL CSelectTariffPage::GetSelectedTariffId(DWORD& id) const
{
    const LRESULT index = ::SendMessageW(m_tariffList, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return FALSE;
    id = static_cast<DWORD>(::SendMessageW(m_tariffList, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    return TRUE;
}

// Goes from the list position through m_entries to a record in one of the wizard's two vectors.
// Null means no selection or the new-tariff entry, whose kNoRecord index fails the size test. The
// pointer is good only until FillTariffList reads the vectors again.
const TrfDbTariff* CSelectTariffPage::SelectedTariff() const
{
    const LRESULT index = ::SendMessageW(m_tariffList, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR || static_cast<size_t>(index) >= m_entries.size())
        return nullptr;
    const Entry& entry = m_entries[static_cast<size_t>(index)];
    const std::vector<TrfDbTariff>& records = entry.custom ? Wizard()->m_customTariffs : Wizard()->m_databaseTariffs;
    return entry.index < records.size() ? &records[entry.index] : nullptr;
}

// Keeps m_entries in step with the list: the slot written is the position the combo box returned,
// not the order of calls. Returns that position, or -1 when the combo box refuses the string, in
// which case m_entries is left alone.
int CSelectTariffPage::AddEntry(const std::wstring& text, DWORD id, bool custom, size_t index)
{
    const LRESULT item = ::SendMessageW(m_tariffList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (item < 0)
        return -1;
    ::SendMessageW(m_tariffList, CB_SETITEMDATA, static_cast<WPARAM>(item), id);
    if (static_cast<size_t>(item) >= m_entries.size())
        m_entries.resize(static_cast<size_t>(item) + 1);
    m_entries[static_cast<size_t>(item)] = Entry{custom, index};
    return static_cast<int>(item);
}

// Rebuilds the list as database tariffs, custom tariffs and the new-tariff entry, and reselects
// the tariff whose id is in m_tariffId. List and m_entries are emptied together, since positions
// in one index the other.
void CSelectTariffPage::FillTariffList(DWORD operatorId)
{
    CTariffWizard* wizard = Wizard();
    ::SendMessageW(m_tariffList, CB_RESETCONTENT, 0, 0);
    m_entries.clear();
    {
        CTariffDb db;
        db.ReadTariffs(operatorId, wizard->m_databaseTariffs);
    }
    // Ids of the custom range in the database would be taken for custom tariffs everywhere.
    auto& database = wizard->m_databaseTariffs;
    // This must come before the loop below, because the entries store positions in this vector and
    // a later erase would shift them.
    database.erase(std::remove_if(database.begin(), database.end(),
                                  [](const TrfDbTariff& t) { return IsCustomTariffId(t.TID); }),
                   database.end());
    for (size_t i = 0; i < database.size(); ++i) {
        const int item = AddEntry(database[i].NAME, database[i].TID, false, i);
        if (item >= 0 && database[i].TID == wizard->m_tariffId)
            ::SendMessageW(m_tariffList, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    }
    {
        CTariffDb db(TRUE);
        db.ReadTariffs(operatorId, wizard->m_customTariffs);
    }
    // Ends up as the larger of the base id and the highest custom id read for this operator.
    wizard->m_nextCustomId = kWizardCustomIdBase;
    const auto& custom = wizard->m_customTariffs;
    for (size_t i = 0; i < custom.size(); ++i) {
        const int item = AddEntry(custom[i].NAME, custom[i].TID, true, i);
        if (item >= 0 && custom[i].TID == wizard->m_tariffId)
            ::SendMessageW(m_tariffList, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        wizard->m_nextCustomId = std::max(wizard->m_nextCustomId, custom[i].TID);
    }
    // Id 0 marks this entry for GetSelectedTariffId callers, and kNoRecord keeps SelectedTariff
    // from finding a record for it.
    AddEntry(LoadResString(IDS_NEW_CUSTOM_TARIFF), 0, false, kNoRecord);
    m_descriptionText.clear();
    ::SetWindowTextW(m_description, L"");
    // If the remembered tariff is no longer in the list, nothing is selected, and this call then
    // merely refreshes the flags and buttons, with Next disabled.
    if (wizard->m_tariffId != 0)
        OnTariffSelected();
}

// Brings the description, the base name and the buttons into line with the selection. The tariff's
// values are not copied to the wizard here; OnNext does that, so browsing the list leaves the
// working tariff unchanged.
void CSelectTariffPage::OnTariffSelected()
{
    CTariffWizard* wizard = Wizard();
    DWORD id = 0;
    if (GetSelectedTariffId(id)) {
        if (id != 0) {
            if (const TrfDbTariff* tariff = SelectedTariff()) {
                wizard->m_baseName = tariff->NAME;
                m_descriptionText = DescribeTariff(tariff->params);
                ::SendMessageW(m_editCheck, BM_SETCHECK, BST_UNCHECKED, 0);
                ::SendMessageW(m_description, WM_SETFONT, reinterpret_cast<WPARAM>(GetDescriptionFont()), FALSE);
                ::SetWindowTextW(m_description, m_descriptionText.c_str());
            }
        } else {
            m_descriptionText.clear();
            ::SetWindowTextW(m_description, L"");
            wizard->m_baseName = LoadResString(IDS_NEW_TARIFF_BASE_NAME);
        }
    }
    wizard->SetRefillFlags();
    wizard->UpdateWizardButtons();
    UpdateNextButton();
}

// Next needs a selection. An existing tariff leaves the check box to the user; the new-tariff
// entry ticks and locks it, as there is nothing to use without editing.
void CSelectTariffPage::UpdateNextButton()
{
    DWORD id = 0;
    const bool selected = GetSelectedTariffId(id) != FALSE;
    m_pWizard->EnableNextButton(selected);
    if (!selected) {
        ::EnableWindow(m_editCheck, FALSE);
    } else if (id != 0) {
        ::EnableWindow(m_editCheck, TRUE);
    } else {
        ::SendMessageW(m_editCheck, BM_SETCHECK, BST_CHECKED, 0);
        ::EnableWindow(m_editCheck, FALSE);
    }
}

// Copies the selection into the wizard and picks the path: an existing tariff without the tick
// goes straight to the billing day, anything else to the first custom page. For the new-tariff
// entry m_params stays as it was.
void CSelectTariffPage::OnNext()
{
    CTariffWizard* wizard = Wizard();
    DWORD id = 0;
    if (!GetSelectedTariffId(id))
        return;
    if (id != 0) {
        if (const TrfDbTariff* tariff = SelectedTariff()) {
            wizard->m_params = tariff->params;
            wizard->m_tariffName = tariff->NAME;
        }
    }
    wizard->m_tariffId = id;
    const bool edit = ::SendMessageW(m_editCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (id != 0 && !edit) {
        m_pWizard->GoToPage(L"BillingMonthOptions");
        return;
    }
    // A custom tariff keeps its id and name, so the pages work on that same tariff.
    if (!IsCustomTariffId(wizard->m_tariffId)) {
        // A database tariff is edited as a new custom tariff starting from its values.
        wizard->m_tariffId = 0;
        wizard->m_tariffName.clear();
    }
    m_pWizard->GoToPage(L"CustomTariffPage1");
}

// Asks with the present database date, downloads, and refills the list. Declining or a failed
// download returns before the list is touched, so the selection stays as it was.
void CSelectTariffPage::OnUpdateTariffs()
{
    HWND dialog = DialogWindow();
    const std::wstring caption = LoadResString(IDS_WIZARD_CAPTION);
    const std::wstring question = FormatTextTemplate(LoadResString(IDS_UPDATE_QUESTION), {DatabaseDateText()});
    if (::MessageBoxW(dialog, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    ::UpdateWindow(dialog);
    TariffDownloadResult result;
    if (!DownloadTariffDatabase(&result)) {
        const std::wstring text = FormatTextTemplate(LoadResString(IDS_UPDATE_FAILED), {DescribeDownloadError(result)});
        ::MessageBoxW(dialog, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    ::MessageBoxW(dialog, LoadResString(IDS_UPDATE_DONE).c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
    CTariffWizard* wizard = Wizard();
    DWORD id = 0;
    // Refilling empties the combo box, so the current choice is saved in m_tariffId first;
    // FillTariffList finds it again by id, as its position may have changed.
    if (GetSelectedTariffId(id))
        wizard->m_tariffId = id;
    FillTariffList(static_cast<DWORD>(wizard->m_operatorId));
}
