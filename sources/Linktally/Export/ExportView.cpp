// Export view.
#include "ExportView.h"
#include "ConnSettings.h"
#include "ExportFiles.h"
#include "FontCache.h"
#include "FormLayout.h"
#include "Platform.h"
#include "ReportProtocol.h"
#include "ResourceLibrary.h"
#include "TextTemplate.h"
#include "TimeLib.h"
#include <commctrl.h>
#include <commdlg.h>
#include <vector>

namespace {

// Collects three choices, has the service write the report and saves it where the user says.
// OnInitDialog creates the controls, lays them out and fills the lists; from then on each finished
// selection runs UpdateDone, which opens OK once all three are made. ExportReport requests the
// report before it asks for a file name, so from the request on every way out must either delete
// the temporary file or hand it to MoveExportFile.
constexpr UINT IDS_EXPORT_PERIOD = 201;
constexpr UINT IDS_EXPORT_FORMAT = 202;
constexpr UINT IDS_EXPORT_CONNECTION = 203;
constexpr UINT IDS_EXPORT_TITLE = 204;
constexpr UINT IDS_FORMAT_HTML = 206;
constexpr UINT IDS_FORMAT_CSV = 207;
constexpr UINT IDS_EXPORT_SAVED = 253;
constexpr UINT IDS_EXPORT_FAILED = 254;
constexpr UINT IDS_EXPORT_NO_SERVICE = 350;
constexpr UINT IDS_EXPORT_NOT_SAVED = 351;
constexpr UINT IDMB_EXPORT = 224;
constexpr UINT kFirstPeriodText = 133; // 133-138, in list order

constexpr wchar_t kCaption[] = L"Orn Linktally";
// One filter each: "text\0pattern\0\0".
constexpr wchar_t kHtmlFilter[] = L"HTML file\0*.html\0";
// The null that the language adds to a literal is the second of the two that end the filter list.
constexpr wchar_t kCsvFilter[] = L"CSV File\0*.txt\0";

// Indexed by position in the period list and kept in step with the texts from kFirstPeriodText on:
// position 2 shows text 135 and stands for kind 3, as kind 2 is not offered.
const DWORD kPeriodKinds[] = {0, 1, 3, 4, 5, 6};

HWND CreateChild(HWND parent, LPCWSTR cls, const std::wstring& text, DWORD style, int id)
{
    // The control is created with no size; Layout gives it its place.
    return CreateWindowExW(0, cls, text.c_str(), style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), _Module.GetModuleInstance(), nullptr);
}

int Selection(HWND list)
{
    // A list not created yet answers CB_ERR, which is -1, the same as a list without a choice.
    return list ? static_cast<int>(::SendMessageW(list, CB_GETCURSEL, 0, 0)) : CB_ERR;
}

std::wstring ItemText(HWND list, int index)
{
    const LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR)
        return {};
    // One character more than the reported length makes room for the terminator. The resize below
    // then cuts at the first null, so the string carries no trailing nulls into the file name or
    // the request.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

} // namespace

DWORD ExportPeriodKind(int position)
{
    // CB_ERR falls outside the range too, so "nothing chosen" becomes 0xFFFFFFFF, which
    // ExportReport turns away.
    return position >= 0 && position < static_cast<int>(std::size(kPeriodKinds)) ? kPeriodKinds[position]
                                                                                 : 0xFFFFFFFF;
}

CExportView::CExportView() : CViewDialog(IDS_EXPORT_TITLE, L"Export_View") {}

LRESULT CExportView::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (!CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled))
        return 0;
    InitDpi();
    SetWindowText(GetTitle().c_str()); // the top bar shows it
    // Closing with a saved report goes through OK on the menu bar, whose state UpdateDone
    // controls.
    SHDoneButton(m_hWnd, SHDB_HIDE);
    CreateViewMenuBar(m_hWnd, IDMB_EXPORT);

    const DWORD label = WS_CHILD | WS_VISIBLE | WS_GROUP;
    const DWORD list = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST;
    m_connectionLabel = CreateChild(m_hWnd, L"STATIC", LoadResString(IDS_EXPORT_CONNECTION), label, -1);
    m_connectionList = CreateChild(m_hWnd, L"COMBOBOX", L"", list, IDC_EXPORT_CONNECTION);
    m_periodLabel = CreateChild(m_hWnd, L"STATIC", LoadResString(IDS_EXPORT_PERIOD), label, -1);
    m_periodList = CreateChild(m_hWnd, L"COMBOBOX", L"", list, IDC_EXPORT_PERIOD);
    m_formatLabel = CreateChild(m_hWnd, L"STATIC", LoadResString(IDS_EXPORT_FORMAT), label, -1);
    m_formatList = CreateChild(m_hWnd, L"COMBOBOX", L"", list, IDC_EXPORT_FORMAT);
    // The order matters: ExportReport takes position 0 for HTML and position 1 for CSV.
    for (UINT id : {IDS_FORMAT_HTML, IDS_FORMAT_CSV})
        ::SendMessageW(m_formatList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(id).c_str()));
    Layout();
    GetFontCache().ApplyToDialog(m_hWnd);
    FillLists();
    // The lists are filled but nothing is selected yet, so OK starts disabled.
    UpdateDone();
    return 1;
}

void CExportView::Layout()
{
    CFormLayout form;
    ::GetClientRect(m_hWnd, &form.area);
    // Scales 24 pixels at 96 dpi, with 48 added to round to the nearest: 192 dpi gives 48, and 131
    // dpi gives 33 rather than 32.
    form.top = (24 * g_nDpiY + 48) / 96;
    form.y = form.top;
    const struct {
        HWND control;
        int kind;
        int row;
        int spanEnd;
        BOOL gap;
    } rows[] = {
        {m_connectionLabel, CFormLayout::KIND_LABEL, 1, 0, FALSE},
        {m_connectionList, CFormLayout::KIND_COMBO, 2, 8, FALSE},
        {m_periodLabel, CFormLayout::KIND_LABEL, 3, 0, TRUE},
        {m_periodList, CFormLayout::KIND_COMBO, 4, 10, FALSE},
        {m_formatLabel, CFormLayout::KIND_LABEL, 5, 0, TRUE},
        {m_formatList, CFormLayout::KIND_COMBO, 6, 10, FALSE},
    };
    for (const auto& row : rows) {
        RECT rc;
        form.NextRect(&rc, row.kind, row.row, row.spanEnd, row.gap);
        if (row.control)
            ::MoveWindow(row.control, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    }
}

void CExportView::FillLists()
{
    // The lists are created without CBS_SORT, so the texts keep this order and a position can
    // serve as an index into kPeriodKinds.
    for (UINT i = 0; i < std::size(kPeriodKinds); ++i)
        ::SendMessageW(m_periodList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(kFirstPeriodText + i).c_str()));
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    // The plain connection name is the item's text because ExportReport reads it back from the
    // list to name the report's connection.
    for (const ConnSetting& setting : settings)
        if (setting.present)
            ::SendMessageW(m_connectionList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(setting.name.c_str()));
}

void CExportView::UpdateDone()
{
    const bool all = Selection(m_connectionList) >= 0 && Selection(m_periodList) >= 0 && Selection(m_formatList) >= 0;
    if (HWND bar = SHFindMenuBar(m_hWnd))
        ::SendMessageW(bar, TB_ENABLEBUTTON, IDOK, MAKELONG(all ? TRUE : FALSE, 0));
}

LRESULT CExportView::OnSelEndOk(WORD, WORD wID, HWND, BOOL& bHandled)
{
    // The message map routes this notification by its code alone, so those of other controls
    // arrive too and are passed on to the base class.
    if (wID != IDC_EXPORT_CONNECTION && wID != IDC_EXPORT_PERIOD && wID != IDC_EXPORT_FORMAT) {
        bHandled = FALSE;
        return 0;
    }
    UpdateDone();
    return 0;
}

void CExportView::ShowMessage(UINT textId, UINT icon, const std::wstring& argument)
{
    std::wstring text = LoadResString(textId);
    // Without an argument the text is shown as stored; a text with a place for the path needs one
    // passed.
    if (!argument.empty())
        text = FormatTextTemplate(text, {argument});
    ::MessageBoxW(m_hWnd, text.c_str(), kCaption, MB_OK | icon);
}

LRESULT CExportView::ExportReport()
{
    const HWND service = FindServiceWindow();
    const DWORD kind = ExportPeriodKind(Selection(m_periodList));
    const int connection = Selection(m_connectionList);
    const int format = Selection(m_formatList);
    // Checks the choices again, without a message, since the values below index lists and select
    // the format.
    if (kind == 0xFFFFFFFF || connection < 0 || (format != 0 && format != 1))
        return 1;
    // Without the service no file would come: say so rather than ask where to save nothing.
    if (!service) {
        ShowMessage(IDS_EXPORT_NO_SERVICE, MB_ICONEXCLAMATION);
        return 1;
    }

    const std::wstring name = ItemText(m_connectionList, connection);
    const std::wstring temp = BuildExportTempPath(name, GetLocalTimeSeconds());
    const DWORD flag = format == 1 ? EXPORT_FORMAT_CSV : EXPORT_FORMAT_HTML;
    ReportDefinition definition = {};
    ExportRequest request = {};
    // The request is built from the definition, so the second call runs only once the first has
    // succeeded.
    if (!InitReportDefinition(definition, name, 0, 0, kind) || !InitExportRequest(request, definition, temp, flag)) {
        ShowMessage(IDS_EXPORT_FAILED, MB_ICONEXCLAMATION);
        return 1;
    }
    // A file left by an earlier export in the same second is not this report.
    ::DeleteFileW(temp.c_str());
    // A refused or failed request may still have left part of a file, hence the deletion before
    // the message.
    if (SendExportRequestTo(service, request) != 0) {
        ::DeleteFileW(temp.c_str());
        ShowMessage(IDS_EXPORT_FAILED, MB_ICONEXCLAMATION);
        return 1;
    }

    // Has to start empty: the dialog takes the buffer's content as the proposed file name.
    wchar_t file[MAX_PATH] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = flag == EXPORT_FORMAT_CSV ? kCsvFilter : kHtmlFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    // The overwrite prompt is the confirmation MoveExportFile counts on when it replaces an
    // existing file.
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    // A cancelled dialog and a failed one are treated alike: the report is dropped without a
    // message and the view stays open for another try.
    if (!GetSaveFileNameW(&ofn)) {
        ::DeleteFileW(temp.c_str());
        return 1;
    }
    const std::wstring target(file, wcsnlen(file, MAX_PATH));
    // No deletion is needed on failure, as MoveExportFile has already removed the temporary file;
    // another try requests the report anew.
    if (!MoveExportFile(temp, target)) {
        ShowMessage(IDS_EXPORT_NOT_SAVED, MB_ICONEXCLAMATION, target);
        return 1;
    }
    ShowMessage(IDS_EXPORT_SAVED, MB_ICONINFORMATION, target);
    // Comes after the message, which is owned by this window and needs it to be alive.
    EndDialog(0);
    return 0;
}

void RunExportView()
{
    CExportView view;
    view.DoModal(::GetActiveWindow(), 0);
}
