// Custom-period dialog.
#include "CustomPeriodDialog.h"
#include "FontCache.h"
#include "FormLayout.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "TimeLib.h"
#include <commctrl.h>

namespace {

// Asks for the first and last day of a period and hands them back in m_first and m_second. A
// caller may fill both and set m_datesSet before DoModal; OnInitDialog then preloads the pickers,
// and OnOK overwrites the fields with what they show. The controls are created without a size, and
// Layout places them at the start and again on size messages.
constexpr UINT IDS_CUSTOM_PERIOD = 212;
constexpr UINT IDS_FIRST_DAY = 195;
constexpr UINT IDS_LAST_DAY = 196;
constexpr UINT IDMB_OK_CANCEL = 126;

// For a child window the menu argument carries the control id, which is why the id is cast to a
// menu handle.
HWND CreateChild(HWND parent, LPCWSTR cls, const std::wstring& text, DWORD style, int id)
{
    return CreateWindowExW(0, cls, text.c_str(), style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), _Module.GetModuleInstance(), nullptr);
}

} // namespace

CCustomPeriodDialog::CCustomPeriodDialog() : CViewDialog(IDS_CUSTOM_PERIOD, L"Reports_View") {}

LRESULT CCustomPeriodDialog::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (!CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled))
        return 0;
    InitDpi();
    SetWindowText(GetTitle().c_str()); // for the top bar
    // The date picker's window class must be registered before CreateChild can use it.
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_DATE_CLASSES};
    InitCommonControlsEx(&icc);
    CreateViewMenuBar(m_hWnd, IDMB_OK_CANCEL);

    const DWORD picker = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER | WS_TABSTOP | DTS_SHORTDATEFORMAT;
    m_firstLabel = CreateChild(m_hWnd, L"STATIC", LoadResString(IDS_FIRST_DAY),
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_GROUP, -1);
    m_firstPicker = CreateChild(m_hWnd, DATETIMEPICK_CLASSW, L"", picker, kFirstDatePickerId);
    // The label gets no id of its own: sharing the picker's would make the id find the label.
    m_secondLabel = CreateChild(m_hWnd, L"STATIC", LoadResString(IDS_LAST_DAY),
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_GROUP, -1);
    m_secondPicker = CreateChild(m_hWnd, DATETIMEPICK_CLASSW, L"", picker, kSecondDatePickerId);
    // The fields are zeroed by default, and a zeroed SYSTEMTIME is no valid date, so they are sent
    // only once set.
    if (m_datesSet) {
        ::SendMessageW(m_firstPicker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&m_first));
        ::SendMessageW(m_secondPicker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&m_second));
    }
    GetFontCache().ApplyToDialog(m_hWnd);
    Layout();
    ::SetFocus(m_firstPicker);
    // Zero tells the dialog manager to leave the focus where it was just put.
    return 0;
}

void CCustomPeriodDialog::Layout()
{
    if (!m_hWnd)
        return;
    CFormLayout form;
    ::GetClientRect(m_hWnd, &form.area);
    // 24 pixels at 96 dpi, rounded: at 192 dpi (4608 + 48) / 96 gives 48.
    form.top = (24 * g_nDpiY + 48) / 96;
    form.y = form.top;
    const struct {
        HWND control;
        int kind;
        int row;
        BOOL gap;
    } rows[] = {
        {m_firstLabel, CFormLayout::KIND_LABEL, 1, FALSE},
        {m_firstPicker, CFormLayout::KIND_FIELD, 2, FALSE},
        {m_secondLabel, CFormLayout::KIND_LABEL, 3, TRUE},
        {m_secondPicker, CFormLayout::KIND_FIELD, 4, FALSE},
    };
    for (const auto& row : rows) {
        RECT rc;
        form.NextRect(&rc, row.kind, row.row, 0, row.gap);
        // A size message may come before OnInitDialog has created the controls; their handles are
        // still null then and are passed over.
        if (row.control)
            ::MoveWindow(row.control, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    }
}

LRESULT CCustomPeriodDialog::OnOK(WORD, WORD, HWND, BOOL& bHandled)
{
    ::SendMessageW(m_firstPicker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&m_first));
    ::SendMessageW(m_secondPicker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&m_second));
    // A picker returns a time of day along with the date. Truncating lets the Reports view add
    // 86399 seconds to the last day and reach its final second.
    TruncateToDay(m_first);
    TruncateToDay(m_second);
    m_datesSet = true;
    bHandled = FALSE; // the base ends the dialog with IDOK
    return 0;
}
