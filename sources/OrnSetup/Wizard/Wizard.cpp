/*
 * Runs the wizard: a property sheet whose pages gather the user's choices in the state behind
 * Setup(), start the installation on a second thread and finally offer the maker's web pages.
 * RunSetupWizard publishes the sheet in Setup().wizard, and the pages reach it and its shared
 * title font through that pointer, so they work only while the sheet runs. A page here fills its
 * controls in OnInitPage and fits itself to the sheet in OnSetActive, while ProcessWindowMessage
 * handles the colours and hands other messages to OnPageMessage. The components page owns the tree
 * of check boxes, which the installing page asks for by a message. The end of the installation
 * comes back as a message too and moves the wizard on.
 */
#include "Wizard.h"
#include "Browser.h"
#include "Install/InstallEngine.h"
#include "DeviceSync/DeviceSync.h"
#include "Language/Localisation.h"
#include "OrnLocalizerAPI.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include <shlobj.h>
#include <objbase.h>

namespace {

// Controls of the wizard sheet.
constexpr int kSheetBack = 0x3023, kSheetNext = 0x3024, kSheetFinish = 0x3025, kSheetLine = 0x3026;
// In pixels. The welcome page narrows the sheet to this width, and CommonSetUp sets it on the
// pages.
constexpr int kPageWidth = 500;

RECT ChildRect(HWND parent, HWND child)
{
    RECT r = {};
    GetWindowRect(child, &r);
    // Maps both corners at once from screen coordinates to the parent's client coordinates, the
    // ones SetWindowPos expects for a child.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool TranslationWanted()
{
    return Setup().config.SingleLanguageFile || Setup().config.ChooseLanguage;
}

// Welcome and licence texts: 112 and 113 in the ANSI code page, the others UTF-16 behind a mark.
std::wstring LoadPageText(UINT id)
{
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!LoadFileResource(id, &data, &size, false))
        return {};
    std::wstring text;
    // LoadFileResource keeps the first two bytes of these two texts, as they are letters here and
    // not a mark.
    if (id == kFileLicence || id == kFileWelcome) {
        // The first call measures and the second converts. The byte count is passed, so the string
        // gets no terminator of its own.
        const int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<char*>(data), static_cast<int>(size), nullptr, 0);
        text.resize(n > 0 ? n : 0);
        if (n > 0)
            MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<char*>(data), static_cast<int>(size), text.data(), n);
    } else {
        // The byte count is halved for UTF-16 characters; an odd last byte is left out.
        text.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    }
    delete[] data;
    return text;
}

std::wstring Translated(const std::wstring& text)
{
    return SetupLocalizer().TranslateString(text);
}


} // namespace

// ---------------------------------------------------------------------------------------------

CMainWizard& CWizardPage::Wizard() const
{
    // The pointer is set only while RunSetupWizard has the sheet open, so this must not be called
    // before or after.
    return *static_cast<CMainWizard*>(Setup().wizard);
}

std::wstring CWizardPage::ItemText(int id) const
{
    HWND item = GetDlgItem(id);
    // One character more than the text, because GetWindowTextW also writes a terminator; the
    // resize below cuts the string to what was really copied.
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
    return text;
}

void CWizardPage::ReplaceInItem(int id, const wchar_t* with, bool all)
{
    std::wstring text = ItemText(id);
    // The search goes on behind the inserted text, so a name that itself contains "%s" cannot make
    // the loop run for ever. With all unset only the first placeholder is replaced.
    for (size_t at = text.find(L"%s"); at != std::wstring::npos; at = all ? text.find(L"%s", at + wcslen(with)) : std::wstring::npos)
        text.replace(at, 2, with);
    SetDlgItemTextW(m_hWnd, id, text.c_str());
}

HFONT CWizardPage::BoldFont(HWND like)
{
    return static_cast<CMainWizard*>(Setup().wizard)->TitleFont(like);
}

void CWizardPage::SetWidth500()
{
    RECT r = {};
    GetWindowRect(&r);
    // Only the width changes; the page keeps its height and place.
    SetWindowPos(nullptr, 0, 0, kPageWidth, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWizardPage::CommonSetUp()
{
    // Translation comes before the callers put names into the "%s" places, so the texts are looked
    // up with the placeholders still in them.
    if (TranslationWanted())
        SetupLocalizer().TranslateDialog(m_hWnd);
    SetWidth500();
    // Only inner pages have the header with a title.
    if (m_inner) {
        SendDlgItemMessageW(m_hWnd, IDC_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(BoldFont(m_hWnd)), FALSE);
    }
}

void CWizardPage::LayoutPage()
{
    HWND sheet = Sheet();
    RECT client = {};
    ::GetClientRect(sheet, &client);
    // The page fills the sheet from the top down to just above the separating line, so it follows
    // every change to that line's place.
    const RECT line = ChildRect(sheet, ::GetDlgItem(sheet, kSheetLine));
    SetWindowPos(nullptr, 0, 0, client.right, line.top - 1, SWP_NOZORDER | SWP_NOACTIVATE);
    // The controls are arranged for the size just set, so this cannot come before it.
    m_resize.Apply();
    if (!m_inner)
        return;
    RECT page = {};
    GetClientRect(&page);
    HWND band = GetDlgItem(IDC_HEADER_BAND);
    // The band starts at the top of the page, so its lower edge also serves as its height.
    RECT bandRect = ChildRect(m_hWnd, band);
    ::SetWindowPos(band, nullptr, 0, 0, page.right, bandRect.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
    HWND bitmap = GetDlgItem(IDC_HEADER_BITMAP);
    // The picture keeps 2 pixels to the right edge: on a page 500 wide, a picture of 60 starts at
    // 438.
    const RECT b = ChildRect(m_hWnd, bitmap);
    ::SetWindowPos(bitmap, nullptr, page.right - (b.right - b.left) - 2, b.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The line goes directly under the band, with 2 pixels free on either side.
    const RECT l = ChildRect(m_hWnd, GetDlgItem(IDC_HEADER_LINE));
    ::SetWindowPos(GetDlgItem(IDC_HEADER_LINE), nullptr, 2, bandRect.bottom, page.right - 4, l.bottom - l.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWizardPage::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD)
{
    switch (uMsg) {
    case WM_INITDIALOG:
        lResult = OnInitPage();
        return TRUE;
    case WM_CTLCOLORDLG:
        // Pages without the header band are white all over. The stock brush belongs to the system
        // and is not deleted.
        if (!m_inner) {
            lResult = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORSTATIC: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        HDC dc = reinterpret_cast<HDC>(wParam);
        // A read-only edit control asks for its colours through this message as well; this answer
        // gives it the normal window background instead of the grey of a dialog.
        if (id == IDC_LICENCE_TEXT) {
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            lResult = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            return TRUE;
        }
        // On inner pages only the header's controls are white; the other labels return FALSE and
        // keep the dialog's colours.
        if (!m_inner || id == IDC_HEADER_BAND || id == IDC_TITLE || id == IDC_SUBTITLE || id == IDC_HEADER_BITMAP) {
            SetBkMode(dc, TRANSPARENT);
            SetBkColor(dc, RGB(255, 255, 255));
            lResult = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return TRUE;
        }
        return FALSE;
    }
    default:
        // Commands, notifications and the program's own messages reach the single page from here.
        return OnPageMessage(uMsg, wParam, lParam, lResult);
    }
}

// ---------------------------------------------------------------------------------------------
// Welcome

BOOL CPropPageStep1::OnInitPage()
{
    CommonSetUp();
    HWND sheet = Sheet();
    HICON large = static_cast<HICON>(LoadImageW(Setup().instance, MAKEINTRESOURCEW(IDI_SETUP), IMAGE_ICON, 32, 32, 0));
    HICON small = static_cast<HICON>(LoadImageW(Setup().instance, MAKEINTRESOURCEW(IDI_SETUP), IMAGE_ICON, 16, 16, 0));
    Wizard().SetIcons(large, small);
    // The sheet is fitted once for all pages; doing it again would shrink it a second time.
    if (!Wizard().FittedOnce()) {
        Wizard().MarkFitted();
        const RECT page = ChildRect(sheet, m_hWnd);
        const RECT line = ChildRect(sheet, ::GetDlgItem(sheet, kSheetLine));
        // The gap between the page and the line below it. With the page ending at 380 and the line
        // at 400, the line and the buttons move up by 20 and the sheet loses 20 in height.
        const int distance = line.top - page.bottom;
        // The sheet also takes the pages' width, its buttons keeping their distance to the right.
        RECT client = {};
        ::GetClientRect(sheet, &client);
        // What the sheet is too wide by: a client width of 520 gives 20. The buttons move left by
        // this much, while the line and the sheet get that much shorter.
        const int narrower = client.right - kPageWidth;
        for (int id : {static_cast<int>(IDCANCEL), kSheetBack, kSheetNext, kSheetFinish, kSheetLine}) {
            HWND control = ::GetDlgItem(sheet, id);
            const RECT r = ChildRect(sheet, control);
            if (id == kSheetLine)
                ::SetWindowPos(control, nullptr, r.left, r.top - distance, r.right - r.left - narrower, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
            else
                ::SetWindowPos(control, nullptr, r.left - narrower, r.top - distance, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RECT s = {};
        ::GetWindowRect(sheet, &s);
        ::SetWindowPos(sheet, nullptr, 0, 0, s.right - s.left - narrower, s.bottom - s.top - distance, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWidth500();

    HWND heading = GetDlgItem(IDC_WELCOME_HEADING);
    HWND text = GetDlgItem(IDC_WELCOME_TEXT);
    const RECT headingRect = ChildRect(m_hWnd, heading);
    RECT textRect = ChildRect(m_hWnd, text);
    const wchar_t* headingText = Setup().config.WelcomeHeading;
    if (headingText[0]) {
        HDC screen = GetDC(nullptr);
        // A negative height asks for the character height without the internal leading: 12 points
        // at 96 dots per inch give -16.
        const int height = -MulDiv(12, GetDeviceCaps(screen, LOGPIXELSY), 72);
        // Made on the first use and kept, because the heading goes on using the font after this
        // method returns.
        static HFONT font = CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                                        CLEARTYPE_QUALITY, 0, L"Microsoft Sans Serif");
        std::wstring shown = SetupLocalizer().TranslateString(headingText);
        // The text holds line breaks spelled out as the four characters \r\n. Each becomes a real
        // CR and LF, and the search goes on behind those two.
        for (size_t at = shown.find(L"\\r\\n"); at != std::wstring::npos; at = shown.find(L"\\r\\n", at + 2))
            shown.replace(at, 4, L"\r\n");
        // The text must be measured with the font it will be shown in, and the old font goes back
        // before the device context is released.
        HGDIOBJ old = SelectObject(screen, font);
        RECT measure = {0, 0, headingRect.right - headingRect.left, 0};
        // DT_CALCRECT draws nothing; it sets measure.bottom to the height the text needs when
        // wrapped at the label's width.
        DrawTextW(screen, shown.c_str(), -1, &measure, DT_CALCRECT | DT_WORDBREAK);
        SelectObject(screen, old);
        ReleaseDC(nullptr, screen);
        ::SetWindowPos(heading, nullptr, 0, 0, headingRect.right - headingRect.left, measure.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(heading, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        ::SetWindowTextW(heading, shown.c_str());
        // The welcome text starts 20 pixels below the measured heading and keeps its own height.
        textRect.top = headingRect.top + measure.bottom + 20;
    } else {
        ::ShowWindow(heading, SW_HIDE);
        // Without a heading the text moves up into its place.
        textRect.top = headingRect.top;
    }
    ::SetWindowPos(text, nullptr, textRect.left, textRect.top, textRect.right - textRect.left, textRect.bottom - textRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowTextW(text, LoadPageText(Setup().welcomeId).c_str());

    if (Setup().config.HideMakerLinks) {
        ::ShowWindow(GetDlgItem(IDC_LINK_SITE), SW_HIDE);
    } else {
        m_link.SubclassWindow(GetDlgItem(IDC_LINK_SITE));
        m_link.SetHyperLink(MakerAddress(L"site"));
        // Clicks go through OpenInBrowser, so this link and the finish page use the same browser.
        m_link.SetNavigateHook([](const std::wstring& target) { return OpenInBrowser(target.c_str()); });
    }

    // Measured again because the fitting above may have changed the size; the sheet is centred
    // with its final one.
    RECT s = {};
    ::GetWindowRect(sheet, &s);
    const int width = s.right - s.left, height = s.bottom - s.top;
    ::SetWindowPos(sheet, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width - 1) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - height - 1) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

int CPropPageStep1::OnSetActive()
{
    // The layout is redone on each showing, since the sheet can have changed while another page
    // was in front.
    LayoutPage();
    SetWizardButtons(PSWIZB_NEXT);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Licence

BOOL CPropPageStep2::OnInitPage()
{
    // This precedes CommonSetUp, which changes the page's width, so the arrangement starts from
    // the dialog's own layout. The text grows with the page while the two radio buttons only move
    // down.
    m_resize.Init(m_hWnd, {{IDC_LICENCE_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y}, {IDC_ACCEPT, DLSZ_MOVE_Y}, {IDC_DECLINE, DLSZ_MOVE_Y},
                           {IDC_TITLE, 0}, {IDC_SUBTITLE, 0}});
    CommonSetUp();
    // Declined is the starting choice, so Next stays off until the user accepts.
    CheckRadioButton(m_hWnd, IDC_ACCEPT, IDC_DECLINE, IDC_DECLINE);
    SetDlgItemTextW(m_hWnd, IDC_LICENCE_TEXT, LoadPageText(Setup().licenceId).c_str());
    return TRUE;
}

void CPropPageStep2::ApplyChoice()
{
    // The button state is derived from the radio buttons each time, so coming back to this page
    // shows the same choice and the matching buttons.
    SetWizardButtons(IsDlgButtonChecked(m_hWnd, IDC_ACCEPT) == BST_CHECKED ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
}

int CPropPageStep2::OnSetActive()
{
    ApplyChoice();
    LayoutPage();
    return 0;
}

BOOL CPropPageStep2::OnPageMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result)
{
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDC_ACCEPT || LOWORD(wParam) == IDC_DECLINE) && HIWORD(wParam) == BN_CLICKED) {
        ApplyChoice();
        result = 0;
        return TRUE;
    }
    return FALSE;
}

int CPropPageStep2::OnWizardNext()
{
    SetupConfig& config = Setup().config;
    // The device is asked only when the build needs its screen size. If the query fails, the
    // stored size stays as it was and the wizard goes on.
    if (config.ScreenQueryFlagA || config.ScreenQueryFlagB) {
        // The query runs on the window's own thread and holds it up, hence the wait cursor.
        HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        int width = 0, height = 0;
        if (QueryDeviceScreen(width, height)) {
            Setup().deviceScreenWidth = width;
            Setup().deviceScreenHeight = height;
        }
        SetCursor(old);
    }
    // A page id jumps to that page and 0 goes to the next one in order. The installing page's
    // OnWizardBack makes the same jump backwards.
    return config.SkipToInstall ? IDD_STEP5_INSTALLING : 0;
}

// ---------------------------------------------------------------------------------------------
// Desktop-part folder

BOOL CPropPageStep7::OnInitPage()
{
    CommonSetUp();
    SetDlgItemTextW(m_hWnd, IDC_FOLDER_EDIT, Setup().desktopPartFolder);
    CheckDlgButton(m_hWnd, IDC_FOLDER_SHORTCUT, BST_CHECKED);
    CheckDlgButton(m_hWnd, IDC_FOLDER_STARTMENU, BST_CHECKED);
    // Follows CommonSetUp so that the translated text receives the name.
    ReplaceInItem(IDC_FOLDER_INSTALL, Setup().config.DesktopPartName, false);
    // The box is checked even when the next line disables it, so a part that is not optional
    // counts as wanted.
    CheckDlgButton(m_hWnd, IDC_FOLDER_INSTALL, BST_CHECKED);
    ::EnableWindow(GetDlgItem(IDC_FOLDER_INSTALL), Setup().config.DesktopPartOptional != 0);
    if (!Setup().config.OfferShortcuts) {
        ::ShowWindow(GetDlgItem(IDC_FOLDER_SHORTCUT), SW_HIDE);
        ::ShowWindow(GetDlgItem(IDC_FOLDER_STARTMENU), SW_HIDE);
    }
    return TRUE;
}

void CPropPageStep7::ApplyInstallBox()
{
    // The box is the only source of the answer: clearing it marks the part as declined and greys
    // out the folder and shortcut controls together.
    const bool install = IsDlgButtonChecked(m_hWnd, IDC_FOLDER_INSTALL) == BST_CHECKED;
    Setup().desktopPartDeclined = !install;
    for (int id : {IDC_FOLDER_LABEL, IDC_FOLDER_CHANGE, IDC_FOLDER_EDIT, IDC_FOLDER_SHORTCUT, IDC_FOLDER_STARTMENU})
        ::EnableWindow(GetDlgItem(id), install);
}

namespace {
int CALLBACK BrowseCallback(HWND hWnd, UINT msg, LPARAM lParam, LPARAM data)
{
    if (msg == BFFM_INITIALIZED) {
        // TRUE says that the data is a path and not an item list; it is the current folder, so the
        // dialog opens there.
        SendMessageW(hWnd, BFFM_SETSELECTIONW, TRUE, data);
    } else if (msg == BFFM_SELCHANGED) {
        wchar_t path[MAX_PATH] = {};
        // A virtual folder has no path, and the status line then keeps its last text.
        if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path))
            SendMessageW(hWnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}
} // namespace

void CPropPageStep7::ChooseFolder()
{
    // The dialog gets only a pointer to this text, so the string has to live until the call
    // returns.
    const std::wstring title = Translated(L"Change current destination folder");
    BROWSEINFOW info = {};
    info.hwndOwner = m_hWnd;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_STATUSTEXT;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(Setup().desktopPartFolder);
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    // Null means that the user cancelled; the folder and the edit field stay unchanged.
    if (!chosen)
        return;
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(chosen, path)) {
        // The choice goes to the shared state as well as the edit field, since the state is where
        // the next call takes its starting folder from.
        wcsncpy(Setup().desktopPartFolder, path, MAX_PATH - 1);
        SetDlgItemTextW(m_hWnd, IDC_FOLDER_EDIT, path);
    }
    // The shell allocated the item list, and the caller frees it.
    CoTaskMemFree(chosen);
}

BOOL CPropPageStep7::OnPageMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result)
{
    if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    // Clicks on the two shortcut boxes are not handled here; their states are read in
    // OnWizardNext.
    if (LOWORD(wParam) == IDC_FOLDER_INSTALL)
        ApplyInstallBox();
    else if (LOWORD(wParam) == IDC_FOLDER_CHANGE)
        ChooseFolder();
    else
        return FALSE;
    result = 0;
    return TRUE;
}

int CPropPageStep7::OnSetActive()
{
    LayoutPage();
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return 0;
}

int CPropPageStep7::OnWizardNext()
{
    Setup().desktopShortcut = IsDlgButtonChecked(m_hWnd, IDC_FOLDER_SHORTCUT) == BST_CHECKED;
    Setup().startMenuFolder = IsDlgButtonChecked(m_hWnd, IDC_FOLDER_STARTMENU) == BST_CHECKED;
    wchar_t folder[MAX_PATH + 1] = {};
    // The edit field has the last word, so a folder typed by hand replaces one picked in the
    // dialog.
    GetDlgItemTextW(m_hWnd, IDC_FOLDER_EDIT, folder, MAX_PATH);
    wcsncpy(Setup().desktopPartFolder, folder, MAX_PATH - 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Components

void CPropPageStep8::ReadTables()
{
    if (m_tablesRead)
        return;
    // Set before reading, so tables that are missing or empty are not looked for again on each
    // showing.
    m_tablesRead = true;
    BYTE* data = nullptr;
    DWORD size = 0;
    // Read raw because the table begins with its count, and dropping two bytes would shift
    // everything behind it.
    if (LoadFileResource(127, &data, &size, true)) {
        m_variantNames = ParseVariantNames(data, size);
        delete[] data;
    }
    if (LoadFileResource(132, &data, &size, true)) {
        m_variantScreens = ParseVariantScreens(data, size);
        delete[] data;
    }
    // Sizes are stored per variant, so without variant names there is no way to assign them.
    if (!m_variantNames.empty() && LoadFileResource(128, &data, &size, true)) {
        m_sizes = ParseSizes(data, size);
        delete[] data;
    }
    if (LoadFileResource(126, &data, &size, true)) {
        m_records = ParseComponentTable(data, size);
        delete[] data;
    }
    for (Component& c : m_records) {
        // The limits are what the table's fields can hold: 128 / 2 - 1 = 63 characters for a name
        // and 1024 / 2 - 1 = 511 for a description. A longer translation is cut to the same
        // length.
        c.name = SetupLocalizer().TranslateString(c.name).substr(0, 63);
        c.description = SetupLocalizer().TranslateString(c.description).substr(0, 511);
    }
    m_hasComponents = !m_records.empty();
}

BOOL CPropPageStep8::OnInitPage()
{
    m_resize.Init(m_hWnd, {{IDC_FEATURES_TREE, DLSZ_SIZE_Y}, {IDC_FEATURES_FRAME, DLSZ_SIZE_X | DLSZ_SIZE_Y},
                           {IDC_FEATURES_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y}});
    CommonSetUp();
    // The control is subclassed before it is filled, so InsertItems has a window to work on and
    // clicks reach the tree's own handlers.
    m_tree.SubclassWindow(GetDlgItem(IDC_FEATURES_TREE));
    m_states = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 0);
    HBITMAP images = LoadBitmapW(Setup().instance, MAKEINTRESOURCEW(IDB_STATES));
    HBITMAP mask = LoadBitmapW(Setup().instance, MAKEINTRESOURCEW(IDB_STATES_MASK));
    // The list copies the bitmaps, which can therefore be deleted right away. Its positions must
    // match the check states 1 to 3, as state 0 means no picture.
    ImageList_Add(m_states, images, mask);
    DeleteObject(images);
    DeleteObject(mask);
    TreeView_SetImageList(m_tree.m_hWnd, m_states, TVSIL_STATE);
    ReadTables();
    // The tree works on its own copy of the records. The tree handles exist only there, so states
    // are asked of the tree and not of m_records.
    if (m_hasComponents)
        m_tree.InsertItems(m_records, m_variantNames.size(), m_sizes);
    return TRUE;
}

int CPropPageStep8::OnSetActive()
{
    ReadTables();
    // -1 makes the sheet pass over this page in the direction the user is going, so a build
    // without components never shows it.
    if (!m_hasComponents)
        return -1;
    LayoutPage();
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    // Default states and the match to the device belong to the first showing only; a user who
    // comes back finds the earlier choices.
    const bool first = !m_shown;
    m_shown = true;
    if (first)
        ::PostMessageW(m_hWnd, WM_FEATURES_FIRST_SHOW, 0, 0);
    if (m_variantNames.empty())
        return 0;
    // Without a known screen the variant stays at its starting value of 0, the first one.
    if (first && Setup().deviceScreenWidth && Setup().deviceScreenHeight)
        m_tree.SetCurrentVariant(MatchScreenVariant(m_variantScreens, Setup().deviceScreenWidth, Setup().deviceScreenHeight));
    BuildScreenVariantRow();
    return 0;
}

void CPropPageStep8::FirstShowing()
{
    // Sets the default check states before the sum is shown. This runs from a posted message, so
    // by then OnSetActive has chosen the variant and built the row that shows the total.
    m_tree.ResetStates();
    ShowSpaceRequired();
    HWND tree = m_tree.m_hWnd;
    HTREEITEM first = TreeView_GetRoot(tree);
    bool nested = false;
    // Looks for a third level, but only below the first top item. Without one the expand buttons
    // go; InsertItems has already opened all branches.
    for (HTREEITEM child = first ? TreeView_GetChild(tree, first) : nullptr; child; child = TreeView_GetNextSibling(tree, child))
        nested = nested || TreeView_GetChild(tree, child);
    DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(tree, GWL_STYLE));
    if (!nested)
        style &= ~TVS_HASBUTTONS;
    // The changed style shows only after the frame is recalculated, which the SetWindowPos call
    // below asks for.
    style |= TVS_NOHSCROLL;
    ::SetWindowLongPtrW(tree, GWL_STYLE, style);
    ::SetWindowPos(tree, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    ::SetFocus(tree);
}

void CPropPageStep8::BuildScreenVariantRow()
{
    HWND tree = m_tree.m_hWnd;
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(tree, WM_GETFONT, 0, 0));
    HDC dc = GetDC(m_hWnd);
    // The widths are measured with the tree's font because the row's controls are given the same
    // one.
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    const int textHeight = metrics.tmHeight;
    // Works on dc, so it must not be called after the device context is released at the end.
    auto width = [&](const std::wstring& s) {
        SIZE e = {};
        GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &e);
        return static_cast<int>(e.cx);
    };
    // The controls are made on the first call; later calls only set their texts and places.
    if (!m_row[0]) {
        // Room for the row under the tree, taken once.
        for (int id : {IDC_FEATURES_TREE, IDC_FEATURES_FRAME, IDC_FEATURES_TEXT}) {
            HWND c = GetDlgItem(id);
            const RECT r = ChildRect(m_hWnd, c);
            ::SetWindowPos(c, nullptr, 0, 0, r.right - r.left, r.bottom - r.top - 2 * textHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // Registered again so that later layouts start from the shortened controls and do not grow
        // back over the row.
        m_resize.Init(m_hWnd, {{IDC_FEATURES_TREE, DLSZ_SIZE_Y}, {IDC_FEATURES_FRAME, DLSZ_SIZE_X | DLSZ_SIZE_Y},
                               {IDC_FEATURES_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y}});
        m_row[0] = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(IDC_SPACE_LABEL), nullptr, nullptr);
        m_variantLink.Create(m_hWnd, RECT{0, 0, 0, 0}, L"", WS_VISIBLE, IDC_SPACE_VARIANT);
        // As a command button the link sends WM_COMMAND to this page, which opens the variant
        // menu, instead of going to an address.
        m_variantLink.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
        m_row[1] = m_variantLink.m_hWnd;
        m_row[2] = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(IDC_SPACE_DEVICE), nullptr, nullptr);
        m_row[3] = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_RIGHT, 0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(IDC_SPACE_SIZE), nullptr, nullptr);
        for (HWND c : m_row)
            ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // Read after the tree was shortened, because the row is placed relative to its new lower edge.
    const RECT t = ChildRect(m_hWnd, tree);
    const std::wstring label = Translated(LoadSetupString(IDS_SPACE_REQUIRED));
    // The current variant may have come from the list of screens, which can be longer than the
    // list of names; the label is then empty.
    const std::wstring variant = m_tree.CurrentVariant() < m_variantNames.size() ? m_variantNames[m_tree.CurrentVariant()] : L"";
    const std::wstring device = Translated(LoadSetupString(IDS_SPACE_DEVICE));
    const int blank = width(L" ");
    // Of the two text heights taken from the tree, the first is the gap and the second holds the
    // row.
    const int y = t.bottom + textHeight;
    int x = t.left;
    ::SetWindowTextW(m_row[0], label.c_str());
    ::SetWindowPos(m_row[0], nullptr, x, y, width(label), textHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    // Each part starts where the one before ends: with the tree at 10, a label 80 wide and a blank
    // of 4, the variant starts at 94.
    x += width(label) + blank;
    m_variantLink.SetLabel(variant);
    ::SetWindowPos(m_row[1], nullptr, x, y, width(variant), textHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    x += width(variant) + blank;
    ::SetWindowTextW(m_row[2], device.c_str());
    ::SetWindowPos(m_row[2], nullptr, x, y, width(device), textHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    // The size takes what is left up to the tree's right edge; the maximum in the next call keeps
    // a crowded row from asking for a negative width.
    x += width(device) + 2;
    ::SetWindowPos(m_row[3], nullptr, x, y, std::max(0, static_cast<int>(t.right) - x), textHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    SelectObject(dc, old);
    ReleaseDC(m_hWnd, dc);
    ShowSpaceRequired();
}

namespace {
// Opens the menu at the point, moved into the nearest monitor's work area when it lies on none.
UINT ShowPopupMenuClamped(HMENU menu, HWND owner, POINT at)
{
    if (!MonitorFromPoint(at, MONITOR_DEFAULTTONULL)) {
        MONITORINFO info = {};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &info))
            at.x = std::min(std::max(at.x, info.rcWork.left), info.rcWork.right - 1);
    }
    // With TPM_RETURNCMD the call waits and returns the chosen command itself, or 0 when the menu
    // is closed without a choice, and no WM_COMMAND is sent.
    return static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, owner, nullptr));
}
} // namespace

void CPropPageStep8::ChooseScreenVariant()
{
    HMENU menu = CreatePopupMenu();
    for (size_t i = 0; i < m_variantNames.size(); ++i)
        AppendMenuW(menu, MF_STRING, kVariantCommand + i, m_variantNames[i].c_str());
    // The commands run in sequence from kVariantCommand, so the command is the base plus the
    // variant's index; the current one gets the radio mark.
    CheckMenuRadioItem(menu, kVariantCommand, kVariantCommand + static_cast<UINT>(m_variantNames.size()) - 1,
                       kVariantCommand + static_cast<UINT>(m_tree.CurrentVariant()), MF_BYCOMMAND);
    RECT link = {};
    ::GetWindowRect(m_row[1], &link);
    const UINT chosen = ShowPopupMenuClamped(menu, m_hWnd, POINT{link.left, link.bottom});
    DestroyMenu(menu);
    // A closed menu returns 0, which falls outside this range and changes nothing.
    if (chosen >= kVariantCommand && chosen < kVariantCommand + m_variantNames.size()) {
        m_tree.SetCurrentVariant(chosen - kVariantCommand);
        // The new name has another width, so the whole row is placed again; that also shows the
        // new total.
        BuildScreenVariantRow();
    }
}

void CPropPageStep8::ShowSpaceRequired()
{
    // The row exists only in a build with variants, so without them there is nowhere to show a
    // total.
    if (!m_row[3])
        return;
    uint64_t total = 0;
    // Summed afresh each time, because one click can change several items through their
    // dependencies.
    m_tree.GetRequiredSize(TVI_ROOT, total);
    ::SetWindowTextW(m_row[3], FormatSpace(total).c_str());
}

BOOL CPropPageStep8::OnPageMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (msg) {
    case WM_GET_FEATURES:
        // Gives the address of the page's own tree object, which is valid only as long as the page
        // is.
        result = reinterpret_cast<LRESULT>(Tree());
        return TRUE;
    case WM_FEATURES_FIRST_SHOW:
        FirstShowing();
        return TRUE;
    // Posted by ToggleItem after the dependencies were followed, so the sum sees the final states.
    case WM_FEATURES_CHANGED:
        ShowSpaceRequired();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_SPACE_VARIANT) {
            ChooseScreenVariant();
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->idFrom == IDC_FEATURES_TREE && header->code == TVN_SELCHANGEDW) {
            auto* change = reinterpret_cast<NMTREEVIEWW*>(lParam);
            // The record comes from the newly selected item; the text is cleared when there is
            // none.
            const Component* c = m_tree.RecordOf(change->itemNew.hItem);
            SetDlgItemTextW(m_hWnd, IDC_FEATURES_TEXT, c ? c->description.c_str() : L"");
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

// ---------------------------------------------------------------------------------------------
// Installing

BOOL CPropPageStep5::OnInitPage()
{
    CommonSetUp();
    // All placeholders are filled here, while the folder and finish pages fill only the first in a
    // text.
    ReplaceInItem(IDC_INSTALL_TEXT, Setup().config.ProductName, true);
    SendDlgItemMessageW(m_hWnd, IDC_INSTALL_STATUS, WM_SETFONT, reinterpret_cast<WPARAM>(BoldFont(m_hWnd)), FALSE);
    return TRUE;
}

int CPropPageStep5::OnSetActive()
{
    LayoutPage();
    // No button is offered while the installation runs; WM_INSTALL_DONE brings them back.
    SetWizardButtons(0);
    ::EnableWindow(::GetDlgItem(Sheet(), kSheetFinish), FALSE);
    // The installation starts once; showing the page again does not start a second thread.
    if (m_started)
        return 0;
    m_started = true;
    // Allocated on the heap because the thread goes on using it after this method returns. It is
    // deleted here only when no thread could be created.
    auto* inputs = new InstallInputs;
    inputs->page = m_hWnd;
    // A page that was never opened may have no window, and the inputs then go without a tree.
    HWND features = Wizard().PageOf(IDD_STEP8_COMPONENTS);
    if (features)
        inputs->tree = reinterpret_cast<CFeaturesTree*>(::SendMessageW(features, WM_GET_FEATURES, 0, 0));
    if (const ProductTable* products = AskProductTable(Wizard().PageOf(IDD_STEP9_PRODUCTS))) {
        inputs->hasProducts = true;
        inputs->products = OfferedProductsOf(*products);
    }
    HANDLE thread = CreateThread(nullptr, 0, InstallThread, inputs, 0, nullptr);
    if (!thread) {
        delete inputs;
        MessageBoxW(m_hWnd, L"Installation internal error.", L"OrnSetup", MB_OK | MB_ICONERROR);
        return 0;
    }
    // Closing the handle does not stop the thread; its end is reported by a message and not by
    // waiting on the handle.
    CloseHandle(thread);
    return 0;
}

int CPropPageStep5::OnWizardBack()
{
    return Setup().config.SkipToInstall ? IDD_STEP2_LICENCE : 0;
}

BOOL CPropPageStep5::OnPageMessage(UINT msg, WPARAM, LPARAM, LRESULT& result)
{
    if (msg != WM_INSTALL_DONE)
        return FALSE;
    // Next is enabled before it is pressed for the user, so the wizard moves on without a click.
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    Wizard().PressButton(PSBTN_NEXT);
    result = 0;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Finish

BOOL CPropPageStep6::OnInitPage()
{
    CommonSetUp();
    SendDlgItemMessageW(m_hWnd, IDC_FINISH_DONE, WM_SETFONT, reinterpret_cast<WPARAM>(BoldFont(m_hWnd)), FALSE);
    ReplaceInItem(IDC_FINISH_DONE, Setup().config.ProductName, false);
    if (Setup().config.HideMakerLinks) {
        for (int id : {IDC_FINISH_NEWSLETTER, IDC_FINISH_UPDATES, IDC_FINISH_EMAIL_LABEL, IDC_FINISH_EMAIL, IDC_FINISH_PRODUCTS})
            ::ShowWindow(GetDlgItem(id), SW_HIDE);
    } else {
        ReplaceInItem(IDC_FINISH_UPDATES, Setup().config.ProductName, false);
    }
    return TRUE;
}

int CPropPageStep6::OnSetActive()
{
    LayoutPage();
    // The installation is over at this point, so the sheet offers Finish, and Cancel is disabled
    // as well.
    SetWizardButtons(PSWIZB_FINISH);
    ::EnableWindow(::GetDlgItem(Sheet(), IDCANCEL), FALSE);
    return 0;
}

BOOL CPropPageStep6::OnWizardFinish()
{
    // FALSE lets the sheet close. With the links hidden there is nothing to ask, and the boxes are
    // not read.
    if (Setup().config.HideMakerLinks)
        return FALSE;
    FinishChoice choice;
    choice.newsletter = IsDlgButtonChecked(m_hWnd, IDC_FINISH_NEWSLETTER) == BST_CHECKED;
    choice.updates = IsDlgButtonChecked(m_hWnd, IDC_FINISH_UPDATES) == BST_CHECKED;
    choice.products = IsDlgButtonChecked(m_hWnd, IDC_FINISH_PRODUCTS) == BST_CHECKED;
    // A first limit on what was typed; FinishPageAddress shortens it further before encoding.
    choice.email = ItemText(IDC_FINISH_EMAIL).substr(0, 1024);
    // An empty address means that no box was checked or the build has no address for it; the
    // wizard then closes without opening a browser.
    const std::wstring address = FinishPageAddress(choice, Setup().config.ProductId, MakerAddress(L"subscribe"), MakerAddress(L"products"));
    if (!address.empty())
        OpenInBrowser(address.c_str());
    return FALSE;
}

// ---------------------------------------------------------------------------------------------

CMainWizard::CMainWizard()
{
    // The order of these calls is the order in which Next goes through the pages. The
    // configuration must be loaded before the sheet is constructed, because it decides whether the
    // folder page is added.
    AddPage(&m_step1);
    AddPage(&m_step2);
    if (Setup().config.HasDesktopPart)
        AddPage(&m_step7);
    AddPage(&m_step8);
    AddPage(&m_step9);
    AddPage(&m_step10);
    AddPage(&m_step5);
    AddPage(&m_step6);
}

HFONT CMainWizard::TitleFont(HWND like)
{
    // The font is made on the first call from that window's font with only the weight changed;
    // later calls get the same one whatever window they pass.
    if (!m_bold) {
        LOGFONTW font = {};
        HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageW(like, WM_GETFONT, 0, 0));
        GetObjectW(dialogFont ? dialogFont : GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font);
        font.lfWeight = FW_BOLD;
        m_bold = CreateFontIndirectW(&font);
    }
    return m_bold;
}

INT_PTR CMainWizard::Run(HWND owner)
{
    return DoModal(owner, Setup().instance);
}

void RunSetupWizard()
{
    // The shell's folder dialog needs COM on this thread, so without it the wizard is not shown at
    // all.
    if (FAILED(CoInitialize(nullptr)))
        return;
    {
        // The inner block destroys the sheet and its pages before COM is shut down.
        CMainWizard wizard;
        // Set before Run because the pages use the pointer while they are being created, and
        // cleared afterwards so that it does not outlive the sheet.
        Setup().wizard = &wizard;
        wizard.Run(GetActiveWindow());
        Setup().wizard = nullptr;
    }
    CoUninitialize();
}
