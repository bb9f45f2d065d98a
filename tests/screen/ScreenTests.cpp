// The device screen as the programs meet it: its size, dpi and bars; a dialog set up full screen
// between the bars; menu bars made from the resource format or a menu, tapped by message and
// clicked through X; the top bar's title and ok; captures written to PNG and read back.
#include "Shell.h"
#include "TestScreen.h"
#include "WinLib.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

// The dialog tests create a real dialog and menu bar, drive them with messages or clicks, and
// compare window rectangles, menu bar records and pixels with what GetScreenInfo reports. The
// fixture creates the dialog from an in-memory template, and TestDialogProc writes what the dialog
// receives into the global g_log, which the tests read back. The dialog lives on the test's own
// thread, so posted messages reach it only while Pump or PumpUntil runs; a test must pump before
// it looks for a command in the log. MakeBar takes m_dialog as the owner, so MakeDialog has to
// come first.
CAppModule _Module;

using namespace TestSupport;

namespace {

// What the test dialog was sent, in order: (message, value), value being the pop-up's position
// for WM_INITMENUPOPUP and the command for WM_COMMAND.
struct DialogLog {
    std::vector<std::pair<UINT, UINT>> events;
    HMENU lastPopup = nullptr;
    // 0 means that nothing is grayed.
    UINT grayOnInit = 0; // a command the dialog grays when its pop-up opens
    bool closed = false;
};
// Global because the dialog procedure is a plain callback with no pointer to the fixture. SetUp
// resets it, so no events carry over from one test to the next.
DialogLog g_log;

// Returns TRUE for the messages it handles and FALSE for the rest, which leaves those to the
// dialog manager's default handling.
INT_PTR CALLBACK TestDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_INITMENUPOPUP:
        // The low word of lParam is the position of the item that opened the pop-up, so opening
        // the pop-up of button 1 logs {WM_INITMENUPOPUP, 1}.
        g_log.events.emplace_back(WM_INITMENUPOPUP, LOWORD(lParam));
        g_log.lastPopup = reinterpret_cast<HMENU>(wParam);
        // Grayed inside the message, before an item can be chosen, so a tap that looks at the
        // item's state afterwards must find it disabled.
        if (g_log.grayOnInit)
            EnableMenuItem(g_log.lastPopup, g_log.grayOnInit, MF_BYCOMMAND | MF_GRAYED);
        return TRUE;
    case WM_COMMAND:
        g_log.events.emplace_back(WM_COMMAND, LOWORD(wParam));
        // The dialog is modeless, so it ends with DestroyWindow and not EndDialog. The command is
        // logged before this point, which leaves IDOK or IDCANCEL in the log after the window is
        // gone.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            g_log.closed = true;
            DestroyWindow(hwnd);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// Empties the queue of the calling thread and returns at once when nothing is left, so it never
// blocks a test.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps before each look at pred, so the predicate sees the effect of messages that were already
// waiting. With a predicate that is always false it serves as a pause of timeoutMs during which
// the windows still get their messages.
template <class Pred>
bool PumpUntil(Pred pred, DWORD timeoutMs = 5000)
{
    return WaitUntil([&] {
        Pump();
        return pred();
    }, timeoutMs);
}

// Searches by class alone, with no title and with 0 where a process id would go, and allows ten
// seconds for the bar to appear.
HWND TopBar()
{
    return WaitForWindow(kTopBarClass, nullptr, 0, 10000);
}

// Holds one dialog at a time. A test that wants a second one destroys the first before calling
// MakeDialog again, because m_dialog is simply overwritten.
class ScreenTest : public CScreenTest {
protected:
    void SetUp() override
    {
        g_log = {};
        m_screen = GetScreenInfo();
        // A desktop dialog, captioned and framed, as a program's template makes it.
        CMemDlgTemplate t;
        // WS_CAPTION is there to be taken away: a test expects the style to be gone after
        // SHInitDialog. WS_VISIBLE is left out, so the dialog stays hidden until MakeDialog shows
        // it. The title is the text the top bar has to display.
        t.Create(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 10, 10, 100, 60, L"Screen test", 8,
                 L"Tahoma");
        // 0x0082 is the predefined dialog template atom for the Static class.
        t.AddControl(MAKEINTRESOURCEW(0x0082), 100, L"label", SS_LEFT, 0, 4, 4, 80, 10);
        m_template = std::move(t);
    }

    void TearDown() override
    {
        // The base class is torn down while the dialog may still exist. The IsWindow check covers
        // tests that closed or destroyed the dialog themselves, and the last Pump clears messages
        // left in the queue before the next test.
        CScreenTest::TearDown();
        if (IsWindow(m_dialog))
            DestroyWindow(m_dialog);
        Pump();
    }

    // Returns null when either creation or SHInitDialog fails. In the second case the window stays
    // in m_dialog, so TearDown still destroys it.
    HWND MakeDialog(DWORD initFlags, bool show = true)
    {
        m_dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), m_template.GetTemplatePtr(), nullptr,
                                              TestDialogProc, 0);
        if (!m_dialog)
            return nullptr;
        SHINITDLGINFO shidi = {SHIDIM_FLAGS, m_dialog, initFlags};
        if (!SHInitDialog(&shidi))
            return nullptr;
        // Shown only after SHInitDialog has been applied, so the dialog first appears in its final
        // size and style.
        if (show) {
            ShowWindow(m_dialog, SW_SHOW);
            SetForegroundWindow(m_dialog);
        }
        Pump();
        return m_dialog;
    }

    // Takes the resource from the test program itself. The id names a menu bar resource by default
    // and a menu when flags contain SHCMBF_HMENU. A failed call gives null whatever hwndMB holds.
    HWND MakeBar(UINT id, DWORD flags = 0)
    {
        SHMENUBARINFO mbi = {};
        mbi.cbSize = sizeof(mbi);
        mbi.hwndParent = m_dialog;
        mbi.dwFlags = flags;
        mbi.nToolBarId = id;
        mbi.hInstRes = GetModuleHandleW(nullptr);
        return SHCreateMenuBar(&mbi) ? mbi.hwndMB : nullptr;
    }

    ScreenInfo m_screen;
    CMemDlgTemplate m_template;
    // May keep the handle of a window that is already destroyed, which is why TearDown asks
    // IsWindow and does not compare with null.
    HWND m_dialog = nullptr;
};

RECT WindowRect(HWND hwnd)
{
    // Starts at zero, so a failed call yields an empty rectangle and not stray values.
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    return rc;
}

::testing::AssertionResult RectIs(const RECT& rc, int left, int top, int right, int bottom)
{
    if (rc.left == left && rc.top == top && rc.right == right && rc.bottom == bottom)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << rc.left << "," << rc.top << ")-(" << rc.right << "," << rc.bottom
                                         << ") instead of (" << left << "," << top << ")-(" << right << "," << bottom
                                         << ")";
}

// ---------------------------------------------------------------------------------------------

TEST_F(ScreenTest, ScreenHasTheDescribedSizeDpiAndBars)
{
    // A missing registry value counts as 0 in the comparisons below.
    const DWORD width = GetRegDword(kScreenKey, L"Width").value_or(0);
    const DWORD height = GetRegDword(kScreenKey, L"Height").value_or(0);
    const DWORD dpi = GetRegDword(kScreenKey, L"Dpi").value_or(0);
    EXPECT_EQ(m_screen.width, static_cast<int>(width));
    EXPECT_EQ(m_screen.height, static_cast<int>(height));
    EXPECT_EQ(m_screen.dpi, static_cast<int>(dpi));
    // 26 px at 96 dpi on Pocket PC, 20 on Smartphone, scaled by dpi.
    const int expectedBar = m_screen.pocketPc ? (m_screen.dpi == 192 ? 52 : 26) : (m_screen.dpi == 192 ? 40 : 20);
    // At 192 dpi the size doubles, 26 to 52 or 20 to 40. Any other dpi is expected to keep the 96
    // dpi figure.
    EXPECT_EQ(m_screen.barHeight, expectedBar);

    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The work area reported by the system is the whole screen, bars included. The area between
    // the bars is m_screen.workArea, which the dialog tests use.
    EXPECT_TRUE(RectIs(work, 0, 0, m_screen.width, m_screen.height));

    HWND top = TopBar();
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(RectIs(WindowRect(top), 0, 0, m_screen.width, expectedBar));
    EXPECT_TRUE(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(ScreenTest, PlatformTypeComesFromTheDescription)
{
    wchar_t type[256] = {};
    // The size is given in bytes, not characters: 256 characters of two bytes make 512.
    ASSERT_TRUE(PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof(type), type, 0));
    EXPECT_EQ(std::wstring(type), m_screen.platform);
    // Three characters, or 6 bytes, cannot hold the platform name with its terminator, so the call
    // has to fail and name the reason through GetLastError.
    wchar_t small[3] = {};
    EXPECT_FALSE(PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof(small), small, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Other actions are the system's.
    RECT work = {};
    EXPECT_TRUE(PlatformSystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right, m_screen.width);
}

TEST_F(ScreenTest, InitDialogFillsTheAreaBetweenTheBarsWithoutCaption)
{
    ASSERT_NE(MakeDialog(SHIDIF_DONEBUTTON | SHIDIF_SIZEDLG | SHIDIF_SIPDOWN), nullptr);
    const RECT& wa = m_screen.workArea;
    EXPECT_TRUE(RectIs(WindowRect(m_dialog), wa.left, wa.top, wa.right, wa.bottom));
    RECT client = {};
    GetClientRect(m_dialog, &client);
    // A client area as large as the window shows that no frame is left: a window from 26 to 294
    // must have a client height of 268.
    EXPECT_EQ(client.right, wa.right - wa.left);
    EXPECT_EQ(client.bottom, wa.bottom - wa.top);
    EXPECT_FALSE(GetWindowLongPtrW(m_dialog, GWL_STYLE) & WS_CAPTION);
    // SHIDIF_DONEBUTTON is remembered as a window property with the value 1. The second dialog
    // below, made without the flag, must not have the property.
    EXPECT_EQ(GetPropW(m_dialog, kDoneButtonProp), reinterpret_cast<HANDLE>(1));
    // Literal numbers check the layout independently of m_screen.workArea. On a 240 by 320 screen
    // with 26 pixel bars the dialog runs from 26 to 320 - 26 = 294.
    if (m_screen.width == 240 && m_screen.pocketPc) {
        EXPECT_TRUE(RectIs(WindowRect(m_dialog), 0, 26, 240, 294));
    }
    // The doubled layout: 640 - 52 = 588.
    if (m_screen.width == 480) {
        EXPECT_TRUE(RectIs(WindowRect(m_dialog), 0, 52, 480, 588));
    }
    DestroyWindow(m_dialog);

    // Full screen without a menu bar reaches the bottom; no size flag leaves the size alone.
    ASSERT_NE(MakeDialog(SHIDIF_FULLSCREENNOMENUBAR), nullptr);
    // The top still starts under the top bar; only the bottom edge moves, from above the menu bar
    // to the end of the screen.
    EXPECT_TRUE(RectIs(WindowRect(m_dialog), 0, wa.top, m_screen.width, m_screen.height));
    EXPECT_EQ(GetPropW(m_dialog, kDoneButtonProp), nullptr);
    DestroyWindow(m_dialog);

    SHINITDLGINFO bad = {SHIDIM_FLAGS, nullptr, SHIDIF_SIZEDLG};
    EXPECT_FALSE(SHInitDialog(&bad));
    EXPECT_FALSE(SHInitDialog(nullptr));
}

TEST_F(ScreenTest, MenuBarLiesAlongTheBottomOwnedByItsDialog)
{
    ASSERT_NE(MakeDialog(SHIDIF_SIZEDLG), nullptr);
    // Resource 900 has two buttons: "Select" with command 40001, and "Menu" with command 40002 and
    // a pop-up.
    HWND bar = MakeBar(900);
    ASSERT_NE(bar, nullptr);
    const int h = m_screen.barHeight;
    EXPECT_TRUE(RectIs(WindowRect(bar), 0, m_screen.height - h, m_screen.width, m_screen.height));
    if (m_screen.width == 240 && m_screen.pocketPc) {
        EXPECT_TRUE(RectIs(WindowRect(bar), 0, 294, 240, 320));
    }
    // The bar is a top-level window owned by the dialog, not a child of it. Ownership is what
    // makes the system destroy it together with the dialog, as the end of this test expects.
    EXPECT_FALSE(GetWindowLongPtrW(bar, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(GetWindow(bar, GW_OWNER), m_dialog);
    EXPECT_EQ(SHFindMenuBar(m_dialog), bar);

    MenuBarRecord record;
    ASSERT_TRUE(ReadMenuBar(m_dialog, record));
    EXPECT_EQ(record.bar, bar);
    ASSERT_EQ(record.buttons.size(), 2u);
    EXPECT_EQ(record.buttons[0].command, 40001u);
    EXPECT_EQ(record.buttons[0].text, L"Select");
    EXPECT_FALSE(record.buttons[0].popup);
    EXPECT_EQ(record.buttons[1].text, L"Menu");
    EXPECT_TRUE(record.buttons[1].popup);

    // A button's lParam is its pop-up.
    TBBUTTON button = {};
    ASSERT_TRUE(SendMessageW(bar, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&button)));
    HMENU popup = reinterpret_cast<HMENU>(button.dwData);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemID(popup, 0), 40010u);
    // Here the button is named by its command, 40002, while TB_GETBUTTON above took index 1. Both
    // ways must lead to the same menu handle.
    EXPECT_EQ(reinterpret_cast<HMENU>(SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 40002)), popup);
    EXPECT_TRUE(SendMessageW(bar, SHCMBM_OVERRIDEKEY, VK_TBACK,
                             MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY)));

    // The bar goes with its owner, and so does its record.
    DestroyWindow(m_dialog);
    EXPECT_FALSE(IsWindow(bar));
    EXPECT_FALSE(ReadMenuBar(m_dialog, record));
}

TEST_F(ScreenTest, TapOpensThePopupAtTheButtonIndexThenSendsTheCommand)
{
    ASSERT_NE(MakeDialog(SHIDIF_SIZEDLG), nullptr);
    ASSERT_NE(MakeBar(900), nullptr);

    // The command has not reached the dialog when the tap returns, so the log is complete only
    // after pumping.
    ASSERT_TRUE(TapMenuBar(m_dialog, 1, 40010));
    ASSERT_TRUE(PumpUntil([] { return g_log.events.size() >= 2; }));
    const std::vector<std::pair<UINT, UINT>> expected = {{WM_INITMENUPOPUP, 1}, {WM_COMMAND, 40010}};
    EXPECT_EQ(g_log.events, expected);

    // A command of a nested pop-up is reached too; a grayed one is refused after the pop-up opened.
    g_log.events.clear();
    EXPECT_TRUE(TapMenuBar(m_dialog, 1, 40012));
    EXPECT_FALSE(TapMenuBar(m_dialog, 1, 40011));
    EXPECT_FALSE(TapMenuBar(m_dialog, 1, 49999));
    // A fixed pause, because waiting for a number of events would stop before a wrongly posted
    // command could arrive.
    PumpUntil([] { return false; }, 200);
    // Three taps open the pop-up three times, even for 49999, which the menu lacks.
    // WM_INITMENUPOPUP arrives during each tap, while the one accepted command waits in the queue,
    // so it comes after all three.
    const std::vector<std::pair<UINT, UINT>> refused = {
        {WM_INITMENUPOPUP, 1}, {WM_INITMENUPOPUP, 1}, {WM_INITMENUPOPUP, 1}, {WM_COMMAND, 40012}};
    EXPECT_EQ(g_log.events, refused);

    // What the owner grays while the pop-up opens is no longer chosen.
    g_log = {};
    // Set after the reset, which would otherwise put it back to 0.
    g_log.grayOnInit = 40010;
    EXPECT_FALSE(TapMenuBar(m_dialog, 1, 40010));

    // A plain button sends its command; a button out of range does nothing.
    g_log = {};
    EXPECT_TRUE(TapMenuBar(m_dialog, 0));
    // The bar has buttons 0 and 1, so index 2 is the first one out of range.
    EXPECT_FALSE(TapMenuBar(m_dialog, 2));
    ASSERT_TRUE(PumpUntil([] { return !g_log.events.empty(); }));
    EXPECT_EQ(g_log.events, (std::vector<std::pair<UINT, UINT>>{{WM_COMMAND, 40001}}));
}

TEST_F(ScreenTest, ButtonChangesReachTheRecord)
{
    ASSERT_NE(MakeDialog(SHIDIF_SIZEDLG), nullptr);
    HWND bar = MakeBar(900);
    ASSERT_NE(bar, nullptr);

    // Text only, found by command.
    wchar_t text[] = L"Show";
    TBBUTTONINFOW info = {};
    info.cbSize = sizeof(info);
    // Without TBIF_COMMAND the button keeps its command, so 40001 still finds it when it is
    // disabled further down. Without TBIF_BYINDEX the wParam is a command and not an index.
    info.dwMask = TBIF_TEXT;
    info.pszText = text;
    ASSERT_TRUE(SendMessageW(bar, TB_SETBUTTONINFOW, 40001, reinterpret_cast<LPARAM>(&info)));
    // Text and command in one request, as a soft key that changes its meaning.
    wchar_t next[] = L"Next";
    info.dwMask = TBIF_TEXT | TBIF_COMMAND;
    info.pszText = next;
    info.idCommand = 2008;
    // The button is looked up by its old command, 40002, and answers to 2008 from then on.
    ASSERT_TRUE(SendMessageW(bar, TB_SETBUTTONINFOW, 40002, reinterpret_cast<LPARAM>(&info)));
    EXPECT_FALSE(SendMessageW(bar, TB_SETBUTTONINFOW, 40002, reinterpret_cast<LPARAM>(&info))); // gone
    ASSERT_TRUE(SendMessageW(bar, TB_ENABLEBUTTON, 40001, MAKELPARAM(FALSE, 0)));

    MenuBarRecord record;
    // The changes were made through toolbar messages to the bar; the record read through the owner
    // has to show the same state.
    ASSERT_TRUE(ReadMenuBar(m_dialog, record));
    ASSERT_EQ(record.buttons.size(), 2u);
    EXPECT_EQ(record.buttons[0].text, L"Show");
    EXPECT_FALSE(record.buttons[0].enabled);
    EXPECT_EQ(record.buttons[1].text, L"Next");
    EXPECT_EQ(record.buttons[1].command, 2008u);
    EXPECT_TRUE(record.buttons[1].enabled);
    EXPECT_FALSE(SendMessageW(bar, TB_ISBUTTONENABLED, 40001, 0));

    // Reading back through the toolbar requests.
    wchar_t read[32] = {};
    TBBUTTONINFOW get = {};
    get.cbSize = sizeof(get);
    get.dwMask = TBIF_TEXT | TBIF_COMMAND | TBIF_BYINDEX;
    get.pszText = read;
    get.cchText = 32;
    // With TBIF_BYINDEX the wParam is an index. The result is the button's index too, hence the
    // comparison with 1 and not just a test for success.
    EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&get)), 1);
    EXPECT_EQ(std::wstring(read), L"Next");
    EXPECT_EQ(get.idCommand, 2008);
    EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(bar, TB_COMMANDTOINDEX, 2008, 0), 1);

    // A disabled button does not tap.
    EXPECT_FALSE(TapMenuBar(m_dialog, 0));
}

TEST_F(ScreenTest, BarsFromMenusEmptyBarsAndFailures)
{
    ASSERT_NE(MakeDialog(SHIDIF_SIZEDLG), nullptr);
    MenuBarRecord record;

    // One button per top-level item of a menu.
    HWND bar = MakeBar(920, SHCMBF_HMENU | SHCMBF_HIDESIPBUTTON);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(ReadMenuBar(m_dialog, record));
    ASSERT_EQ(record.buttons.size(), 2u);
    // Command 1 is IDOK, on which TestDialogProc closes the dialog, so this test taps only the
    // Options button.
    EXPECT_EQ(record.buttons[0].command, 1u);
    EXPECT_EQ(record.buttons[0].text, L"Done");
    EXPECT_EQ(record.buttons[1].text, L"Options");
    EXPECT_TRUE(record.buttons[1].popup);
    EXPECT_TRUE(TapMenuBar(m_dialog, 1, 40020));
    ASSERT_TRUE(PumpUntil([] { return g_log.events.size() >= 2; }));
    EXPECT_EQ(g_log.events[0], std::make_pair(UINT(WM_INITMENUPOPUP), 1u));
    EXPECT_EQ(g_log.events[1], std::make_pair(UINT(WM_COMMAND), 40020u));

    // An empty bar: no buttons, still a bar of the owner.
    HWND empty = MakeBar(0, SHCMBF_EMPTYBAR);
    ASSERT_NE(empty, nullptr);
    // An owner has one bar at a time: making the second destroys the first.
    EXPECT_FALSE(IsWindow(bar)); // replaced
    ASSERT_TRUE(ReadMenuBar(m_dialog, record));
    EXPECT_TRUE(record.buttons.empty());

    // Missing or malformed resources fail and leave no bar.
    DestroyWindow(empty);
    // The empty bar is destroyed first, so that a bar found inside the loop could only come from a
    // call that should have failed. Id 999 is tried both as a bar and as a menu.
    const struct {
        UINT id;
        DWORD flags;
        const char* what;
    } failures[] = {
        {999, 0, "no such bar"},
        {905, 0, "count beyond the data"},
        {906, 0, "pop-up index the menu lacks"},
        {999, SHCMBF_HMENU, "no such menu"},
        {901, 0, "a string id is no bar"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        // Filled in here and not through MakeBar, which returns null on failure and so would hide
        // what the call left in hwndMB.
        SHMENUBARINFO mbi = {};
        mbi.cbSize = sizeof(mbi);
        mbi.hwndParent = m_dialog;
        mbi.dwFlags = f.flags;
        mbi.nToolBarId = f.id;
        mbi.hInstRes = GetModuleHandleW(nullptr);
        EXPECT_FALSE(SHCreateMenuBar(&mbi));
        EXPECT_EQ(mbi.hwndMB, nullptr);
        EXPECT_EQ(SHFindMenuBar(m_dialog), nullptr);
    }
    SHMENUBARINFO noOwner = {};
    noOwner.cbSize = sizeof(noOwner);
    noOwner.nToolBarId = 900;
    EXPECT_FALSE(SHCreateMenuBar(&noOwner));
}

TEST_F(ScreenTest, ClicksThroughXPressABarButtonAndTheTopBarOk)
{
    ASSERT_NE(MakeDialog(SHIDIF_DONEBUTTON | SHIDIF_SIZEDLG), nullptr);
    HWND bar = MakeBar(900);
    ASSERT_NE(bar, nullptr);
    // Gives the windows time to appear and paint before a click that arrives from outside the
    // message queue.
    PumpUntil([] { return false; }, 300);

    // The left soft key, clicked where a person would.
    RECT left = {};
    // TB_GETRECT takes the command and answers in the bar's client coordinates. The click goes to
    // the middle, so a button from 0 to 120 would be hit at 60.
    ASSERT_TRUE(SendMessageW(bar, TB_GETRECT, 40001, reinterpret_cast<LPARAM>(&left)));
    ASSERT_TRUE(ClickWindow(bar, (left.left + left.right) / 2, (left.top + left.bottom) / 2));
    ASSERT_TRUE(PumpUntil([] { return !g_log.events.empty(); }));
    EXPECT_EQ(g_log.events[0], std::make_pair(UINT(WM_COMMAND), 40001u));

    // The top bar shows the dialog's title and an ok that closes it.
    HWND top = TopBar();
    ASSERT_NE(top, nullptr);
    HWND title = nullptr;
    HWND ok = nullptr;
    // Both windows are looked up afresh in every round, because the top bar may take a while to
    // follow the dialog. On failure the message shows which window had the foreground.
    ASSERT_TRUE(PumpUntil([&] {
        title = FindWindowExW(top, nullptr, L"Static", L"Screen test");
        ok = FindWindowExW(top, nullptr, L"Button", L"ok");
        return title && ok && IsWindowVisible(ok);
    })) << "foreground " << GetForegroundWindow() << ", dialog " << m_dialog << ", bar " << bar;
    RECT okRect = WindowRect(ok);
    EXPECT_EQ(okRect.right, m_screen.width);
    EXPECT_EQ(okRect.top, 0);
    // Drops the soft key's command, so what follows comes from the ok button.
    g_log.events.clear();
    ASSERT_TRUE(ClickWindow(ok));
    // TestDialogProc sets closed and destroys the window while handling one message, so the dialog
    // is already gone when the predicate next runs.
    ASSERT_TRUE(PumpUntil([] { return g_log.closed; }));
    EXPECT_EQ(g_log.events.back(), std::make_pair(UINT(WM_COMMAND), UINT(IDOK)));
    EXPECT_FALSE(IsWindow(m_dialog));
    EXPECT_FALSE(IsWindow(bar));

    // Without a done button the top bar offers none.
    ASSERT_NE(MakeDialog(SHIDIF_SIZEDLG), nullptr);
    // Uses the ok handle found earlier. The check holds whether the top bar hides the button or
    // destroys it.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(ok); }));
}

TEST_F(ScreenTest, CapturedBarsHaveTheirColoursAndThePngDecodesToThePixels)
{
    ASSERT_NE(MakeDialog(SHIDIF_SIZEDLG), nullptr);
    ASSERT_NE(MakeBar(900), nullptr);
    ASSERT_NE(TopBar(), nullptr);
    // Lets the dialog and both bars finish painting before the screen is captured.
    PumpUntil([] { return false; }, 400);

    CCaptureImage image;
    ASSERT_TRUE(CaptureScreen(image));
    ASSERT_EQ(image.Width(), m_screen.width);
    ASSERT_EQ(image.Height(), m_screen.height);
    const int h = m_screen.barHeight;
    const int x = m_screen.width / 2;
    // The top bar's band under the title, the menu bar's top line and face.
    EXPECT_EQ(image.Pixel(x, 1), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_EQ(image.Pixel(x, h - 1), GetSysColor(COLOR_ACTIVECAPTION));
    // With a height of 320 and a bar of 26 these three rows are 294, 296 and 319: the shadow line,
    // then the face down to the last row. Column 2 lies close to the left edge, away from the
    // middle of the button.
    EXPECT_EQ(image.Pixel(2, m_screen.height - h), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(image.Pixel(2, m_screen.height - h + 2), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(image.Pixel(2, m_screen.height - 1), GetSysColor(COLOR_BTNFACE));

    // Size, dpi and platform are part of the name, so runs with different screens do not overwrite
    // each other's capture.
    const std::wstring path = CapturesDir() + L"\\screen-" + std::to_wstring(m_screen.width) + L"-"
                              + std::to_wstring(m_screen.dpi) + L"-" + m_screen.platform + L".png";
    ASSERT_TRUE(SavePng(image, path));
    CCaptureImage decoded;
    ASSERT_TRUE(LoadPng(path, decoded));
    ASSERT_EQ(decoded.Width(), image.Width());
    ASSERT_EQ(decoded.Height(), image.Height());
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole pixel buffer.
    EXPECT_TRUE(decoded.Bits() == image.Bits());

    // What is not a PNG does not decode.
    const std::wstring notPng = CapturesDir() + L"\\not-a.png";
    ASSERT_TRUE(WriteFileBytes(notPng, {'n', 'o', 't'}));
    // decoded still holds the screen from the previous load; a failed load has to empty it and not
    // leave the old picture behind.
    EXPECT_FALSE(LoadPng(notPng, decoded));
    EXPECT_TRUE(decoded.Empty());
    DeleteFileW(notPng.c_str());
}

} // namespace
