// The wizard frame.
#include "WizardDialog.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include "WizardRes.h"
#include <commctrl.h>

// ---------------------------------------------------------------------------------------------
// CControlList

void CControlList::Add(HWND window)
{
    // Linking behind the tail keeps creation order, the order in which ShowCurrentPage shows the
    // controls.
    Node* node = new Node{window, m_tail, nullptr};
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
}

void CControlList::RemoveAll()
{
    // The successor is read before its node is deleted. Only nodes are freed; the windows stay.
    while (m_head) {
        Node* next = m_head->next;
        delete m_head;
        m_head = next;
    }
    m_tail = nullptr;
}

// ---------------------------------------------------------------------------------------------
// CWizardPage

BOOL CWizardPage::ProcessPageMessage(HWND /*hWnd*/, UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/,
                                     LRESULT& /*lResult*/)
{
    return FALSE;
}

void CWizardPage::OnCommand(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& bHandled)
{
    // Clearing the flag makes OnWizardCommand report the command as not taken, so it travels on to
    // ProcessPageMessage and the view base.
    bHandled = FALSE;
}

std::wstring CWizardPage::GetTitle()
{
    return LoadResString(IDS_WIZARD_TITLE);
}

HWND CWizardPage::DialogWindow() const
{
    return m_pWizard ? m_pWizard->m_hWnd : nullptr;
}

HWND CWizardPage::CreateChild(LPCWSTR className, const std::wstring& text, DWORD style, int id, DWORD exStyle)
{
    // WS_VISIBLE is stripped even when the caller passes it, so controls of a page not yet reached
    // stay hidden. Position and size are zero until LayoutControls places them.
    HWND child = ::CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | (style & ~WS_VISIBLE), 0, 0, 0, 0,
                                   DialogWindow(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   _Module.GetModuleInstance(), nullptr);
    if (child)
        m_controls.Add(child);
    return child;
}

// ---------------------------------------------------------------------------------------------
// CWizardDialog

CWizardDialog::CWizardDialog(const std::wstring& helpTopic) : CViewDialog(std::wstring(), helpTopic)
{
}

BOOL CWizardDialog::AddPage(CWizardPage* page, const std::wstring& name)
{
    if (!page)
        return FALSE;
    // A page added again keeps its first name and controls; the new name is not entered in the
    // map.
    if (page->m_pWizard == this)
        return TRUE;
    if (page->m_pWizard)
        return FALSE;
    // The owner must be set before CreateControls, because CreateChild takes the parent window
    // from it.
    page->m_pWizard = this;
    page->CreateControls();
    m_pageMap[name] = page;
    return TRUE;
}

void CWizardDialog::GoToPage(const std::wstring& name)
{
    const auto it = m_pageMap.find(name);
    if (it == m_pageMap.end() || !it->second)
        return;
    CWizardPage* page = it->second;
    // The push comes first: the steps below all work on the page at the back of the stack. Going
    // to a page already visited stacks it a second time, so Back passes through it twice.
    m_pageStack.push_back(page);
    // This sets m_rightCommand, by which EnableNextButton addresses the button, so it must run
    // before the page updates its Next button.
    UpdateWizardButtons();
    page->UpdateNextButton();
    ShowCurrentPage();
}

void CWizardDialog::GoBack()
{
    // The bottom page has nothing to return to, so Back there ends the dialog with IDCANCEL. The
    // stack is never popped empty here, which keeps back() below valid.
    if (m_pageStack.size() <= 1) {
        EndDialog(IDCANCEL);
        return;
    }
    m_pageStack.pop_back();
    UpdateWizardButtons();
    ShowCurrentPage();
    m_pageStack.back()->UpdateNextButton();
}

void CWizardDialog::GoNext()
{
    // OnNext may move to another page; the buttons are then set for whichever page is current
    // afterwards.
    if (CWizardPage* page = GetCurrentPage()) {
        page->OnNext();
        UpdateWizardButtons();
    }
}

void CWizardDialog::CancelWizard()
{
    EndDialog(IDCANCEL);
}

void CWizardDialog::FinishWizard()
{
    if (CWizardPage* page = GetCurrentPage())
        page->CanFinish();
}

BOOL CWizardDialog::UpdateWizardButtons()
{
    CWizardPage* page = GetCurrentPage();
    if (!page)
        return FALSE;
    // Fields are loaded on every update, also on the way back, and before the page hears
    // OnButtonsSet.
    page->LoadFields();
    // Each SetSoftKey call finds the button by the command it carries now and stores the new one.
    // From a first to a middle page the left key goes from 2007 to 2008 while the right stays
    // 2009; a last page then turns the right into 2010.
    switch (page->GetPosition()) {
    case CWizardPage::kFirst:
        m_leftCommand = SetSoftKey(m_leftCommand, IDS_WIZARD_CANCEL, ID_WIZARD_CANCEL);
        m_rightCommand = SetSoftKey(m_rightCommand, IDS_WIZARD_NEXT, ID_WIZARD_NEXT);
        break;
    case CWizardPage::kLast:
        m_leftCommand = SetSoftKey(m_leftCommand, IDS_WIZARD_BACK, ID_WIZARD_BACK);
        m_rightCommand = SetSoftKey(m_rightCommand, IDS_WIZARD_FINISH, ID_WIZARD_FINISH);
        break;
    default:
        m_leftCommand = SetSoftKey(m_leftCommand, IDS_WIZARD_BACK, ID_WIZARD_BACK);
        m_rightCommand = SetSoftKey(m_rightCommand, IDS_WIZARD_NEXT, ID_WIZARD_NEXT);
        break;
    }
    page->OnButtonsSet();
    return TRUE;
}

DWORD CWizardDialog::SetSoftKey(DWORD current, UINT textId, DWORD command)
{
    // The local copy gives pszText a writable buffer that lives until SendMessageW has returned.
    std::wstring text = LoadResString(textId);
    TBBUTTONINFOW info = {};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT | TBIF_COMMAND;
    // The button's id itself changes, so the caller must keep the returned command or the next
    // call would look for an id that no longer exists.
    info.idCommand = static_cast<int>(command);
    info.pszText = text.data();
    info.cchText = static_cast<int>(text.size());
    if (m_hwndMenuBar)
        ::SendMessageW(m_hwndMenuBar, TB_SETBUTTONINFOW, current, reinterpret_cast<LPARAM>(&info));
    return command;
}

void CWizardDialog::EnableNextButton(BOOL enable)
{
    if (m_hwndMenuBar)
        ::SendMessageW(m_hwndMenuBar, TB_ENABLEBUTTON, m_rightCommand, MAKELONG(enable ? TRUE : FALSE, 0));
}

void CWizardDialog::ShowCurrentPage()
{
    CWizardPage* page = GetCurrentPage();
    if (!page || !::IsWindow(m_hWnd))
        return;
    // Hides every direct child of the dialog, not only those of the page being left, so no page
    // has to be remembered; the loop below then shows the current page's own.
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ::ShowWindow(child, SW_HIDE);
    for (const CControlList::Node* n = page->GetControls().First(); n; n = n->next)
        ::ShowWindow(n->window, SW_SHOW);
    page->LayoutControls();
    // The shell's helper, not a raw WM_USER+2: the desktop's dialogs take that as a reposition.
    PlatformResetDialogScroll(m_hWnd);
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    // Changing pages does not resize the window, so the size step is called by hand with the
    // present client size.
    BOOL handled = TRUE;
    OnSize(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom), handled);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::UpdateWindow(m_hWnd);
}

LRESULT CWizardDialog::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (!CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled))
        return FALSE;
    SHDoneButton(m_hWnd, SHDB_HIDE);
    // The menu bar's two buttons must start with these ids, since the first SetSoftKey calls look
    // them up by them.
    m_leftCommand = ID_WIZARD_CANCEL;
    m_rightCommand = ID_WIZARD_NEXT;
    SHMENUBARINFO bar = {};
    bar.cbSize = sizeof(bar);
    bar.hwndParent = m_hWnd;
    bar.nToolBarId = IDR_WIZARD_MENUBAR;
    // Without a loaded resource library the module's own resources supply the menu bar.
    bar.hInstRes = GetResourceLibrary() ? GetResourceLibrary() : _Module.GetResourceInstance();
    if (!SHCreateMenuBar(&bar))
        return FALSE;
    // The message below sets both flags in mask and value: NODEFAULT stops the Back key's usual
    // action, NOTIFY has the dialog told of it.
    m_hwndMenuBar = bar.hwndMB;
    ::SendMessageW(m_hwndMenuBar, SHCMBM_OVERRIDEKEY, VK_TBACK,
                   MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
    CreateSipPrefControl(m_hWnd);
    SetTitle(LoadResString(IDS_WIZARD_TITLE));
    SetWindowText(GetTitle().c_str()); // the name the top bar shows and the shell lists it by
    return TRUE;
}

void CWizardDialog::OnPostPaint()
{
    if (CWizardPage* page = GetCurrentPage())
        page->OnPostPaint();
}

BOOL CWizardDialog::OnWizardCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl)
{
    switch (wID) {
    case IDOK:
        return TRUE; // Enter never ends the wizard
    case IDCANCEL:
        // Same path as the Back soft key, so on the first page this closes the wizard.
        GoBack();
        return TRUE;
    case ID_WIZARD_CANCEL:
        CancelWizard();
        return TRUE;
    case ID_WIZARD_BACK:
        GoBack();
        return TRUE;
    case ID_WIZARD_NEXT:
        GoNext();
        return TRUE;
    case ID_WIZARD_FINISH:
        FinishWizard();
        return TRUE;
    default:
        break;
    }
    // Zero is the code of a menu choice and also of BN_CLICKED, so a page's push buttons arrive
    // here too. Other control notifications reach the page through ProcessPageMessage.
    if (wNotifyCode == 0) {
        if (CWizardPage* page = GetCurrentPage()) {
            // Starts as TRUE, so a page's override claims the command unless it clears the flag.
            BOOL handled = TRUE;
            page->OnCommand(wNotifyCode, wID, hWndCtl, handled);
            if (handled)
                return TRUE;
        }
    }
    return FALSE;
}

BOOL CWizardDialog::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID)
{
    // Soft-key commands are taken before the page sees the message, so a page cannot intercept
    // them in ProcessPageMessage.
    if (uMsg == WM_COMMAND
        && OnWizardCommand(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam))) {
        lResult = 0;
        return TRUE;
    }
    // No return here: after the page's layout WM_SIZE still goes to the page and then to the view
    // base.
    if (uMsg == WM_SIZE) {
        if (CWizardPage* page = GetCurrentPage())
            page->LayoutControls();
    }
    if (CWizardPage* page = GetCurrentPage()) {
        if (page->ProcessPageMessage(hWnd, uMsg, wParam, lParam, lResult))
            return TRUE;
    }
    return CViewDialog::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}
