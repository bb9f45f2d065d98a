// The report pop-up: its height rules and value texts, and the real program in the device
// desktop against the real service: geometry, the shell's record, rows and their numbers, the
// ways it closes leaving no order behind, a second start, no service, and forged answers.
#include "CfgMgr.h"
#include "ConnSettings.h"
#include "Format.h"
#include "KernelHeap.h"
#include "ReportClient.h"
#include "ReportHeap.h"
#include "ReportPopup.h"
#include "ReportPopupList.h"
#include "ResourceLibrary.h"
#include "ServiceHarness.h"
#include "ShellPopup.h"
#include "SrvProtocol.h"
#include "ShellUi.h"
#include "TestScreen.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

using namespace TestSupport;
using namespace ServiceHarness;

namespace {

constexpr wchar_t kPopupClass[] = L"LtlySimPopup";

void UseResourceLibrary()
{
    if (!GetResourceLibrary())
        SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

TEST(PopupRules, HeightsFollowTheRowsAndStayOnTheScreen)
{
    struct Case {
        DWORD rows;
        int cell, caption, dpi, screen;
        int popup, list;
    } cases[] = {
        {2, 13, 20, 96, 320, 75, 55},       // the least height wins
        {0, 13, 20, 96, 320, 75, 55},
        {2, 26, 38, 192, 640, 150, 112},
        {6, 13, 20, 96, 320, 98, 78},       // rows need more
        {40, 13, 20, 96, 320, 320, 300},    // clamped to the screen
        {2, -17, 20, 96, 320, 75, 55},      // a character height never shrinks it below 0 rows
        {2, 13, 400, 96, 320, 320, 0},      // a caption taller than the least height
        {0xFFFFFFFF, 13, 20, 96, 320, 320, 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.popup, PopupHeight(c.rows, c.cell, c.caption, c.dpi, c.screen)) << c.rows << " rows " << c.cell;
        EXPECT_EQ(c.list, PopupListHeight(c.rows, c.cell, c.caption, c.dpi, c.screen)) << c.rows << " rows " << c.cell;
    }
    EXPECT_EQ(4, PopupMargin(96));
    EXPECT_EQ(8, PopupMargin(192));
}

TEST(PopupRules, MoneyStandsBetweenTrafficAndRateOnlyAboveZero)
{
    UseResourceLibrary();
    ReportResult r = {};
    r.bytesSent = 1000;
    r.bytesReceived = 1048;
    r.currentRate = 125.0;
    const std::wstring traffic = FormatTraffic(2048, 10, TRUE);
    const std::wstring rate = FormatBitRate(125);
    EXPECT_EQ(traffic + L", " + rate, FormatPopupValue(r));
    r.dataCost = -5;
    EXPECT_EQ(traffic + L", " + rate, FormatPopupValue(r));
    r.dataCost = 0.5;
    EXPECT_EQ(traffic + L"/" + FormatMoney(0) + L", " + rate, FormatPopupValue(r));
    r.dataCost = 1234;
    EXPECT_EQ(traffic + L"/" + FormatMoney(1234) + L", " + rate, FormatPopupValue(r));
    r.dataCost = 1e30;           // a garbage cost is capped, not undefined
    r.currentRate = std::nan(""); // and a garbage rate reads as 0
    EXPECT_EQ(traffic + L"/" + FormatMoney(0x7FFFFFFF) + L", " + FormatBitRate(0), FormatPopupValue(r));
}

// Live table roots in the service's heap, as ltlyclient tables counts them.
size_t LiveTables()
{
    if (!GetReportHeapView().Map())
        return 0;
    std::vector<KHeapBlock> blocks(4096);
    const size_t n = KHeapCensus(reinterpret_cast<const void*>(kReportHeapBase), kReportHeapSize, blocks.data(),
                                 blocks.size());
    blocks.resize(std::min(n, blocks.size()));
    return std::count_if(blocks.begin(), blocks.end(),
                         [](const KHeapBlock& b) { return b.bytes >= 80 && b.bytes < 96; });
}

void WriteSetting(const std::wstring& name, DWORD present, DWORD showToday, DWORD today)
{
    const std::wstring key = std::wstring(kConnSettingsKey) + L"\\" + name;
    SetRegDword(key.c_str(), name == L"wifi" ? L"Present" : L"present", present);
    SetRegDword(key.c_str(), L"enabled", 1);
    SetRegDword(key.c_str(), L"show_today", showToday);
    SetRegDword(key.c_str(), L"today", today);
}

struct Row {
    std::wstring name;
    std::wstring value;
};

class PopupTest : public CScreenTest {
protected:
    PopupTest() : m_service(DevicePath(L"\\My Documents\\LtlyPopupTest"), L"2009-03-15 12:00:00") {}

    void SetUp() override
    {
        UseResourceLibrary();
        m_service.PrepareInstallation();
        // A cellular entry of the device, so the service keeps "Internet" present. An entries key
        // left behind would tell later services that the device has no connection at all.
        m_hadEntries = RegKeyExists(kConnMgrEntriesKey);
        SetRegString(InternetEntry().c_str(), L"Apn", L"internet.example");
        DeleteRegistryTree(kConnSettingsKey);
        DeleteRegistryTree(kPopupRecordKey);
        WriteSetting(L"Internet", 1, 1, 3);
        WriteSetting(L"wifi", 1, 1, 2);
        WriteSetting(L"usb", 0, 1, 2);  // shown but not present
        WriteSetting(L"modem", 1, 0, 2); // present but not shown
        std::vector<ConnSetting> settings;
        ReadConnectionSettings(settings);
        for (const ConnSetting& s : settings)
            if (s.show_today && s.present)
                m_order.push_back(s.name);
    }

    void TearDown() override
    {
        if (m_popup.IsRunning() && m_window)
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        if (m_popup.Wait(5000) == STILL_ACTIVE)
            m_popup.Kill();
        DeleteRegistryTree(kConnSettingsKey);
        DeleteRegistryTree(m_hadEntries ? InternetEntry().c_str() : kConnMgrEntriesKey);
        CScreenTest::TearDown();
    }

    void StartPopup()
    {
        ASSERT_TRUE(m_popup.Start(L"LinktallyRpConn.exe"));
        m_window = WaitForWindow(kPopupClass, L"Orn Linktally", m_popup.Pid(), kWaitMs);
        ASSERT_TRUE(m_window);
        // Found while its callback still fills it: shown means the shell's call has returned.
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(m_window) != FALSE; }, kWaitMs));
        HWND panel = FindWindowExW(m_window, nullptr, L"AttractiveList", nullptr);
        ASSERT_TRUE(panel);
        m_list = FindWindowExW(panel, nullptr, L"ListInterior", nullptr);
        ASSERT_TRUE(m_list);
    }

    static std::wstring InternetEntry() { return std::wstring(kConnMgrEntriesKey) + L"\\Internet"; }

    std::vector<Row> Rows() const
    {
        std::vector<Row> rows;
        for (const auto& [name, value] : ReadListPanelRows(m_list))
            rows.push_back({name, value});
        return rows;
    }

    // What the row of the connection must say now, from the service's own table.
    std::wstring Expected(const std::wstring& name, DWORD periodKind)
    {
        CReportClient client;
        const DWORD address = client.Order(m_service.Window(), MakeDefinition(name, periodKind), REPORT_ROWS_TOTALS, 77);
        const ReportResult* table = GetReportHeapView().GetTable(address);
        const std::wstring text = table ? FormatPopupValue(*table) : L"?";
        client.Cancel(m_service.Window(), 77);
        return text;
    }

    static bool ShowValues(const std::vector<Row>& rows, const std::vector<std::wstring>& values)
    {
        return std::equal(rows.begin(), rows.end(), values.begin(), values.end(),
                          [](const Row& row, const std::wstring& value) { return row.value == value; });
    }

    bool WaitRows(const std::vector<std::wstring>& values, DWORD timeoutMs = 8000)
    {
        return WaitUntil([&] { return ShowValues(Rows(), values); }, timeoutMs);
    }

    // The rows say what the service's tables of wifi (today) and Internet (since the order) say,
    // each compared with a fresh table as it polls: the tables are live, a rate moves on.
    testing::AssertionResult WaitServiceRows(DWORD timeoutMs = 8000)
    {
        std::vector<std::wstring> expected;
        std::vector<Row> shown;
        const bool same = WaitUntil([&] {
            expected = {Expected(L"wifi", 0), Expected(L"Internet", 3)};
            shown = Rows();
            return ShowValues(shown, expected);
        }, timeoutMs);
        if (same)
            return testing::AssertionSuccess();
        std::wstring text = L"the service says";
        for (const auto& e : expected)
            text += L" [" + e + L"]";
        text += L", the rows show";
        for (const auto& r : shown)
            text += L" [" + r.name + L": " + r.value + L"]";
        return testing::AssertionFailure() << text;
    }

    RECT PopupRect() const
    {
        RECT rc = {};
        GetWindowRect(m_window, &rc);
        return rc;
    }

    void SendTraffic(DWORD connection, DWORD sent, DWORD received)
    {
        ASSERT_TRUE(m_service.SendSample(connection, kTmailHandle, T(2009, 3, 15, 11, 0, 0), sent, received));
    }

    CServiceUnderTest m_service;
    CProgram m_popup;
    HWND m_window = nullptr;
    HWND m_list = nullptr;
    std::vector<std::wstring> m_order; // shown connections in settings order
    bool m_hadEntries = false;
};

TEST_F(PopupTest, RowsShowTheServicesTablesAndATapOutsideClosesLeavingNoOrder)
{
    ASSERT_EQ((std::vector<std::wstring>{L"Internet", L"wifi"}), m_order);
    ASSERT_TRUE(m_service.Start());
    SendTraffic(kWifiId, 10000, 30000);
    const size_t before = LiveTables();
    StartPopup();

    const ScreenInfo screen = GetScreenInfo();
    const int m = (screen.dpi + 12) * 4 / 96;
    const RECT rc = PopupRect();
    EXPECT_EQ(m, rc.left);
    // y 0 of the work area: right below the top bar.
    EXPECT_EQ(ShellBarHeight(screen.dpi, screen.pocketPc), rc.top);
    EXPECT_EQ(screen.width - 2 * m, rc.right - rc.left);
    const int h = (75 * screen.dpi + 48) / 96;
    if (screen.pocketPc) {
        EXPECT_EQ(h, rc.bottom - rc.top);
    }
    EXPECT_GE(rc.bottom - rc.top, h);
    EXPECT_LE(rc.bottom, screen.height) << "inside the screen";

    const wchar_t* k = kPopupRecordKey;
    EXPECT_EQ(sizeof(SHPOPUPINFO), GetRegDword(k, L"Size").value_or(0));
    EXPECT_EQ(0x92Au, GetRegDword(k, L"Flags").value_or(0));
    EXPECT_EQ(5u, GetRegDword(k, L"Field60").value_or(0));
    EXPECT_EQ(1u, GetRegDword(k, L"Field64").value_or(0));
    EXPECT_EQ(1u, GetRegDword(k, L"Field76").value_or(0));
    EXPECT_EQ(3u, GetRegDword(k, L"Field112").value_or(0));
    EXPECT_EQ(LoadResString(IDS_POPUP_TEXT), GetRegString(k, L"Text").value_or(L""));
    EXPECT_FALSE(LoadResString(IDS_POPUP_TEXT).empty());
    EXPECT_EQ(HandleToULong(m_window), GetRegDword(k, L"Window").value_or(0));

    RECT list = {};
    GetWindowRect(GetParent(m_list), &list);
    POINT origin = {0, 0};
    ClientToScreen(m_window, &origin);
    EXPECT_EQ(origin.x, list.left);
    EXPECT_EQ(origin.y, list.top);
    if (screen.pocketPc) {
        EXPECT_EQ(h - GetSystemMetrics(SM_CYCAPTION), list.bottom - list.top);
    }
    EXPECT_LE(list.bottom, screen.height);

    // Later settings first; each row what the service's table of its definition says.
    EXPECT_TRUE(WaitServiceRows());
    auto rows = Rows();
    ASSERT_EQ(2u, rows.size()) << (rows.empty() ? L"" : rows[0].name + L"|" + rows[0].value);
    EXPECT_EQ(L"wifi", rows[0].name);
    EXPECT_EQ(L"Internet", rows[1].name);
    EXPECT_EQ(before + 2, LiveTables()) << "one order per row";
    SaveScreenCapture(L"popup_rows_" + std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height) + L"_" +
                      std::to_wstring(screen.dpi) + L"_" + screen.platform);

    const std::wstring old = Rows()[0].value;
    SendTraffic(kWifiId, 500000, 700000);
    EXPECT_TRUE(WaitServiceRows());
    EXPECT_NE(old, Rows()[0].value) << "the row moved with the traffic";

    ASSERT_TRUE(ClickAt(screen.width / 2, std::min(screen.height - 5, static_cast<int>(rc.bottom) + 40)));
    EXPECT_EQ(0u, m_popup.Wait(kWaitMs));
    EXPECT_EQ(before, LiveTables()) << "the pop-up cancelled its orders";
}

TEST_F(PopupTest, CloseControlEndsItAndASecondStartLeavesOnePopup)
{
    ASSERT_TRUE(m_service.Start());
    const size_t before = LiveTables();
    StartPopup();
    CProgram second;
    ASSERT_TRUE(second.Start(L"LinktallyRpConn.exe"));
    EXPECT_EQ(0u, second.Wait(kWaitMs));
    EXPECT_EQ(m_window, FindProgramWindow(kPopupClass));
    EXPECT_EQ(1u, GetRegDword(kPopupRecordKey, L"Calls").value_or(0));

    // The caption's close control, clicked for real.
    const RECT rc = PopupRect();
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    ASSERT_TRUE(ClickAt(rc.right - 1 - caption / 2, rc.top + 1 + caption / 2));
    EXPECT_EQ(0u, m_popup.Wait(kWaitMs));
    EXPECT_EQ(before, LiveTables());
}

TEST_F(PopupTest, WithoutTheServiceBothRowsAreEmpty)
{
    StartPopup();
    EXPECT_TRUE(WaitRows({L"", L""}));
    SendMessageTimeoutW(m_window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    EXPECT_EQ(0u, m_popup.Wait(kWaitMs));
}

TEST_F(PopupTest, NoShownConnectionGivesTheLeastHeightAndNoRows)
{
    ASSERT_TRUE(m_service.Start());
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    for (const ConnSetting& s : settings)
        SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + s.name).c_str(), L"show_today", 0);
    StartPopup();
    const ScreenInfo screen = GetScreenInfo();
    const RECT rc = PopupRect();
    if (screen.pocketPc) {
        EXPECT_EQ((75 * screen.dpi + 48) / 96, rc.bottom - rc.top);
    }
    EXPECT_LE(rc.bottom, screen.height);
    EXPECT_TRUE(Rows().empty());
    // The shell destroying the pop-up ends the program too.
    SendMessageTimeoutW(m_window, 0x8044, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    EXPECT_EQ(0u, m_popup.Wait(kWaitMs));
}

TEST_F(PopupTest, ForgedAnswersLeaveTheRowsAsTheyAre)
{
    ASSERT_TRUE(m_service.Start());
    SendTraffic(kWifiId, 1000, 2000);
    StartPopup();
    ASSERT_TRUE(WaitServiceRows());
    const auto rows = Rows();

    // A real table of another definition, handed over after the send.
    CReportClient client;
    const DWORD other = client.Order(m_service.Window(), MakeDefinition(L"wifi", 8), REPORT_ROWS_TOTALS, 91);
    ASSERT_TRUE(other);
    SendTraffic(kWifiId, 70000, 70000);
    const UINT answer = RegisterWindowMessageW(kOrderRpRespMsgName);
    HWND panel = GetParent(m_list);
    const DWORD addresses[] = {other, 0x1000, static_cast<DWORD>(kReportHeapBase + kReportHeapSize - 40), 0,
                               static_cast<DWORD>(kReportHeapBase + kReportHeapSize)};
    for (DWORD id = 0; id < 10; ++id)
        for (DWORD address : addresses) {
            SendMessageTimeoutW(panel, answer, id, address, SMTO_ABORTIFHUNG, 2000, nullptr);
            PostMessageW(panel, answer, id, address);
        }
    // Rows keep following their own tables, not the forged one.
    EXPECT_TRUE(WaitServiceRows());
    EXPECT_NE(rows[0].value, Rows()[0].value);
    EXPECT_TRUE(m_popup.IsRunning());
    client.Cancel(m_service.Window(), 91);
}

} // namespace

namespace {

// Every way out cancels the pop-up's orders: the shell destroying it, and a WM_QUIT of its loop.
TEST_F(PopupTest, EveryWayOutCancelsTheOrders)
{
    ASSERT_TRUE(m_service.Start());
    const size_t before = LiveTables();
    for (const bool quit : {false, true}) {
        StartPopup();
        ASSERT_TRUE(WaitServiceRows());
        EXPECT_EQ(before + 2, LiveTables());
        if (quit)
            PostThreadMessageW(GetWindowThreadProcessId(m_window, nullptr), WM_QUIT, 0, 0);
        else
            SendMessageTimeoutW(m_window, SHPM_DESTROY, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
        EXPECT_EQ(0u, m_popup.Wait(kWaitMs)) << (quit ? "WM_QUIT" : "destroyed by the shell");
        EXPECT_EQ(before, LiveTables()) << (quit ? "WM_QUIT" : "destroyed by the shell");
    }
}

} // namespace
