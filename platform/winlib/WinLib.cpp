// The window template library's module, message loop and window procedures.
#include "WinLib.h"
#include <algorithm>

// ---------------------------------------------------------------------------------------------
// CMessageLoop

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter)
{
    m_filters.push_back(filter);
    return TRUE;
}

BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter)
{
    // Only the first match is removed, so a filter added twice stays in the list once.
    auto it = std::find(m_filters.begin(), m_filters.end(), filter);
    if (it == m_filters.end())
        return FALSE;
    m_filters.erase(it);
    return TRUE;
}

BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler)
{
    m_idleHandlers.push_back(handler);
    return TRUE;
}

BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler)
{
    auto it = std::find(m_idleHandlers.begin(), m_idleHandlers.end(), handler);
    if (it == m_idleHandlers.end())
        return FALSE;
    m_idleHandlers.erase(it);
    return TRUE;
}

// Tells Run whether a message should start a new round of idle work. Mouse moves, paints and
// timers don't, as they come often without changing what idle handlers look after, and would keep
// them running.
BOOL CMessageLoop::IsIdleMessage(const MSG* pMsg)
{
    switch (pMsg->message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case WM_TIMER:
        return FALSE;
    default:
        return TRUE;
    }
}

BOOL CMessageLoop::PreTranslateMessage(MSG* pMsg)
{
    // Newest filter first, as a filter added later sits above the earlier ones.
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
        if ((*it)->PreTranslateMessage(pMsg))
            return TRUE;
    return FALSE;
}

BOOL CMessageLoop::OnIdle(int /*idleCount*/)
{
    // Iterates over a copy, so a handler may add or remove handlers while it runs. One removed
    // during the pass is still called in it and must outlive the pass.
    for (CIdleHandler* handler : std::vector<CIdleHandler*>(m_idleHandlers))
        handler->OnIdle();
    // FALSE tells Run that idle work is finished, so there is one pass per round unless an
    // override returns TRUE.
    return FALSE;
}

int CMessageLoop::Run()
{
    BOOL doIdle = TRUE;
    int idleCount = 0;
    for (;;) {
        // Idle work runs only while the queue is empty; PM_NOREMOVE leaves a message that turns up
        // for GetMessageW below. Once OnIdle returns FALSE the loop blocks there instead of
        // spinning.
        while (doIdle && !m_idleHandlers.empty() && !::PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++))
                doIdle = FALSE;
        }
        const BOOL ret = ::GetMessageW(&m_msg, nullptr, 0, 0);
        // -1 is an error with no message retrieved, so nothing is dispatched; 0 means WM_QUIT and
        // ends the loop.
        if (ret == -1)
            continue;
        if (!ret)
            break;
        if (!PreTranslateMessage(&m_msg)) {
            ::TranslateMessage(&m_msg);
            ::DispatchMessageW(&m_msg);
        }
        // Checked for messages a filter consumed as well, so a handled shortcut key also leads to
        // a new idle pass.
        if (IsIdleMessage(&m_msg)) {
            doIdle = TRUE;
            idleCount = 0;
        }
    }
    // m_msg still holds WM_QUIT here, whose wParam is the exit code given to PostQuitMessage.
    return static_cast<int>(m_msg.wParam);
}

// ---------------------------------------------------------------------------------------------
// CAppModule

HRESULT CAppModule::Init(HINSTANCE instance)
{
    m_instance = instance;
    // Resources come from the module itself until SetResourceInstance names another source, such
    // as a language library.
    m_resourceInstance = instance;
    return S_OK;
}

void CAppModule::Term()
{
    m_loop = nullptr;
    m_loopThread = 0;
}

// Returns the previous instance so that a caller can put it back.
HINSTANCE CAppModule::SetResourceInstance(HINSTANCE instance)
{
    HINSTANCE old = m_resourceInstance;
    m_resourceInstance = instance;
    return old;
}

// Holds one loop for the whole module, together with the thread that registered it. A second call,
// from whichever thread, fails until RemoveMessageLoop or Term clears the slot.
BOOL CAppModule::AddMessageLoop(CMessageLoop* loop)
{
    if (m_loop)
        return FALSE;
    m_loop = loop;
    m_loopThread = ::GetCurrentThreadId();
    return TRUE;
}

BOOL CAppModule::RemoveMessageLoop()
{
    if (!m_loop)
        return FALSE;
    m_loop = nullptr;
    m_loopThread = 0;
    return TRUE;
}

CMessageLoop* CAppModule::GetMessageLoop() const
{
    // Other threads get null, so they can't change the filter and handler lists of a loop that
    // isn't theirs through this call.
    return m_loopThread == ::GetCurrentThreadId() ? m_loop : nullptr;
}

// ---------------------------------------------------------------------------------------------
// CWindow

BOOL CWindow::ModifyStyle(DWORD remove, DWORD add)
{
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
    // Removal comes before adding, so a bit named in both ends up set. Style 6 with remove 2 and
    // add 1 becomes 4, then 5.
    const DWORD newStyle = (style & ~remove) | add;
    if (style == newStyle)
        return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, newStyle);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Objects behind window handles

namespace {
// The window property that links a handle to its object. WindowProc and DialogProc remove it at
// WM_NCDESTROY, as properties must be removed before their window is gone.
const wchar_t kThisProp[] = L"WinLib.This";
}

// The object whose window is being created. Creation messages arrive on the creating thread before
// the create call returns, so one pointer per thread is enough to reach the start procedures.
thread_local CWindowImplRoot* CWindowImplRoot::s_creating = nullptr;

void CWindowImplRoot::SetThis(HWND hWnd, CWindowImplRoot* self)
{
    if (self)
        ::SetPropW(hWnd, kThisProp, self);
    else
        ::RemovePropW(hWnd, kThisProp);
}

CWindowImplRoot* CWindowImplRoot::GetThis(HWND hWnd)
{
    return static_cast<CWindowImplRoot*>(::GetPropW(hWnd, kThisProp));
}

// Registers the window class on first use, then creates the window with this object waiting in
// s_creating. A nonzero wc.atom means the class is known to exist, so later calls skip
// registration; it is only a flag, as the window is created by class name.
HWND CWindowImplBase::CreateImpl(CWndClassInfo& wc, HWND parent, const RECT& rect,
                                 LPCWSTR windowName, DWORD style, DWORD exStyle, HMENU menuOrId,
                                 LPVOID param)
{
    HINSTANCE instance = _Module.GetModuleInstance();
    if (!wc.atom && wc.origClassName) {
        // A superclass: the existing class's look and behaviour under a name of our own.
        WNDCLASSW cls = {};
        WNDCLASSW existing = {};
        if (::GetClassInfoW(instance, wc.className, &existing)) {
            // The class is already registered but this wc has not recorded the original procedure.
            // It is looked up again, because without it messages would fall to DefWindowProcW and
            // the control would lose its behaviour.
            if (!wc.origProc) {
                WNDCLASSW orig = {};
                // The null instance finds the system's own classes, and the module instance those
                // registered by this module.
                if (!::GetClassInfoW(nullptr, wc.origClassName, &orig) && !::GetClassInfoW(instance, wc.origClassName, &orig))
                    return nullptr;
                wc.origProc = orig.lpfnWndProc;
            }
            wc.atom = 1;
        } else {
            if (!::GetClassInfoW(nullptr, wc.origClassName, &cls) && !::GetClassInfoW(instance, wc.origClassName, &cls))
                return nullptr;
            // The original procedure must be saved before the next line replaces it in the copied
            // class data.
            wc.origProc = cls.lpfnWndProc;
            cls.lpfnWndProc = StartWindowProc;
            cls.hInstance = instance;
            cls.lpszClassName = wc.className;
            // The copy belongs to this module alone, even when the original class was registered
            // as global.
            cls.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
            wc.atom = ::RegisterClassW(&cls);
            if (!wc.atom)
                return nullptr;
        }
    }
    // Plain classes only: a superclass has either set wc.atom above or returned null.
    if (!wc.atom) {
        WNDCLASSW cls = {};
        if (::GetClassInfoW(instance, wc.className, &cls)) {
            wc.atom = 1;
        } else {
            cls.style = wc.style;
            cls.lpfnWndProc = StartWindowProc;
            cls.hInstance = instance;
            cls.hCursor = ::LoadCursorW(nullptr, wc.cursor);
            cls.hbrBackground = wc.background;
            cls.lpszClassName = wc.className;
            wc.atom = ::RegisterClassW(&cls);
            if (!wc.atom)
                return nullptr;
        }
    }
    // Where messages go that the message map leaves alone: the superclassed control's procedure,
    // or the system default for a class of our own.
    m_pfnSuperWindowProc = wc.origProc ? wc.origProc : ::DefWindowProcW;
    s_creating = this;
    HWND hWnd = ::CreateWindowExW(exStyle, wc.className, windowName, style, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent, menuOrId,
                                  instance, param);
    // StartWindowProc normally clears this on the first message. It is cleared again for a
    // creation that failed before any message came, or the next window of the thread could be tied
    // to this object.
    s_creating = nullptr;
    return hWnd;
}

BOOL CWindowImplBase::SubclassWindow(HWND hWnd)
{
    // One object serves one window and one window has one object. A second object on the same
    // window would overwrite the property that leads to the first.
    if (m_hWnd || !::IsWindow(hWnd) || GetThis(hWnd))
        return FALSE;
    m_hWnd = hWnd;
    // The object is stored before the procedure is replaced, so WindowProc finds it from its first
    // message on.
    SetThis(hWnd, this);
    m_pfnSuperWindowProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)));
    return TRUE;
}

// Serves only a window's first message: it ties the window to the waiting object, then makes
// WindowProc the window's procedure for the messages that follow.
LRESULT CALLBACK CWindowImplBase::StartWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWindowImplBase* self = static_cast<CWindowImplBase*>(s_creating);
    if (!self)
        return ::DefWindowProcW(hWnd, msg, wParam, lParam);
    // Cleared before any handler runs, so that a window created from within WM_CREATE, for
    // instance, isn't taken for this object's.
    s_creating = nullptr;
    self->m_hWnd = hWnd;
    SetThis(hWnd, self);
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
    // The first message is passed on, so the message map misses nothing.
    return WindowProc(hWnd, msg, wParam, lParam);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = static_cast<CWindowImplBase*>(GetThis(hWnd));
    if (!self)
        return ::DefWindowProcW(hWnd, msg, wParam, lParam);
    MSG current = {hWnd, msg, wParam, lParam, 0, {0, 0}};
    // Handlers can cause further messages to the same window, which re-enter this procedure. Each
    // level keeps the outer message and restores it, as current lives on this call's stack and
    // must not be pointed to after it.
    const MSG* previous = self->m_currentMsg;
    self->m_currentMsg = &current;
    LRESULT result = 0;
    if (!self->ProcessWindowMessage(hWnd, msg, wParam, lParam, result, 0))
        result = self->DefWindowProc(msg, wParam, lParam);
    // The object is used again after the handlers return, so a handler must not delete it;
    // OnFinalMessage is the place for that.
    self->m_currentMsg = previous;
    // WM_NCDESTROY is the last message a window gets. The link and handle are cleared first and
    // OnFinalMessage comes last, after which only the local result is used, so an override may
    // delete the object.
    if (msg == WM_NCDESTROY) {
        SetThis(hWnd, nullptr);
        self->m_hWnd = nullptr;
        self->OnFinalMessage(hWnd);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Dialogs

INT_PTR CDialogImplBase::DoModalImpl(int idd, HWND parent, LPARAM initParam)
{
    m_modal = TRUE;
    s_creating = this;
    const INT_PTR result = ::DialogBoxParamW(_Module.GetResourceInstance(), MAKEINTRESOURCEW(idd),
                                             parent, StartDialogProc, initParam);
    s_creating = nullptr;
    return result;
}

HWND CDialogImplBase::CreateImpl(int idd, HWND parent, LPARAM initParam)
{
    m_modal = FALSE;
    s_creating = this;
    HWND hWnd = ::CreateDialogParamW(_Module.GetResourceInstance(), MAKEINTRESOURCEW(idd), parent,
                                     StartDialogProc, initParam);
    s_creating = nullptr;
    return hWnd;
}

INT_PTR CDialogImplBase::DoModalIndirectImpl(const DLGTEMPLATE* dlgTemplate, HWND parent, LPARAM initParam)
{
    // -1 is also what DialogBoxIndirectParamW returns on failure, so callers have one value to
    // test.
    if (!dlgTemplate)
        return -1;
    m_modal = TRUE;
    s_creating = this;
    const INT_PTR result = ::DialogBoxIndirectParamW(_Module.GetModuleInstance(), dlgTemplate, parent,
                                                     StartDialogProc, initParam);
    s_creating = nullptr;
    return result;
}

HWND CDialogImplBase::CreateIndirectImpl(const DLGTEMPLATE* dlgTemplate, HWND parent, LPARAM initParam)
{
    if (!dlgTemplate)
        return nullptr;
    m_modal = FALSE;
    s_creating = this;
    // The template is already in memory, so the module instance is passed rather than the resource
    // instance that the template id versions load from.
    HWND hWnd = ::CreateDialogIndirectParamW(_Module.GetModuleInstance(), dlgTemplate, parent,
                                             StartDialogProc, initParam);
    s_creating = nullptr;
    return hWnd;
}

// The dialog counterpart of StartWindowProc. Binding on the first message rather than at
// WM_INITDIALOG lets the map also see what comes earlier, such as WM_SETFONT.
INT_PTR CALLBACK CDialogImplBase::StartDialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CDialogImplBase* self = static_cast<CDialogImplBase*>(s_creating);
    if (!self)
        return FALSE;
    s_creating = nullptr;
    self->m_hWnd = hWnd;
    SetThis(hWnd, self);
    ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(DialogProc));
    return DialogProc(hWnd, msg, wParam, lParam);
}

// Unlike WindowProc it calls no default procedure: returning FALSE makes the dialog manager do the
// default handling.
INT_PTR CALLBACK CDialogImplBase::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = static_cast<CDialogImplBase*>(GetThis(hWnd));
    if (!self)
        return FALSE;
    MSG current = {hWnd, msg, wParam, lParam, 0, {0, 0}};
    const MSG* previous = self->m_currentMsg;
    self->m_currentMsg = &current;
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(hWnd, msg, wParam, lParam, result, 0);
    self->m_currentMsg = previous;
    if (msg == WM_NCDESTROY) {
        SetThis(hWnd, nullptr);
        self->m_hWnd = nullptr;
        self->OnFinalMessage(hWnd);
        return handled;
    }
    if (!handled)
        return FALSE;
    // These messages return their result directly instead of through DWLP_MSGRESULT.
    switch (msg) {
    case WM_INITDIALOG:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return result;
    // The result is stored right before returning, because messages handled in between could
    // overwrite the same slot.
    default:
        ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
}

// ---------------------------------------------------------------------------------------------
// In-memory dialog templates

void CMemDlgTemplate::AddDword(DWORD d)
{
    // The low word goes first, as the template is read as little-endian memory: 0x12345678 is
    // stored as 0x5678, 0x1234.
    AddWord(LOWORD(d));
    AddWord(HIWORD(d));
}

// Null text writes just the terminator, which the template format reads as an empty string.
void CMemDlgTemplate::AddString(LPCWSTR text)
{
    if (text)
        for (; *text; ++text)
            AddWord(*text);
    AddWord(0);
}

void CMemDlgTemplate::Align4()
{
    // Items start on DWORD boundaries; the vector's storage itself is suitably aligned.
    if (m_words.size() % 2)
        AddWord(0);
}

// Starts a new template, discarding an earlier one. The words follow the system's DLGTEMPLATE
// layout, so the order of the calls below is the format itself. It must run before AddControl.
void CMemDlgTemplate::Create(DWORD style, DWORD exStyle, short x, short y, short cx, short cy, LPCWSTR title,
                             WORD fontPoints, LPCWSTR fontFace)
{
    m_words.clear();
    // The style bit and the font words at the end must agree: with the bit set and no font
    // written, the system would read the first control's data as a font.
    if (fontFace)
        style |= DS_SETFONT;
    else
        style &= ~static_cast<DWORD>(DS_SETFONT);
    AddDword(style);
    AddDword(exStyle);
    AddWord(0); // controls, counted by AddControl
    AddWord(static_cast<WORD>(x));
    AddWord(static_cast<WORD>(y));
    AddWord(static_cast<WORD>(cx));
    AddWord(static_cast<WORD>(cy));
    AddWord(0); // no menu
    AddWord(0); // the dialog class
    AddString(title);
    if (fontFace) {
        AddWord(fontPoints);
        AddString(fontFace);
    }
}

void CMemDlgTemplate::AddControl(LPCWSTR className, WORD id, LPCWSTR text, DWORD style, DWORD exStyle, short x,
                                 short y, short cx, short cy)
{
    // Without a header from Create there is no count to raise, so the call does nothing.
    if (m_words.empty())
        return;
    // Pads before the item rather than after it, so the last control leaves no stray word. With 23
    // words so far (46 bytes) one zero word is added and the item starts at byte 48.
    Align4();
    AddDword(style | WS_CHILD | WS_VISIBLE);
    AddDword(exStyle);
    AddWord(static_cast<WORD>(x));
    AddWord(static_cast<WORD>(y));
    AddWord(static_cast<WORD>(cx));
    AddWord(static_cast<WORD>(cy));
    AddWord(id);
    // A class may be given as a number in place of a name, as MAKEINTRESOURCEW makes it. The
    // template marks that with 0xFFFF followed by the number.
    if (IS_INTRESOURCE(className)) {
        AddWord(0xFFFF);
        AddWord(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(className)));
    } else {
        AddString(className);
    }
    AddString(text);
    AddWord(0); // no creation data
    // Word 4 is the control count: the style takes words 0 and 1, and the extended style words 2
    // and 3.
    ++m_words[4];
}

// ---------------------------------------------------------------------------------------------
// Reflected notifications

LRESULT WinLibReflectNotification(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    HWND child = nullptr;
    switch (uMsg) {
    case WM_COMMAND:
        child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_NOTIFY:
        child = lParam ? reinterpret_cast<NMHDR*>(lParam)->hwndFrom : nullptr;
        break;
    case WM_PARENTNOTIFY:
        // Only for these two events is lParam the child's handle; for mouse clicks it holds
        // coordinates.
        if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY)
            child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_DRAWITEM:
        // A wParam of 0 means a menu sent the message, and then there is no control to reflect to.
        if (wParam && lParam)
            child = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_MEASUREITEM:
        // This structure carries no window handle, so the control is looked up by its id.
        if (wParam && lParam)
            child = ::GetDlgItem(hWnd, static_cast<int>(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->CtlID));
        break;
    case WM_COMPAREITEM:
        if (wParam && lParam)
            child = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_DELETEITEM:
        if (wParam && lParam)
            child = reinterpret_cast<DELETEITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    // The window's own scroll bars send a null lParam, so their messages end up unhandled below.
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        child = reinterpret_cast<HWND>(lParam);
        break;
    default:
        break;
    }
    // Only a window of this one's own is a control to reflect to.
    if (!child || !::IsWindow(child) || ::GetParent(child) != hWnd) {
        // The message counts as unhandled, so the parent goes on with its own or the default
        // processing.
        bHandled = FALSE;
        return 1;
    }
    // The offset keeps reflected messages apart from those the control gets for its own children:
    // WM_COMMAND arrives as OCM_COMMAND. The control's answer, such as a brush for a WM_CTLCOLOR
    // message, becomes the parent's.
    return ::SendMessageW(child, OCM_BASE + uMsg, wParam, lParam);
}

// For the control's side: a reflected message it has not handled gets the system's default under
// its original number, so a colour request, for example, is still answered with a default brush.
// FALSE means the message was not a reflected one and needs other handling.
BOOL WinLibDefaultReflection(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)
{
    switch (uMsg) {
    case OCM_COMMAND:
    case OCM_NOTIFY:
    case OCM_PARENTNOTIFY:
    case OCM_DRAWITEM:
    case OCM_MEASUREITEM:
    case OCM_COMPAREITEM:
    case OCM_DELETEITEM:
    case OCM_VKEYTOITEM:
    case OCM_CHARTOITEM:
    case OCM_HSCROLL:
    case OCM_VSCROLL:
    case OCM_CTLCOLORBTN:
    case OCM_CTLCOLORDLG:
    case OCM_CTLCOLOREDIT:
    case OCM_CTLCOLORLISTBOX:
    case OCM_CTLCOLORMSGBOX:
    case OCM_CTLCOLORSCROLLBAR:
    case OCM_CTLCOLORSTATIC:
        lResult = ::DefWindowProcW(hWnd, uMsg - OCM_BASE, wParam, lParam);
        return TRUE;
    default:
        return FALSE;
    }
}
