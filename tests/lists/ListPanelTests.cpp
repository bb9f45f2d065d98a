// List panel with a table provider in a window of the test: row heights, check-box taps, Enter,
// the rows as read from outside, the title strip, painting, and the icon strips.
#include "AttractiveList.h"
#include "Colors.h"
#include "IconStrips.h"
#include "Platform.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <functional>
#include <vector>

// WTL code refers to a global module object of this name, so the test program has to define it.
// SetUpTestSuite initialises it before the first window is created.
CAppModule _Module;

using namespace TestSupport;

namespace {

struct Row {
    std::wstring text, value;
    int check = 0;
    int icon = -1;
};

// Serves the panel straight from public fields, so a test changes the data by assigning to them.
// Row numbers are not checked: the panel may ask for rows from 0 to GetItemCount() - 1, and a
// number beyond that reads outside the vector.
class CTableProvider : public CListDataProvider {
public:
    std::vector<Row> rows;
    std::wstring title, titleValue, empty;
    BOOL checkBoxes = FALSE, icons = FALSE;
    std::vector<int> toggled;

    std::wstring GetItemText(int row) override { return rows[row].text; }
    std::wstring GetItemValueText(int row) override { return rows[row].value; }
    std::wstring GetTitleText() override { return title; }
    std::wstring GetTitleValueText() override { return titleValue; }
    int GetCheckState(int row) override { return rows[row].check; }
    // Keeps a log of the rows as well as the new state, so a test can tell one toggle from two
    // that cancel out. State 2 becomes 1; 0 and 1 become 2.
    void ToggleItemCheck(int row) override
    {
        toggled.push_back(row);
        rows[row].check = rows[row].check == 2 ? 1 : 2;
    }
    int GetItemCount() override { return static_cast<int>(rows.size()); }
    BOOL HasCheckBoxes() override { return checkBoxes; }
    std::wstring GetEmptyText() override { return empty; }
    BOOL HasIcons() override { return icons; }
    int GetItemIcon(int row) override { return rows[row].icon; }
};

// Stands in as the panel's parent. Notifications that reach it are reflected, that is, sent back
// to the child window they came from.
class CHostWindow : public CWindowImpl<CHostWindow> {
public:
    DECLARE_WND_CLASS(L"ListPanelTestHost")
    BEGIN_MSG_MAP(CHostWindow)
        REFLECT_NOTIFICATIONS()
    END_MSG_MAP()
};

// Empties the message queue and returns, where GetMessage would wait for more. Posted messages and
// pending paints are thus handled before a test looks at the result.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class ListPanelTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        _Module.Init(GetModuleHandleW(nullptr));
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        InitDpi();
    }

    // Tests also call this themselves between two panels, so it leaves m_panel null and can run
    // again at the end. The window is destroyed before its object is deleted, because the window's
    // messages are handled by that object, and the child goes before its host.
    void TearDown() override
    {
        if (m_panel && m_panel->m_hWnd)
            m_panel->DestroyWindow();
        delete m_panel;
        m_panel = nullptr;
        if (m_host.m_hWnd)
            m_host.DestroyWindow();
        Pump();
    }

    // Creates the host and a panel of the same size, 240 by 268. Provider fields that shape the
    // panel, such as check boxes and icons, are set before the call. A second call needs TearDown
    // first, since m_panel is overwritten and the host object can hold one window at a time.
    CAttractiveList& Make(BOOL shareWidth = FALSE)
    {
        RECT r = {0, 0, 240, 268};
        m_host.Create(nullptr, r, L"host", WS_POPUP | WS_VISIBLE);
        m_panel = new CAttractiveList(&m_provider, shareWidth);
        RECT inner = {0, 0, 240, 268};
        // For a child window the menu argument carries the control's id, hence the cast.
        m_panel->Create(m_host, inner, nullptr, WS_CHILD | WS_VISIBLE, 0, reinterpret_cast<HMENU>(38259));
        Pump();
        return *m_panel;
    }

    HWND List() { return m_panel->List().m_hWnd; }

    // The position is in the list's client pixels. The button messages are sent, so their handlers
    // have run on return; the pump then deals with whatever they posted.
    void TapList(int x, int y)
    {
        SendMessageW(List(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        Pump();
    }

    // Asks with the list view's own message rather than through the provider, so the answer is
    // what a program reading the control gets.
    std::wstring ItemText(int row)
    {
        wchar_t buffer[256] = {};
        LVITEMW item = {};
        item.iSubItem = 0;
        item.pszText = buffer;
        item.cchTextMax = 256;
        SendMessageW(List(), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        return buffer;
    }

    // Repaints the whole list first, so the colour does not depend on what was invalid. Snapshot
    // is the counterpart that must not paint.
    COLORREF PixelOf(int x, int y)
    {
        RedrawWindow(List(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        HDC dc = GetDC(List());
        const COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(List(), dc);
        return c;
    }

    // The list's pixels as they stand, without painting anything.
    std::vector<COLORREF> Snapshot()
    {
        RECT client;
        GetClientRect(List(), &client);
        HDC dc = GetDC(List());
        HDC mem = CreateCompatibleDC(dc);
        BITMAPINFO info = {};
        // The negative height stores the rows from top to bottom, and 32 bits a pixel need no
        // padding, so pixel (x, y) lies at y * width + x.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, bitmap);
        BitBlt(mem, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
        // GDI may hold the copy back in a batch; the bits may be read directly after the flush.
        GdiFlush();
        const auto* p = static_cast<const COLORREF*>(bits);
        // Copied out because the bits vanish with the bitmap. They hold red and blue in the
        // opposite order to a COLORREF, so compare snapshots with each other, not with RGB values.
        std::vector<COLORREF> pixels(p, p + static_cast<size_t>(client.right) * client.bottom);
        // A bitmap still selected into a device context cannot be deleted, so the old one is put
        // back first.
        SelectObject(mem, old);
        DeleteObject(bitmap);
        DeleteDC(mem);
        ReleaseDC(List(), dc);
        return pixels;
    }

    CTableProvider m_provider;
    CHostWindow m_host;
    CAttractiveList* m_panel = nullptr;
};

} // namespace

// Smartphone fonts carry character heights (negative): rows still get the font's whole cell.
TEST_F(ListPanelTest, RowHeightsFollowFontCheckBoxesAndIcons)
{
    const struct {
        BOOL checkBoxes, icons;
        int atLeast;
    } cases[] = {{FALSE, FALSE, 8}, {TRUE, FALSE, ListBoxSize() + 2 * ListPad()}, {FALSE, TRUE, ListIconSize() + 2 * ListPad()}};
    for (const auto& c : cases) {
        m_provider.checkBoxes = c.checkBoxes;
        m_provider.icons = c.icons;
        m_provider.rows = {{L"a", L"1"}, {L"b", L"2"}};
        CAttractiveList& panel = Make();
        EXPECT_GE(panel.GetRowHeight(), c.atLeast);
        // On input the message takes the wanted part of the item from the left field; on return
        // the rectangle replaces it.
        RECT row = {LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(SendMessageW(List(), LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row)));
        // The height the panel reports has to be the one the control really lays its rows out
        // with.
        EXPECT_EQ(panel.GetRowHeight(), row.bottom - row.top);
        TearDown();
    }
    if (g_nDpiX == 96) {
        EXPECT_EQ(18, ListBoxSize() + 2 * ListPad());
        EXPECT_EQ(20, ListIconSize() + 2 * ListPad());
    }
}

TEST_F(ListPanelTest, TapTogglesOnlyInsideTheBoxAndEnterTogglesTheSelectedRow)
{
    m_provider.checkBoxes = TRUE;
    m_provider.rows = {{L"one", L"", 1}, {L"two", L"", 2}};
    CAttractiveList& panel = Make();
    // The zone is the box plus a margin of 5 pixels scaled to the dpi; adding 48 before dividing
    // by 96 rounds to the nearest pixel. At 120 dpi the margin is 648 / 96 = 6.
    const int zone = ListBoxSize() + (5 * g_nDpiX + 48) / 96; // 19 at 96 dpi
    // Pixels count from 0, so x = zone is the first one outside and zone - 1 the last one inside.
    // The two taps pin the edge exactly.
    TapList(zone, 2);
    EXPECT_TRUE(m_provider.toggled.empty());
    TapList(zone - 1, 2);
    EXPECT_EQ(std::vector<int>{0}, m_provider.toggled);
    EXPECT_EQ(2, m_provider.rows[0].check);
    // Enter on the selected row (row 0 was selected by the taps) toggles it again.
    NMHDR enter = {List(), 0, static_cast<UINT>(NM_RETURN)};
    // Hands the panel the notification a list view sends for Enter, which spares the test keyboard
    // focus.
    SendMessageW(panel.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&enter));
    EXPECT_EQ((std::vector<int>{0, 0}), m_provider.toggled);
    // With no selection Enter does nothing.
    LVITEMW none = {};
    none.stateMask = LVIS_SELECTED;
    // Item -1 addresses all the items at once. The state is 0 under the selected mask, so the
    // selection is cleared wherever it was.
    SendMessageW(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    SendMessageW(panel.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&enter));
    EXPECT_EQ(2u, m_provider.toggled.size());
}

TEST_F(ListPanelTest, WithIconsTheTapZoneEndsAtTheDrawnBox)
{
    m_provider.checkBoxes = TRUE;
    m_provider.icons = TRUE;
    m_provider.rows = {{L"one", L"", 1, 3}};
    Make();
    // The icon moves the box to the right: 5 + 16 + 14 = 35 at 96 dpi, so x = 34 toggles and x =
    // 35 does not. The zone of the list without icons would end at 19.
    const int zone = (5 * g_nDpiX + 48) / 96 + ListIconSize() + ListBoxSize(); // 35 at 96 dpi
    TapList(zone - 1, 2);
    EXPECT_EQ(std::vector<int>{0}, m_provider.toggled);
    TapList(zone, 2);
    EXPECT_EQ(1u, m_provider.toggled.size());
}

TEST_F(ListPanelTest, RowsReadFromOutsideAsMainTabValue)
{
    m_provider.rows = {{L"GPRS", L"1.5 MB"}, {L"", L""}};
    Make();
    EXPECT_EQ(L"GPRS\t1.5 MB", ItemText(0));
    // The tab stays even when both texts are empty, so a reader can split the text without a
    // special case.
    EXPECT_EQ(L"\t", ItemText(1));
    // A short buffer gets a terminated prefix.
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    LVITEMW item = {};
    item.pszText = small;
    item.cchTextMax = 4;
    // The size of 4 includes the terminator, so three characters of the row's text fit. The buffer
    // was filled with x to show a missing terminator.
    SendMessageW(List(), LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(L"GPR", small);
}

TEST_F(ListPanelTest, TitleStripOnlyWithATitleText)
{
    m_provider.rows = {{L"a", L"1"}};
    CAttractiveList& plain = Make();
    RECT r;
    GetWindowRect(plain.Title().m_hWnd, &r);
    // Without title texts the strip's window still exists but has no height.
    EXPECT_EQ(0, r.bottom - r.top);
    RECT list;
    GetWindowRect(plain.List().m_hWnd, &list);
    RECT panel;
    GetWindowRect(plain.m_hWnd, &panel);
    EXPECT_EQ(panel.top, list.top); // the list fills the panel
    TearDown();
    // The title itself stays empty: the value text alone is enough to bring up the strip.
    m_provider.titleValue = L"Total";
    CAttractiveList& titled = Make();
    GetWindowRect(titled.Title().m_hWnd, &r);
    EXPECT_EQ(titled.GetRowHeight() + ListLine(), r.bottom - r.top);
    titled.Title().SetTexts(L"left", L"right");
    HDC dc = GetDC(titled.Title().m_hWnd);
    EXPECT_EQ(RGB(192, 192, 192), GetPixel(dc, 1, 1));
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 1, r.bottom - r.top - 1));
    ReleaseDC(titled.Title().m_hWnd, dc);
}

TEST_F(ListPanelTest, OddRowsTintedSelectedRowHighlighted)
{
    // Stored colours could replace the defaults this test compares with, so they are removed
    // before the panel is made.
    DeleteRegistryTree(kColorKey);
    m_provider.rows = {{L"a", L""}, {L"b", L""}, {L"c", L""}};
    CAttractiveList& panel = Make();
    const int h = panel.GetRowHeight();
    // Far to the right of the one-letter texts and still inside the 240 pixel panel, so the pixels
    // read are row background.
    const int x = 200;
    EXPECT_EQ(RGB(255, 255, 255), PixelOf(x, h / 2));
    // Rows count from 0, so the tint falls on the second row, whose middle is at h + h / 2.
    EXPECT_EQ(HsvToRgb(-1, 16, 225), PixelOf(x, h + h / 2));
    LVITEMW sel = {};
    sel.state = sel.stateMask = LVIS_SELECTED;
    SendMessageW(List(), LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&sel));
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), PixelOf(x, 2 * h + h / 2));
    // Below the rows the window colour.
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), PixelOf(x, 3 * h + 5));
}

TEST_F(ListPanelTest, AlertTextIsRedAndEmptyTextIsCentred)
{
    m_provider.empty = L"No data";
    Make();
    // The empty text lies around the middle of the list.
    RECT client;
    GetClientRect(List(), &client);
    RedrawWindow(List(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    HDC dc = GetDC(List());
    // Counts pixels that differ from the window colour in the 20 pixel band around the middle. The
    // same count over the top 20 pixels must be 0, which rules out a text drawn where the first
    // row would be.
    int inked = 0;
    for (int x = 0; x < client.right; ++x)
        for (int y = client.bottom / 2 - 10; y < client.bottom / 2 + 10; ++y)
            inked += GetPixel(dc, x, y) != GetSysColor(COLOR_WINDOW);
    int top = 0;
    for (int x = 0; x < client.right; ++x)
        for (int y = 0; y < 20; ++y)
            top += GetPixel(dc, x, y) != GetSysColor(COLOR_WINDOW);
    ReleaseDC(List(), dc);
    EXPECT_GT(inked, 10);
    EXPECT_EQ(0, top);
    EXPECT_EQ(RGB(230, 28, 28), kAlertColor);
}

// A refresh paints only rows that changed, yet the list must then look exactly as after a
// whole repaint, whatever changed: texts, icons, rows scrolled in later, the count, the empty text.
TEST_F(ListPanelTest, RefreshShowsWhatAWholeRepaintShows)
{
    // At 96 dpi rows with icons are at least 20 pixels high, so 40 of them need 800 or more and
    // the panel has 268. Row 38 therefore starts out of sight.
    for (int i = 0; i < 40; ++i)
        m_provider.rows.push_back({L"Row " + std::to_wstring(i), std::to_wstring(i) + L" KB", 0, i % 3});
    m_provider.icons = TRUE;
    m_provider.empty = L"No data";
    CAttractiveList& panel = Make();
    Pump();
    // The cases run in this order on one panel, each from the state the last one left. Row 38 must
    // be changed before the list shrinks to 3 rows, and the second empty text shows because the
    // rows were cleared just before it.
    const struct {
        const char* what;
        std::function<void()> change;
        int scrollTo; // a row made visible after the refresh, or -1
    } cases[] = {
        {"one value", [&] { m_provider.rows[2].value = L"999 KB"; }, -1},
        {"one icon", [&] { m_provider.rows[3].icon = 5; }, -1},
        {"the same rows again", [] {}, -1},
        {"a row below the screen, scrolled in later", [&] { m_provider.rows[38].text = L"Changed"; }, 38},
        {"back at the top", [&] { m_provider.rows[0].text = L"First"; }, 0},
        {"fewer rows", [&] { m_provider.rows.resize(3); }, -1},
        {"more rows", [&] { m_provider.rows.push_back({L"New", L"1 KB", 0, 1}); }, -1},
        {"no rows", [&] { m_provider.rows.clear(); }, -1},
        {"another empty text", [&] { m_provider.empty = L"Nothing at all"; }, -1},
    };
    for (const auto& c : cases) {
        const std::vector<COLORREF> before = Snapshot();
        c.change();
        panel.Refresh();
        // Paints just the area Refresh marked as invalid. A changed row it forgot to mark keeps
        // its old pixels and differs from the whole repaint below.
        UpdateWindow(List());
        if (c.scrollTo >= 0) {
            SendMessageW(List(), LVM_ENSUREVISIBLE, c.scrollTo, FALSE);
            UpdateWindow(List());
        }
        const std::vector<COLORREF> shown = Snapshot();
        RedrawWindow(List(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        const std::vector<COLORREF> whole = Snapshot();
        EXPECT_TRUE(shown == whole) << c.what;
        // Without this check a change that neither kind of painting shows would pass, since both
        // pictures would be equally stale. Unchanged rows are left out because their pictures may
        // be the same.
        if (std::string(c.what) != "the same rows again") {
            EXPECT_FALSE(before == shown) << c.what << ": the change shows";
        }
    }
}

TEST(IconStrips, BadFilesGiveNoStripAndGoodOnesTheirIcons)
{
    const std::wstring folder = BinPath(L"lists_strips");
    RecreateFolder(folder);
    EXPECT_FALSE(LoadIconStrip(folder + L"\\missing.bmp", kAppIconKey));
    // Starts with a bitmap's signature but ends after 9 bytes, before the 14 byte file header is
    // complete.
    WriteFileBytes(folder + L"\\garbage.bmp", {'B', 'M', 1, 2, 3, 4, 5, 6, 7});
    EXPECT_FALSE(LoadIconStrip(folder + L"\\garbage.bmp", kAppIconKey));
    // A bitmap 16 wide and 0 high.
    std::vector<uint8_t> flat(54, 0);
    // Pairs of an offset and the byte to put there. The other bytes stay 0, the height among them,
    // so the file passes for a bitmap up to that field.
    const std::pair<size_t, uint8_t> fields[] = {{0, 'B'}, {1, 'M'}, {2, 54}, {10, 54}, {14, 40}, {18, 16}, {26, 1}, {28, 24}};
    for (const auto& [at, value] : fields)
        flat[at] = value;
    WriteFileBytes(folder + L"\\flat.bmp", flat);
    EXPECT_FALSE(LoadIconStrip(folder + L"\\flat.bmp", kAppIconKey));

    const struct {
        const wchar_t* file;
        int size, count;
    } strips[] = {{L"\\appicons16.bmp", 16, 32}, {L"\\appicons20.bmp", 20, 32}, {L"\\appicons32.bmp", 32, 32},
                  {L"\\icons96.bmp", 32, 5}, {L"\\icons192.bmp", 64, 5}};
    for (const auto& s : strips) {
        HIMAGELIST list = LoadIconStrip(GetAppDirectory() + s.file, kAppIconKey);
        ASSERT_TRUE(list) << s.file;
        int cx = 0, cy = 0;
        ImageList_GetIconSize(list, &cx, &cy);
        EXPECT_EQ(s.size, cx) << s.file;
        EXPECT_EQ(s.count, ImageList_GetImageCount(list)) << s.file;
        // The caller owns the list it was given and has to destroy it.
        ImageList_Destroy(list);
    }
}

TEST(IconStrips, FileNamesFollowTheDpi)
{
    // The names follow 16 pixels at 96 dpi: 16 * 120 / 96 = 20 and 16 * 192 / 96 = 32.
    EXPECT_EQ(L"\\appicons16.bmp", AppIconFileName(96));
    EXPECT_EQ(L"\\appicons20.bmp", AppIconFileName(120));
    EXPECT_EQ(L"\\appicons32.bmp", AppIconFileName(192));
    EXPECT_EQ(L"\\icons192.bmp", ActionIconFileName(192));
    EXPECT_EQ(BinDir(), GetAppDirectory());
}
