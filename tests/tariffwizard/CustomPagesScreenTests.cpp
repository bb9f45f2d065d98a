// The custom tariff pages, the off-peak page and the billing day page on the device screen: the
// weekday selector's pixels and taps, a tariff typed whole to Finish, an edited database tariff,
// and each refused field with its message box and focus.
#include "ConnSettings.h"
#include "CustomPagesRes.h"
#include "NightSaverTariff.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "TariffPeriods.h"
#include "TariffWizard.h"
#include "TestScreen.h"
#include "WizardRes.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <thread>

using namespace TestSupport;

namespace {

// Runs the real CTariffWizard window on the test's own thread by sending its controls the messages
// a user's taps would cause, then reads back what the pages show and store. Before each test SetUp
// rebuilds the product's registry key and tariff files, so no test sees another's tariffs.
// OpenCustom leads to the first custom page, and the helpers then type, choose and press Next,
// pumping messages in between. Results are read from the controls, from the wizard's m_params, and
// after Finish from the connection's stored periods.
constexpr wchar_t kProduct[] = L"Software\\Orn Labs\\Orn Linktally";
constexpr wchar_t kAppPath[] = L"\\Program Files\\Orn Linktally";
constexpr wchar_t kDbPath[] = L"\\Program Files\\Orn Linktally\\tariffs.txt";
constexpr wchar_t kCustomPath[] = L"\\Program Files\\Orn Linktally\\customtariffs.txt";
constexpr wchar_t kConnection[] = L"Internet";

// Each round empties the queue and then sleeps 20 ms, so that messages which arrive late, such as
// paints and focus changes, are handled in the next round. The default of 5 rounds takes at least
// 100 ms.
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

// The key is reset before the values are written, and the folder is recreated before the files
// are, otherwise the later steps would be wiped. A failed ASSERT here leaves only this function,
// but as SetUp calls it, gtest then skips the test's body.
void PrepareDevice()
{
    ResetProductKey();
    RecreateFolder(kAppPath);
    ASSERT_TRUE(WriteFileBytes(kDbPath, ReadFileBytes(BinPath(L"testdata\\tariffwizard\\tariffs.txt"))));
    // The name a new tariff would be offered first is taken, in other case.
    Bytes custom = ReadFileBytes(BinPath(L"testdata\\tariffwizard\\custom.txt"));
    // The id is 0x80000006, with the top bit set like the ids the wizard gives to tariffs of one's
    // own. Because this name is taken, the new tariff is offered as "My tariff (2)".
    const std::string taken = "TID:2147483654\r\nOID:10\r\nNAME:MY TARIFF (1)\r\nDATAUNIT:1024\r\nEOR:\r\n";
    custom.insert(custom.end(), taken.begin(), taken.end());
    ASSERT_TRUE(WriteFileBytes(kCustomPath, custom));
    SetRegString(kProduct, L"AppPath", kAppPath);
    SetRegString(kProduct, L"TrfDb", L"tariffs.txt");
    SetRegString(kProduct, L"CustomTrfDb", L"customtariffs.txt");
}

// Coordinates are relative to the client area. It reads what is already painted, so a caller must
// let the window update first.
COLORREF PixelOf(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
}

class CustomPages : public CScreenTest {
protected:
    // Runs once for the whole suite. The module must have its resource instance before a wizard is
    // created, and InitDpi must run before ScaleByDpi is used with g_nDpiX and g_nDpiY.
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), 0x109 | ICC_DATE_CLASSES};
        InitCommonControlsEx(&icc);
        SHInitExtraControls();
        _Module.Init(GetModuleHandleW(nullptr));
        _Module.SetResourceInstance(LoadResourceLibrary());
        InitDpi();
    }

    void SetUp() override { PrepareDevice(); }

    void TearDown() override
    {
        // Some tests have already destroyed the window and one never creates a wizard, so both are
        // checked. The window has to go before the fixture frees the wizard object that handles
        // its messages.
        if (m_wizard && IsWindow(*m_wizard))
            DestroyWindow(*m_wizard);
        Pump();
        CScreenTest::TearDown();
    }

    // To the first custom page with the selection page's item, -1 the new tariff (the edit box
    // checked).
    void OpenCustom(int item)
    {
        m_wizard = std::make_unique<CTariffWizard>(kConnection, 1, 10, 0);
        ASSERT_TRUE(m_wizard->Create(nullptr));
        m_wizard->ShowWindow(SW_SHOW);
        SetForegroundWindow(*m_wizard);
        Pump();
        Command(ID_WIZARD_NEXT);
        // The new tariff is the last item of the list, so its index is the count less one.
        if (item < 0)
            item = static_cast<int>(SendMessageW(Item(IDC_TARIFF_LIST), CB_GETCOUNT, 0, 0)) - 1;
        Choose(IDC_TARIFF_LIST, item, CBN_SELENDOK);
        HWND check = Item(IDC_EDIT_TARIFF);
        // The click is sent only when the box can be used and is still clear; a box that is
        // already checked is left alone.
        if (IsWindowEnabled(check) && SendMessageW(check, BM_GETCHECK, 0, 0) != BST_CHECKED)
            SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(IDC_EDIT_TARIFF, BN_CLICKED), reinterpret_cast<LPARAM>(check));
        Command(ID_WIZARD_NEXT);
        ASSERT_TRUE(IsWindowVisible(Item(IDC_NAME_EDIT)));
    }

    HWND Dlg() const { return m_wizard->m_hWnd; }
    HWND Item(int id) const { return GetDlgItem(Dlg(), id); }
    // SendMessageW returns only when the page has handled the button. A message box opened by the
    // handler therefore blocks this call until someone answers it, which is why ExpectRefused
    // needs a second thread.
    void Command(WORD id)
    {
        SendMessageW(Dlg(), WM_COMMAND, id, 0);
        Pump(2);
    }
    // Replaces the whole text at once, past any digit filter or length limit that applies to
    // typing, so letters can reach a number field.
    void Type(int id, const wchar_t* text) { SetWindowTextW(Item(id), text); }
    std::wstring Text(int id) const { return GetWindowTextOf(Item(id)); }
    void Choose(int id, int item, WORD notify)
    {
        // CB_SETCURSEL sends the parent no notification, so the page would not learn of the choice
        // without the WM_COMMAND that follows.
        SendMessageW(Item(id), CB_SETCURSEL, item, 0);
        SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(id, notify), reinterpret_cast<LPARAM>(Item(id)));
        Pump(2);
    }
    int Selected(int id) const { return static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0)); }
    void ClickCheck(int id)
    {
        SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
        Pump(2);
    }
    // A tap at the middle of the selector's cell.
    void TapDay(int cell)
    {
        RECT rc;
        GetClientRect(Item(IDC_WEEKDAYS), &rc);
        // Whole pixels only: a selector 145 wide has cells of 20, and cell 6 is tapped at x = 6 *
        // 20 + 10 = 130. The 5 pixels left over belong to no cell.
        const int w = rc.right / 7;
        SendMessageW(Item(IDC_WEEKDAYS), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cell * w + w / 2, rc.bottom / 2));
        Pump(2);
    }
    void SetHour(int id, WORD hour)
    {
        // 1 January 2000, a Saturday (6). The half hour shows that only the hour is stored: 20:30
        // ends up as night_start 20.
        SYSTEMTIME t = {2000, 1, 6, 1, hour, 30, 0, 0};
        SendMessageW(Item(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
        InvalidateRect(Item(id), nullptr, TRUE);
        Pump(2);
    }
    // Next (or Finish) with a field's text; the box that refuses it, answered, and the focus.
    void ExpectRefused(int field, const wchar_t* text, UINT message, WORD command = ID_WIZARD_NEXT)
    {
        Type(field, text);
        std::wstring seenText;
        // The thread must be waiting before the command is sent, since this thread is then held
        // inside the modal box. If no box comes within 5 seconds, seenText stays empty.
        std::thread answer([&] {
            MessageBoxSeen seen;
            if (WaitForMessageBox(L"Orn Linktally", GetCurrentProcessId(), 5000, seen)) {
                seenText = seen.text;
                AnswerMessageBox(seen.hwnd, IDOK);
            }
        });
        Command(command);
        // After the join the other thread is done with seenText, so it can be read without a lock.
        answer.join();
        EXPECT_EQ(LoadResString(message), seenText) << field << " " << text;
        // GetFocus sees only the calling thread's windows, which works because the wizard lives on
        // this thread.
        EXPECT_EQ(Item(field), GetFocus()) << field << " " << text;
        EXPECT_TRUE(IsWindowVisible(Item(field))) << "the page stays: " << field << " " << text;
        // An emptied field is filled again when the page is shown anew.
        if (*text) {
            EXPECT_EQ(text, Text(field)) << "the text is kept";
        }
    }
    void Capture(const std::wstring& name)
    {
        Pump(3);
        // The resolution is part of the name, so that runs at different resolutions keep separate
        // pictures.
        SaveScreenCapture(name + L"_" + std::to_wstring(GetScreenInfo().dpi));
    }
    void ExpectOnScreen(std::initializer_list<int> ids)
    {
        const ScreenInfo screen = GetScreenInfo();
        for (int id : ids) {
            RECT rc;
            GetWindowRect(Item(id), &rc);
            EXPECT_TRUE(IsWindowVisible(Item(id))) << id;
            EXPECT_LE(rc.right, screen.width) << id;
            // The bottom is held against the work area, not the whole screen, so a control hidden
            // behind a bar at the bottom counts as a failure.
            EXPECT_LE(rc.bottom, screen.workArea.bottom) << id;
            EXPECT_GT(rc.right - rc.left, 0) << id;
        }
    }

    // Kept as a member so that m_params can still be read after Finish has hidden the window.
    std::unique_ptr<CTariffWizard> m_wizard;
};

} // namespace

TEST_F(CustomPages, WeekdaySelectorPaintsItsCellsAndTakesOnlyTapsInsideThem)
{
    // No wizard is created in this test, so the window class has to be registered here.
    ASSERT_TRUE(CWeekdaySelector::RegisterClass(_Module.GetModuleInstance()));
    const int w = ScaleByDpi(20, g_nDpiX), h = ScaleByDpi(20, g_nDpiY);
    // The 5 extra pixels make a strip to the right of the seventh cell for the tap that must miss.
    HWND host = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 60, 7 * w + 5, h, nullptr,
                                nullptr, nullptr, nullptr);
    CWeekdaySelector selector;
    selector.Attach(CreateWindowExW(0, CWeekdaySelector::kClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 7 * w + 5, h,
                                    host, nullptr, _Module.GetModuleInstance(), nullptr));
    ASSERT_TRUE(selector.Window());
    // 62 is binary 0111110: bits 1 to 5 are set, Monday to Friday, with Sunday as bit 0 and
    // Saturday as bit 6.
    selector.SetMask(62);
    UpdateWindow(selector.Window());
    Pump();
    for (int cell = 0; cell < 7; ++cell) {
        const bool on = cell >= 1 && cell <= 5;
        // Below the letter, and the letter's column clear of its strokes at the cell's edge.
        const COLORREF below = PixelOf(selector.Window(), cell * w + 1, h - 2);
        EXPECT_EQ(on ? RGB(63, 63, 63) : RGB(192, 192, 192), below) << cell;
    }
    EXPECT_EQ(62u, selector.GetMask());
    SaveScreenCapture(L"custompages_selector_" + std::to_wstring(GetScreenInfo().dpi));
    // Right of the seventh cell: nothing changes; a tap in cell 0 and in cell 6 flips them.
    SendMessageW(selector.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(7 * w + 2, 2));
    EXPECT_EQ(62u, selector.GetMask());
    SendMessageW(selector.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 2));
    SendMessageW(selector.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(6 * w + 1, 2));
    // 62 + 1 (cell 0) + 64 (cell 6) = 127, all seven days.
    EXPECT_EQ(127u, selector.GetMask());
    UpdateWindow(selector.Window());
    EXPECT_EQ(RGB(63, 63, 63), PixelOf(selector.Window(), 1, h - 2));
    // Too narrow for a cell: no tap counts.
    MoveWindow(selector.Window(), 0, 0, 6, h, TRUE);
    // Six pixels shared by seven cells give a width of 0 in whole pixels, so x = 3 lies in no
    // cell.
    SendMessageW(selector.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 2));
    EXPECT_EQ(127u, selector.GetMask());
    DestroyWindow(host);
}

TEST_F(CustomPages, ATariffTypedWholeIsStoredByFinishAndTypingSurvivesBackAndNext)
{
    OpenCustom(-1); // the new custom tariff
    EXPECT_EQ(L"My tariff (2)", Text(IDC_NAME_EDIT));
    EXPECT_EQ(L"0.00", Text(IDC_FEE_EDIT));
    ExpectOnScreen({IDC_NAME_LABEL, IDC_NAME_EDIT, IDC_FEE_LABEL, IDC_FEE_EDIT, IDC_VOLUME_LABEL, IDC_VOLUME_EDIT});
    Type(IDC_NAME_EDIT, L"Night Saver");
    Type(IDC_FEE_EDIT, L"0.53");
    Type(IDC_VOLUME_EDIT, L"1.5");
    Capture(L"custompages_page1");
    Command(ID_WIZARD_NEXT);

    EXPECT_EQ(1, Selected(IDC_DATA_UNIT_LIST));
    EXPECT_EQ(-1, Selected(IDC_TIME_UNIT_LIST));
    // Stored as 500 in hundredths: 5 times 100, because data_unit is 104857600 bytes, 100 times
    // 1048576. The time price is not scaled: 0.10 becomes 10.
    Type(IDC_DATA_PRICE_EDIT, L"0.05");
    Type(IDC_TIME_PRICE_EDIT, L"0.10");
    Command(ID_WIZARD_NEXT); // a time price without a unit: the page stays, silently
    EXPECT_TRUE(IsWindowVisible(Item(IDC_TIME_UNIT_LIST)));
    Choose(IDC_TIME_UNIT_LIST, 1, CBN_SELCHANGE);
    ExpectOnScreen({IDC_DATA_PRICE_EDIT, IDC_DATA_UNIT_LABEL, IDC_DATA_UNIT_LIST, IDC_TIME_PRICE_EDIT,
                    IDC_TIME_UNIT_LABEL, IDC_TIME_UNIT_LIST});
    Capture(L"custompages_page2");
    Command(ID_WIZARD_NEXT);

    // Off-peak: off for a new tariff, its controls disabled, the unit lists following page 2.
    EXPECT_NE(BST_CHECKED, SendMessageW(Item(IDC_OFFPEAK_CHECK), BM_GETCHECK, 0, 0));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_OFFPEAK_DATA_EDIT)));
    ClickCheck(IDC_OFFPEAK_CHECK);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_OFFPEAK_DATA_EDIT)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_WEEKDAYS)));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_OFFPEAK_DATA_UNIT_LIST)));
    EXPECT_EQ(1, Selected(IDC_OFFPEAK_DATA_UNIT_LIST));
    EXPECT_EQ(1, Selected(IDC_OFFPEAK_TIME_UNIT_LIST));
    Type(IDC_OFFPEAK_DATA_EDIT, L"0.02");
    Type(IDC_OFFPEAK_TIME_EDIT, L"0");
    // Cells 0 and 6 turn an empty mask into 1 + 64 = 65, the peak_day_mask expected at the end.
    TapDay(0);
    TapDay(6);
    SetHour(IDC_NIGHT_START, 20);
    SetHour(IDC_DAY_START, 8);
    ExpectOnScreen({IDC_OFFPEAK_CHECK, IDC_OFFPEAK_DATA_EDIT, IDC_OFFPEAK_DATA_UNIT_LIST, IDC_OFFPEAK_TIME_EDIT,
                    IDC_OFFPEAK_TIME_UNIT_LIST, IDC_OFFPEAK_DAYS_LABEL, IDC_WEEKDAYS, IDC_NIGHT_START, IDC_DAY_START});
    Capture(L"custompages_page3");
    Command(ID_WIZARD_NEXT);

    EXPECT_EQ(0, Selected(IDC_ROUNDING_LIST));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_BLOCK_EDIT)));
    Choose(IDC_ROUNDING_LIST, 1, CBN_SELCHANGE);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_BLOCK_EDIT)));
    Type(IDC_BLOCK_EDIT, L"10240");
    ExpectOnScreen({IDC_ROUNDING_LABEL, IDC_ROUNDING_LIST, IDC_BLOCK_LABEL, IDC_BLOCK_EDIT});
    Capture(L"custompages_page4");
    Command(ID_WIZARD_NEXT);

    EXPECT_EQ(L"1", Text(IDC_BILLING_DAY_EDIT)); // no period stored yet
    Type(IDC_BILLING_DAY_EDIT, L"15");
    Capture(L"custompages_billing");
    // Back to the first page and forward again: every typed text is kept.
    for (int i = 0; i < 4; ++i)
        Command(ID_WIZARD_BACK);
    EXPECT_EQ(L"Night Saver", Text(IDC_NAME_EDIT));
    EXPECT_EQ(L"0.53", Text(IDC_FEE_EDIT));
    EXPECT_EQ(L"1.5", Text(IDC_VOLUME_EDIT));
    for (int i = 0; i < 4; ++i)
        Command(ID_WIZARD_NEXT);
    EXPECT_EQ(L"15", Text(IDC_BILLING_DAY_EDIT));
    Command(ID_WIZARD_FINISH);
    EXPECT_FALSE(IsWindowVisible(Dlg()));

    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kConnection, periods);
    ASSERT_EQ(1u, periods.size());
    const TariffParams& p = periods[0].params;
    EXPECT_EQ(L"Night Saver", periods[0].trf_name);
    EXPECT_GE(periods[0].trf_tid, 0x80000001u);
    ExpectNightSaverParams(p);
    std::vector<TrfDbTariff> custom;
    CTariffDb db(TRUE);
    db.ReadAllTariffs(custom);
    bool found = false;
    // Name and id must both match, so that the period and the custom tariff file refer to the same
    // tariff.
    for (const TrfDbTariff& t : custom)
        found = found || (t.NAME == L"Night Saver" && t.TID == periods[0].trf_tid && t.params.peak_price_data == 500);
    EXPECT_TRUE(found);
}

TEST_F(CustomPages, AnEditedDatabaseTariffKeepsItsPricesAcrossTheUnitChange)
{
    OpenCustom(1); // "Surf Flex": 1.99 and 0.99 per MB
    // The edited copy gets a number because a name from the database is refused for a tariff of
    // one's own.
    EXPECT_EQ(L"Surf Flex (1)", Text(IDC_NAME_EDIT));
    Command(ID_WIZARD_NEXT);
    EXPECT_EQ(L"1.99", Text(IDC_DATA_PRICE_EDIT));
    EXPECT_EQ(1, Selected(IDC_DATA_UNIT_LIST));
    EXPECT_EQ(1, Selected(IDC_TIME_UNIT_LIST));
    Command(ID_WIZARD_NEXT);
    EXPECT_EQ(L"0.9900", Text(IDC_OFFPEAK_DATA_EDIT));
    EXPECT_EQ(BST_CHECKED, SendMessageW(Item(IDC_OFFPEAK_CHECK), BM_GETCHECK, 0, 0));
    Command(ID_WIZARD_NEXT);
    EXPECT_EQ(1, Selected(IDC_ROUNDING_LIST));
    Command(ID_WIZARD_NEXT);
    Command(ID_WIZARD_FINISH);
    EXPECT_FALSE(IsWindowVisible(Dlg()));
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kConnection, periods);
    ASSERT_EQ(1u, periods.size());
    // 1.99 is 199 hundredths per MB. The stored unit is 100 MB, so the price grows by the same
    // factor to 19900 and the cost per MB stays the same.
    EXPECT_EQ(19900u, periods[0].params.peak_price_data);
    EXPECT_EQ(9900u, periods[0].params.offpeak_price_data);
    EXPECT_EQ(104857600u, periods[0].params.data_unit);
    EXPECT_EQ(65u, periods[0].params.peak_day_mask);
}

TEST_F(CustomPages, ARefusedFieldShowsItsMessageAndTakesTheFocus)
{
    OpenCustom(-1);
    struct Case {
        int field;
        const wchar_t* text;
        UINT message;
    };
    const Case page1[] = {
        {IDC_NAME_EDIT, L" ", IDS_BAD_NAME},
        {IDC_NAME_EDIT, L"SURF flex", IDS_DATABASE_NAME},
    };
    for (const Case& c : page1)
        ExpectRefused(c.field, c.text, c.message);
    // Fields are checked in order, so each one needs a valid value before the next can be the one
    // refused.
    Type(IDC_NAME_EDIT, L"Mine");
    // The last fee fails by size: in hundredths it is 999999999900, far beyond a DWORD.
    for (const wchar_t* fee : {L"", L",5", L"abc", L"-1", L"9999999999"})
        ExpectRefused(IDC_FEE_EDIT, fee, IDS_BAD_FEE);
    // Accepted, unlike "abc": the leading number counts and the rest is dropped, giving 1200
    // hundredths.
    Type(IDC_FEE_EDIT, L"12abc");
    ExpectRefused(IDC_VOLUME_EDIT, L"", IDS_BAD_VOLUME);
    EXPECT_EQ(1200u, m_wizard->m_params.monthly_price); // stored before the volume was refused
    Type(IDC_VOLUME_EDIT, L"1");
    Command(ID_WIZARD_NEXT);
    ExpectRefused(IDC_DATA_PRICE_EDIT, L"x", IDS_BAD_DATA_PRICE);
    Type(IDC_DATA_PRICE_EDIT, L"1");
    ExpectRefused(IDC_TIME_PRICE_EDIT, L"y", IDS_BAD_TIME_PRICE);
    // A price of 0 needs no time unit, so Next goes on although none is chosen.
    Type(IDC_TIME_PRICE_EDIT, L"0");
    Command(ID_WIZARD_NEXT);
    // The off-peak page reads nothing while the box is clear.
    Type(IDC_OFFPEAK_DATA_EDIT, L"x");
    Command(ID_WIZARD_NEXT);
    ASSERT_TRUE(IsWindowVisible(Item(IDC_ROUNDING_LIST)));
    EXPECT_EQ(0u, m_wizard->m_params.peak_day_mask);
    // The first item stores no blocks whatever the edit holds.
    Type(IDC_BLOCK_EDIT, L"abc");
    Command(ID_WIZARD_NEXT);
    ASSERT_TRUE(IsWindowVisible(Item(IDC_BILLING_DAY_EDIT)));
    EXPECT_EQ(0u, m_wizard->m_params.data_block);
    Command(ID_WIZARD_BACK);
    Choose(IDC_ROUNDING_LIST, 2, CBN_SELCHANGE);
    for (const wchar_t* block : {L"abc", L"-5"})
        ExpectRefused(IDC_BLOCK_EDIT, block, IDS_BAD_BLOCK);
    Type(IDC_BLOCK_EDIT, L"512");
    Command(ID_WIZARD_NEXT);
    // 0 and 32 lie just outside the days 1 to 31. This is the last page, so Finish does the check.
    for (const wchar_t* day : {L"0", L"32", L"-1", L""})
        ExpectRefused(IDC_BILLING_DAY_EDIT, day, IDS_BAD_BILLING_DAY, ID_WIZARD_FINISH);
    // Nothing has been written for the connection while Finish was refused.
    EXPECT_FALSE(RegKeyExists((GetConnSettingsKeyPath(kConnection) + L"\\Tariffs").c_str()));
    Type(IDC_BILLING_DAY_EDIT, L" 7 ");
    Command(ID_WIZARD_FINISH);
    EXPECT_FALSE(IsWindowVisible(Dlg()));
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kConnection, periods);
    ASSERT_EQ(1u, periods.size());
    EXPECT_EQ(7u, periods[0].params.billing_month_start);
    EXPECT_EQ(512u, periods[0].params.data_block);
    EXPECT_EQ(1u, m_wizard->m_params.hourly_rounding); // the period does not keep it
}

TEST_F(CustomPages, TheBillingDayComesFromTheStoredPeriodAndAnOutOfRangeDayShowsOne)
{
    for (DWORD stored : {15u, 0u, 40u}) {
        TariffPeriod period;
        period.params.billing_month_start = stored;
        period.trf_cid = 1;
        period.trf_oid = 10;
        period.trf_tid = 100;
        ASSERT_TRUE(SaveConnectionTariff(kConnection, period));
        // The ids match the stored period's. The assignment frees the previous round's wizard,
        // whose window must be destroyed by then.
        m_wizard = std::make_unique<CTariffWizard>(kConnection, 1, 10, 100);
        ASSERT_TRUE(m_wizard->Create(nullptr));
        m_wizard->ShowWindow(SW_SHOW);
        Pump();
        Command(ID_WIZARD_NEXT);
        // A tariff taken unedited skips the custom pages, so the second Next already shows the
        // billing day.
        Command(ID_WIZARD_NEXT); // "Surf 500" as it is
        EXPECT_EQ(stored == 15 ? L"15" : L"1", Text(IDC_BILLING_DAY_EDIT)) << stored;
        DestroyWindow(Dlg());
        Pump();
    }
}
