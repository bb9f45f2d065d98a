// The main program on the device screen: start, single instance, the action rows and their
// stand-in views, About, Exit, and the rows' painting.
#include "ScreenProbe.h"
#include "Shell.h"
#include "TestSupport.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <optional>

using namespace TestSupport;
using namespace ScreenProbe;

namespace {

const wchar_t kExe[] = L"OrnLinktally.exe";
const wchar_t kDialogClass[] = L"#32770";
const wchar_t* const kTitles[] = {L"Reports", L"Alarms", L"Connections and Tariffs", L"Export", L"Today Settings"};

bool IsPocketPcScreen()
{
    return GetRegString(kScreenKey, L"Platform").value_or(L"") == L"PocketPC";
}

// Pocket PC rows are one-line; a Smartphone in portrait wraps the subtitle over two lines, and
// at 96 dpi it uses the small font.
int RowHeight()
{
    const int dpi = ScreenDpi();
    if (IsPocketPcScreen())
        return Scale(13) + 2 * ((dpi + 6) * 8 / 96) + Scale(13) + (dpi + 12) * 4 / 96;
    const bool small = GetSystemMetrics(SM_CXSCREEN) > 0 && dpi <= 96;
    const int lines = GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN) ? 2 : 1;
    return (small ? Scale(14) : Scale(15)) * lines + 2 * (small ? 1 : 2) + Scale(15) + (small ? 0 : 1);
}

// "<width>x<height>_<dpi>_<platform>", for capture names.
std::wstring ScreenName()
{
    return std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"_"
         + std::to_wstring(ScreenDpi()) + (IsPocketPcScreen() ? L"_PocketPC" : L"_Smartphone");
}

int TopBar() { return ShellBarHeight(ScreenDpi(), IsPocketPcScreen()); }

bool WaitGone(HWND window, DWORD timeoutMs)
{
    return WaitUntil([&] { return !IsWindow(window); }, timeoutMs);
}

// The grey of the unthemed band at a position of the screen between the bars.
int BandGrey(int position, bool highlighted)
{
    const int reference = GetSystemMetrics(SM_CYSCREEN) - 2 * TopBar();
    int percent = position * 100 / reference;
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    const int brightness = highlighted ? 200 : 100;
    const int lo = std::min(255, brightness * 3825 / 10000);
    const int hi = std::min(255, brightness * 14025 / 10000);
    return lo + (hi - lo) * percent / 100;
}

class MainProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        DeleteRegistryTree(L"Software\\Microsoft\\Color"); // no theme hue: the greys
        ASSERT_TRUE(m_program.Start(kExe));
        m_main = WaitForWindow(L"OrnLinktally", L"Orn Linktally", m_program.Pid(), 10000);
        ASSERT_TRUE(m_main);
        // The window is found while it is still being created: wait for its list and its showing.
        WaitUntil([&] { return (m_list = FindWindowExW(m_main, nullptr, L"StartActionsList", nullptr)) != nullptr; }, 5000);
        ASSERT_TRUE(m_list);
        WaitUntil([&] { return IsWindowVisible(m_main) && SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0) == 5; }, 5000);
        Sleep(300);
    }

    void TearDown() override
    {
        if (m_program.IsRunning()) {
            PostMessageW(m_main, WM_COMMAND, 0xE141, 0);
            if (m_program.Wait(5000) == STILL_ACTIVE)
                m_program.Kill();
        }
    }

    // Opens a view by tapping the list at client y and closes it with ok; false when none opened.
    bool TapOpens(int y, const std::wstring& title)
    {
        Tap(m_list, Scale(100), y);
        HWND view = WaitForWindow(kDialogClass, title.c_str(), m_program.Pid(), 5000);
        if (!view)
            return false;
        EXPECT_EQ(m_main, GetWindow(view, GW_OWNER)) << title;
        Sleep(200);
        SaveWindowCapture(view, L"mainprog_view_" + ScreenName());
        // The Export view's OK exports; its Cancel closes it.
        PostMessageW(view, WM_COMMAND, title == kTitles[3] ? IDCANCEL : IDOK, 0);
        EXPECT_TRUE(WaitGone(view, 5000)) << title;
        return true;
    }

    CProgram m_program;
    HWND m_main = nullptr;
    HWND m_list = nullptr;
};

} // namespace

TEST_F(MainProgramTest, FillsTheScreenBetweenTheBarsWithFiveRows)
{
    RECT r;
    GetWindowRect(m_main, &r);
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(TopBar(), r.top);
    EXPECT_EQ(width, r.right);
    EXPECT_EQ(height - TopBar(), r.bottom);
    EXPECT_EQ(5, SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0));
    // The owner window stays an empty pop-up.
    HWND owner = GetWindow(m_main, GW_OWNER);
    wchar_t cls[64] = {};
    GetClassNameW(owner, cls, 64);
    EXPECT_STREQ(L"LtlyMainWnd", cls);
    EXPECT_TRUE(GetWindowLongW(owner, GWL_STYLE) & WS_POPUP);
    RECT o;
    GetWindowRect(owner, &o);
    EXPECT_EQ(0, o.right - o.left);
    SaveWindowCapture(m_main, L"mainprog_start_" + ScreenName());
}

TEST_F(MainProgramTest, EachRowOpensItsStandInOwnedByTheMainWindow)
{
    const int h = RowHeight();
    EXPECT_TRUE(TapOpens(h - 1, kTitles[0])); // the last pixel line of row 0
    for (int row = 1; row < 5; ++row)
        EXPECT_TRUE(TapOpens(row * h, kTitles[row])) << row; // the first line of each row
    // Below the rows nothing opens.
    Tap(m_list, Scale(100), 5 * h + Scale(10));
    Sleep(1000);
    EXPECT_FALSE(FindProgramWindow(kDialogClass, nullptr, m_program.Pid()));
    // Enter opens the focused row's view (row 4 is focused by the last tap on it).
    PressKey(m_list, VK_RETURN);
    HWND view = WaitForWindow(kDialogClass, kTitles[4], m_program.Pid(), 5000);
    ASSERT_TRUE(view);
    PostMessageW(view, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitGone(view, 5000));
}

TEST_F(MainProgramTest, RowsPaintOneGradientBandWithSeparators)
{
    if (!IsPocketPcScreen())
        GTEST_SKIP() << "separators and icon places are Pocket PC's";
    const int h = RowHeight();
    RECT r;
    GetWindowRect(m_main, &r);
    CCapture capture(r);
    capture.Save(BinPath(L"mainprog_rows_" + ScreenName() + L".bmp"));
    const int x = capture.Width() - Scale(2); // the right margin, no text
    const int q = (ScreenDpi() + 48) / 96;   // the list starts q above the window
    for (int row = 0; row < 5; ++row) {
        const int top = row * h; // list client coordinates
        const COLORREF first = capture.Pixel(x, top); // list line top + q: row 0's first is hidden
        const COLORREF last = capture.Pixel(x, top + h - 2 - q);
        EXPECT_NEAR(BandGrey(top, false), GetGValue(first), 2) << row;
        EXPECT_NEAR(BandGrey(top + h, false), GetGValue(last), 3) << row;
        // The separator is that line lightened 15 % toward white.
        const COLORREF line = capture.Pixel(x, top + h - 1 - q);
        const int under = GetGValue(capture.Pixel(x, top + h - 1 - q - 1));
        EXPECT_NEAR(under + (255 - under) * 15 / 100, GetGValue(line), 4) << row;
    }
    if (ScreenDpi() == 96) {
        EXPECT_NEAR(38, GetGValue(capture.Pixel(x, 0)), 2);
        EXPECT_NEAR(55, GetGValue(capture.Pixel(x, h - 2 - q)), 2);
    }
    // The band goes on below the last row.
    const int below = 5 * h + Scale(10);
    EXPECT_NEAR(BandGrey(below, false), GetGValue(capture.Pixel(x, below - q)), 3);
    // White title pixels in row 0, and the action icon's tile at its place.
    bool white = false;
    for (int y = 0; y < Scale(20) && !white; ++y)
        for (int px = Scale(44); px < Scale(120) && !white; ++px)
            white = capture.Pixel(px, y) == RGB(255, 255, 255);
    EXPECT_TRUE(white);
    const int p = (ScreenDpi() + 48) / 96;
    const COLORREF tile = capture.Pixel(Scale(6) + Scale(4) - p, Scale(4) + Scale(16) - q);
    EXPECT_NEAR(200, GetRValue(tile), 12);
    EXPECT_NEAR(60, GetGValue(tile), 12);
}

TEST_F(MainProgramTest, RowSelectedOnReturnIsHighlightedWithoutSeparator)
{
    if (!IsPocketPcScreen())
        GTEST_SKIP() << "separators are Pocket PC's";
    const int h = RowHeight();
    ASSERT_TRUE(TapOpens(h + h / 2, kTitles[1]));
    Sleep(300);
    EXPECT_TRUE(SendMessageW(m_list, LVM_GETITEMSTATE, 1, LVIS_SELECTED) & LVIS_SELECTED);
    RECT r;
    GetWindowRect(m_main, &r);
    CCapture capture(r);
    const int x = capture.Width() - Scale(2);
    const int q = (ScreenDpi() + 48) / 96;
    EXPECT_NEAR(BandGrey(h, true), GetGValue(capture.Pixel(x, h - q)), 2);
    // No separator: the last line continues the gradient.
    EXPECT_NEAR(BandGrey(2 * h, true), GetGValue(capture.Pixel(x, 2 * h - 1 - q)), 3);
}

TEST_F(MainProgramTest, SecondStartBringsTheFirstForwardAndReportStartsBeside)
{
    CProgram second;
    ASSERT_TRUE(second.Start(kExe));
    EXPECT_EQ(0u, second.Wait(5000));
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == m_main; }, 3000));

    CProgram report;
    ASSERT_TRUE(report.Start(kExe, L"/report"));
    HWND view = WaitForWindow(kDialogClass, L"Reports", report.Pid(), 5000);
    ASSERT_TRUE(view);
    PostMessageW(view, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(0u, report.Wait(5000));
    EXPECT_TRUE(m_program.IsRunning());
}

TEST_F(MainProgramTest, AboutShowsTheVersionAndRestacksItsLines)
{
    PostMessageW(m_main, WM_COMMAND, 40025, 0);
    HWND about = WaitForWindow(kDialogClass, L"Orn Linktally", m_program.Pid(), 5000);
    ASSERT_TRUE(about);
    Sleep(300);
    const auto check = [&] {
        const std::vector<HWND> children = Children(about);
        ASSERT_EQ(4u, children.size());
        EXPECT_EQ(L"Orn Linktally", WindowText(children[0]));
        EXPECT_EQ(L"Version 3.0.1 build 515", WindowText(children[1]));
        const int tops[] = {30, 57, 86, 127};
        for (int i = 0; i < 3; ++i) {
            const RECT c = ChildRect(children[i]);
            EXPECT_EQ(Scale(tops[i]), c.top) << i;
            EXPECT_EQ(Scale(tops[i + 1]), c.bottom) << i;
        }
        RECT client;
        GetClientRect(about, &client);
        const RECT icon = ChildRect(children[3]);
        EXPECT_EQ((client.right - (icon.right - icon.left)) / 2, icon.left);
        EXPECT_EQ(Scale(127), icon.top);
        if (ScreenDpi() == 96 && client.right == 240) {
            EXPECT_EQ(104, icon.left);
        }
    };
    check();
    SaveWindowCapture(about, L"mainprog_about_" + ScreenName());
    EXPECT_EQ(1, SendMessageW(about, 0x62, 0, 0));
    SendMessageW(about, WM_SETTINGCHANGE, SPI_SETSIPINFO, 0);
    check();
    PostMessageW(about, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitGone(about, 5000));
    // The accelerator key, pressed for real, goes through the main window's message filter.
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == m_main; }, 3000));
    ASSERT_TRUE(XKey(L"ctrl+a"));
    HWND again = WaitForWindow(kDialogClass, L"Orn Linktally", m_program.Pid(), 5000);
    ASSERT_TRUE(again);
    PostMessageW(again, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitGone(again, 5000));
}

TEST_F(MainProgramTest, MenuBarAboutAndExit)
{
    HWND bar = SHFindMenuBar(m_main);
    if (!bar)
        bar = FindProgramWindow(kMenuBarClass, nullptr, m_program.Pid());
    ASSERT_TRUE(bar);
    const UINT tap = RegisterWindowMessageW(kMenuBarTapMessage);
    EXPECT_EQ(1, SendMessageW(bar, tap, 0, 40025));
    HWND about = WaitForWindow(kDialogClass, L"Orn Linktally", m_program.Pid(), 5000);
    ASSERT_TRUE(about);
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitGone(about, 5000));
    EXPECT_EQ(1, SendMessageW(bar, tap, 0, 0xE141));
    EXPECT_EQ(0u, m_program.Wait(5000));
}

TEST_F(MainProgramTest, ExitUnderAnOpenViewEndsWithZero)
{
    Tap(m_list, Scale(100), RowHeight() / 2);
    ASSERT_TRUE(WaitForWindow(kDialogClass, kTitles[0], m_program.Pid(), 5000));
    PostMessageW(m_main, WM_COMMAND, 0xE141, 0);
    EXPECT_EQ(0u, m_program.Wait(5000));
}

TEST_F(MainProgramTest, F1OpensTheMainScreenHelp)
{
    DeleteRegistryTree(L"Software\\LinktallySim\\Help");
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == m_main; }, 3000));
    ASSERT_TRUE(XKey(L"F1"));
    // The help viewer stand-in records its last command line.
    std::optional<std::wstring> topic;
    WaitUntil([&] { return (topic = GetRegString(L"Software\\LinktallySim\\Help", L"CommandLine")).has_value(); }, 5000);
    ASSERT_TRUE(topic.has_value());
    EXPECT_NE(std::wstring::npos, topic->find(L"#Main_Screen")) << *topic;
}

// Command lines compared whole and in any case; only the exact switches open a single view.
TEST(MainProgramCommandLine, SwitchesAreExactAndCaseFree)
{
    const struct {
        const wchar_t* args;
        const wchar_t* view; // nullptr: the main window
    } cases[] = {
        {L"/REPORT", L"Reports"},
        {L"/Settings", L"Today Settings"},
        {L" /report", nullptr},
        {L"/report x", nullptr},
    };
    for (const auto& c : cases) {
        CProgram program;
        ASSERT_TRUE(program.Start(kExe, c.args));
        if (c.view) {
            HWND view = WaitForWindow(kDialogClass, c.view, program.Pid(), 5000);
            ASSERT_TRUE(view) << c.args;
            EXPECT_FALSE(FindProgramWindow(L"OrnLinktally", nullptr, program.Pid())) << c.args;
            PostMessageW(view, WM_COMMAND, IDOK, 0);
            EXPECT_EQ(0u, program.Wait(5000)) << c.args;
        } else {
            HWND main = WaitForWindow(L"OrnLinktally", nullptr, program.Pid(), 10000);
            ASSERT_TRUE(main) << c.args;
            PostMessageW(main, WM_COMMAND, 0xE141, 0);
            EXPECT_EQ(0u, program.Wait(5000)) << c.args;
        }
    }
}

TEST(MainProgramStart, WithoutResourceLibraryEndsQuietly)
{
    const std::wstring folder = BinPath(L"mainprog_nores");
    RecreateFolder(folder);
    ASSERT_TRUE(CopyFileW(BinPath(kExe).c_str(), (folder + L"\\OrnLinktally.exe").c_str(), FALSE));
    for (const wchar_t* dll : {L"aygshell.dll", L"cellcore.dll"}) // the platform layer's, beside the program
        ASSERT_TRUE(CopyFileW(BinPath(dll).c_str(), (folder + L"\\" + dll).c_str(), FALSE)) << dll;
    CProgram program;
    ASSERT_TRUE(program.Start(folder + L"\\OrnLinktally.exe"));
    EXPECT_EQ(0u, program.Wait(5000));
    EXPECT_FALSE(FindProgramWindow(L"OrnLinktally", nullptr, program.Pid()));
}
