/*
 * Builds wizard pages and the sheet that shows them, and keeps dialog controls in place on
 * resizing. A page object travels in its page structure's lParam until PageProc ties it to its
 * window at WM_INITDIALOG; from then on sheet notifications go to the virtual handlers and other
 * messages to the message map. DoModal leaves the sheet in a per-thread pointer, through which the
 * callback hands over the window handle. The resize helper is separate: Init records a starting
 * layout, and Apply moves the controls by the change since then.
 */
#include "PropSheet.h"

HPROPSHEETPAGE CPropertyPageBase::CreatePage(HINSTANCE instance)
{
    PROPSHEETPAGEW page = {};
    page.dwSize = sizeof(page);
    page.hInstance = instance;
    page.pszTemplate = MAKEINTRESOURCEW(m_idd);
    page.pfnDlgProc = PageProc;
    // PageProc reads this pointer back at WM_INITDIALOG, so the page object must still exist when
    // its page is first shown, which can be long after this call.
    page.lParam = reinterpret_cast<LPARAM>(this);
    return ::CreatePropertySheetPageW(&page);
}

BOOL CPropertyPageBase::HandleSheetNotify(const NMHDR* header, LRESULT& result)
{
    // Notifications from the page's own controls return FALSE here and so go on to the message
    // map.
    if (header->hwndFrom != GetSheet())
        return FALSE;
    switch (header->code) {
    case PSN_SETACTIVE: result = OnSetActive(); return TRUE;
    case PSN_KILLACTIVE: result = OnKillActive(); return TRUE;
    case PSN_WIZNEXT: result = OnWizardNext(); return TRUE;
    case PSN_WIZBACK: result = OnWizardBack(); return TRUE;
    case PSN_WIZFINISH: result = OnWizardFinish(); return TRUE;
    case PSN_QUERYCANCEL: result = OnQueryCancel(); return TRUE;
    // The reset notification takes no answer, so the handler returns nothing and the result is a
    // plain 0.
    case PSN_RESET: OnReset(); result = 0; return TRUE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK CPropertyPageBase::PageProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        // For a property page lParam points to the sheet's page structure, and the object is in
        // that structure's own lParam, one step further than in an ordinary dialog.
        auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        auto* self = reinterpret_cast<CPropertyPageBase*>(page->lParam);
        self->m_hWnd = hWnd;
        SetThis(hWnd, self);
    }
    // Messages that come before WM_INITDIALOG, such as WM_SETFONT, find no object yet and get the
    // default handling.
    auto* self = static_cast<CPropertyPageBase*>(GetThis(hWnd));
    if (!self)
        return FALSE;
    LRESULT result = 0;
    BOOL handled = FALSE;
    if (msg == WM_NOTIFY)
        handled = self->HandleSheetNotify(reinterpret_cast<const NMHDR*>(lParam), result);
    if (!handled)
        handled = self->ProcessWindowMessage(hWnd, msg, wParam, lParam, result, 0);
    // The object is detached only after the message map has seen this last message, so handlers
    // still have a valid m_hWnd.
    if (msg == WM_NCDESTROY) {
        SetThis(hWnd, nullptr);
        self->m_hWnd = nullptr;
        return FALSE;
    }
    if (!handled)
        return FALSE;
    // A dialog procedure returns the result of these messages itself; for others the result goes
    // into DWLP_MSGRESULT and TRUE says it is there. The sheet reads a page's answers, such as -1
    // from OnWizardNext, from that slot.
    switch (msg) {
    case WM_INITDIALOG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return result;
    default:
        ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
}

thread_local CWizardSheet* CWizardSheet::s_starting = nullptr;

int CALLBACK CWizardSheet::SheetCallback(HWND hWnd, UINT msg, LPARAM)
{
    // The callback gets no user data at this point, so the sheet object is found through the
    // thread's pointer set by DoModal.
    if (msg == PSCB_INITIALIZED && s_starting) {
        CWizardSheet* self = s_starting;
        self->m_hWnd = hWnd;
        self->OnSheetInitialized();
    }
    return 0;
}

INT_PTR CWizardSheet::DoModal(HWND parent, HINSTANCE instance)
{
    std::vector<HPROPSHEETPAGE> pages;
    for (CPropertyPageBase* page : m_pages) {
        // A page whose handle can't be created is left out and the wizard runs with the others.
        // With none left the answer is -1, the value PropertySheetW also gives on failure.
        if (HPROPSHEETPAGE handle = page->CreatePage(instance))
            pages.push_back(handle);
    }
    if (pages.empty())
        return -1;
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_WIZARD | PSH_USECALLBACK | PSH_NOAPPLYNOW;
    header.hwndParent = parent;
    header.hInstance = instance;
    header.nPages = static_cast<UINT>(pages.size());
    header.phpage = pages.data();
    header.pfnCallback = SheetCallback;
    s_starting = this;
    const INT_PTR result = ::PropertySheetW(&header);
    s_starting = nullptr;
    m_hWnd = nullptr;
    return result;
}

HWND CWizardSheet::PageWindowOfTemplate(int idd) const
{
    if (!m_hWnd)
        return nullptr;
    // The sheet itself is asked for the index, as positions in m_pages would be off once DoModal
    // has left a page out.
    const LRESULT index = ::SendMessageW(m_hWnd, PSM_IDTOINDEX, 0, idd);
    if (index < 0)
        return nullptr;
    return reinterpret_cast<HWND>(::SendMessageW(m_hWnd, PSM_INDEXTOHWND, index, 0));
}

void CWizardSheet::SetIcons(HICON large, HICON small)
{
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void CDialogResize::Init(HWND dialog, std::initializer_list<Entry> entries)
{
    m_dialog = dialog;
    RECT client = {};
    ::GetClientRect(dialog, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    m_start = {client.right, client.bottom};
    m_items.clear();
    for (const Entry& entry : entries) {
        HWND control = ::GetDlgItem(dialog, entry.id);
        if (!control)
            continue;
        // GetWindowRect answers in screen coordinates; they are mapped to the dialog's client area
        // because SetWindowPos places a child there.
        RECT rect = {};
        ::GetWindowRect(control, &rect);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        m_items.push_back({entry.id, entry.flags, rect});
    }
}

void CDialogResize::Apply()
{
    if (!m_dialog)
        return;
    RECT client = {};
    ::GetClientRect(m_dialog, &client);
    // Offsets are taken from the starting layout, not the previous one, so repeated resizing adds
    // no drift. If the client grew from 400 to 460, dx is 60: a control at 300 to 380 goes to 360
    // to 440 with DLSZ_MOVE_X, or spans 300 to 440 with DLSZ_SIZE_X.
    const int dx = client.right - m_start.cx;
    const int dy = client.bottom - m_start.cy;
    for (const Item& item : m_items) {
        RECT r = item.rect;
        if (item.flags & DLSZ_MOVE_X) { r.left += dx; r.right += dx; }
        if (item.flags & DLSZ_SIZE_X) r.right += dx;
        if (item.flags & DLSZ_MOVE_Y) { r.top += dy; r.bottom += dy; }
        if (item.flags & DLSZ_SIZE_Y) r.bottom += dy;
        ::SetWindowPos(::GetDlgItem(m_dialog, item.id), nullptr, r.left, r.top, r.right - r.left,
                       r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
