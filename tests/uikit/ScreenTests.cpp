// The kit on the device screen: the platform's answers and fonts, the band's reference height,
// and the view base (its place between the bars, the content controls below the band, the band's
// painting, focus, help and closing).
#include "FontCache.h"
#include "Gradients.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "TestScreen.h"
#include "ViewDialog.h"

#include <gtest/gtest.h>

using namespace TestSupport;

// Drives real CViewDialog windows and reads the results back from the system: window rectangles,
// pixels copied from the screen, the focus, and the registry values that appear when help opens.
// CTestView adds children and a paint counter, Show puts it on the screen and pumps messages, and
// CClientCapture then copies its pixels for counting. The suite's setup has to come before the
// first view, because it starts this module object, loads the resource library and sets the dpi
// values. Expected positions are derived from GetScreenInfo, so the same tests fit several screen
// sizes.
CAppModule _Module;

namespace {

// Two consecutive ids starting at kFirstContentId. The tests expect the view to give both controls
// the same rectangle below the band, so one covers the other unless it is hidden.
constexpr int kList = kFirstContentId;
constexpr int kEdit = kFirstContentId + 1;

// A view with two content controls, a label laid out from the top, one further down and a
// hidden one; it counts its paints.
class CTestView : public CViewDialog {
public:
    CTestView(const std::wstring& title, bool withContent = true)
        : CViewDialog(title, L"test_topic"), m_withContent(withContent) {}

    int m_paints = 0;
    bool m_withContent;
    // Must be set before DoModal: OnInitDialog reads it once and posts IDCANCEL, which lets the
    // modal loop end without a user.
    bool m_cancelAtOnce = false;
    HWND m_label = nullptr, m_lowLabel = nullptr, m_hiddenLabel = nullptr;

    // Creates the children before the base handler runs, so that they already exist when the base
    // sets up the view. Made later, they could miss the move below the band that the tests
    // measure.
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override
    {
        if (m_withContent) {
            // LBS_NOINTEGRALHEIGHT stops the list box from shrinking to a whole number of items;
            // without it the list's height could differ from the content rectangle. The 10 by 10
            // size is only a start value that the view's layout replaces.
            Child(L"LISTBOX", kList, WS_VISIBLE | WS_BORDER | LBS_NOINTEGRALHEIGHT, 0, 0, 10, 10);
            Child(L"EDIT", kEdit, WS_VISIBLE | WS_BORDER | WS_TABSTOP, 0, 0, 10, 10);
        }
        m_label = Child(L"STATIC", -1, WS_VISIBLE, 5, 2, 50, 14);
        m_lowLabel = Child(L"STATIC", -1, WS_VISIBLE, 5, 100, 50, 14);
        m_hiddenLabel = Child(L"STATIC", -1, 0, 5, 3, 50, 14);
        const LRESULT result = CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled);
        // Posted rather than sent, so the command is handled after this handler has returned and
        // not in the middle of the initialisation.
        if (m_cancelAtOnce)
            PostMessage(WM_COMMAND, IDCANCEL);
        return result;
    }
    void OnPostPaint() override { ++m_paints; }

private:
    HWND Child(LPCWSTR cls, int id, DWORD style, int x, int y, int cx, int cy)
    {
        // For a child window the menu argument carries the control id. The cast through INT_PTR
        // widens the int to pointer size and keeps the sign of -1.
        return CreateWindowExW(0, cls, L"", WS_CHILD | style, x, y, cx, cy, m_hWnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    }
};

// Empties the message queue five times with a 20 ms pause after each round, at least 100 ms in
// all, so that messages which arrive a little later are handled too.
void Pump()
{
    MSG msg;
    for (int i = 0; i < 5; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(20);
    }
}

RECT ClientRectOf(HWND parent, HWND child)
{
    RECT rc;
    GetWindowRect(child, &rc);
    // The rectangle is mapped as two points, top left and bottom right; a null source window means
    // screen coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The view's client pixels as drawn on the screen.
class CClientCapture {
public:
    explicit CClientCapture(HWND hwnd)
    {
        RECT rc;
        GetClientRect(hwnd, &rc);
        m_width = rc.right;
        m_height = rc.bottom;
        BITMAPINFO bi = {};
        // The negative height stores the rows from the top down, so that row y begins at y *
        // m_width. With 32 bits a pixel the rows need no padding, which the index in At relies on.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), m_width, -m_height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        HDC source = GetDC(hwnd);
        m_dc = CreateCompatibleDC(source);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<const DWORD*>(bits);
        // The previous bitmap is kept because it has to be selected back before the new one can be
        // deleted.
        m_old = SelectObject(m_dc, m_bitmap);
        BitBlt(m_dc, 0, 0, m_width, m_height, source, 0, 0, SRCCOPY);
        // GDI may still hold the copy in its batch; flushing makes sure the pixels are in memory
        // before m_bits is read directly.
        GdiFlush();
        ReleaseDC(hwnd, source);
    }
    ~CClientCapture()
    {
        // The order matters: a bitmap still selected into a device context cannot be deleted.
        // m_bits points into the bitmap and ends with it.
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    // Both coordinates must lie inside the captured client area. The bitmap holds 0x00RRGGBB while
    // COLORREF is 0x00BBGGRR, so the channels are taken apart and put together again: 0x00112233
    // becomes 0x00332211.
    COLORREF At(int x, int y) const
    {
        const DWORD p = m_bits[y * m_width + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // The column "to" is not looked at, so 0 and the width cover a full row. An empty range gives
    // true.
    bool RowIs(int y, COLORREF c, int from, int to) const
    {
        for (int x = from; x < to; ++x)
            if (At(x, y) != c)
                return false;
        return true;
    }
    // The right and bottom edges are excluded, as in other Windows rectangles.
    int Count(const RECT& rc, COLORREF c) const
    {
        int n = 0;
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x)
                n += At(x, y) == c;
        return n;
    }
    int Width() const { return m_width; }

private:
    int m_width = 0, m_height = 0;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    const DWORD* m_bits = nullptr;
};

class ViewTest : public CScreenTest {
protected:
    static void SetUpTestSuite()
    {
        _Module.Init(GetModuleHandleW(nullptr));
        _Module.SetResourceInstance(LoadResourceLibrary());
        InitDpi();
    }
    // Returns void because ASSERT_TRUE needs that. The view is brought to the front so that it is
    // not covered when its pixels are copied and can receive key input; UpdateWindow paints at
    // once and Pump handles what is still queued.
    void Show(CTestView& view)
    {
        ASSERT_TRUE(view.Create(nullptr));
        view.ShowWindow(SW_SHOW);
        SetForegroundWindow(view);
        view.UpdateWindow();
        Pump();
    }
};

} // namespace

TEST(DeviceScreen, PlatformFontsAndBandFollowTheScreen)
{
    const ScreenInfo screen = GetScreenInfo();
    // With an empty platform both comparisons below could pass with false on each side and prove
    // nothing.
    ASSERT_FALSE(screen.platform.empty());
    EXPECT_EQ(IsPocketPC(), screen.platform == L"PocketPC");
    EXPECT_EQ(IsSmartphone(), screen.platform == L"Smartphone");
    InitDpi();
    EXPECT_EQ(g_nDpiX, screen.dpi);
    EXPECT_EQ(g_nDpiY, screen.dpi);

    LOGFONTW lf = {};
    GetObjectW(GetFontCache().GetFont(FALSE), sizeof(lf), &lf);
    // A negative lfHeight asks for a character height, a positive one for a cell height.
    // Smartphone has two fixed sizes, chosen by whether the dpi is above 96; elsewhere the 13 is
    // scaled.
    const int expected = IsSmartphone() ? (screen.dpi > 96 ? -17 : -13) : ScaleByDpi(13, screen.dpi);
    EXPECT_EQ(lf.lfHeight, expected);
    EXPECT_EQ(GradientReferenceHeight(), screen.height - 2 * screen.barHeight);
    if (screen.width == 240 && screen.height == 320 && screen.pocketPc) {
        // 320 less two bars of 26 each.
        EXPECT_EQ(GradientReferenceHeight(), 268);
    }
}

TEST_F(ViewTest, InputPanelPreferenceControlStaysHidden)
{
    CTestView view(L"Input");
    Show(view);
    HWND sip = CreateSipPrefControl(view);
    ASSERT_TRUE(sip);
    wchar_t cls[32] = {};
    GetClassNameW(sip, cls, 32);
    EXPECT_STREQ(cls, L"SIPPREF");
    EXPECT_EQ(GetParent(sip), view.m_hWnd);
    EXPECT_FALSE(IsWindowVisible(sip));
    EXPECT_TRUE(CreateSipPrefControl(view)); // the class is registered once
    view.DestroyWindow();
}

TEST_F(ViewTest, FillsTheWorkAreaWithContentBelowTheBand)
{
    CTestView view(L"Monthly report");
    Show(view);
    const ScreenInfo screen = GetScreenInfo();
    const int cx = screen.width;
    const int cy = screen.height;
    const int bar = screen.barHeight;
    RECT rc;
    view.GetWindowRect(&rc);
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, bar);
    EXPECT_EQ(rc.right, cx);
    EXPECT_EQ(rc.bottom, cy - bar);

    const int top = CViewDialog::ContentTop();
    const RECT list = ClientRectOf(view, view.GetDlgItem(kList));
    const RECT edit = ClientRectOf(view, view.GetDlgItem(kEdit));
    // In client coordinates the bottom is the window's own height, the screen less both bars. On
    // the first device below that is 320 - 2 * 26 = 268, which equals 25 + 243.
    const RECT expected = {0, top, cx, cy - 2 * bar};
    EXPECT_TRUE(EqualRect(&list, &expected)) << list.left << "," << list.top << "," << list.right << "," << list.bottom;
    EXPECT_TRUE(EqualRect(&edit, &expected));
    // The device's screens, as (x, y, width, height).
    struct Device { int cx, cy, dpi; bool pocketPc; RECT content; } devices[] = {
        {240, 320, 96, true, {0, 25, 240, 25 + 243}},
        {480, 640, 192, true, {0, 50, 480, 50 + 486}},
        {240, 320, 96, false, {0, 25, 240, 25 + 255}},
    };
    // At most the rows that match the current screen are compared; on another screen the derived
    // rectangle above is the only check.
    for (const auto& d : devices) {
        if (d.cx == cx && d.cy == cy && d.dpi == screen.dpi && d.pocketPc == screen.pocketPc) {
            EXPECT_TRUE(EqualRect(&list, &d.content));
        }
    }

    // Children laid out from the top moved below the band, all visible ones by the same amount.
    EXPECT_EQ(ClientRectOf(view, view.m_label).top, 2 + top);
    EXPECT_EQ(ClientRectOf(view, view.m_lowLabel).top, 100 + top);
    // The hidden label is left where it was created, at 3.
    EXPECT_EQ(ClientRectOf(view, view.m_hiddenLabel).top, 3);

    // A second size message moves nothing again.
    RECT client;
    view.GetClientRect(&client);
    // Repeats the current size, so the shift by the band's height must not be added to the labels
    // a second time.
    view.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    EXPECT_EQ(ClientRectOf(view, view.m_label).top, 2 + top);
    const RECT listAgain = ClientRectOf(view, view.GetDlgItem(kList));
    EXPECT_TRUE(EqualRect(&listAgain, &expected));
    // A size smaller than the band leaves the content no height, never a negative one.
    view.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, top / 2));
    const RECT squeezed = ClientRectOf(view, view.GetDlgItem(kList));
    EXPECT_EQ(squeezed.bottom - squeezed.top, 0);
    view.DestroyWindow();
}

TEST_F(ViewTest, PaintsTheTitleBandAndTheLinesUnderIt)
{
    for (const std::wstring title : {L"Monthly report", L""}) {
        SCOPED_TRACE(title.empty() ? "empty title" : "title");
        CTestView view(title);
        Show(view);
        CClientCapture capture(view);
        const int band = CViewDialog::BandHeight();
        const int w = capture.Width();
        const COLORREF black = RGB(0, 0, 0);
        // Rounds the dpi to the nearest multiple of 96: 96 gives 1 and 192 gives 2, so the second
        // black line is expected from 144 dpi up.
        const bool twoLines = (g_nDpiY + 48) / 96 > 1;
        EXPECT_EQ(capture.RowIs(band, black, 0, w), !title.empty());
        EXPECT_EQ(capture.RowIs(band + 1, black, 0, w), !title.empty() && twoLines);
        // The row above must not be fully black, which fixes the upper edge of the line exactly at
        // the band's height.
        EXPECT_FALSE(capture.RowIs(band - 1, black, 0, w));
        const RECT bandRect = {0, 0, w, band};
        // At returns colours with a zero top byte, so the system colour is masked to the same form
        // before comparing.
        const int captionPixels = capture.Count(bandRect, GetSysColor(COLOR_ACTIVECAPTION) & 0xFFFFFF);
        if (title.empty()) {
            EXPECT_EQ(captionPixels, 0);
        } else {
            EXPECT_GT(captionPixels, 10);
        }
        // Nothing of the title left of the inset.
        const int inset = (7 * g_nDpiX + 48) / 96;
        const RECT margin = {0, 0, inset, band};
        EXPECT_EQ(capture.Count(margin, GetSysColor(COLOR_ACTIVECAPTION) & 0xFFFFFF), 0);
        view.DestroyWindow();
    }
}

TEST_F(ViewTest, SetTitleRepaintsOnlyForANewText)
{
    CTestView view(L"Daily");
    Show(view);
    const int before = view.m_paints;
    view.SetTitle(L"Daily");
    EXPECT_EQ(view.m_paints, before);
    view.SetTitle(L"Weekly");
    // There is no Pump in between, so the repaint has to be finished when SetTitle returns, and it
    // has to be exactly one.
    EXPECT_EQ(view.m_paints, before + 1);
    EXPECT_EQ(view.GetTitle(), L"Weekly");
    // The repainted region covers the band and the line under it.
    CClientCapture capture(view);
    EXPECT_TRUE(capture.RowIs(CViewDialog::BandHeight(), RGB(0, 0, 0), 0, capture.Width()));
    view.DestroyWindow();

    CTestView unshown(L"a");
    unshown.SetTitle(L"b"); // no window yet: only stored
    EXPECT_EQ(unshown.GetTitle(), L"b");
}

TEST_F(ViewTest, FocusGoesToTheFirstShownContentControl)
{
    CTestView view(L"Focus");
    Show(view);
    ShowWindow(view.GetDlgItem(kList), SW_HIDE);
    // Takes the focus away first, so that the next call is a real change and the view gets its
    // WM_SETFOCUS.
    SetFocus(nullptr);
    SetFocus(view);
    EXPECT_EQ(GetFocus(), view.GetDlgItem(kEdit));
    view.DestroyWindow();

    CTestView bare(L"Bare", false);
    Show(bare);
    SetFocus(nullptr);
    SetFocus(bare);
    const HWND focus = GetFocus();
    EXPECT_TRUE(focus == bare.m_hWnd || IsChild(bare, focus)); // left to the dialog's default
    bare.DestroyWindow();
}

TEST_F(ViewTest, OkAndCancelEndTheModalView)
{
    CTestView view(L"Modal");
    view.m_cancelAtOnce = true;
    EXPECT_EQ(view.DoModal(nullptr), IDCANCEL);
}

TEST_F(ViewTest, F1OpensTheHelpAtTheViewsTopic)
{
    const std::wstring helpKey = L"Software\\LinktallySim\\Help";
    // Removes the values of an earlier run; otherwise an old Topic would end the wait below before
    // help has opened.
    DeleteRegistryTree(helpKey.c_str());
    CTestView view(L"Help");
    Show(view);
    SetFocus(view.GetDlgItem(kEdit));
    // F1 pressed on the focused control reaches the view as WM_HELP.
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_F1;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    // SendInput only queues the keys, so the wait has to pump messages for the view to see F1 at
    // all.
    const bool started = WaitUntil([&] {
        Pump();
        return GetRegString(helpKey.c_str(), L"Topic").has_value();
    }, 10000);
    ASSERT_TRUE(started);
    EXPECT_EQ(GetRegString(helpKey.c_str(), L"File").value_or(L""), L"file:\\Windows\\OrnLinktally_en.htm");
    EXPECT_EQ(GetRegString(helpKey.c_str(), L"Topic").value_or(L""), L"test_topic");
    const std::wstring line = GetRegString(helpKey.c_str(), L"CommandLine").value_or(L"");
    // Only the end of the program path is compared, as the folder in front of it depends on the
    // machine.
    EXPECT_NE(line.find(L"\\windows\\PegHelp.exe\" file:\\Windows\\OrnLinktally_en.htm#test_topic"), std::wstring::npos) << line;
    view.DestroyWindow();

    // An empty topic opens the contents.
    DeleteRegistryTree(helpKey.c_str());
    CViewDialog bare(L"x", L"");
    ASSERT_TRUE(bare.Create(nullptr));
    // This view is never shown or focused, so the message is sent to it directly instead of
    // pressing a key.
    bare.SendMessage(WM_HELP, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return GetRegString(helpKey.c_str(), L"Topic").has_value(); }, 10000));
    EXPECT_EQ(GetRegString(helpKey.c_str(), L"Topic").value_or(L""), L"main_contents");
    bare.DestroyWindow();
}

TEST_F(ViewTest, ViewOnTheScreenAsCaptured)
{
    CTestView view(L"Connections and tariffs");
    Show(view);
    SendMessageW(view.GetDlgItem(kList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"GPRS"));
    SendMessageW(view.GetDlgItem(kList), WM_SETFONT, reinterpret_cast<WPARAM>(GetFontCache().GetFont(FALSE)), TRUE);
    // The edit control has the same rectangle as the list and could hide the added line in the
    // picture.
    ShowWindow(view.GetDlgItem(kEdit), SW_HIDE);
    Pump();
    const ScreenInfo screen = GetScreenInfo();
    wchar_t name[64];
    // The name carries size, dpi and platform, for example view_240x320_96_PocketPC, so captures
    // of different screens do not overwrite each other.
    swprintf(name, 64, L"view_%dx%d_%d_%ls", screen.width, screen.height, screen.dpi, screen.platform.c_str());
    EXPECT_TRUE(SaveScreenCapture(name));
    view.DestroyWindow();
}
