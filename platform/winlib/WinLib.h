// A small window template library in the ATL/WTL manner: module, message loop, windows with
// message maps, and dialogs. Only what the programs use; strings and containers are the
// standard library's.
#pragma once
#include <windows.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Message loop

class CMessageFilter {
public:
    virtual ~CMessageFilter() = default;
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

class CIdleHandler {
public:
    virtual ~CIdleHandler() = default;
    virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
public:
    virtual ~CMessageLoop() = default;

    BOOL AddMessageFilter(CMessageFilter* filter);
    BOOL RemoveMessageFilter(CMessageFilter* filter);
    BOOL AddIdleHandler(CIdleHandler* handler);
    BOOL RemoveIdleHandler(CIdleHandler* handler);

    // GetMessage, PreTranslateMessage, TranslateMessage, DispatchMessage until WM_QUIT;
    // registered idle handlers run when the queue has emptied. Returns WM_QUIT's wParam.
    int Run();

    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual BOOL OnIdle(int idleCount);

protected:
    static BOOL IsIdleMessage(const MSG* pMsg);

    std::vector<CMessageFilter*> m_filters;
    std::vector<CIdleHandler*> m_idleHandlers;
    MSG m_msg = {};
};

// ---------------------------------------------------------------------------------------------
// Module

class CAppModule {
public:
    HRESULT Init(HINSTANCE instance);
    void Term();

    HINSTANCE GetModuleInstance() const { return m_instance; }
    // Strings, menus, dialog templates and icons come from here (the resource library).
    HINSTANCE GetResourceInstance() const { return m_resourceInstance; }
    HINSTANCE SetResourceInstance(HINSTANCE instance);

    BOOL AddMessageLoop(CMessageLoop* loop);
    BOOL RemoveMessageLoop();
    CMessageLoop* GetMessageLoop() const;

private:
    HINSTANCE m_instance = nullptr;
    HINSTANCE m_resourceInstance = nullptr;
    DWORD m_loopThread = 0;
    CMessageLoop* m_loop = nullptr;
};

// Each program defines its module object.
extern CAppModule _Module;

// ---------------------------------------------------------------------------------------------
// Windows

class CWindow {
public:
    HWND m_hWnd = nullptr;

    CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
    operator HWND() const { return m_hWnd; }
    CWindow& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    HWND Detach() { HWND h = m_hWnd; m_hWnd = nullptr; return h; }

    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
    BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE)
    {
        return ::MoveWindow(m_hWnd, x, y, cx, cy, repaint);
    }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags)
    {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    BOOL GetClientRect(RECT* rc) const { return ::GetClientRect(m_hWnd, rc); }
    BOOL GetWindowRect(RECT* rc) const { return ::GetWindowRect(m_hWnd, rc); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrW(m_hWnd, index); }
    LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) { return ::SetWindowLongPtrW(m_hWnd, index, value); }
    BOOL ModifyStyle(DWORD remove, DWORD add);
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessageW(m_hWnd, msg, wParam, lParam);
    }
    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::PostMessageW(m_hWnd, msg, wParam, lParam);
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse) { return ::SetTimer(m_hWnd, id, elapse, nullptr); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
};

// The routing table of a window class: every handled message in one function.
class CMessageMap {
public:
    virtual ~CMessageMap() = default;
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                      LRESULT& lResult, DWORD dwMsgMapID = 0) = 0;
};

struct CWndClassInfo {
    LPCWSTR className;
    UINT style;
    HBRUSH background;
    LPCWSTR cursor;
    ATOM atom;
    // A superclass: the existing class it is built on (nullptr for a class of its own), and that
    // class's procedure, which receives what the window does not handle.
    LPCWSTR origClassName;
    WNDPROC origProc;
};

#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                        \
    static CWndClassInfo& GetWndClassInfo()                                                     \
    {                                                                                           \
        static CWndClassInfo wc = {WndClassName, style,                                         \
                                   reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((bkgnd) + 1)), \
                                   IDC_ARROW, 0, nullptr, nullptr};                             \
        return wc;                                                                              \
    }

// A class WndClassName built on the existing class OrigWndClassName (a control class, registered
// before the first window is created): what the window does not handle goes to that class.
#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                  \
    static CWndClassInfo& GetWndClassInfo()                                                     \
    {                                                                                           \
        static CWndClassInfo wc = {WndClassName, 0, nullptr, nullptr, 0, OrigWndClassName,     \
                                   nullptr};                                                    \
        return wc;                                                                              \
    }

#define DECLARE_WND_CLASS(WndClassName) \
    DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

// Shared machinery of CWindowImpl and CDialogImpl: the object behind a window handle.
class CWindowImplRoot : public CWindow, public CMessageMap {
public:
    // Called after the last message (WM_NCDESTROY); the handle is already cleared.
    virtual void OnFinalMessage(HWND /*hWnd*/) {}

protected:
    static void SetThis(HWND hWnd, CWindowImplRoot* self);
    static CWindowImplRoot* GetThis(HWND hWnd);
    static thread_local CWindowImplRoot* s_creating;
    const MSG* m_currentMsg = nullptr;
};

class CWindowImplBase : public CWindowImplRoot {
public:
    // The system's default, or for a superclass the procedure of the class it is built on.
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, msg, wParam, lParam);
    }

    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

    // Takes over an existing window (a dialog's control): its messages reach this object first
    // and what it does not handle goes to the window's previous procedure. FALSE when the handle
    // is no window or already belongs to an object.
    BOOL SubclassWindow(HWND hWnd);

protected:
    HWND CreateImpl(CWndClassInfo& wc, HWND parent, const RECT& rect, LPCWSTR windowName,
                    DWORD style, DWORD exStyle, HMENU menuOrId, LPVOID param);
    static LRESULT CALLBACK StartWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

template <class T>
class CWindowImpl : public CWindowImplBase {
public:
    HWND Create(HWND parent, const RECT& rect, LPCWSTR windowName = nullptr, DWORD style = 0,
                DWORD exStyle = 0, HMENU menuOrId = nullptr, LPVOID param = nullptr)
    {
        return CreateImpl(T::GetWndClassInfo(), parent, rect, windowName, style, exStyle, menuOrId,
                          param);
    }
};

// ---------------------------------------------------------------------------------------------
// Dialogs

class CDialogImplBase : public CWindowImplRoot {
public:
    BOOL EndDialog(INT_PTR result) { return ::EndDialog(m_hWnd, result); }

protected:
    INT_PTR DoModalImpl(int idd, HWND parent, LPARAM initParam);
    HWND CreateImpl(int idd, HWND parent, LPARAM initParam);
    INT_PTR DoModalIndirectImpl(const DLGTEMPLATE* dlgTemplate, HWND parent, LPARAM initParam);
    HWND CreateIndirectImpl(const DLGTEMPLATE* dlgTemplate, HWND parent, LPARAM initParam);
    static INT_PTR CALLBACK StartDialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    BOOL m_modal = FALSE;
};

// A dialog template built in memory: the dialog's frame, then its controls in tab order. Units
// are dialog units, as in a resource template.
class CMemDlgTemplate {
public:
    // font: point size and face (DS_SETFONT is added); 0 / nullptr for the system font.
    void Create(DWORD style, DWORD exStyle, short x, short y, short cx, short cy, LPCWSTR title,
                WORD fontPoints = 0, LPCWSTR fontFace = nullptr);
    // className: a class name, or one of the predefined atoms (0x0080 button, 0x0081 edit,
    // 0x0082 static, 0x0083 list box, 0x0084 scroll bar, 0x0085 combo box) as
    // MAKEINTRESOURCEW. WS_CHILD | WS_VISIBLE are added to the style.
    void AddControl(LPCWSTR className, WORD id, LPCWSTR text, DWORD style, DWORD exStyle, short x,
                    short y, short cx, short cy);
    bool IsValid() const { return !m_words.empty(); }
    void Reset() { m_words.clear(); }
    const DLGTEMPLATE* GetTemplatePtr() const
    {
        return m_words.empty() ? nullptr : reinterpret_cast<const DLGTEMPLATE*>(m_words.data());
    }

private:
    void AddWord(WORD w) { m_words.push_back(w); }
    void AddDword(DWORD d);
    void AddString(LPCWSTR text);
    void Align4();
    std::vector<WORD> m_words;
};

// T declares `enum { IDD = <template id> };`; the template comes from the resource instance.
template <class T>
class CDialogImpl : public CDialogImplBase {
public:
    INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM initParam = 0)
    {
        return DoModalImpl(T::IDD, parent, initParam);
    }
    HWND Create(HWND parent, LPARAM initParam = 0) { return CreateImpl(T::IDD, parent, initParam); }
};

// A dialog from a template built in memory: T defines `void DoInitTemplate()`, which fills
// m_Template, called before the first dialog is made.
template <class T>
class CIndirectDialogImpl : public CDialogImplBase {
public:
    INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM initParam = 0)
    {
        if (!m_Template.IsValid())
            static_cast<T*>(this)->DoInitTemplate();
        return DoModalIndirectImpl(m_Template.GetTemplatePtr(), parent, initParam);
    }
    HWND Create(HWND parent, LPARAM initParam = 0)
    {
        if (!m_Template.IsValid())
            static_cast<T*>(this)->DoInitTemplate();
        return CreateIndirectImpl(m_Template.GetTemplatePtr(), parent, initParam);
    }

protected:
    CMemDlgTemplate m_Template;
};

// ---------------------------------------------------------------------------------------------
// Reflected notifications: a parent that declares REFLECT_NOTIFICATIONS() sends what a control
// reports (commands, notifications, owner drawing, scrolling, colours) back to that control as
// OCM_BASE + the message, so a control class handles its own. A control ends its map with
// DEFAULT_REFLECTION_HANDLER() so reflected messages it ignores get the default answer.

#define OCM_BASE (WM_USER + 0x1c00)
#define OCM_COMMAND (OCM_BASE + WM_COMMAND)
#define OCM_CTLCOLORBTN (OCM_BASE + WM_CTLCOLORBTN)
#define OCM_CTLCOLOREDIT (OCM_BASE + WM_CTLCOLOREDIT)
#define OCM_CTLCOLORDLG (OCM_BASE + WM_CTLCOLORDLG)
#define OCM_CTLCOLORLISTBOX (OCM_BASE + WM_CTLCOLORLISTBOX)
#define OCM_CTLCOLORMSGBOX (OCM_BASE + WM_CTLCOLORMSGBOX)
#define OCM_CTLCOLORSCROLLBAR (OCM_BASE + WM_CTLCOLORSCROLLBAR)
#define OCM_CTLCOLORSTATIC (OCM_BASE + WM_CTLCOLORSTATIC)
#define OCM_DRAWITEM (OCM_BASE + WM_DRAWITEM)
#define OCM_MEASUREITEM (OCM_BASE + WM_MEASUREITEM)
#define OCM_DELETEITEM (OCM_BASE + WM_DELETEITEM)
#define OCM_VKEYTOITEM (OCM_BASE + WM_VKEYTOITEM)
#define OCM_CHARTOITEM (OCM_BASE + WM_CHARTOITEM)
#define OCM_COMPAREITEM (OCM_BASE + WM_COMPAREITEM)
#define OCM_HSCROLL (OCM_BASE + WM_HSCROLL)
#define OCM_VSCROLL (OCM_BASE + WM_VSCROLL)
#define OCM_PARENTNOTIFY (OCM_BASE + WM_PARENTNOTIFY)
#define OCM_NOTIFY (OCM_BASE + WM_NOTIFY)

// Sends the message back to the control it came from; bHandled stays FALSE when the message is
// not one a control reports or names no control.
LRESULT WinLibReflectNotification(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
// The default answer to a reflected message (as if the parent had not handled it).
BOOL WinLibDefaultReflection(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

// ---------------------------------------------------------------------------------------------
// Message map macros. Handler shapes:
//   LRESULT OnX(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
//   LRESULT OnCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled)
//   LRESULT OnNotify(int idCtrl, LPNMHDR pnmh, BOOL& bHandled)
// A handler that clears bHandled passes the message on (to the next entry, then the default).

#define BEGIN_MSG_MAP(theClass)                                                               \
public:                                                                                       \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,             \
                              LRESULT& lResult, DWORD dwMsgMapID = 0) override                \
    {                                                                                         \
        BOOL bHandled = TRUE;                                                                 \
        (void)hWnd;                                                                           \
        (void)bHandled;                                                                       \
        switch (dwMsgMapID) {                                                                 \
        case 0:

#define MESSAGE_HANDLER(msg, func)                                                            \
    if (uMsg == (msg)) {                                                                      \
        bHandled = TRUE;                                                                      \
        lResult = func(uMsg, wParam, lParam, bHandled);                                       \
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                                        \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {                                            \
        bHandled = TRUE;                                                                      \
        lResult = func(uMsg, wParam, lParam, bHandled);                                       \
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define COMMAND_HANDLER(id, code, func)                                                       \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {           \
        bHandled = TRUE;                                                                      \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam),        \
                       bHandled);                                                             \
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define COMMAND_ID_HANDLER(id, func)                                                          \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                       \
        bHandled = TRUE;                                                                      \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam),        \
                       bHandled);                                                             \
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define COMMAND_CODE_HANDLER(code, func)                                                      \
    if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                     \
        bHandled = TRUE;                                                                      \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam),        \
                       bHandled);                                                             \
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                                          \
    if (uMsg == WM_COMMAND && LOWORD(wParam) >= (idFirst) && LOWORD(wParam) <= (idLast)) {    \
        bHandled = TRUE;                                                                      \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam),        \
                       bHandled);                                                             \
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define NOTIFY_HANDLER(id, cd, func)                                                          \
    if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom                \
        && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                                 \
        bHandled = TRUE;                                                                      \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);\
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define NOTIFY_CODE_HANDLER(cd, func)                                                         \
    if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {               \
        bHandled = TRUE;                                                                      \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);\
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define CHAIN_MSG_MAP(theChainClass)                                                          \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))             \
        return TRUE;

#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                  \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))           \
        return TRUE;

#define REFLECT_NOTIFICATIONS()                                                               \
    {                                                                                         \
        bHandled = TRUE;                                                                      \
        lResult = WinLibReflectNotification(hWnd, uMsg, wParam, lParam, bHandled);                  \
        if (bHandled)                                                                         \
            return TRUE;                                                                      \
    }

#define DEFAULT_REFLECTION_HANDLER()                                                          \
    if (WinLibDefaultReflection(hWnd, uMsg, wParam, lParam, lResult))                         \
        return TRUE;

#define ALT_MSG_MAP(msgMapID)                                                                 \
    break;                                                                                    \
    case msgMapID:

#define END_MSG_MAP()                                                                         \
    break;                                                                                    \
    default:                                                                                  \
        break;                                                                                \
        }                                                                                     \
        return FALSE;                                                                         \
    }
