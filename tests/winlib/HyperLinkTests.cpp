// The link control: what a tap, Enter and Space do in each mode, how it is drawn, and a dialog's
// static turned into a link.
#include "HyperLink.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The tests send window messages straight to a real link control and look at what comes out of it.
// In command-button mode the result is a WM_COMMAND, which the parent window records; otherwise
// the link calls the navigate hook, and a true answer marks it visited. SendMessageW returns after
// the message was handled, so results can be checked at once without a message loop. The last test
// puts the link on a dialog's static control and does run messages through the dialog's keyboard
// handling.
constexpr UINT kLinkId = 410;
constexpr UINT kStaticId = 411;

// A top-level window that records the commands its children send.
class CLinkHost : public CWindowImpl<CLinkHost> {
public:
    DECLARE_WND_CLASS(L"LtlyTestLinkHost")

    struct Command {
        WORD id;
        WORD code;
        HWND from;
    };
    std::vector<Command> commands;

    BEGIN_MSG_MAP(CLinkHost)
        MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
    {
        commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
        return 0;
    }
};

// Creates the host and a link on it for each test. The link starts without command-button mode, so
// tests that expect a WM_COMMAND set that style first.
struct LinkFixture : ::testing::Test {
    CLinkHost host;
    CHyperLink link;

    void SetUp() override
    {
        // The window classes are registered with the module's instance, so this comes before any
        // Create.
        _Module.Init(GetModuleHandleW(nullptr));
        RECT rc = {0, 0, 240, 120};
        ASSERT_NE(host.Create(nullptr, rc, L"host", WS_POPUP | WS_VISIBLE), nullptr);
        // Wider and taller than its label, so taps beside the label can be tried.
        RECT lr = {10, 10, 210, 40};
        ASSERT_NE(link.Create(host, lr, L"Get tariffs", WS_VISIBLE, kLinkId), nullptr);
    }
    void TearDown() override
    {
        // Destroying the host destroys the link, its child window. The check covers a host whose
        // creation failed.
        if (host.IsWindow())
            host.DestroyWindow();
    }

    static LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
    LPARAM LabelCentre() const
    {
        const RECT r = link.GetLabelRect();
        return At((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // The two points are given separately so that a tap can start and end in different places;
    // they are in the link's client coordinates.
    void Tap(LPARAM down, LPARAM up)
    {
        SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, down);
        SendMessageW(link, WM_LBUTTONUP, 0, up);
    }

    // The link drawn into a bitmap: how many pixels have the colour.
    int CountColour(COLORREF colour)
    {
        RECT rc;
        link.GetClientRect(&rc);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Made from the screen's device context: a new memory context holds a monochrome bitmap,
        // and a bitmap compatible with that would lose the colours being counted.
        HBITMAP bmp = CreateCompatibleBitmap(screen, rc.right, rc.bottom);
        ReleaseDC(nullptr, screen);
        HGDIOBJ old = SelectObject(dc, bmp);
        // Has the link draw into the given context, so the result does not depend on what is
        // visible on the screen.
        SendMessageW(link, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        int n = 0;
        for (int y = 0; y < rc.bottom; ++y)
            for (int x = 0; x < rc.right; ++x)
                if (GetPixel(dc, x, y) == colour)
                    ++n;
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
        return n;
    }
};

} // namespace

TEST_F(LinkFixture, CommandButtonSendsItsIdOnTapEnterAndSpace)
{
    link.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
    bool hookRan = false;
    // The assignment is also the returned value, so the hook would report success and mark the
    // link visited if it ran.
    link.SetNavigateHook([&](const std::wstring&) { return hookRan = true; });

    // The pen-down takes the focus and the pen; the pen-up inside the label gives it back.
    SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, LabelCentre());
    EXPECT_EQ(GetFocus(), link.m_hWnd);
    EXPECT_EQ(GetCapture(), link.m_hWnd);
    EXPECT_TRUE(host.commands.empty());
    SendMessageW(link, WM_LBUTTONUP, 0, LabelCentre());
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].id, kLinkId);
    // Code 0 is BN_CLICKED, so the parent can handle the link like an ordinary button.
    EXPECT_EQ(host.commands[0].code, 0);
    EXPECT_EQ(host.commands[0].from, link.m_hWnd);

    SendMessageW(link, WM_CHAR, VK_RETURN, 0);
    SendMessageW(link, WM_CHAR, L' ', 0);
    SendMessageW(link, WM_CHAR, L'a', 0);
    // One command from the tap and one each from Enter and Space; the letter adds none.
    EXPECT_EQ(host.commands.size(), 3u);
    EXPECT_FALSE(hookRan) << "a command button opens nothing";
    EXPECT_FALSE(link.IsVisited());
}

TEST_F(LinkFixture, OnlyATapThatStartsAndEndsOnTheLabelActs)
{
    link.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
    const RECT label = link.GetLabelRect();
    ASSERT_GT(label.right, label.left);
    RECT client;
    link.GetClientRect(&client);
    // Guarantees that the point 5 pixels to the right of the label still lies inside the control,
    // so the cases test the label's edge and not the window's.
    ASSERT_LT(label.right, client.right - 10);

    const LPARAM beside = At(label.right + 5, (label.top + label.bottom) / 2);
    struct Case {
        const char* what;
        LPARAM down;
        LPARAM up;
    } cases[] = {
        {"down beside the label", beside, LabelCentre()},
        {"up beside the label", LabelCentre(), beside},
        {"up outside the control", LabelCentre(), At(-20, -20)},
    };
    for (const Case& c : cases) {
        Tap(c.down, c.up);
        EXPECT_TRUE(host.commands.empty()) << c.what;
        // A tap that does not count must still give the capture back, or later pen input would
        // keep going to the link.
        EXPECT_EQ(GetCapture(), nullptr) << c.what;
        // Cleared so that a failing case does not make the following ones fail too.
        host.commands.clear();
    }
    // A pen-up with no pen-down of its own (the pen went down elsewhere).
    SendMessageW(link, WM_LBUTTONUP, 0, LabelCentre());
    EXPECT_TRUE(host.commands.empty());
    // Capture taken away in the middle of a tap cancels it.
    SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, LabelCentre());
    // Windows tells the window that loses the capture with WM_CAPTURECHANGED, so the link can
    // learn that the tap is over.
    ReleaseCapture();
    SendMessageW(link, WM_LBUTTONUP, 0, LabelCentre());
    EXPECT_TRUE(host.commands.empty());
}

TEST_F(LinkFixture, HookGetsTheTargetAndSuccessMarksVisited)
{
    std::vector<std::wstring> opened;
    // Captured by reference, so changing it later changes the answer of the hook already
    // installed.
    bool answer = false;
    link.SetNavigateHook([&](const std::wstring& target) {
        opened.push_back(target);
        return answer;
    });
    Tap(LabelCentre(), LabelCentre());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], L"Get tariffs") << "no target: the label";
    EXPECT_FALSE(link.IsVisited()) << "the hook failed";

    link.SetHyperLink(L"http://example.invalid/tariffs");
    answer = true;
    SendMessageW(link, WM_CHAR, L' ', 0);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], L"http://example.invalid/tariffs");
    EXPECT_TRUE(link.IsVisited());
    // Without the command-button style the parent gets no command from either the tap or the key.
    EXPECT_TRUE(host.commands.empty());
}

TEST_F(LinkFixture, DrawnInLinkColourThenVisitedColourThenGrey)
{
    // Two known colours that differ clearly, so that the exact pixel comparison can tell the
    // states apart.
    link.m_linkColor = RGB(0, 0, 255);
    link.m_visitedColor = RGB(128, 0, 128);
    // A threshold instead of an exact count, because the number of pixels depends on the font and
    // its smoothing.
    EXPECT_GT(CountColour(RGB(0, 0, 255)), 20);
    EXPECT_EQ(CountColour(RGB(128, 0, 128)), 0);

    link.SetVisited(true);
    EXPECT_EQ(CountColour(RGB(0, 0, 255)), 0);
    EXPECT_GT(CountColour(RGB(128, 0, 128)), 20);

    link.EnableWindow(FALSE);
    // The link is still marked visited here, so being disabled takes precedence over the visited
    // colour.
    EXPECT_EQ(CountColour(RGB(128, 0, 128)), 0);

    // Underlined by default: the drawing font differs from the one set and is underlined.
    LOGFONTW lf = {};
    GetObjectW(link.GetDrawFont(), sizeof(lf), &lf);
    EXPECT_TRUE(lf.lfUnderline);
    link.SetHyperLinkExtendedStyle(HLINK_NOTUNDERLINED);
    // The font is fetched again because the style change may have replaced the one read before.
    GetObjectW(link.GetDrawFont(), sizeof(lf), &lf);
    EXPECT_FALSE(lf.lfUnderline);
}

TEST_F(LinkFixture, DialogCodeWantsEnterOnlyWhenAskedAboutEnter)
{
    MSG enterDown = {link, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    MSG enterUp = {link, WM_KEYUP, VK_RETURN, 0, 0, {0, 0}};
    MSG tab = {link, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    MSG enterChar = {link, WM_CHAR, VK_RETURN, 0, 0, {0, 0}};
    // A dialog asks with the message it is about to process, or with none. Claiming Enter keeps it
    // from the default button; claiming Tab as well would stop the user from tabbing past the
    // link.
    struct Case {
        const MSG* msg;
        LRESULT code;
    } cases[] = {
        {nullptr, DLGC_WANTCHARS},
        {&enterDown, DLGC_WANTMESSAGE},
        {&enterUp, DLGC_WANTMESSAGE},
        {&tab, DLGC_WANTCHARS},
        {&enterChar, DLGC_WANTCHARS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageW(link, WM_GETDLGCODE, c.msg ? c.msg->wParam : 0, reinterpret_cast<LPARAM>(c.msg)), c.code);
}

namespace {

// A dialog whose static 411 becomes a command link and whose default button is IDOK.
class CLinkDialog : public CIndirectDialogImpl<CLinkDialog> {
public:
    CHyperLink link;
    std::vector<WORD> commands;

    void DoInitTemplate()
    {
        m_Template.Create(WS_POPUP | WS_VISIBLE | DS_MODALFRAME, 0, 0, 0, 160, 60, L"", 8, L"Tahoma");
        // 0x0082 is the predefined static class and 0x0080 below the button class. Without
        // SS_NOTIFY a plain static answers hit tests as transparent, so the link has to change
        // that to receive taps.
        m_Template.AddControl(MAKEINTRESOURCEW(0x0082), kStaticId, L"Space required", SS_LEFT, 0, 4, 4, 100, 12);
        m_Template.AddControl(MAKEINTRESOURCEW(0x0080), IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 4, 30, 40, 14);
    }

    BEGIN_MSG_MAP(CLinkDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // The controls exist by the time WM_INITDIALOG arrives, so this is the first point where
        // the static can be taken over.
        link.SubclassWindow(GetDlgItem(kStaticId));
        link.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
        return TRUE;
    }
    LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        // Records the id and leaves the dialog open, so a wrongly triggered IDOK would show up in
        // the list.
        commands.push_back(LOWORD(wParam));
        return 0;
    }
};

} // namespace

TEST(HyperLink, DialogStaticBecomesALinkThatEnterActsOn)
{
    _Module.Init(GetModuleHandleW(nullptr));
    CLinkDialog dialog;
    HWND dlg = dialog.Create(nullptr);
    ASSERT_NE(dlg, nullptr);
    HWND stat = GetDlgItem(dlg, kStaticId);
    ASSERT_EQ(dialog.link.m_hWnd, stat);
    EXPECT_EQ(dialog.link.GetLabel(), L"Space required");
    EXPECT_FALSE(dialog.link.SubclassWindow(stat)) << "already taken";
    CHyperLink second;
    // The refusal must hold for a different object too, as two objects would otherwise both handle
    // the same window's messages.
    EXPECT_FALSE(second.SubclassWindow(stat)) << "belongs to another object";

    // Enter typed on the focused link goes through the dialog's keyboard handling to the link,
    // not to the default button.
    SetFocus(stat);
    ASSERT_EQ(GetFocus(), stat);
    // The lParam carries a repeat count of 1 and scan code 0x1C, as a real press of Enter would.
    MSG key = {stat, WM_KEYDOWN, VK_RETURN, 0x001C0001, GetTickCount(), {0, 0}};
    // IsDialogMessageW dispatches what it handles itself; a message it declines has to be
    // translated and dispatched here.
    if (!IsDialogMessageW(dlg, &key)) {
        TranslateMessage(&key);
        DispatchMessageW(&key);
    }
    MSG msg;
    // Translating the key press posts a WM_CHAR, and that is what the link acts on, so the queue
    // is emptied before checking.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageW(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Exactly one command: Enter must not reach both the link and the OK button.
    ASSERT_EQ(dialog.commands.size(), 1u);
    EXPECT_EQ(dialog.commands[0], kStaticId);

    // A tap reaches the subclassed static instead of falling through to the dialog.
    RECT label = dialog.link.GetLabelRect();
    POINT centre = {(label.left + label.right) / 2, (label.top + label.bottom) / 2};
    // WM_NCHITTEST takes screen coordinates, while the label's rectangle is in client coordinates.
    ClientToScreen(stat, &centre);
    EXPECT_EQ(SendMessageW(stat, WM_NCHITTEST, 0, MAKELPARAM(centre.x, centre.y)), HTCLIENT);
    DestroyWindow(dlg);
}
