// The device's file save dialog: a full-screen dialog between the top bar and the screen's
// bottom with the title, a name edit, the file types of the filter, OK and Cancel. A bare name
// lands in \My Documents; a name that starts with a backslash is a device path as it stands.
#include "Shell.h"
#include "ShellScreen.h"
#include "SimDevice.h"
#include <commdlg.h>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kDefaultTitle[] = L"Save As";
constexpr wchar_t kDocumentsFolder[] = L"\\My Documents\\";

// One choice of the type list. ParseFilter never yields an entry with an empty text or an empty
// pattern.
struct FilterEntry {
    std::wstring text;
    std::wstring pattern;
};

// "text\0pattern\0...\0\0" as pairs; a text without its pattern ends the list.
std::vector<FilterEntry> ParseFilter(LPCWSTR filter)
{
    // A null filter gives an empty list, and the dialog then opens with no types to pick.
    std::vector<FilterEntry> entries;
    if (!filter)
        return entries;
    for (const wchar_t* p = filter; *p;) {
        FilterEntry e;
        e.text = p;
        // Steps over the text and its terminator. "Text\0*.txt\0\0" yields one pair, and p then
        // rests on the closing null, which ends the loop.
        p += e.text.size() + 1;
        // Stopping here keeps p from stepping past the closing null of a list that ends after a
        // text.
        if (!*p)
            break;
        e.pattern = p;
        p += e.pattern.size() + 1;
        entries.push_back(e);
    }
    return entries;
}

// Joins the pairs into one registry string, such as "Text|*.txt|All|*.*".
std::wstring FilterRecordText(const std::vector<FilterEntry>& entries)
{
    std::wstring text;
    for (const FilterEntry& e : entries) {
        if (!text.empty())
            text += L'|';
        text += e.text + L'|' + e.pattern;
    }
    return text;
}

// Converts a length at 96 dpi to the given dpi, adding half the divisor to round to nearest: 22 at
// 120 dpi is (2640 + 48) / 96 = 28.
int Scale(int v, int dpi) { return (v * dpi + 48) / 96; }

// Shared by the dialog procedure and ShellGetSaveFileNameW, on whose stack it lives for the whole
// modal run. The window holds only a pointer to it.
struct DialogState {
    OPENFILENAMEW* ofn = nullptr;
    std::vector<FilterEntry> filters;
    std::wstring title;
    std::wstring chosen; // the device path accepted
    HFONT font = nullptr;
    HFONT bold = nullptr;
};

// The device path for what the user typed: empty when it names no file of the device.
std::wstring ResolveName(std::wstring name, LPCWSTR defaultExt)
{
    // Blanks are trimmed first so that the tests below see the real first and last characters. A
    // name of blanks alone ends up empty and is refused.
    while (!name.empty() && (name.back() == L' ' || name.back() == L'\t'))
        name.pop_back();
    size_t start = name.find_first_not_of(L" \t");
    if (start == std::wstring::npos)
        return {};
    name.erase(0, start);
    // Paths stay on the device's drive: no drive letter, stream or forward slash.
    if (name.find_first_of(L":/*?\"<>|") != std::wstring::npos)
        return {};
    if (name.back() == L'\\')
        return {};
    // With the default extension "txt", "note" becomes "\My Documents\note.txt", and "sub\note"
    // lands in a folder below My Documents. Either way the path has a backslash, so the search for
    // the last one always succeeds.
    std::wstring path = name.front() == L'\\' ? name : kDocumentsFolder + name;
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring file = path.substr(slash + 1);
    // Refuses a last part made only of dots and blanks, such as "..", which names a folder or
    // nothing.
    if (file.find_first_not_of(L". ") == std::wstring::npos)
        return {};
    // Only the last part is searched for a dot, so "\a.b\note" still gets the extension. A name
    // with a dot of its own keeps it as typed.
    if (defaultExt && *defaultExt && file.find(L'.') == std::wstring::npos)
        path += std::wstring(L".") + defaultExt;
    return path;
}

enum : int { IDC_TITLE = 100, IDC_NAME_LABEL, IDC_TYPE_LABEL, IDC_NAME = 1152, IDC_TYPE = 1136 };

// Stacks the labels and fields from the top and anchors the two buttons to the bottom. It reads
// the client size anew each time, so it can run after every resize.
void Layout(HWND dlg)
{
    const int dpi = ShellScreen::Dpi();
    RECT client = {};
    GetClientRect(dlg, &client);
    const int m = Scale(8, dpi);
    const int w = client.right - 2 * m;
    int y = Scale(6, dpi);
    auto place = [&](int id, int h, int listHeight = 0) {
        // A combo box's height includes its drop-down list, so listHeight is added to the window
        // but not to y. The next control would otherwise be pushed down by a closed list.
        MoveWindow(GetDlgItem(dlg, id), m, y, w, h + listHeight, TRUE);
        y += h + Scale(4, dpi);
    };
    place(IDC_TITLE, Scale(18, dpi));
    y += Scale(4, dpi);
    place(IDC_NAME_LABEL, Scale(16, dpi));
    place(IDC_NAME, Scale(22, dpi));
    y += Scale(4, dpi);
    place(IDC_TYPE_LABEL, Scale(16, dpi));
    place(IDC_TYPE, Scale(22, dpi), Scale(80, dpi));
    const int bh = Scale(26, dpi);
    const int bw = (w - m) / 2;
    const int by = client.bottom - m - bh;
    MoveWindow(GetDlgItem(dlg, IDOK), m, by, bw, bh, TRUE);
    // Cancel takes what OK and the gap leave, so an odd pixel is not lost: with w = 225 and m = 8,
    // OK is 108 wide and Cancel 109.
    MoveWindow(GetDlgItem(dlg, IDCANCEL), m + bw + m, by, w - bw - m, bh, TRUE);
}

// Creates the control at zero size, as Layout places it later. For a child window the menu
// argument carries the control id.
HWND AddChild(HWND dlg, LPCWSTR cls, LPCWSTR text, DWORD style, int id, HFONT font)
{
    // Building a wstring makes this compare the characters of the class name, not two pointers.
    HWND child = CreateWindowExW(cls == std::wstring(L"Edit") ? WS_EX_CLIENTEDGE : 0, cls, text,
                                 WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dlg,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (child && font)
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

void InitDialog(HWND dlg, DialogState& state)
{
    SetWindowTextW(dlg, state.title.c_str());
    SHINITDLGINFO info = {SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLG | SHIDIF_FULLSCREENNOMENUBAR};
    ShellSHInitDialog(&info);
    const int dpi = ShellScreen::Dpi();
    // A negative height asks for the character height, not the cell height. Both fonts belong to
    // the state and are deleted on WM_DESTROY.
    state.font = CreateFontW(-Scale(12, dpi), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                             L"Tahoma");
    state.bold = CreateFontW(-Scale(12, dpi), 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                             L"Tahoma");
    AddChild(dlg, L"Static", state.title.c_str(), SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, IDC_TITLE, state.bold);
    AddChild(dlg, L"Static", L"Name:", SS_LEFT, IDC_NAME_LABEL, state.font);
    HWND edit = AddChild(dlg, L"Edit", L"", WS_TABSTOP | ES_AUTOHSCROLL, IDC_NAME, state.font);
    AddChild(dlg, L"Static", L"Type:", SS_LEFT, IDC_TYPE_LABEL, state.font);
    HWND types = AddChild(dlg, L"ComboBox", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, IDC_TYPE, state.font);
    AddChild(dlg, L"Button", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, state.font);
    AddChild(dlg, L"Button", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, state.font);

    const OPENFILENAMEW& ofn = *state.ofn;
    // The buffer's text is the name the dialog starts with.
    if (ofn.lpstrFile && ofn.nMaxFile > 0 && ofn.lpstrFile[0])
        SetWindowTextW(edit, std::wstring(ofn.lpstrFile, wcsnlen(ofn.lpstrFile, ofn.nMaxFile)).c_str());
    // The combo box has no sort style, so list positions match the filter order that nFilterIndex
    // counts.
    for (const FilterEntry& e : state.filters)
        SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((e.text + L" (" + e.pattern + L")").c_str()));
    // nFilterIndex counts from 1. With two filters, 2 selects position 1, while 0 and 3 both fall
    // back to the first.
    DWORD index = ofn.nFilterIndex > 0 ? ofn.nFilterIndex - 1 : 0;
    if (index >= state.filters.size())
        index = 0;
    SendMessageW(types, CB_SETCURSEL, index, 0);
    // A WM_SIZE that came before the controls existed could place nothing, so the layout is run
    // once they are all there.
    Layout(dlg);
    SetFocus(edit);
}

// True when the typed name is accepted and written to the caller's buffer; false keeps the
// dialog open (the user was told why, or said No to replacing).
bool Accept(HWND dlg, DialogState& state)
{
    wchar_t typed[MAX_PATH * 2] = {};
    GetDlgItemTextW(dlg, IDC_NAME, typed, static_cast<int>(std::size(typed)));
    const std::wstring path = ResolveName(typed, state.ofn->lpstrDefExt);
    if (path.empty()) {
        MessageBoxW(dlg, L"Enter a file name; a path starts with \\ and holds no : / * ? \" < > |.",
                    state.title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // An existing file is asked about only when the caller set this flag; a folder of that name
    // raises no question here.
    if (state.ofn->Flags & OFN_OVERWRITEPROMPT) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // The path on a line of its own keeps the box within a narrow screen.
            const std::wstring question = path + L"\nalready exists. Replace it?";
            if (MessageBoxW(dlg, question.c_str(), state.title.c_str(), MB_YESNO | MB_ICONWARNING) != IDYES)
                return false;
        }
    }
    // The path is kept in the state; ShellGetSaveFileNameW copies it to the caller after checking
    // the buffer size.
    state.chosen = path;
    // Back to counting from 1. With no filters CB_GETCURSEL gives CB_ERR (-1), so the index
    // becomes 0.
    state.ofn->nFilterIndex = static_cast<DWORD>(SendDlgItemMessageW(dlg, IDC_TYPE, CB_GETCURSEL, 0, 0) + 1);
    return true;
}

INT_PTR CALLBACK SaveDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG stores the pointer, and earlier messages do arrive, hence the
    // checks below.
    auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        // Stored before InitDialog, since creating and sizing windows there can send messages back
        // to this procedure.
        SetWindowLongPtrW(dlg, DWLP_USER, lParam);
        InitDialog(dlg, *reinterpret_cast<DialogState*>(lParam));
        return FALSE; // the focus is set
    case WM_SIZE:
        Layout(dlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK && state) {
            if (Accept(dlg, *state))
                EndDialog(dlg, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        if (state) {
            DeleteObject(state->font);
            DeleteObject(state->bold);
        }
        break;
    }
    return FALSE;
}

// An empty dialog template: the controls are made in code at the screen's dpi.
struct EmptyTemplate {
    // The zeroed words after the header mean no menu, the standard dialog class and an empty
    // title.
    DLGTEMPLATE head;
    WORD menu, cls, title;
};

// Writes each outcome twice: the base key holds the latest call, and a subkey named by the call
// number keeps its own copy. With Calls at 2, the next call writes subkey "3".
void Record(const OPENFILENAMEW& ofn, const std::vector<FilterEntry>& filters, const wchar_t* result,
            const std::wstring& file)
{
    const DWORD calls = SimDevice::ReadDword(kSaveDialogRecordKey, L"Calls") + 1;
    SimDevice::WriteDword(kSaveDialogRecordKey, L"Calls", calls);
    const std::wstring key = std::wstring(kSaveDialogRecordKey) + L"\\" + std::to_wstring(calls);
    for (const wchar_t* k : {kSaveDialogRecordKey, key.c_str()}) {
        SimDevice::WriteString(k, L"Filter", FilterRecordText(filters));
        SimDevice::WriteDword(k, L"Flags", ofn.Flags);
        SimDevice::WriteDword(k, L"MaxFile", ofn.nMaxFile);
        SimDevice::WriteDword(k, L"Owner", static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(ofn.hwndOwner)));
        SimDevice::WriteString(k, L"Result", result);
        SimDevice::WriteString(k, L"File", file);
    }
}

} // namespace

// Runs the dialog modally, then turns the accepted path into the caller's fields. Every return
// after the argument check leaves a record; rejected arguments leave none.
extern "C" BOOL WINAPI ShellGetSaveFileNameW(OPENFILENAMEW* ofn)
{
    if (!ofn || ofn->lStructSize < OPENFILENAME_SIZE_VERSION_400W || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DialogState state;
    state.ofn = ofn;
    state.filters = ParseFilter(ofn->lpstrFilter);
    state.title = ofn->lpstrTitle && *ofn->lpstrTitle ? ofn->lpstrTitle : kDefaultTitle;

    EmptyTemplate tpl = {};
    tpl.head.style = WS_POPUP | WS_CLIPCHILDREN | DS_MODALFRAME;
    // The owner's menu bar is its own top-level window: it takes no taps while the dialog asks.
    HWND ownerBar = ofn->hwndOwner ? ShellSHFindMenuBar(ofn->hwndOwner) : nullptr;
    // Remembered so that a bar that was already disabled stays so afterwards.
    const BOOL barWasEnabled = ownerBar && IsWindowEnabled(ownerBar);
    if (barWasEnabled)
        EnableWindow(ownerBar, FALSE);
    const INT_PTR answer = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &tpl.head, ofn->hwndOwner, SaveDialogProc,
                                                   reinterpret_cast<LPARAM>(&state));
    if (barWasEnabled)
        EnableWindow(ownerBar, TRUE);

    if (answer != IDOK) {
        Record(*ofn, state.filters, answer == IDCANCEL ? L"cancel" : L"error", L"");
        return FALSE;
    }
    // The extra one is the terminator: "\My Documents\note.txt" has 22 characters and needs 23.
    // nFilterIndex has already been updated by then.
    if (state.chosen.size() + 1 > ofn->nMaxFile) {
        // As the desktop does: the first character holds the size the buffer would need.
        if (ofn->nMaxFile >= 1)
            ofn->lpstrFile[0] = static_cast<wchar_t>(state.chosen.size() + 1);
        Record(*ofn, state.filters, L"buffer too small", state.chosen);
        return FALSE;
    }
    wcscpy(ofn->lpstrFile, state.chosen.c_str());
    const size_t slash = state.chosen.find_last_of(L'\\');
    const size_t dot = state.chosen.find_last_of(L'.');
    ofn->nFileOffset = static_cast<WORD>(slash + 1);
    // For "\My Documents\note.txt" the name starts at 14 and the extension at 19. Without a dot
    // after the last backslash the offset points at the terminator.
    ofn->nFileExtension = static_cast<WORD>(dot != std::wstring::npos && dot > slash ? dot + 1 : state.chosen.size());
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        wcsncpy(ofn->lpstrFileTitle, state.chosen.c_str() + slash + 1, ofn->nMaxFileTitle - 1);
        // wcsncpy adds no terminator when it cuts a long name, so the last place is set here.
        ofn->lpstrFileTitle[ofn->nMaxFileTitle - 1] = 0;
    }
    Record(*ofn, state.filters, L"ok", state.chosen);
    return TRUE;
}
