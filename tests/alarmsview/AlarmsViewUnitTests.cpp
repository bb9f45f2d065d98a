// The Alarms view's rows and store operations, the threshold's parsing, and the alarm editor's
// sentence in a dialog of this process on the device screen.
#include "AlarmEditor.h"
#include "AlarmsView.h"
#include "ConnSettings.h"
#include "Format.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "TestSupport.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <utility>

// Checks alarm records kept in the registry from three sides: the sentence and row model built
// from them, the store calls that toggle and delete them, and a real view window whose menu and
// drawn pixels are inspected. The tests write records with PutAlarm, run the product code, then
// read the registry or the window back. AlarmsStoreTest loads the resource library and clears the
// alarms key around each test, and AlarmsViewTest builds on it with what a window needs. The
// threshold parser touches no registry, so its test runs without a fixture.
CAppModule _Module;

using namespace TestSupport;

namespace {

const std::wstring kAlarms = kAlarmsKey;

std::wstring AlarmKey(const std::wstring& name)
{
    return kAlarms + L"\\" + name;
}

// Leaves Enabled and State unwritten, so a test that needs them sets them itself and the others
// cover the missing-value case.
void PutAlarm(const std::wstring& name, const std::wstring& connection, DWORD period, DWORD type, DWORD threshold)
{
    SetRegString(AlarmKey(name).c_str(), L"Connection", connection);
    SetRegDword(AlarmKey(name).c_str(), L"Period", period);
    SetRegDword(AlarmKey(name).c_str(), L"ThresholdType", type);
    SetRegDword(AlarmKey(name).c_str(), L"Threshold", threshold);
}

HINSTANCE ProductResources()
{
    // Loaded once, on the first call, and never freed, so the handle stays valid for every later
    // test. As a data file the DLL yields its resources without its code being run.
    static HINSTANCE library = LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return library;
}

class AlarmsStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetResourceLibrary(ProductResources());
        ASSERT_TRUE(GetResourceLibrary());
        DeleteRegistryTree(kAlarmsKey);
    }
    void TearDown() override { DeleteRegistryTree(kAlarmsKey); }
};

} // namespace

TEST_F(AlarmsStoreTest, DescriptionFillsTheSentenceInOrder)
{
    // Computed rather than spelled out, so the monthly cost case holds whatever form
    // FormatCurrency gives the amount.
    const std::wstring money = FormatCurrency(L"50");
    ASSERT_FALSE(money.empty());
    // The unit brings its own leading blank: with type 9 the text ends right after "5", and in the
    // last case "a%5b" turns into "a GBb" because the placeholders are replaced one after another
    // in text that already contains the name. An unknown period or kind leaves an empty word,
    // hence the double blanks.
    struct Case {
        const wchar_t* connection;
        DWORD period, type, threshold;
        std::wstring text;
    } cases[] = {
        {L"usb", 0, 1, 10, L"usb: daily traffic over 10 MB"},
        {L"gprs", 2, 4, 50, L"gprs: monthly cost over " + money},
        {L"wifi", 1, 3, 80, L"wifi: weekly traffic over 80 %"},
        {L"usb", 7, 0, 5, L"usb:  traffic over 5 KB"},   // no period name
        {L"usb", 0, 9, 5, L"usb: daily  over 5"},        // no kind, no unit
        {L"a%5b", 0, 2, 1, L"a GBb: daily traffic over 1 GB"}, // the name's "%5" is replaced too
    };
    for (const Case& c : cases) {
        AlarmInfo info;
        info.Connection = c.connection;
        info.Period = c.period;
        info.ThresholdType = c.type;
        info.Threshold = c.threshold;
        EXPECT_EQ(AlarmDescription(info), c.text) << c.connection << " " << c.type;
    }
}

TEST_F(AlarmsStoreTest, ModelReadsTheRegistryNewestFirstAtEveryAnswer)
{
    // The model is built before any alarm exists and is never told to reload. The later
    // expectations hold only because it goes back to the registry for each answer.
    CAlarmsModel model;
    EXPECT_EQ(model.GetItemCount(), 0);
    EXPECT_EQ(model.GetEmptyText(), L"No alarms");

    // The names 1, 2 and 10 tell number order from text order: newest first by number is 10, 2, 1,
    // while reversed text order would be 2, 10, 1.
    PutAlarm(L"1", L"usb", 0, 1, 1);
    PutAlarm(L"2", L"wifi", 0, 1, 2);
    PutAlarm(L"10", L"gprs", 0, 1, 3);
    SetRegDword(AlarmKey(L"10").c_str(), L"Enabled", 0);
    SetRegDword(AlarmKey(L"2").c_str(), L"Enabled", 1);
    SetRegDword(AlarmKey(L"2").c_str(), L"State", 2);
    ASSERT_EQ(model.GetItemCount(), 3);
    EXPECT_EQ(model.GetItemText(0), L"gprs: daily traffic over 3 MB");
    EXPECT_EQ(model.GetItemText(1), L"wifi: daily traffic over 2 MB");
    EXPECT_EQ(model.GetItemText(2), L"usb: daily traffic over 1 MB");
    // These are list view state image numbers: 1 is the empty box and 2 the ticked one.
    EXPECT_EQ(model.GetCheckState(0), 1);
    EXPECT_EQ(model.GetCheckState(1), 2);
    EXPECT_EQ(model.GetCheckState(2), 2) << "no Enabled value: on";
    EXPECT_FALSE(model.IsItemAlert(0, 0));
    // Row 1 is key 2, the one alarm given a State value; row 0 has none and so shows no alert.
    EXPECT_TRUE(model.IsItemAlert(1, 0));
    EXPECT_EQ(model.GetItemValueText(0), L"");
    EXPECT_FALSE(GetRegDword(AlarmKey(L"1").c_str(), L"Enabled")) << "reading writes nothing back";

    // An alarm that cannot be read: the default sentence and an empty box.
    SetRegString(AlarmKey(L"10").c_str(), L"Connection", L"");
    // Key 10 still stores threshold 3, so the "10 MB" here comes from a record's defaults and not
    // from the values left in the key.
    EXPECT_EQ(model.GetItemText(0), L"usb: daily traffic over 10 MB");
    EXPECT_EQ(model.GetCheckState(0), 1);
    // A row past the end (a stale list) reads as unreadable too.
    EXPECT_EQ(model.GetCheckState(5), 1);
}

TEST_F(AlarmsStoreTest, ToggleSwitchesAndAMissingValueCountsAsOn)
{
    PutAlarm(L"1", L"usb", 0, 1, 1);
    PutAlarm(L"2", L"usb", 0, 1, 1);
    PutAlarm(L"3", L"usb", 0, 1, 1);
    SetRegDword(AlarmKey(L"1").c_str(), L"Enabled", 1);
    SetRegDword(AlarmKey(L"2").c_str(), L"Enabled", 0);
    // Alarm 3 has no Enabled value. It counts as on, so its first toggle has to write 0, not 1.
    struct Case {
        const wchar_t* name;
        DWORD after;
    } cases[] = {{L"1", 0}, {L"2", 1}, {L"3", 0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(ToggleAlarmEnabled(c.name)) << c.name;
        EXPECT_EQ(GetRegDword(AlarmKey(c.name).c_str(), L"Enabled"), c.after) << c.name;
    }
    // Names of nothing open nothing and create nothing.
    for (const wchar_t* name : {L"", L"7", L"1\\x"})
        EXPECT_FALSE(ToggleAlarmEnabled(name)) << name;
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"7").c_str()));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"1\\x").c_str()));
    // An empty name appended to the alarms path would address the alarms key itself, so this makes
    // sure no Enabled value landed there.
    EXPECT_FALSE(GetRegDword(kAlarms.c_str(), L"Enabled"));
}

TEST_F(AlarmsStoreTest, DeleteTakesOnlyTheAlarmAtThePositionWithItsSubkeys)
{
    PutAlarm(L"1", L"usb", 0, 1, 1);
    PutAlarm(L"2", L"usb", 0, 1, 1);
    PutAlarm(L"10", L"usb", 0, 1, 1);
    // Two levels below key 10, so the deletion succeeds only if it also removes nested keys.
    SetRegDword(AlarmKey(L"10\\inner\\deeper").c_str(), L"x", 1);
    SetRegDword(kAlarms.c_str(), L"AlarmIdMax", 10);

    // Positions that name nothing (0, past the end): nothing goes, least of all every alarm.
    EXPECT_FALSE(DeleteAlarm(0));
    // Positions start at 1, so with three alarms 4 is the first one past the end.
    EXPECT_FALSE(DeleteAlarm(4));
    EXPECT_EQ(GetAlarmCount(), 3u);

    EXPECT_TRUE(DeleteAlarm(1));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"10").c_str()));
    EXPECT_EQ(GetAlarmKeyNames(), (std::vector<std::wstring>{L"2", L"1"}));
    // The highest id stays after its alarm is gone, which keeps a later alarm from reusing the
    // name 10.
    EXPECT_EQ(GetRegDword(kAlarms.c_str(), L"AlarmIdMax"), 10u);
    // With key 10 gone the rest move up: key 2 is at position 1 and key 1 at position 2. Position
    // 0 stands for "not found".
    EXPECT_EQ(GetAlarmPosition(L"1"), 2u);
    EXPECT_EQ(GetAlarmPosition(L"10"), 0u);
    EXPECT_EQ(GetAlarmPosition(L""), 0u);

    // The tree walk by itself: a missing key fails, a nested one goes whole.
    HKEY alarms = nullptr;
    // DeleteKeyTree takes an open parent key and the name of a child; the parent stays open and is
    // closed by the caller.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAlarmsKey, 0, KEY_ALL_ACCESS, &alarms), ERROR_SUCCESS);
    EXPECT_FALSE(DeleteKeyTree(alarms, L"missing"));
    // One deep branch and one sibling, so the walk has to go down and also carry on to the next
    // subkey.
    SetRegDword(AlarmKey(L"2\\a\\b").c_str(), L"x", 1);
    SetRegDword(AlarmKey(L"2\\c").c_str(), L"x", 1);
    EXPECT_TRUE(DeleteKeyTree(alarms, L"2"));
    RegCloseKey(alarms);
    EXPECT_EQ(GetAlarmKeyNames(), (std::vector<std::wstring>{L"1"}));
}

TEST(AlarmThreshold, DigitsAfterBlanksAndNothingElse)
{
    // 4294967295 is the largest DWORD. One more, 4294967296, must be refused, since wrapping would
    // turn it into 0, which is a valid threshold.
    struct Case {
        const wchar_t* text;
        bool ok;
        DWORD value;
    } cases[] = {
        {L"10", true, 10},          {L"12abc", true, 12},      {L"  7", true, 7},
        {L"4294967295", true, 0xFFFFFFFFu}, {L"0", true, 0},
        {L"", false, 0},            {L"   ", false, 0},        {L"-5", false, 0},
        {L"+5", false, 0},          {L"abc", false, 0},        {L"4294967296", false, 0},
        {L"99999999999", false, 0},
    };
    for (const Case& c : cases) {
        // A marker that no case expects as its result, so a write on a refused text shows up.
        DWORD value = 12345;
        EXPECT_EQ(ParseThreshold(c.text, value) != FALSE, c.ok) << static_cast<const void*>(c.text);
        if (c.ok)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(value, 12345u) << "a refused text leaves the value";
    }
}

namespace {

// Adds a live view to the store fixture. The window is created by the test itself, so SetUp only
// prepares the module, its resources and the DPI values that must be there first.
class AlarmsViewTest : public AlarmsStoreTest {
protected:
    void SetUp() override
    {
        AlarmsStoreTest::SetUp();
        _Module.Init(GetModuleHandleW(nullptr));
        _Module.SetResourceInstance(ProductResources());
        InitDpi();
    }
    void TearDown() override
    {
        // The window goes before the registry is cleared and before m_view is destructed; a test
        // that never created it skips this.
        if (m_view.m_hWnd)
            DestroyWindow(m_view.m_hWnd);
        // Drains what is still queued on this thread, so no leftover message reaches the next
        // test.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        AlarmsStoreTest::TearDown();
    }

    // The view's menu as its bar offers it; answers whether Edit and Delete are enabled.
    std::pair<bool, bool> EditAndDeleteEnabled()
    {
        HMENU bar = LoadMenuW(GetResourceLibrary(), MAKEINTRESOURCEW(IDMB_ALARMS_VIEW));
        HMENU popup = GetSubMenu(bar, 0);
        // Sent by hand because no menu is opened on screen. The view's handler sets the item
        // states on this popup, and they are read back from it below.
        SendMessageW(m_view, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
        // GetMenuState returns all bits set for a missing item, so a command absent from the menu
        // counts as greyed.
        const bool edit = !(GetMenuState(popup, ID_ALARM_EDIT, MF_BYCOMMAND) & MF_GRAYED);
        const bool del = !(GetMenuState(popup, ID_ALARM_DELETE, MF_BYCOMMAND) & MF_GRAYED);
        EXPECT_FALSE(GetMenuState(popup, ID_ALARM_NEW, MF_BYCOMMAND) & MF_GRAYED);
        // Destroying the bar also destroys its popup, so the states have to be read before this.
        DestroyMenu(bar);
        return {edit, del};
    }

    CAlarmsView m_view;
};

} // namespace

TEST_F(AlarmsViewTest, EditAndDeleteNeedASelectedRowAndNoAlarmsSaysSoCentred)
{
    ASSERT_TRUE(m_view.Create(nullptr));
    ShowWindow(m_view, SW_SHOW);
    UpdateWindow(m_view);
    EXPECT_EQ(EditAndDeleteEnabled(), std::make_pair(false, false));

    // "No alarms" in the middle of the list.
    HWND list = GetDlgItem(GetDlgItem(m_view, IDC_ALARMS_LIST), kListInteriorId);
    ASSERT_TRUE(list);
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT rc;
    GetClientRect(list, &rc);
    HDC dc = GetDC(list);
    // Taken near the bottom left corner, where the centred text does not reach.
    const COLORREF background = GetPixel(dc, 1, rc.bottom - 2);
    // Start values outside the client area: if no pixel differs, right stays -1 and the assertion
    // below stops the test before a midpoint is computed.
    int left = rc.right, right = -1;
    for (int y = 0; y < rc.bottom; ++y)
        for (int x = 0; x < rc.right; ++x)
            if (GetPixel(dc, x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ReleaseDC(list, dc);
    ASSERT_GT(right, left) << "the empty text is drawn";
    // Allows 3 pixels for uneven glyph edges: in a list 240 wide, a midpoint from 117 to 123
    // passes.
    EXPECT_NEAR((left + right) / 2, rc.right / 2, 3);

    PutAlarm(L"1", L"usb", 0, 1, 1);
    PutAlarm(L"2", L"usb", 0, 1, 1);
    m_view.Refresh();
    EXPECT_EQ(EditAndDeleteEnabled(), std::make_pair(false, false)) << "rows but none selected";
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    // The row index travels in wParam, and stateMask limits the change to the selected and focused
    // bits.
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(m_view.GetSelectedRow(), 1);
    EXPECT_EQ(EditAndDeleteEnabled(), std::make_pair(true, true));
}
