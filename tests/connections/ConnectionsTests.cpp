// The Connections and Tariffs view and the Today settings dialog: their rows, menus and what
// they write, and when the service is told.
#include "ConnSettings.h"
#include "ConnectionsView.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include "SrvProtocol.h"
#include "TariffPeriods.h"
#include "TestScreen.h"
#include "TodaySettingsDialog.h"
#include "Platform.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace TestSupport;

// The WTL module object, kept outside the unnamed namespace so that it has external linkage. The
// fixture initialises it and points it at the resource library before the first dialog is created.
CAppModule _Module;

namespace {

const std::wstring kSettings = L"Software\\Orn Labs\\Orn Linktally\\ConnSettings";

std::wstring Conn(const std::wstring& name) { return kSettings + L"\\" + name; }

// An absent value comes back as 0xDEAD, which the tests do not store, so a check can tell a
// missing value from a stored 0.
DWORD Dword(const std::wstring& key, LPCWSTR name, DWORD missing = 0xDEAD)
{
    return GetRegDword(key.c_str(), name).value_or(missing);
}

// Empties the message queue, then waits 20 ms, so five rounds take at least 100 ms. The waits give
// timers, painting and posted messages time to arrive after the queue has run dry once.
void Pump(int rounds = 5)
{
    MSG msg;
    for (int i = 0; i < rounds; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(20);
    }
}

// A window of the service's class that counts the messages it is sent.
std::map<UINT, int> g_heard;
LRESULT CALLBACK ServiceProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Two notices are counted; everything goes on to the default procedure, which window creation
    // itself relies on.
    if (msg == SRV_CONN_SETTINGS_CHANGED_MESSAGE || msg == TODAY_NEW_SETTINGS_MESSAGE)
        ++g_heard[msg];
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// While an object of this class is in scope, a message-only window of the service's class exists
// and notices sent to it are counted in g_heard. A test without one plays the case of a service
// that is not running.
class CStandInService {
public:
    CStandInService()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ServiceProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kSrvWindowClass;
        // The class stays registered until the process ends. In a later test this call fails and
        // the window is made from the first registration.
        RegisterClassW(&wc);
        m_hwnd = CreateWindowW(kSrvWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        g_heard.clear();
    }
    ~CStandInService() { DestroyWindow(m_hwnd); }

private:
    HWND m_hwnd = nullptr;
};

void AddConnection(const std::wstring& name, DWORD present, DWORD enabled = 1)
{
    // Only Internet gets an access point name, which also lets a test check that OK leaves it in
    // place.
    SetRegString(Conn(name).c_str(), L"apn", name == L"Internet" ? L"internet.nordwind" : L"");
    SetRegDword(Conn(name).c_str(), L"tariff_id", 0);
    SetRegDword(Conn(name).c_str(), L"enabled", enabled);
    SetRegDword(Conn(name).c_str(), L"present", present);
}

// Internet (cellular), Old (gone from the device), usb and wifi.
void PrepareConnections(const std::wstring& usbName = L"usb")
{
    // Clears what an earlier test or an earlier call stored, so the four connections below are the
    // whole list.
    ResetProductKey();
    AddConnection(L"Internet", 1);
    AddConnection(L"Old", 0);
    AddConnection(usbName, 1);
    AddConnection(L"wifi", 1);
}

// The start time stays at its default of 0, so the period lands in the subkey named 0 and a second
// call for the same connection replaces the first. A failed assertion here leaves this helper, not
// the calling test.
void StorePeriod(const std::wstring& connection, const std::wstring& name)
{
    TariffPeriod period;
    period.trf_name = name;
    period.trf_cid = 1;
    period.trf_oid = 10;
    period.trf_tid = 100;
    ASSERT_TRUE(SaveConnectionTariff(connection, period));
}

// The comparison is exact, including case, so a key made as USB is not found under usb. The result
// is -1 if no row matches, and Select takes that as clearing the selection.
int FindRow(CListDataProvider& model, const std::wstring& name)
{
    for (int row = 0; row < model.GetItemCount(); ++row)
        if (model.GetItemText(row) == name)
            return row;
    return -1;
}

// Opens real dialogs and drives them with window messages, as a user's actions would. Select,
// MenuStates and Command act on m_dialog, the dialog opened last, so opening a second one
// redirects them. The objects stay in m_dialogs until the test ends, which keeps references from
// Open valid after a dialog has been closed.
class ListHost : public CScreenTest {
protected:
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), 0x109};
        InitCommonControlsEx(&icc);
        SHInitExtraControls();
        _Module.Init(GetModuleHandleW(nullptr));
        // Dialog templates, menus and texts come from a separate library, so the module must know
        // it before a dialog is created.
        _Module.SetResourceInstance(LoadResourceLibrary());
        InitDpi();
    }

    void SetUp() override { PrepareConnections(); }

    // A new dialog shown on the screen; it lives until the test's end, its window first gone.
    template <class T> T& Open()
    {
        auto dialog = std::make_unique<T>();
        T& opened = *dialog;
        // The vector takes the pointer, not the object, so the reference taken above stays valid,
        // also when the vector grows for a second dialog.
        m_dialogs.push_back(std::move(dialog));
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded and the test goes on.
        EXPECT_TRUE(opened.Create(nullptr));
        opened.ShowWindow(SW_SHOW);
        // Screen captures need the dialog uncovered, and the wizard test relies on the thread
        // having an active window.
        SetForegroundWindow(opened);
        Pump();
        m_dialog = opened.m_hWnd;
        return opened;
    }

    void TearDown() override
    {
        // The order matters: windows go first, then their remaining messages are handled, and only
        // then are the objects freed, since a window procedure must not run on a deleted object.
        // Dialogs already closed by OK or Cancel are skipped.
        for (auto& dialog : m_dialogs)
            if (dialog->m_hWnd && IsWindow(dialog->m_hWnd))
                DestroyWindow(dialog->m_hWnd);
        Pump();
        m_dialogs.clear();
        CScreenTest::TearDown();
    }

    // The list control in the dialog wraps a child with id 1, and that child is the one that
    // answers the list view messages.
    HWND Interior() const { return GetDlgItem(GetDlgItem(m_dialog, 38259), 1); }
    void Select(int row)
    {
        LVITEMW item = {};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = row < 0 ? 0 : LVIS_SELECTED | LVIS_FOCUSED;
        // Index -1 addresses all items at once, so with an empty state it clears selection and
        // focus everywhere.
        SendMessageW(Interior(), LVM_SETITEMSTATE, row < 0 ? static_cast<WPARAM>(-1) : row, reinterpret_cast<LPARAM>(&item));
        if (row < 0) {
            item.state = 0;
            SendMessageW(Interior(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        }
        Pump(1);
    }
    // The enabling of the commands in a menu resource's sub-menu as the dialog leaves it.
    std::map<UINT, bool> MenuStates(UINT menuId, int submenu, std::initializer_list<UINT> ids)
    {
        // A fresh copy of the menu starts from the resource's own states, so the result shows what
        // the dialog sets and not what an earlier call left.
        HMENU menu = LoadMenuW(GetResourceLibrary(), MAKEINTRESOURCEW(menuId));
        HMENU popup = GetSubMenu(menu, submenu);
        // Sent rather than posted, so the dialog has updated the items by the time the states are
        // read.
        SendMessageW(m_dialog, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
        std::map<UINT, bool> states;
        for (UINT id : ids) {
            const UINT state = GetMenuState(popup, id, MF_BYCOMMAND);
            // 0xFFFFFFFF means the menu has no such command. Its bits would otherwise read as a
            // greyed item and hide the mistake.
            EXPECT_NE(0xFFFFFFFFu, state) << menuId << " lacks " << id;
            states[id] = !(state & MF_GRAYED);
        }
        // Destroying the menu also destroys its sub-menus, so the popup needs no call of its own.
        DestroyMenu(menu);
        return states;
    }
    void Command(WORD id)
    {
        // Sending runs the handler to its end, including a modal dialog it opens. The short pump
        // afterwards handles what it posted.
        SendMessageW(m_dialog, WM_COMMAND, id, 0);
        Pump(2);
    }
    void Capture(const std::wstring& name)
    {
        const ScreenInfo screen = GetScreenInfo();
        // Size and resolution are part of the name, so runs on different screens do not overwrite
        // each other's pictures.
        SaveScreenCapture(name + L"_" + std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height) + L"_"
                          + std::to_wstring(screen.dpi));
    }

    HWND m_dialog = nullptr;
    std::vector<std::unique_ptr<CViewDialog>> m_dialogs;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Connections and Tariffs

TEST(ConnectionsStore, ClearTariffsRemovesTheNestedTreeOfAValidNameOnly)
{
    PrepareConnections();
    StorePeriod(L"Internet", L"Surf 500");
    // A key below the period makes the tree three levels deep. A plain key deletion fails on a key
    // with subkeys, so clearing has to work recursively.
    SetRegDword((Conn(L"Internet") + L"\\Tariffs\\0\\Deeper").c_str(), L"x", 1);
    EXPECT_FALSE(ClearTariffs(L"Internet\\Tariffs")) << "a name reaching into another key";
    EXPECT_FALSE(ClearTariffs(L""));
    EXPECT_TRUE(RegKeyExists((Conn(L"Internet") + L"\\Tariffs").c_str()));
    EXPECT_FALSE(ClearTariffs(L"Nowhere"));
    EXPECT_FALSE(RegKeyExists(Conn(L"Nowhere").c_str())) << "no key is created";

    EXPECT_TRUE(ClearTariffs(L"Internet"));
    EXPECT_FALSE(RegKeyExists((Conn(L"Internet") + L"\\Tariffs").c_str()));
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"present")) << "the connection itself stays";
}

TEST(ConnectionsStore, BuiltInCountingSwitches)
{
    ResetProductKey();
    // After the reset neither key exists, so these calls must also create them. Presence is
    // written for USB but not for Wi-Fi.
    ASSERT_TRUE(SetUsbCounting(0));
    EXPECT_EQ(0u, Dword(Conn(L"USB"), L"enabled"));
    EXPECT_EQ(1u, Dword(Conn(L"USB"), L"present"));
    ASSERT_TRUE(SetWifiCounting(0));
    EXPECT_EQ(0u, Dword(Conn(L"WiFi"), L"enabled"));
    EXPECT_EQ(0xDEADu, Dword(Conn(L"WiFi"), L"present")) << "Wi-Fi presence is the adapter's to say";
}

TEST_F(ListHost, ConnectionRowsArePresentOnesWithTariffTextsGreyOnBuiltIns)
{
    ASSERT_NE(nullptr, GetResourceLibrary());
    StorePeriod(L"wifi", L"Hotspot");
    CConnectionsModel model;
    // Four connections are stored, but Old is marked as not present and gets no row.
    EXPECT_EQ(3, model.GetItemCount());
    EXPECT_EQ(-1, FindRow(model, L"Old"));
    const int internet = FindRow(model, L"Internet"), usb = FindRow(model, L"usb"), wifi = FindRow(model, L"wifi");
    ASSERT_GE(internet, 0);
    ASSERT_GE(usb, 0);
    ASSERT_GE(wifi, 0);
    // Text 265 is shown for a connection without a stored period; wifi has one and shows its name.
    EXPECT_EQ(LoadResString(265), model.GetItemValueText(internet));
    EXPECT_EQ(L"Hotspot", model.GetItemValueText(wifi));
    // The second argument picks the column: 1 is the tariff text and 0 the name, which stays
    // ungreyed even on a built-in connection.
    EXPECT_FALSE(model.IsItemGrayed(internet, 1));
    EXPECT_TRUE(model.IsItemGrayed(usb, 1));
    EXPECT_TRUE(model.IsItemGrayed(wifi, 1));
    EXPECT_FALSE(model.IsItemGrayed(usb, 0));
    // A checked box is 2, an unchecked one 1, and 0 means there is no such row. Row 3 below is the
    // first index past the three rows.
    EXPECT_EQ(2, model.GetCheckState(internet));
    model.ToggleItemCheck(internet);
    EXPECT_EQ(1, model.GetCheckState(internet));
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"enabled")) << "toggling stays in the row";
    EXPECT_EQ(0, model.GetCheckState(3));
    EXPECT_EQ(L"", model.GetItemText(3));
    EXPECT_EQ(L"", model.GetItemValueText(-1));
}

TEST_F(ListHost, ConnectionMenuFollowsTheSelectedRow)
{
    auto& view = Open<CConnectionsView>();
    CConnectionsModel& model = view.Model();
    // The wizard is offered on a cellular row with or without a period, while clearing also needs
    // a stored period. On wifi both stay grey even though a period is stored, so the kind of
    // connection decides first.
    const struct {
        const wchar_t* row; // nullptr: none selected
        bool period;
        bool wizard, clear;
    } cases[] = {
        {nullptr, false, false, false},
        {L"usb", false, false, false},
        {L"wifi", true, false, false},
        {L"Internet", false, true, false},
        {L"Internet", true, true, true},
    };
    for (const auto& c : cases) {
        const std::wstring label = c.row ? c.row : L"(none)";
        // Cases share the registry, so a period from an earlier one is removed first; otherwise
        // the Internet case without a period could not be relied on.
        DeleteRegistryTree((Conn(c.row ? c.row : L"Internet") + L"\\Tariffs").c_str());
        if (c.period)
            StorePeriod(c.row, L"Surf 500");
        Select(c.row ? FindRow(model, c.row) : -1);
        // The same two commands appear in two menus, and both must agree for the row.
        for (const auto& [menu, submenu] : {std::pair{101u, 0}, std::pair{171u, 1}}) {
            auto states = MenuStates(menu, submenu, {ID_CONN_TARIFF, ID_CONN_CLEAR_TARIFF});
            EXPECT_EQ(c.wizard, states[ID_CONN_TARIFF]) << label << " menu " << menu;
            EXPECT_EQ(c.clear, states[ID_CONN_CLEAR_TARIFF]) << label << " menu " << menu;
        }
    }
    // Commands with nothing selected change nothing.
    Select(-1);
    // The last case left a period on Internet, so a clear that ignored the missing selection would
    // remove it and fail the check below.
    Command(ID_CONN_CLEAR_TARIFF);
    Command(ID_CONN_TARIFF);
    EXPECT_TRUE(RegKeyExists((Conn(L"Internet") + L"\\Tariffs").c_str()));
    EXPECT_TRUE(IsWindow(m_dialog));
}

TEST_F(ListHost, OkWritesEverySwitchAndTellsTheServiceOnce)
{
    // The fixture has already stored the lower-case key. Registry names ignore case, so the
    // product key has to be reset for the new spelling to take hold.
    PrepareConnections(L"USB"); // a key made in upper case is still the built-in one
    CStandInService service;
    auto& view = Open<CConnectionsView>();
    Capture(L"connections_view");
    CConnectionsModel& model = view.Model();
    // The tariff texts at the right half of each row: grey on the built-ins only.
    for (const auto& [name, grey] : {std::pair{L"Internet", false}, std::pair{L"USB", true}, std::pair{L"wifi", true}}) {
        // The message takes the wanted part of the item in the rectangle's left field, then
        // overwrites the structure with the bounds.
        RECT row = {LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(SendMessageW(Interior(), LVM_GETITEMRECT, FindRow(model, name), reinterpret_cast<LPARAM>(&row)));
        // The list view answers in its own client coordinates and the capture works on the screen.
        // Two points cover the rectangle's two corners.
        MapWindowPoints(Interior(), nullptr, reinterpret_cast<POINT*>(&row), 2);
        // Leaves out the left half, where the name is drawn in its normal colour and would be
        // counted as black on a built-in row too.
        row.left = (row.left + row.right) / 2;
        CCaptureImage image;
        ASSERT_TRUE(CaptureScreenRect(row, image));
        int greyPixels = 0, blackPixels = 0;
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x) {
                const COLORREF c = image.Pixel(x, y);
                // Only exact matches count, so blended pixels at the edges of smoothed text are
                // passed over. More than five are required, which keeps a few stray pixels from
                // deciding the result.
                greyPixels += c == GetSysColor(COLOR_GRAYTEXT);
                blackPixels += c == RGB(0, 0, 0);
            }
        EXPECT_EQ(grey, greyPixels > 5) << name << " grey " << greyPixels;
        EXPECT_EQ(!grey, blackPixels > 5) << name << " black " << blackPixels;
    }
    // The three boxes start checked, since the connections are stored as enabled, so OK has to
    // write 0 for each.
    for (const wchar_t* name : {L"Internet", L"USB", L"wifi"})
        model.ToggleItemCheck(FindRow(model, name));
    Command(IDOK);
    EXPECT_EQ(0u, Dword(Conn(L"Internet"), L"enabled"));
    EXPECT_EQ(L"internet.nordwind", GetRegString(Conn(L"Internet").c_str(), L"apn").value_or(L""));
    EXPECT_EQ(0u, Dword(Conn(L"USB"), L"enabled"));
    EXPECT_EQ(1u, Dword(Conn(L"USB"), L"present"));
    EXPECT_EQ(0u, Dword(Conn(L"wifi"), L"enabled"));
    EXPECT_EQ(1u, Dword(Conn(L"Old"), L"enabled")) << "rows not shown are not written";
    // Three rows were written, yet the service hears a single notice.
    EXPECT_EQ(1, g_heard[SRV_CONN_SETTINGS_CHANGED_MESSAGE]);
}

TEST_F(ListHost, OkWithoutServiceStillWritesAndVanishedRowIsWrittenAsNew)
{
    auto& view = Open<CConnectionsView>();
    CConnectionsModel& model = view.Model();
    model.ToggleItemCheck(FindRow(model, L"Internet"));
    // The key disappears while the view still holds its row. OK then has to write a full
    // connection again: present 1, tariff 0 and the box as toggled.
    DeleteRegistryTree(Conn(L"Internet").c_str());
    Command(IDOK);
    EXPECT_EQ(0u, Dword(Conn(L"Internet"), L"enabled"));
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"present"));
    EXPECT_EQ(0u, Dword(Conn(L"Internet"), L"tariff_id"));
}

TEST_F(ListHost, CancelWritesNothingUnlessATariffWasRemoved)
{
    CStandInService service;
    {
        auto& first = Open<CConnectionsView>();
        // This box is unsaved when the view is cancelled, so the stored switch must remain 1 and
        // no notice may go out.
        first.Model().ToggleItemCheck(FindRow(first.Model(), L"Internet"));
        Command(IDCANCEL);
        EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"enabled"));
        EXPECT_EQ(0, g_heard[SRV_CONN_SETTINGS_CHANGED_MESSAGE]);
    }
    StorePeriod(L"Internet", L"Surf 500");
    auto& view = Open<CConnectionsView>();
    CConnectionsModel& model = view.Model();
    const int row = FindRow(model, L"Internet");
    EXPECT_EQ(L"Surf 500", model.GetItemValueText(row));
    // Unchecked but not stored. Clearing the tariff below reloads the rows, so the box returns to
    // the stored, checked state.
    model.ToggleItemCheck(row);
    Select(row);
    // Clearing writes to the registry at once, so Cancel cannot take it back. The notice is held
    // until the view ends and is then sent even on Cancel.
    Command(ID_CONN_CLEAR_TARIFF);
    EXPECT_FALSE(RegKeyExists((Conn(L"Internet") + L"\\Tariffs").c_str()));
    EXPECT_EQ(LoadResString(265), model.GetItemValueText(FindRow(model, L"Internet")));
    EXPECT_EQ(2, model.GetCheckState(FindRow(model, L"Internet"))) << "the unsaved box is reloaded";
    EXPECT_EQ(0, g_heard[SRV_CONN_SETTINGS_CHANGED_MESSAGE]) << "not before the view ends";
    Command(IDCANCEL);
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"enabled"));
    EXPECT_EQ(1, g_heard[SRV_CONN_SETTINGS_CHANGED_MESSAGE]);
}

// A timer callback gets no pointer to the test, so its findings go through these two variables.
static DWORD g_enabledWhileOpen;
static bool g_wizardSeen;

// Notes Internet's stored switch once a window other than the view is active, and cancels it.
static void CALLBACK LookAtWizard(HWND, UINT, UINT_PTR, DWORD)
{
    // Null if no window of this thread is active at the moment; the timer then simply tries again
    // on its next tick.
    HWND wizard = GetActiveWindow();
    if (!wizard)
        return;
    wchar_t title[128] = {};
    GetWindowTextW(wizard, title, 128);
    // Text 113 is the view's own title, so a match means the wizard has not come up yet.
    if (std::wstring(title) == LoadResString(113))
        return; // still the view
    g_wizardSeen = true;
    g_enabledWhileOpen = Dword(Conn(L"Internet"), L"enabled");
    // Posted, so the callback returns first and the wizard's own loop handles the cancel.
    PostMessageW(wizard, WM_COMMAND, IDCANCEL, 0);
}

TEST_F(ListHost, WizardStartsAfterTheBoxesAreStored)
{
    StorePeriod(L"Internet", L"Surf 500");
    CStandInService service;
    auto& view = Open<CConnectionsView>();
    CConnectionsModel& model = view.Model();
    // The box is now unchecked in the row while the registry still says 1; the timer records which
    // of the two the wizard would find.
    model.ToggleItemCheck(FindRow(model, L"Internet"));
    Select(FindRow(model, L"Internet"));
    // The wizard runs modally inside the command: look at it from a timer of its loop.
    g_enabledWhileOpen = 0xDEAD;
    g_wizardSeen = false;
    // With no window the system chooses the timer's id, which is needed to stop it. The callback
    // runs from whatever loop dispatches messages, including the wizard's.
    const UINT_PTR timer = SetTimer(nullptr, 0, 300, LookAtWizard);
    // Returns only after the wizard has closed, so the timer has to be running before this call.
    Command(ID_CONN_TARIFF);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(g_wizardSeen);
    // 0 shows that the unchecked box was stored before the wizard opened. Cancelling the wizard
    // does not undo it, and the view's Cancel still sends one notice for it.
    EXPECT_EQ(0u, g_enabledWhileOpen);
    EXPECT_EQ(1, model.GetCheckState(FindRow(model, L"Internet")));
    Command(IDCANCEL);
    EXPECT_EQ(1, g_heard[SRV_CONN_SETTINGS_CHANGED_MESSAGE]) << "the stored boxes are told on Cancel too";
}

// ---------------------------------------------------------------------------------------------
// Today settings

TEST(TodayValues, MissingValuesAreWrittenBackAndModesHaveTexts)
{
    ResetProductKey();
    ASSERT_NE(nullptr, LoadResourceLibrary());
    // Both start at 0, which differs from the defaults, so the checks show that the call filled
    // them in.
    DWORD today = 0, show = 0;
    // Nothing is stored after the reset. The read supplies mode 2 and a shown row, and also writes
    // both to the registry.
    ASSERT_TRUE(ReadTodayValues(L"Internet", today, show));
    EXPECT_EQ(2u, today);
    EXPECT_EQ(1u, show);
    EXPECT_EQ(2u, Dword(Conn(L"Internet"), L"today"));
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"show_today"));
    EXPECT_FALSE(ReadTodayValues(L"a\\b", today, show));
    EXPECT_FALSE(WriteTodayValues(L"", 1, 1));

    const struct {
        DWORD mode;
        UINT text; // 0: empty
    } modes[] = {{0, 223}, {1, 222}, {2, 223}, {3, 224}, {4, 0}, {0xFFFFFFFF, 0}};
    // Modes 0 and 2 share one text, and values above 3 have none.
    for (const auto& m : modes)
        EXPECT_EQ(m.text ? LoadResString(m.text) : L"", TodayModeText(m.mode)) << m.mode;
}

TEST_F(ListHost, TodayMenuOffersTheRowsOwnFirstMode)
{
    auto& dialog = Open<CTodaySettingsDialog>();
    CTodaySettingsModel& model = dialog.Model();
    EXPECT_EQ(-1, FindRow(model, L"Old"));
    EXPECT_EQ(LoadResString(223), model.GetItemValueText(FindRow(model, L"Internet")));
    EXPECT_EQ(2, model.GetCheckState(FindRow(model, L"Internet")));
    // Mode 1 has two commands, one for built-in connections and one for cellular ones, and a row
    // enables just its own. The other modes suit any row, and nothing is enabled without a
    // selection.
    const struct {
        const wchar_t* row;
        bool builtInMode1, cellularMode1, others;
    } cases[] = {
        {nullptr, false, false, false},
        {L"usb", true, false, true},
        {L"wifi", true, false, true},
        {L"Internet", false, true, true},
    };
    for (const auto& c : cases) {
        Select(c.row ? FindRow(model, c.row) : -1);
        const std::wstring label = c.row ? c.row : L"(none)";
        auto bar = MenuStates(175, 0, {40049, 40050, 40051, 40052});
        EXPECT_EQ(c.builtInMode1, bar[40049]) << label;
        EXPECT_EQ(c.cellularMode1, bar[40052]) << label;
        EXPECT_EQ(c.others, bar[40050]) << label;
        EXPECT_EQ(c.others, bar[40051]) << label;
        // The context menu uses the same ids for the two first-mode commands but ids of its own
        // for the remaining two modes.
        auto context = MenuStates(171, 2, {40049, 40052, 40053, 40054});
        EXPECT_EQ(c.builtInMode1, context[40049]) << label;
        EXPECT_EQ(c.cellularMode1, context[40052]) << label;
        EXPECT_EQ(c.others, context[40053]) << label;
        EXPECT_EQ(c.others, context[40054]) << label;
    }
    // Both first-mode commands write mode 1.
    for (const auto& [row, id] : {std::pair{L"usb", 40049}, std::pair{L"Internet", 40052}}) {
        Select(FindRow(model, row));
        Command(static_cast<WORD>(id));
        EXPECT_EQ(1u, Dword(Conn(row), L"today")) << row;
        EXPECT_EQ(LoadResString(222), model.GetItemValueText(FindRow(model, row))) << row;
    }
}

TEST_F(ListHost, TodayOkWritesOnlyChangedBoxes)
{
    CStandInService service;
    // Set before the dialog loads its rows. Mode 0 is displayed with the text of mode 2, and OK
    // must still leave the stored 0 as it is.
    SetRegDword(Conn(L"usb").c_str(), L"today", 0);
    auto& dialog = Open<CTodaySettingsDialog>();
    Capture(L"today_settings");
    CTodaySettingsModel& model = dialog.Model();
    EXPECT_EQ(LoadResString(223), model.GetItemValueText(FindRow(model, L"usb"))) << "mode 0 reads as today";
    model.ToggleItemCheck(FindRow(model, L"wifi"));
    // Changed behind the open dialog. The checked box and 7 both mean shown, so nothing needs
    // writing; if OK wrote every row, the 7 would turn into 1.
    SetRegDword(Conn(L"Internet").c_str(), L"show_today", 7); // nonzero: agrees with a checked box
    Command(IDOK);
    EXPECT_EQ(0u, Dword(Conn(L"wifi"), L"show_today"));
    // The test did not set this mode. It is the default that reading the row wrote back.
    EXPECT_EQ(2u, Dword(Conn(L"wifi"), L"today"));
    EXPECT_EQ(7u, Dword(Conn(L"Internet"), L"show_today")) << "unchanged boxes are not written";
    EXPECT_EQ(0u, Dword(Conn(L"usb"), L"today"));
    EXPECT_EQ(1, g_heard[TODAY_NEW_SETTINGS_MESSAGE]);
}

TEST_F(ListHost, TodayModeSavesTheUnsavedBoxAndCancelStillTells)
{
    CStandInService service;
    {
        auto& first = Open<CTodaySettingsDialog>();
        first.Model().ToggleItemCheck(FindRow(first.Model(), L"Internet"));
        Command(IDCANCEL);
        // The stored 1 comes from filling in missing values when the dialog opened. That does not
        // count as a change, so the service is not told.
        EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"show_today"));
        EXPECT_EQ(0, g_heard[TODAY_NEW_SETTINGS_MESSAGE]) << "nothing written, nothing told";
    }
    auto& dialog = Open<CTodaySettingsDialog>();
    CTodaySettingsModel& model = dialog.Model();
    model.ToggleItemCheck(FindRow(model, L"Internet"));
    Select(FindRow(model, L"Internet"));
    // Choosing a mode stores the row's box together with the mode: 3 for the mode and 0 for the
    // box that was just unchecked. As with clearing a tariff, the notice waits until the dialog
    // ends.
    Command(ID_TODAY_MODE3);
    EXPECT_EQ(3u, Dword(Conn(L"Internet"), L"today"));
    EXPECT_EQ(0u, Dword(Conn(L"Internet"), L"show_today"));
    EXPECT_EQ(LoadResString(224), model.GetItemValueText(FindRow(model, L"Internet")));
    EXPECT_EQ(1, model.GetCheckState(FindRow(model, L"Internet")));
    EXPECT_EQ(0, g_heard[TODAY_NEW_SETTINGS_MESSAGE]);
    // The mode is already stored, so Cancel does not take it back and the service still has to be
    // told once.
    Command(IDCANCEL);
    EXPECT_EQ(1, g_heard[TODAY_NEW_SETTINGS_MESSAGE]);
}
