// The other-products page and the downloading page of the wizard.
#include "Wizard/Wizard.h"
#include "DeviceClass.h"
#include "Downloader.h"
#include "Language/Localisation.h"
#include "OrnLocalizerAPI.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

// The page posts these two to itself. Each leads to a wait for the worker, which must not start
// while the worker is still blocked in a sent prompt, so the prompt's handler returns first.
constexpr UINT WM_DOWNLOAD_PRESS_CANCEL = WM_APP + 0x25;
constexpr UINT WM_DOWNLOAD_SKIP = WM_APP + 0x26;

constexpr int kCheckIds[kMaxOfferedProducts] = {IDC_PRODUCT1_CHECK, IDC_PRODUCT2_CHECK, IDC_PRODUCT3_CHECK};
constexpr int kIconIds[kMaxOfferedProducts] = {IDC_PRODUCT1_ICON, IDC_PRODUCT2_ICON, IDC_PRODUCT3_ICON};
constexpr int kTextIds[kMaxOfferedProducts] = {IDC_PRODUCT1_TEXT, IDC_PRODUCT2_TEXT, IDC_PRODUCT3_TEXT};

// The window's rectangle comes in screen coordinates; mapping it as two points turns both corners
// into the parent's coordinates, which SetWindowPos expects for a child.
RECT ChildRect(HWND parent, HWND child)
{
    RECT r = {};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The four characters \r\n of a build's text stand for a line break.
std::wstring WithLineBreaks(std::wstring text)
{
    // The search goes on two characters further, just behind the inserted line break, so replaced
    // text is not looked at again.
    for (size_t at = text.find(L"\\r\\n"); at != std::wstring::npos; at = text.find(L"\\r\\n", at + 2))
        text.replace(at, 4, L"\r\n");
    return text;
}

// The 32 x 32 image of an icon file held by FILE id (the largest colour depth of that size,
// else the first image).
HICON LoadProductIcon(UINT id)
{
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!id || !LoadFileResource(id, &data, &size, true))
        return nullptr;
    HICON icon = nullptr;
    // Both readers take little-endian values byte by byte, so the offsets need no alignment. They
    // check no bounds: the caller makes sure that the bytes are there.
    auto word = [&](size_t at) { return static_cast<uint32_t>(data[at] | (data[at + 1] << 8)); };
    auto dword = [&](size_t at) { return word(at) | (word(at + 2) << 16); };
    // An icon file starts with six bytes: a zero word, the type 1 and the number of images.
    // Directory entries of 16 bytes follow, and the loop stops at the first that does not fit,
    // whatever the number says.
    if (size >= 6 && word(0) == 0 && word(2) == 1) {
        const size_t count = word(4);
        size_t best = SIZE_MAX;
        uint32_t bestDepth = 0;
        for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= size; ++i) {
            const size_t e = 6 + 16 * i;
            const uint32_t depth = word(e + 6);
            // The first entry is taken unseen, then replaced by a 32-wide one if the best so far
            // is not 32 wide or has less depth. With entries 16 wide at 32 bits, 32 at 8 and 32 at
            // 32, the choice moves from 0 to 1 to 2. The index best * 16 + 6 is the width byte of
            // the best entry.
            if (best == SIZE_MAX || (data[e] == 32 && (data[best * 16 + 6] != 32 || depth > bestDepth))) {
                best = i;
                bestDepth = depth;
            }
        }
        if (best != SIZE_MAX) {
            const size_t e = 6 + 16 * best;
            const uint32_t bytes = dword(e + 8), offset = dword(e + 12);
            // The offset is tested first so that the subtraction cannot wrap; adding offset and
            // length instead could overflow 32 bits and let a bad entry through.
            if (offset < size && bytes <= size - offset)
                icon = CreateIconFromResourceEx(data + offset, bytes, TRUE, 0x00030000, 32, 32, LR_DEFAULTCOLOR);
        }
    }
    delete[] data;
    return icon;
}

// Puts the text in place of the first %s by plain replacement, not by a printf call, so percent
// signs in an address such as "%20" stay as they are. A format without %s comes back unchanged.
std::wstring FormatText(const std::wstring& format, const std::wstring& text)
{
    std::wstring result = format;
    const size_t at = result.find(L"%s");
    if (at != std::wstring::npos)
        result.replace(at, 2, text);
    return result;
}

// The wizard's message box among the thread's windows.
struct FindPrompt {
    HWND sheet;
    HWND box;
};

// Returning FALSE ends the enumeration at the first match: a window of the dialog class #32770
// that the sheet owns. The sheet itself is ruled out first.
BOOL CALLBACK FindPromptProc(HWND hWnd, LPARAM lParam)
{
    auto* find = reinterpret_cast<FindPrompt*>(lParam);
    wchar_t name[16] = {};
    GetClassNameW(hWnd, name, 16);
    if (hWnd != find->sheet && GetWindow(hWnd, GW_OWNER) == find->sheet && wcscmp(name, L"#32770") == 0) {
        find->box = hWnd;
        return FALSE;
    }
    return TRUE;
}

std::wstring FileNameOf(const wchar_t* path)
{
    const wchar_t* slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Other products

CPropPageStep9::~CPropPageStep9()
{
    for (HICON& icon : m_icons)
        if (icon)
            DestroyIcon(icon);
    if (m_textFont)
        DeleteObject(m_textFont);
}

// Both OnInitPage and OnSetActive call this, and the first call does the work. The flag is set
// before loading, so a failed load is not tried again and the table keeps its contents for whoever
// holds a pointer to it.
void CPropPageStep9::SelectProducts()
{
    if (m_selected)
        return;
    m_selected = true;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!LoadFileResource(kFileOtherProducts, &data, &size, true))
        return;
    SelectOfferedProducts(data, size, GetDevicePlatformMask(), m_table);
    delete[] data;
}

BOOL CPropPageStep9::OnInitPage()
{
    SelectProducts();
    // The install folder is created only when there is something to offer; a folder that already
    // exists just makes the call fail, which changes nothing here.
    if (m_table.count) {
        std::wstring folder;
        if (GetInstallFolder(folder))
            CreateDirectoryW(folder.c_str(), nullptr);
    }
    for (int slot = 0; slot < kMaxOfferedProducts; ++slot) {
        CheckDlgButton(m_hWnd, kCheckIds[slot], BST_UNCHECKED);
        if (static_cast<uint32_t>(slot) >= m_table.count) {
            for (int id : {kCheckIds[slot], kIconIds[slot], kTextIds[slot]})
                ::ShowWindow(GetDlgItem(id), SW_HIDE);
            continue;
        }
        const OtherProductRecord& product = m_table.slots[slot];
        SetDlgItemTextW(m_hWnd, kCheckIds[slot], SetupLocalizer().TranslateString(product.name).c_str());
        m_icons[slot] = LoadProductIcon(product.iconId);
        if (m_icons[slot])
            SendDlgItemMessageW(m_hWnd, kIconIds[slot], STM_SETICON, reinterpret_cast<WPARAM>(m_icons[slot]), 0);
        SetDlgItemTextW(m_hWnd, kTextIds[slot], WithLineBreaks(SetupLocalizer().TranslateString(product.description)).c_str());
    }
    CommonSetUp();
    // The fitting comes last because it measures the texts that the loop above put into the
    // controls.
    FitDescriptions();
    return TRUE;
}

// Gives the descriptions their font and makes the first two tall enough for their text. The page
// keeps the font until its destructor, since the controls go on using it.
void CPropPageStep9::FitDescriptions()
{
    HDC dc = GetDC(m_hWnd);
    m_textFont = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Microsoft Sans Serif");
    HGDIOBJ old = SelectObject(dc, m_textFont);
    for (int slot = 0; slot < kMaxOfferedProducts; ++slot)
        SendDlgItemMessageW(m_hWnd, kTextIds[slot], WM_SETFONT, reinterpret_cast<WPARAM>(m_textFont), FALSE);
    // The first and second descriptions push the products below them down.
    for (int slot = 0; slot + 1 < kMaxOfferedProducts && static_cast<uint32_t>(slot) < m_table.count; ++slot) {
        HWND text = GetDlgItem(kTextIds[slot]);
        // The rectangle is read anew for each slot, so shifts add up: if the first text needs 25
        // pixels more and the second 10, the third product ends 35 pixels lower.
        const RECT r = ChildRect(m_hWnd, text);
        const std::wstring shown = ItemText(kTextIds[slot]);
        RECT measure = {0, 0, r.right - r.left, 0};
        // DT_CALCRECT draws nothing and only sets the height for the given width. It measures with
        // the font selected into the device context, which therefore has to be the controls' own.
        DrawTextW(dc, shown.c_str(), -1, &measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        const int more = measure.bottom - (r.bottom - r.top);
        if (more <= 0)
            continue;
        ::SetWindowPos(text, nullptr, 0, 0, r.right - r.left, measure.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (int below = slot + 1; below < kMaxOfferedProducts; ++below)
            for (int id : {kCheckIds[below], kIconIds[below], kTextIds[below]}) {
                HWND control = GetDlgItem(id);
                const RECT c = ChildRect(m_hWnd, control);
                ::SetWindowPos(control, nullptr, c.left, c.top + more, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
    }
    SelectObject(dc, old);
    ReleaseDC(m_hWnd, dc);
}

int CPropPageStep9::OnSetActive()
{
    SelectProducts();
    // With no product for this device the page is passed over.
    if (!m_table.count)
        return -1;
    LayoutPage();
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return 0;
}

int CPropPageStep9::OnWizardNext()
{
    // Only filled slots are read; the hidden check boxes behind them have no record. The download
    // list takes the choice from these fields, so they must be set before the next page builds it.
    for (uint32_t slot = 0; slot < m_table.count; ++slot)
        m_table.slots[slot].checked = IsDlgButtonChecked(m_hWnd, kCheckIds[slot]) == BST_CHECKED;
    return 0;
}

BOOL CPropPageStep9::OnPageMessage(UINT msg, WPARAM, LPARAM, LRESULT& result)
{
    if (msg != WM_GET_PRODUCTS)
        return FALSE;
    // The answer is the page's own table, not a copy, so it is valid only as long as this page
    // object.
    result = reinterpret_cast<LRESULT>(&m_table);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Downloading

CPropPageStep10::CPropPageStep10() : CWizardPage(IDD, true) {}

CPropPageStep10::~CPropPageStep10()
{
    // The worker uses the context: it ends before the context goes. Its prompts to a page that is
    // gone return at once.
    StopThread();
    if (m_thread) {
        WaitForSingleObject(m_thread, 10000);
        CloseHandle(m_thread);
    }
}

BOOL CPropPageStep10::OnInitPage()
{
    CommonSetUp();
    return TRUE;
}

// Runs once per page, so coming back to the page keeps the list and the file count. The features
// page may not exist, and then a null tree is passed on.
void CPropPageStep10::BuildList()
{
    if (m_built)
        return;
    m_built = true;
    HWND features = Wizard().PageOf(IDD_STEP8_COMPONENTS);
    const auto* tree = features ? reinterpret_cast<const CFeaturesTree*>(::SendMessageW(features, WM_GET_FEATURES, 0, 0)) : nullptr;
    const ProductTable* products = AskProductTable(Wizard().PageOf(IDD_STEP9_PRODUCTS));
    m_files = BuildDownloadList(tree, products);
    if (!m_files)
        return;
    wchar_t text[256] = {};
    swprintf(text, 256, LoadSetupString(IDS_DOWNLOADING_FILE).c_str(), 1u, static_cast<unsigned>(m_files));
    SetDlgItemTextW(m_hWnd, IDC_DOWNLOAD_TEXT, text);
    // The overall bar counts files, not bytes: with 3 files it runs from 0 to 3 and moves one step
    // for each finished file.
    SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_BAR, PBM_SETRANGE32, 0, static_cast<LPARAM>(m_files));
    SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_BAR, PBM_SETPOS, 0, 0);
    SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_BAR, PBM_SETSTEP, 1, 0);
}

bool CPropPageStep10::ThreadRunning() const
{
    // A wait of zero milliseconds only asks for the state: a timeout means that the thread has not
    // ended yet.
    return m_thread && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

int CPropPageStep10::OnSetActive()
{
    BuildList();
    LayoutPage();
    SetWizardButtons(0);
    // An empty list sends the wizard straight on to the installing page, and no worker is started.
    if (!DownloadList().Count())
        return IDD_STEP5_INSTALLING;
    if (ThreadRunning())
        return 0;
    // Here the earlier worker has ended, so its handle can be closed and its context replaced
    // without anyone using them. The new context also starts with a clear cancel flag.
    if (m_thread) {
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    m_context = std::make_unique<DownloadContext>();
    m_context->page = m_hWnd;
    m_thread = CreateThread(nullptr, 0, DownloadThread, m_context.get(), 0, nullptr);
    return 0;
}

// Waits for the worker while its prompts and the page's messages still get answered.
void CPropPageStep10::WaitForThread()
{
    if (!m_thread)
        return;
    m_waiting = true;
    for (;;) {
        // The first result means that the thread ended, the one after it that messages wait. A
        // plain wait would deadlock, because the worker's sent prompts need this thread to handle
        // them.
        const DWORD woken = MsgWaitForMultipleObjects(1, &m_thread, FALSE, INFINITE, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1)
            break;
        MSG msg;
        // The queue is emptied before waiting again, since messages already seen in it do not wake
        // the next wait.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    m_waiting = false;
    CloseHandle(m_thread);
    m_thread = nullptr;
}

// Only asks the worker to end and does not wait for it. The flag is set before the handles are
// closed, so a call that fails because of the closing is already marked as cancelled. Calling it
// twice does no harm.
void CPropPageStep10::StopThread()
{
    if (!m_context)
        return;
    m_context->cancel.exchange(1);
    CloseSharedHandle(m_context->request);
    CloseSharedHandle(m_context->internet);
}

// FALSE lets the cancel go through, TRUE holds it back. It goes through only when no worker is
// running, or after the worker was stopped and waited for.
BOOL CPropPageStep10::OnQueryCancel()
{
    if (!ThreadRunning())
        return FALSE;
    // WaitForThread handles messages, so a cancel can arrive inside it. A second wait nested there
    // would close the thread handle and leave the outer one with nothing to wait on.
    if (m_waiting)
        return TRUE;
    StopThread();
    if (m_prompting) {
        // The prompt is answered first; the cancel is pressed again once its handler returned.
        FindPrompt find = {Sheet(), nullptr};
        EnumThreadWindows(GetCurrentThreadId(), FindPromptProc, reinterpret_cast<LPARAM>(&find));
        if (find.box)
            EndDialog(find.box, IDABORT);
        ::PostMessageW(m_hWnd, WM_DOWNLOAD_PRESS_CANCEL, 0, 0);
        return TRUE;
    }
    WaitForThread();
    return FALSE;
}

void CPropPageStep10::ShowFileText(WPARAM wParam)
{
    DownloadItem item;
    std::wstring text;
    // An item the worker removed meanwhile shows no text.
    if (DownloadList().Get(DownloadParamIndex(wParam), item))
        text = FormatText(LoadSetupString(IDS_DOWNLOADING),
                          FileNameOf(DownloadParamFirst(wParam) ? item.firstDestination : item.secondDestination));
    SetDlgItemTextW(m_hWnd, IDC_DOWNLOAD_FILE_TEXT, text.c_str());
}

// Shows the question and returns the button. The flag is read before the box, so a stopped run
// asks nothing more, and again after it, because a cancel may have come while the box was open;
// both give IDABORT.
int CPropPageStep10::Prompt(UINT textId, WPARAM wParam, bool withAddress)
{
    if (m_context && m_context->cancel.load())
        return IDABORT;
    std::wstring text = LoadSetupString(textId);
    if (withAddress) {
        DownloadItem item;
        std::wstring address;
        if (DownloadList().Get(DownloadParamIndex(wParam), item))
            address = DownloadParamFirst(wParam) ? item.firstAddress : item.secondAddress;
        text = FormatText(text, address);
    }
    m_prompting = true;
    const int answer = MessageBoxW(Sheet(), text.c_str(), L"", MB_ABORTRETRYIGNORE | MB_ICONERROR);
    m_prompting = false;
    if (m_context && m_context->cancel.load())
        return IDABORT;
    return answer;
}

BOOL CPropPageStep10::OnPageMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // Messages posted before a stop can still be in the queue; the progress and completion cases
    // drop them.
    const bool cancelled = m_context && m_context->cancel.load();
    switch (msg) {
    case WM_DOWNLOAD_FILE_BEGIN: {
        if (cancelled)
            return TRUE;
        ShowFileText(wParam);
        const uint64_t size = static_cast<uint64_t>(lParam);
        m_fileBytes = 0;
        m_fileShift = 0;
        // The bar's range is a signed 32-bit number, so larger sizes are halved until they fit. A
        // size of 3,000,000,000 gives shift 1 and a top of 1,499,999,999. An unknown size of 0
        // gives a top of 1.
        while ((size >> m_fileShift) > 0x7FFFFFFF)
            ++m_fileShift;
        const LPARAM top = size > 1 ? static_cast<LPARAM>((size - 1) >> m_fileShift) : 1;
        SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_FILE_BAR, PBM_SETRANGE32, 0, top);
        SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_FILE_BAR, PBM_SETPOS, 0, 0);
        SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_FILE_BAR, PBM_SETSTEP, 1, 0);
        return TRUE;
    }
    case WM_DOWNLOAD_FILE_BYTES:
        if (cancelled)
            return TRUE;
        m_fileBytes += static_cast<uint64_t>(lParam);
        // The sum is kept in full bytes and shifted only for display, so small blocks do not lose
        // their low bits one by one.
        SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_FILE_BAR, PBM_SETPOS, static_cast<WPARAM>(m_fileBytes >> m_fileShift), 0);
        return TRUE;
    case WM_DOWNLOAD_FILE_DONE: {
        if (cancelled)
            return TRUE;
        ++m_done;
        wchar_t text[256] = {};
        swprintf(text, 256, LoadSetupString(IDS_DOWNLOADING_FILE).c_str(),
                 static_cast<unsigned>(std::min(m_done + 1, m_files)), static_cast<unsigned>(m_files));
        SetDlgItemTextW(m_hWnd, IDC_DOWNLOAD_TEXT, text);
        SendDlgItemMessageW(m_hWnd, IDC_DOWNLOAD_BAR, PBM_STEPIT, 0, 0);
        return TRUE;
    }
    case WM_DOWNLOAD_ALL_DONE:
        if (cancelled)
            return TRUE;
        // This message is posted, so the worker is not held up by it and can end while the page
        // waits. Next is pressed only when the thread is gone.
        WaitForThread();
        Wizard().PressButton(PSBTN_NEXT);
        return TRUE;
    case WM_DOWNLOAD_NO_INTERNET: {
        const int answer = Prompt(IDS_NO_INTERNET, 0, false);
        // Abort and Ignore are posted as further messages because the worker is still waiting for
        // this answer; waiting for it here would block both. Retry needs nothing but the answer.
        if (answer == IDABORT && !cancelled)
            ::PostMessageW(m_hWnd, WM_DOWNLOAD_PRESS_CANCEL, 0, 0);
        else if (answer == IDIGNORE)
            ::PostMessageW(m_hWnd, WM_DOWNLOAD_SKIP, 0, 0);
        result = answer;
        return TRUE;
    }
    case WM_DOWNLOAD_OPEN_FAILED:
    case WM_DOWNLOAD_READ_FAILED: {
        const int answer = Prompt(msg == WM_DOWNLOAD_OPEN_FAILED ? IDS_DOWNLOAD_FAILED : IDS_DOWNLOAD_ERROR, wParam, true);
        result = answer;
        return TRUE;
    }
    case WM_DOWNLOAD_PRESS_CANCEL:
        Wizard().PressButton(PSBTN_CANCEL);
        return TRUE;
    case WM_DOWNLOAD_SKIP:
        // The worker has to end before the page is left for the installing page, which here is
        // chosen directly and not through the Next button.
        WaitForThread();
        PropSheet_SetCurSelByID(Sheet(), IDD_STEP5_INSTALLING);
        return TRUE;
    default:
        return FALSE;
    }
}
