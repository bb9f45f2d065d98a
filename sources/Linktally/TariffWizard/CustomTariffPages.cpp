// The custom tariff pages and the billing day page.
#include "CustomTariffPages.h"
#include "CustomPagesRes.h"
#include "FontCache.h"
#include "FormLayout.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "TariffPeriods.h"
#include "TariffWizard.h"
#include "WizardRes.h"
#include <commctrl.h>

namespace {

// Builds the custom tariff pages and the billing day page and moves values between their controls
// and the wizard's working tariff. CreateControls makes the windows, LoadFields fills them from
// the wizard, and OnNext passes texts and selections to a check that writes the working tariff;
// the wizard moves on only if Apply finds the verdict accepted. The custom pages lead from 1 to 4
// and then to the billing day page. With m_bRefill off, LoadFields replaces just the edits left
// empty, so entries survive going back. Page 3 copies its unit selections from page 2, whose
// controls must therefore exist first.
int X(int v)
{
    return ScaleByDpi(v, g_nDpiX);
}

// Uses the vertical resolution, which is held apart from the horizontal one, so heights and tops
// go through this and widths through X.
int Y(int v)
{
    return ScaleByDpi(v, g_nDpiY);
}

void StartForm(CFormLayout& form, HWND dialog)
{
    ::GetClientRect(dialog, &form.area);
    // Measured from the client area, so GetClientRect has to fill form.area first. The first row
    // starts 24 scaled units below its top.
    form.top = form.area.top + Y(24);
}

// Counts characters, so an edit holding just spaces is not empty here and LoadFields leaves it
// alone.
bool IsEmpty(HWND edit)
{
    return ::GetWindowTextLengthW(edit) == 0;
}

void SetText(HWND window, const std::wstring& text)
{
    ::SetWindowTextW(window, text.c_str());
}

// The price edit in the left half of the row, the unit label right of the middle (a bit lower and
// shorter than the row), the unit list from further right to the edge with its drop-down below.
void PlacePriceRow(const RECT& row, HWND edit, HWND label, HWND list, int labelOffset, int labelWidth)
{
    // For a row from 0 to 200 without scaling, the edit takes 0-100 and the list 130-200. A label
    // with offset 2 and width 26 takes 102-128. Offset plus width has to stay below 30 or the
    // label runs under the list.
    const int middle = (row.left + row.right) / 2;
    ::MoveWindow(edit, row.left, row.top, middle - row.left, row.bottom - row.top, TRUE);
    ::MoveWindow(label, middle + X(labelOffset), row.top + 2, X(labelWidth), row.bottom - row.top - 2, TRUE);
    // A combo box's height includes its drop-down part, so without the extra 50 units the opened
    // list would have too little room for its items.
    const int listLeft = middle + X(30);
    ::MoveWindow(list, listLeft, row.top, row.right - listLeft, row.bottom - row.top + Y(50), TRUE);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CCustomTariffPageBase

CTariffWizard* CCustomTariffPageBase::Wizard() const
{
    // The cast is unchecked: these pages work only inside a CTariffWizard, and m_pWizard must be
    // set before CreateControls, which already calls this.
    return static_cast<CTariffWizard*>(m_pWizard);
}

// Shared end of the pages' checks: true lets the caller go on, false keeps the page and puts the
// focus on the refused control.
bool CCustomTariffPageBase::Apply(const FieldVerdict& verdict)
{
    if (verdict.accepted)
        return true;
    HWND dialog = DialogWindow();
    // Verdicts about a missing list selection carry message 0, so the focus simply jumps to that
    // list.
    if (verdict.message != 0)
        ::MessageBoxW(dialog, LoadResString(verdict.message).c_str(), LoadResString(IDS_WIZARD_CAPTION).c_str(),
                      MB_OK | MB_ICONSTOP);
    // Focus is set after the message box has closed, since the box takes the focus while it is
    // open. The lookup works because the controls are created with the same ids that the checks
    // name.
    if (HWND field = ::GetDlgItem(dialog, verdict.control))
        ::SetFocus(field);
    return false;
}

std::wstring CCustomTariffPageBase::TextOf(HWND window)
{
    const int length = ::GetWindowTextLengthW(window);
    // One more character than the text, for the terminator that GetWindowTextW writes. An empty
    // window still gets a valid buffer of one.
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, text.data(), length + 1);
    // Cut to the count really copied: the reported length may be larger than the text, and the
    // terminator must not stay in the string.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

// The result indexes the unit tables in the checks, where -1 stands for no selection and is tested
// before use.
int CCustomTariffPageBase::Selection(HWND combo)
{
    const LRESULT item = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    return item == CB_ERR ? -1 : static_cast<int>(item);
}

// Items keep the order given, because the style has no sorting, and that order carries meaning:
// the checks and LoadFields work with the item's position. The combo box copies each string, so
// the temporary text may go away after the call.
HWND CCustomTariffPageBase::AddCombo(int id, std::initializer_list<UINT> items)
{
    HWND combo = CreateChild(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, id);
    for (UINT text : items)
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(text).c_str()));
    return combo;
}

void CCustomTariffPageBase::Place(HWND window, const RECT& rc) const
{
    ::MoveWindow(window, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

// ---------------------------------------------------------------------------------------------
// Page 1: name, fee, volume

void CCustomTariffPage1::CreateControls()
{
    // The fee and volume edits take at most 10 characters, while the name has no limit set here.
    m_nameLabel = CreateChild(L"STATIC", LoadResString(IDS_NAME_LABEL), SS_LEFT | SS_NOPREFIX, IDC_NAME_LABEL);
    m_nameEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_NAME_EDIT);
    m_feeLabel = CreateChild(L"STATIC", LoadResString(IDS_FEE_LABEL), SS_LEFT | SS_NOPREFIX, IDC_FEE_LABEL);
    m_feeEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_FEE_EDIT);
    ::SendMessageW(m_feeEdit, EM_LIMITTEXT, 10, 0);
    m_volumeLabel = CreateChild(L"STATIC", LoadResString(IDS_VOLUME_LABEL), SS_LEFT | SS_NOPREFIX, IDC_VOLUME_LABEL);
    m_volumeEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_VOLUME_EDIT);
    ::SendMessageW(m_volumeEdit, EM_LIMITTEXT, 10, 0);
    // The new edits are empty, so the first LoadFields has to fill them all; it then clears the
    // flag.
    m_bRefill = true;
    Wizard()->AddRefillPage(this);
}

void CCustomTariffPage1::LoadFields()
{
    CTariffWizard* wizard = Wizard();
    const bool refill = m_bRefill;
    // The flag is read into a local and cleared at the end, so all three fields follow the same
    // decision.
    if (refill || IsEmpty(m_nameEdit)) {
        std::wstring name = wizard->m_tariffName;
        // An existing custom tariff keeps its base name as it is, because it would otherwise
        // collide with itself and gain a number. Other tariffs get a free "base (n)". If all 99
        // are taken the edit stays blank, and OnNext refuses it until a name is typed.
        if (name.empty())
            name = IsCustomTariffId(wizard->m_tariffId)
                       ? wizard->m_baseName
                       : MakeUniqueTariffName(wizard->m_baseName, wizard->m_databaseTariffs, wizard->m_customTariffs);
        SetText(m_nameEdit, name);
    }
    if (refill || IsEmpty(m_feeEdit))
        SetText(m_feeEdit, MoneyText(wizard->m_params.monthly_price));
    // VolumeText shows two decimals, so rereading the text may give a slightly different byte
    // count.
    if (refill || IsEmpty(m_volumeEdit))
        SetText(m_volumeEdit, VolumeText(wizard->m_params.inclusive));
    m_bRefill = false;
}

// The target refers straight to the wizard's name, id and parameters. A renamed custom tariff
// therefore loses its id in the wizard during this call, and later pages work on a new tariff.
void CCustomTariffPage1::OnNext()
{
    CTariffWizard* wizard = Wizard();
    const FieldVerdict verdict =
        ValidateCustomTariffPage1(TextOf(m_nameEdit), TextOf(m_feeEdit), TextOf(m_volumeEdit), wizard->m_databaseTariffs,
                                  TariffTarget{wizard->m_tariffName, wizard->m_tariffId, wizard->m_params});
    if (Apply(verdict))
        m_pWizard->GoToPage(L"CustomTariffPage2");
}

void CCustomTariffPage1::LayoutControls()
{
    // One form object serves the whole page; rows are numbered by hand from 1 to 6, with each
    // label directly above its edit.
    CFormLayout form;
    StartForm(form, DialogWindow());
    RECT rc;
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 1, 0, FALSE);
    Place(m_nameLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 2, 0, FALSE);
    Place(m_nameEdit, rc);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 3, 0, TRUE);
    Place(m_feeLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 4, 0, FALSE);
    Place(m_feeEdit, rc);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 5, 0, TRUE);
    Place(m_volumeLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 6, 0, FALSE);
    Place(m_volumeEdit, rc);
}

// ---------------------------------------------------------------------------------------------
// Page 2: peak prices and their units

void CCustomTariffPage2::CreateControls()
{
    m_dataPriceLabel =
        CreateChild(L"STATIC", LoadResString(IDS_DATA_PRICE_LABEL), SS_LEFT | SS_NOPREFIX, IDC_DATA_PRICE_LABEL);
    m_dataPriceEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_DATA_PRICE_EDIT);
    ::SendMessageW(m_dataPriceEdit, EM_LIMITTEXT, 10, 0);
    m_dataUnitLabel = CreateChild(L"STATIC", LoadResString(IDS_UNIT_LABEL), SS_LEFT | SS_NOPREFIX, IDC_DATA_UNIT_LABEL);
    // The order must match kDataUnitItems (KB, MB, GB). MB is preselected so that a tariff whose
    // unit DataUnitToItem doesn't know still has a unit that OnNext accepts.
    m_dataUnitList = AddCombo(IDC_DATA_UNIT_LIST, {IDS_UNIT_KB, IDS_UNIT_MB, IDS_UNIT_GB});
    ::SendMessageW(m_dataUnitList, CB_SETCURSEL, 1, 0);
    m_timePriceLabel =
        CreateChild(L"STATIC", LoadResString(IDS_TIME_PRICE_LABEL), SS_LEFT | SS_NOPREFIX, IDC_TIME_PRICE_LABEL);
    m_timePriceEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_TIME_PRICE_EDIT);
    ::SendMessageW(m_timePriceEdit, EM_LIMITTEXT, 10, 0);
    m_timeUnitLabel = CreateChild(L"STATIC", LoadResString(IDS_UNIT_LABEL), SS_LEFT | SS_NOPREFIX, IDC_TIME_UNIT_LABEL);
    // The order must match kTimeUnitItems: 0, 60 and 3600. No item is preselected, unlike in the
    // data list.
    m_timeUnitList = AddCombo(IDC_TIME_UNIT_LIST, {IDS_UNIT_CONNECTION, IDS_UNIT_MINUTE, IDS_UNIT_HOUR});
    // A list can't be judged by being empty as an edit can, so these flags record whether
    // LoadFields has already set it.
    m_dataUnitShown = false;
    m_timeUnitShown = false;
    m_bRefill = true;
    Wizard()->AddRefillPage(this);
}

void CCustomTariffPage2::LoadFields()
{
    const TariffParams& params = Wizard()->m_params;
    const bool refill = m_bRefill;
    // The shown price is for the unit the tariff holds, whatever the list shows after a visit.
    int item = -1;
    DWORD divisor = 1;
    // A unit of 104857600 with a price of 500 gives item 1 and divisor 100, shown as "0.0500". A
    // unit of 10240 with a price of 25 shows "0.0250" per KB, and OnNext then stores 250 for
    // 102400 bytes: the same price in the list's own unit.
    DataUnitToItem(params.data_unit, item, divisor);
    // An unknown unit gives item -1 and leaves the MB chosen in CreateControls.
    if ((!m_dataUnitShown || refill) && item >= 0)
        ::SendMessageW(m_dataUnitList, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    if (refill || IsEmpty(m_dataPriceEdit))
        SetText(m_dataPriceEdit, UnitPriceText(params.peak_price_data, divisor));
    if (refill || IsEmpty(m_timePriceEdit))
        SetText(m_timePriceEdit, MoneyText(params.peak_price_time));
    if (!m_timeUnitShown || refill) {
        // A tariff without any time price (a new one) leaves the unit to the user.
        const int timeItem = TimeUnitToItem(params.time_unit);
        // Time unit 0 means per connection but is also what a tariff with nothing set holds, so
        // the prices decide. If both are 0 the selection is cleared, which OnNext accepts as long
        // as the time price stays 0.
        if (params.time_unit == 0 && params.peak_price_time == 0 && params.offpeak_price_time == 0)
            ::SendMessageW(m_timeUnitList, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        else if (timeItem >= 0)
            ::SendMessageW(m_timeUnitList, CB_SETCURSEL, static_cast<WPARAM>(timeItem), 0);
    }
    m_bRefill = false;
    m_dataUnitShown = true;
    m_timeUnitShown = true;
}

// Acceptance leaves params.data_unit as one of the three units in kDataUnitItems, which is what
// page 3 relies on when it chooses between multipliers 100 and 1.
void CCustomTariffPage2::OnNext()
{
    const FieldVerdict verdict = ValidateCustomTariffPage2(TextOf(m_dataPriceEdit), Selection(m_dataUnitList),
                                                           TextOf(m_timePriceEdit), Selection(m_timeUnitList),
                                                           Wizard()->m_params);
    if (Apply(verdict))
        m_pWizard->GoToPage(L"CustomTariffPage3");
}

void CCustomTariffPage2::LayoutControls()
{
    CFormLayout form;
    StartForm(form, DialogWindow());
    RECT rc;
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 1, 0, FALSE);
    Place(m_dataPriceLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 2, 0, FALSE);
    // Offset 2 and width 26 end the unit label at 28, two units before the list.
    PlacePriceRow(rc, m_dataPriceEdit, m_dataUnitLabel, m_dataUnitList, 2, 26);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 3, 0, TRUE);
    Place(m_timePriceLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 4, 0, FALSE);
    PlacePriceRow(rc, m_timePriceEdit, m_timeUnitLabel, m_timeUnitList, 2, 26);
}

// ---------------------------------------------------------------------------------------------
// Page 3: off-peak prices, days and hours

void CCustomTariffPage3::CreateControls()
{
    // BS_CHECKBOX does not change its own mark when clicked; ToggleOffPeak does it. With an
    // automatic style the two would cancel each other out.
    m_offPeakCheck = CreateChild(L"BUTTON", LoadResString(IDS_OFFPEAK_CHECK), BS_CHECKBOX | WS_TABSTOP, IDC_OFFPEAK_CHECK);
    m_dataPriceLabel =
        CreateChild(L"STATIC", LoadResString(IDS_DATA_PRICE_LABEL), SS_LEFT | SS_NOPREFIX, IDC_OFFPEAK_DATA_LABEL);
    m_dataPriceEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_OFFPEAK_DATA_EDIT);
    ::SendMessageW(m_dataPriceEdit, EM_LIMITTEXT, 10, 0);
    m_dataUnitLabel =
        CreateChild(L"STATIC", LoadResString(IDS_UNIT_LABEL), SS_LEFT | SS_NOPREFIX, IDC_OFFPEAK_DATA_UNIT_LABEL);
    // This list and the time unit list below only display page 2's choices and are kept disabled.
    m_dataUnitList = AddCombo(IDC_OFFPEAK_DATA_UNIT_LIST, {IDS_UNIT_KB, IDS_UNIT_MB, IDS_UNIT_GB});
    m_timePriceLabel =
        CreateChild(L"STATIC", LoadResString(IDS_TIME_PRICE_LABEL), SS_LEFT | SS_NOPREFIX, IDC_OFFPEAK_TIME_LABEL);
    m_timePriceEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_OFFPEAK_TIME_EDIT);
    ::SendMessageW(m_timePriceEdit, EM_LIMITTEXT, 10, 0);
    m_timeUnitLabel =
        CreateChild(L"STATIC", LoadResString(IDS_UNIT_LABEL), SS_LEFT | SS_NOPREFIX, IDC_OFFPEAK_TIME_UNIT_LABEL);
    m_timeUnitList = AddCombo(IDC_OFFPEAK_TIME_UNIT_LIST, {IDS_UNIT_CONNECTION, IDS_UNIT_MINUTE, IDS_UNIT_HOUR});
    m_daysLabel =
        CreateChild(L"STATIC", LoadResString(IDS_OFFPEAK_DAYS_LABEL), SS_LEFT | SS_NOPREFIX, IDC_OFFPEAK_DAYS_LABEL);
    // The class has to be registered before a window of it can be created on the next line.
    CWeekdaySelector::RegisterClass(_Module.GetModuleInstance());
    m_selector.Attach(CreateChild(CWeekdaySelector::kClassName, L"", 0, IDC_WEEKDAYS));
    // The date and time picker class must be loaded before the two pickers are created, or their
    // creation fails.
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_DATE_CLASSES};
    ::InitCommonControlsEx(&icc);
    m_nightStart = CreateChild(DATETIMEPICK_CLASSW, L"", DTS_TIMEFORMAT | DTS_UPDOWN | WS_TABSTOP, IDC_NIGHT_START);
    m_dayStart = CreateChild(DATETIMEPICK_CLASSW, L"", DTS_TIMEFORMAT | DTS_UPDOWN | WS_TABSTOP, IDC_DAY_START);
    // Minutes are part of the display, but PickerHour keeps just the hour.
    for (HWND picker : {m_nightStart, m_dayStart})
        ::SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"HH:mm"));
    // The new check box is unchecked, so this starts the off-peak controls disabled, in step with
    // it.
    EnableOffPeakControls();
    m_bRefill = true;
    m_checkShown = m_daysShown = m_dayStartShown = m_nightStartShown = false;
    Wizard()->AddRefillPage(this);
}

// The picker wants a complete, valid date even though it shows a time, so a fixed day is used: 1
// January 2000, a Saturday (6). An hour of 30 from a file is shown as 23, and the minutes start at
// 0.
void CCustomTariffPage3::SetPickerHour(HWND picker, DWORD hour)
{
    SYSTEMTIME time = {};
    time.wYear = 2000;
    time.wMonth = 1;
    time.wDay = 1;
    time.wDayOfWeek = 6;
    time.wHour = ClampHour(hour);
    ::SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
}

// Minutes are dropped, so 07:45 gives 7. If the picker reports no valid time the hour is 0.
WORD CCustomTariffPage3::PickerHour(HWND picker)
{
    SYSTEMTIME time = {};
    if (::SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) != GDT_VALID)
        return 0;
    return ClampHour(time.wHour);
}

// The prices are refilled when blank, while the check box, days and hours are set on the first
// visit or a refill and otherwise keep what the user left there.
void CCustomTariffPage3::LoadFields()
{
    const TariffParams& params = Wizard()->m_params;
    const bool refill = m_bRefill;
    if (!m_checkShown || refill) {
        // Reads back both signs of "no off-peak" that the check stores. Off-peak prices that both
        // equal the peak ones therefore show as unchecked, even if days are set.
        const bool samePrices = params.offpeak_price_data == params.peak_price_data
                                && params.offpeak_price_time == params.peak_price_time;
        const bool none = samePrices || params.peak_day_mask == 0;
        ::SendMessageW(m_offPeakCheck, BM_SETCHECK, none ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    // The same multiplier is used again by the check on Next: 500 for 104857600 bytes is shown as
    // "0.0500" per MB and scanned back to 500. The unit selections are copied on every visit,
    // because page 2 may have changed in between.
    if (refill || IsEmpty(m_dataPriceEdit))
        SetText(m_dataPriceEdit, UnitPriceText(params.offpeak_price_data, OffPeakMultiplier(params.data_unit)));
    ::SendMessageW(m_dataUnitList, CB_SETCURSEL, static_cast<WPARAM>(m_page2.DataUnitSelection()), 0);
    if (refill || IsEmpty(m_timePriceEdit))
        SetText(m_timePriceEdit, MoneyText(params.offpeak_price_time));
    ::SendMessageW(m_timeUnitList, CB_SETCURSEL, static_cast<WPARAM>(m_page2.TimeUnitSelection()), 0);
    if (!m_daysShown || refill)
        m_selector.SetMask(params.peak_day_mask);
    if (!m_dayStartShown || refill)
        SetPickerHour(m_dayStart, params.day_start);
    if (!m_nightStartShown || refill)
        SetPickerHour(m_nightStart, params.night_start);
    // Has to follow the check box setting above, since it reads the box to decide what to enable.
    EnableOffPeakControls();
    m_bRefill = false;
    m_checkShown = m_daysShown = m_dayStartShown = m_nightStartShown = true;
}

// The new mark is set before the controls are updated, because EnableOffPeakControls takes its
// state from the box and not from an argument.
void CCustomTariffPage3::ToggleOffPeak()
{
    const bool checked = ::SendMessageW(m_offPeakCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
    ::SendMessageW(m_offPeakCheck, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
    EnableOffPeakControls();
}

void CCustomTariffPage3::EnableOffPeakControls()
{
    const BOOL on = ::SendMessageW(m_offPeakCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // The unit lists are left out and disabled whatever the box says: the off-peak prices share
    // page 2's units, and the check takes no unit from this page.
    for (HWND window : {m_dataPriceLabel, m_dataPriceEdit, m_dataUnitLabel, m_timePriceLabel, m_timePriceEdit,
                        m_timeUnitLabel, m_daysLabel, m_selector.Window(), m_nightStart, m_dayStart})
        ::EnableWindow(window, on);
    ::EnableWindow(m_dataUnitList, FALSE);
    ::EnableWindow(m_timeUnitList, FALSE);
}

// Takes just the click on the off-peak box. FALSE leaves other messages to further handling, TRUE
// reports this one as done with result 0.
BOOL CCustomTariffPage3::ProcessPageMessage(HWND /*hWnd*/, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)
{
    if (uMsg != WM_COMMAND || reinterpret_cast<HWND>(lParam) != m_offPeakCheck || HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    ToggleOffPeak();
    lResult = 0;
    return TRUE;
}

void CCustomTariffPage3::OnNext()
{
    const bool on = ::SendMessageW(m_offPeakCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // The day hour comes before the night hour here, the reverse of their order on screen. Both
    // are WORD, so swapping them would compile and store the hours the wrong way round.
    const FieldVerdict verdict =
        ValidateCustomTariffPage3(on, TextOf(m_dataPriceEdit), TextOf(m_timePriceEdit), m_selector.GetMask(),
                                  PickerHour(m_dayStart), PickerHour(m_nightStart), Wizard()->m_params);
    if (Apply(verdict))
        m_pWizard->GoToPage(L"CustomTariffPage4");
}

void CCustomTariffPage3::LayoutControls()
{
    CFormLayout form;
    StartForm(form, DialogWindow());
    RECT rc;
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 1, 0, FALSE);
    Place(m_offPeakCheck, rc);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 2, 0, FALSE);
    Place(m_dataPriceLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 3, 0, FALSE);
    // The label is shifted to offset 6 but narrowed to 22, so it still ends at 28, clear of the
    // list at 30.
    PlacePriceRow(rc, m_dataPriceEdit, m_dataUnitLabel, m_dataUnitList, 6, 22);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 4, 0, FALSE);
    Place(m_timePriceLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 5, 0, FALSE);
    PlacePriceRow(rc, m_timePriceEdit, m_timeUnitLabel, m_timeUnitList, 6, 22);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 6, 0, FALSE);
    Place(m_daysLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 7, 0, FALSE);
    // The selector takes three eighths so that each picker has room for "HH:mm" beside its
    // arrows on a 240 px screen; a half left the minutes cut off.
    const int width = rc.right - rc.left;
    const int split = rc.left + width * 3 / 8;
    // Eleven sixteenths is the middle of what the selector leaves, so the pickers come out nearly
    // equal. With a width of 224 and no scaling, split is 84 and second 154: the night picker gets
    // 88-152 and the day picker 156-224.
    const int second = rc.left + width * 11 / 16;
    const int height = rc.bottom - rc.top;
    ::MoveWindow(m_selector.Window(), rc.left, rc.top, split - rc.left, height, TRUE);
    ::MoveWindow(m_nightStart, split + X(4), rc.top, second - X(2) - (split + X(4)), height, TRUE);
    ::MoveWindow(m_dayStart, second + X(2), rc.top, rc.right - (second + X(2)), height, TRUE);
}

// ---------------------------------------------------------------------------------------------
// Page 4: data blocks

void CCustomTariffPage4::CreateControls()
{
    m_label = CreateChild(L"STATIC", LoadResString(IDS_ROUNDING_LABEL), SS_LEFT | SS_NOPREFIX, IDC_ROUNDING_LABEL);
    // The positions are fixed by the check: 0 stores no block, 1 a block without hourly rounding,
    // 2 a block with it.
    m_roundingList = AddCombo(IDC_ROUNDING_LIST, {IDS_ROUND_NONE, IDS_ROUND_BLOCKS, IDS_ROUND_HOURLY});
    ::SendMessageW(m_roundingList, CB_SETCURSEL, 0, 0);
    m_blockLabel = CreateChild(L"STATIC", LoadResString(IDS_BLOCK_LABEL) + L" " + LoadResString(IDS_BLOCK_UNIT),
                               SS_LEFT | SS_NOPREFIX, IDC_BLOCK_LABEL);
    // Ten characters are enough for the largest block the check accepts, 4294967295. The edit
    // starts disabled to match item 0.
    m_blockEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_BLOCK_EDIT);
    ::SendMessageW(m_blockEdit, EM_LIMITTEXT, 10, 0);
    ::EnableWindow(m_blockEdit, FALSE);
    m_shown = false;
    m_bRefill = true;
    Wizard()->AddRefillPage(this);
}

void CCustomTariffPage4::LoadFields()
{
    const TariffParams& params = Wizard()->m_params;
    if (!m_shown || m_bRefill) {
        // The block size decides first: with 0 the item is 0 even if hourly_rounding is set. A
        // block of 100 gives item 2 with the flag and item 1 without it.
        const int item = params.data_block == 0 ? 0 : (params.hourly_rounding ? 2 : 1);
        ::SendMessageW(m_roundingList, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    }
    // The edit is enabled afterwards from the list's actual selection, which on a later visit may
    // be the user's choice and not the stored one.
    if (m_bRefill || IsEmpty(m_blockEdit))
        SetText(m_blockEdit, std::to_wstring(static_cast<int>(params.data_block)));
    ::EnableWindow(m_blockEdit, Selection(m_roundingList) > 0);
    m_shown = true;
    m_bRefill = false;
}

// CB_SETCURSEL does not send CBN_SELCHANGE, so this answers changes made by the user, and
// LoadFields has to enable the edit itself.
BOOL CCustomTariffPage4::ProcessPageMessage(HWND /*hWnd*/, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)
{
    if (uMsg != WM_COMMAND || reinterpret_cast<HWND>(lParam) != m_roundingList || HIWORD(wParam) != CBN_SELCHANGE)
        return FALSE;
    ::EnableWindow(m_blockEdit, Selection(m_roundingList) > 0);
    lResult = 0;
    return TRUE;
}

void CCustomTariffPage4::OnNext()
{
    // With item 0 selected the check ignores the block text, so a leftover in the disabled edit
    // does not hold the page back.
    if (Apply(ValidateCustomTariffPage4(Selection(m_roundingList), TextOf(m_blockEdit), Wizard()->m_params)))
        m_pWizard->GoToPage(L"BillingMonthOptions");
}

void CCustomTariffPage4::LayoutControls()
{
    CFormLayout form;
    StartForm(form, DialogWindow());
    RECT rc;
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 1, 0, FALSE);
    Place(m_label, rc);
    form.NextRect(&rc, CFormLayout::KIND_COMBO, 2, 0, FALSE);
    // The extra height is the room for the opened list, not for the closed box. The next row comes
    // from the form and is not moved by it.
    rc.bottom += Y(50);
    Place(m_roundingList, rc);
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 3, 0, TRUE);
    Place(m_blockLabel, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 4, 0, FALSE);
    Place(m_blockEdit, rc);
}

// ---------------------------------------------------------------------------------------------
// The billing day page

void CBillingMonthOptions::CreateControls()
{
    m_label = CreateChild(L"STATIC", LoadResString(IDS_BILLING_DAY_LABEL), SS_LEFT | SS_NOPREFIX, IDC_BILLING_DAY_LABEL);
    // Two characters are enough for 1 to 31; the check still has to refuse entries such as 0 or
    // 45.
    m_dayEdit = CreateChild(L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, IDC_BILLING_DAY_EDIT);
    ::SendMessageW(m_dayEdit, EM_LIMITTEXT, 2, 0);
}

void CBillingMonthOptions::LoadBillingDay()
{
    // A day already entered is kept when the page is shown again.
    if (!IsEmpty(m_dayEdit))
        return;
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(Wizard()->m_connection, periods);
    // The day comes from the connection's first stored period, not from the working tariff, so a
    // newly chosen tariff starts with the billing day already in use. Without periods it is 1.
    DWORD day = periods.empty() ? 1 : periods.front().params.billing_month_start;
    // A missing value reads 0; the page never offers a day it would refuse.
    if (day < 1 || day > 31)
        day = 1;
    SetText(m_dayEdit, std::to_wstring(day));
}

bool CBillingMonthOptions::ValidateBillingDay()
{
    // The leading :: is needed: inside the class the plain name means this method, which hides the
    // free function. On success the day is in the wizard's parameters; on refusal the message has
    // been shown and the caller gets false.
    return Apply(::ValidateBillingDay(TextOf(m_dayEdit), Wizard()->m_params));
}

void CBillingMonthOptions::LayoutControls()
{
    CFormLayout form;
    StartForm(form, DialogWindow());
    RECT rc;
    form.NextRect(&rc, CFormLayout::KIND_LABEL, 1, 0, FALSE);
    Place(m_label, rc);
    form.NextRect(&rc, CFormLayout::KIND_FIELD, 2, 0, FALSE);
    Place(m_dayEdit, rc);
}
