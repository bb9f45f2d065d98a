// The language dialog.
#include "LanguageDialog.h"
#include "../Setup/SetupConfig.h"
#include "../Setup/SetupFiles.h"
#include "../resource.h"
#include "OrnLocalizerAPI.h"
#include <string>

// Runs the modal language choice and leaves the picked record in m_chosen. The object's address
// travels as the dialog's init parameter into DialogProc, which stores it in the window and hands
// messages to the handlers. At WM_INITDIALOG the combo is filled from two extracted resources, and
// its entries carry an index into m_records that OnOk turns back into a record. Cancelling leaves
// m_chosen as it was, and ChooseSetupLanguage reads any result but IDOK as a cancel.
INT_PTR CLanguageDialog::DoModal(HWND parent)
{
    return DialogBoxParamW(Setup().instance, MAKEINTRESOURCEW(IDD_LANGUAGE), parent,
                           &CLanguageDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CLanguageDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CLanguageDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        // Stored before OnInitDialog runs, because filling the combo may already send WM_COMMAND
        // here and the helpers need m_hwnd. Messages that come earlier find a null self.
        self = reinterpret_cast<CLanguageDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
        return self->OnInitDialog();
    case WM_COMMAND:
        if (!self)
            break;
        if (LOWORD(wParam) == IDOK) {
            self->OnOk();
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

BOOL CLanguageDialog::OnInitDialog()
{
    SetIcons();
    if (Setup().config.SingleLanguageFile)
        SetupLocalizer().TranslateDialog(m_hwnd);
    SetPrompt();
    FillLanguages();
    const LRESULT count = SendDlgItemMessageW(m_hwnd, IDC_LANGUAGE_COMBO, CB_GETCOUNT, 0, 0);
    // CB_GETCOUNT gives -1 on error, which is stored as no language.
    Setup().offeredLanguages = count > 0 ? static_cast<int>(count) : 0;
    // Ending the dialog inside WM_INITDIALOG closes it before it is shown.
    if (count == 1)
        OnOk();
    return TRUE;
}

void CLanguageDialog::OnOk()
{
    HWND combo = GetDlgItem(m_hwnd, IDC_LANGUAGE_COMBO);
    // With nothing selected CB_GETCURSEL gives -1 and a fresh m_chosen stays zeroed, which
    // ChooseSetupLanguage recognises by its empty Code.
    const LRESULT selection = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    const LRESULT index = selection >= 0 ? SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0) : CB_ERR;
    // Without an offered language OK goes on in English.
    if (index >= 0 && static_cast<size_t>(index) < m_records.size())
        m_chosen = m_records[static_cast<size_t>(index)];
    EndDialog(m_hwnd, IDOK);
}

void CLanguageDialog::SetIcons()
{
    HICON large = static_cast<HICON>(LoadImageW(Setup().instance, MAKEINTRESOURCEW(IDI_SETUP), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    HICON small = static_cast<HICON>(LoadImageW(Setup().instance, MAKEINTRESOURCEW(IDI_SETUP), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

// A plain replacement rather than a format call, so a translated prompt may lack %s or hold other
// percent signs.
void CLanguageDialog::SetPrompt()
{
    std::wstring prompt = LoadSetupString(IDS_SELECT_LANGUAGE);
    const size_t at = prompt.find(L"%s");
    if (at != std::wstring::npos)
        prompt.replace(at, 2, Setup().config.ProductName);
    SetDlgItemTextW(m_hwnd, IDC_LANGUAGE_PROMPT, prompt.c_str());
}

void CLanguageDialog::FillLanguages()
{
    LangNames names;
    const std::wstring namesPath = TempFilePath(kLangNamesName);
    if (!namesPath.empty()) {
        if (ExtractFileResource(kFileLangNames, namesPath.c_str(), false))
            ReadLangNames(namesPath.c_str(), names);
        // Also runs after a failed extraction, so that no partial copy stays behind.
        DeleteFileW(namesPath.c_str());
    }
    const std::wstring dataPath = TempFilePath(kLangsDataName);
    HWND combo = GetDlgItem(m_hwnd, IDC_LANGUAGE_COMBO);
    if (!dataPath.empty()) {
        if (ExtractFileResource(kFileLangsData, dataPath.c_str(), false))
            FillLanguageCombo(combo, names, m_records, dataPath.c_str());
        DeleteFileW(dataPath.c_str());
    }
}
