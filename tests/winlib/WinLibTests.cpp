// The window library's superclasses, reflected notifications and dialogs from in-memory
// templates.
#include "WinLib.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

// Creates dialogs from templates built in memory, sends them real window messages and checks what
// the parent and its controls then report. In the first test a command enters the dialog's message
// map, is counted there, is left unhandled and so goes on to the reflection entry, which passes it
// to the button's own map. The counters are plain fields of the dialog and button objects, so the
// test reads them directly after each send. The second test builds a template by hand and finds
// its items again by walking the child windows.
CAppModule _Module;

namespace {

constexpr int kButtonId = 300;
constexpr int kEditId = 301;

// A push button of its own class that handles its own click, reflected by its parent.
class CSelfButton : public CWindowImpl<CSelfButton> {
public:
    DECLARE_WND_SUPERCLASS(L"LtlyTestSelfButton", L"Button")

    int clicks = 0;
    int colours = 0;

    BEGIN_MSG_MAP(CSelfButton)
        MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
        MESSAGE_HANDLER(OCM_CTLCOLORBTN, OnReflectedColour)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
    {
        // The notification code is in the high word. Any code but a click stays unhandled, so the
        // map goes on to its default reflection entry.
        if (HIWORD(wParam) == BN_CLICKED)
            ++clicks;
        else
            bHandled = FALSE;
        return 0;
    }

    LRESULT OnReflectedColour(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        ++colours;
        bHandled = FALSE; // the default answer
        return 0;
    }
};

class CReflectingDialog : public CIndirectDialogImpl<CReflectingDialog> {
public:
    CSelfButton button;
    int parentCommands = 0;

    // The caption, the edit control's text and its id set here are read back from the live window
    // at the end of the first test.
    void DoInitTemplate()
    {
        m_Template.Create(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 120, 80, L"Indirect", 8, L"Tahoma");
        // 0x0081 is the ordinal a dialog template uses for the system edit class in place of a
        // class name.
        m_Template.AddControl(MAKEINTRESOURCEW(0x0081), kEditId, L"typed", ES_AUTOHSCROLL | WS_BORDER, 0, 4, 30, 100,
                              12);
    }

    BEGIN_MSG_MAP(CReflectingDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        const RECT rc = {4, 4, 80, 24};
        // The button is not in the template: it needs the dialog's window as its parent, which
        // exists by WM_INITDIALOG. For a child window the menu argument carries the control id,
        // which is how GetDlgItem finds it.
        button.Create(m_hWnd, rc, L"Press", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)));
        return TRUE;
    }

    // Counts what reaches the parent, then lets the reflection run.
    LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
    {
        if (LOWORD(wParam) == kButtonId)
            ++parentCommands;
        // A handled message would end the map here, so the reflection entry below would not run
        // and the button would count no click.
        bHandled = FALSE;
        return 0;
    }
};

// FALSE for every message leaves the work to the system's dialog handling.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

} // namespace

TEST(WinLib, SuperclassedControlHandlesItsReflectedClick)
{
    _Module.Init(GetModuleHandleW(nullptr));
    CReflectingDialog dialog;
    HWND hwnd = dialog.Create(nullptr);
    ASSERT_NE(hwnd, nullptr);
    HWND button = GetDlgItem(hwnd, kButtonId);
    ASSERT_EQ(button, dialog.button.m_hWnd);
    wchar_t cls[64] = {};
    GetClassNameW(button, cls, 64);
    EXPECT_STREQ(cls, L"LtlyTestSelfButton");

    // Still a button underneath: its text and its click come from the original class.
    wchar_t text[16] = {};
    GetWindowTextW(button, text, 16);
    EXPECT_STREQ(text, L"Press");
    // SendMessageW returns after the button has notified its parent, so both counters can be
    // checked at once without a message loop.
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_EQ(dialog.button.clicks, 1);
    EXPECT_EQ(dialog.parentCommands, 1);

    // A reflected message the control passes on gets the default answer.
    HDC dc = GetDC(button);
    // The message goes to the dialog, as a button sends it when painting; the control's handle in
    // the last argument tells the reflection where to pass it.
    SendMessageW(hwnd, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(button));
    ReleaseDC(button, dc);
    EXPECT_EQ(dialog.button.colours, 1);

    // Only the dialog's own controls are reflected to.
    HWND stranger = CreateWindowExW(0, L"Button", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    // The id is the real button's but the handle is not. OnCommand still counts it by id, while
    // the button's count stays at 1.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kButtonId, BN_CLICKED), reinterpret_cast<LPARAM>(stranger));
    EXPECT_EQ(dialog.button.clicks, 1);
    DestroyWindow(stranger);

    // The in-memory template's control.
    GetDlgItemTextW(hwnd, kEditId, text, 16);
    EXPECT_STREQ(text, L"typed");
    wchar_t caption[16] = {};
    GetWindowTextW(hwnd, caption, 16);
    EXPECT_STREQ(caption, L"Indirect");
    DestroyWindow(hwnd);
}

TEST(WinLib, MemoryTemplateHoldsItsControlsInOrder)
{
    CMemDlgTemplate t;
    EXPECT_FALSE(t.IsValid());
    t.AddControl(MAKEINTRESOURCEW(0x0080), 1, L"ignored before Create", 0, 0, 0, 0, 10, 10);
    EXPECT_FALSE(t.IsValid());
    t.Create(WS_POPUP, 0, 0, 0, 100, 50, L"", 0, nullptr);
    t.AddControl(MAKEINTRESOURCEW(0x0082), 11, L"a", 0, 0, 0, 0, 40, 10);
    t.AddControl(L"Button", 12, L"bc", 0, 0, 0, 12, 40, 10);
    t.AddControl(MAKEINTRESOURCEW(0x0081), 13, L"", 0, 0, 0, 24, 40, 10);
    // Three items, so the one added before Create left no trace in the count.
    EXPECT_EQ(t.GetTemplatePtr()->cdit, 3);
    EXPECT_FALSE(t.GetTemplatePtr()->style & DS_SETFONT);
    HWND hwnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t.GetTemplatePtr(), nullptr,
                                           PlainDialogProc, 0);
    ASSERT_NE(hwnd, nullptr);
    // The dialog manager creates items in template order, and walking from the first child with
    // GW_HWNDNEXT meets them in that order: 11, 12, 13.
    HWND first = GetWindow(hwnd, GW_CHILD);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetDlgCtrlID(first), 11);
    HWND second = GetWindow(first, GW_HWNDNEXT);
    EXPECT_EQ(GetDlgCtrlID(second), 12);
    wchar_t text[8] = {};
    GetWindowTextW(second, text, 8);
    EXPECT_STREQ(text, L"bc");
    EXPECT_EQ(GetDlgCtrlID(GetWindow(second, GW_HWNDNEXT)), 13);
    DestroyWindow(hwnd);
}
