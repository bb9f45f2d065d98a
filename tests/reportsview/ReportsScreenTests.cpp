// The Reports view in the real main program on the device screen against the real service:
// rows equal to the service's tables, menu commands, one live table at a time, no order left
// behind however the view ends, forged answers ignored.
#include "ConnSettings.h"
#include "Format.h"
#include "KernelHeap.h"
#include "LastReport.h"
#include "Platform.h"
#include "ReportClient.h"
#include "ReportHeap.h"
#include "ResourceLibrary.h"
#include "ScreenCapture.h"
#include "ServiceHarness.h"
#include "SrvProtocol.h"
#include "TariffPeriods.h"
#include "TestScreen.h"
#include "TimeLib.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <set>

using namespace TestSupport;
using namespace ServiceHarness;

namespace {

// Runs the real program against the real service and judges the view by two outside sources:
// tables the test orders itself under its own ids, and a census of live table roots in the
// service's heap. SetUp starts the service on a set clock, sends samples and notes the roots
// already live in m_before; ViewTables then gives what the view holds. The test's own orders must
// be cancelled before that count is taken. The tests drive the view by menu commands, and compare
// rows through WaitRows because answers may arrive later.
const wchar_t kDialogClass[] = L"#32770";

// Addresses of the live table roots (80-byte blocks) in the service's heap.
std::set<uintptr_t> LiveTables()
{
    std::set<uintptr_t> roots;
    // No heap to map, as when no service runs, counts as no tables.
    if (!GetReportHeapView().Map())
        return roots;
    std::vector<KHeapBlock> blocks(8192);
    const size_t n = KHeapCensus(reinterpret_cast<const void*>(kReportHeapBase), kReportHeapSize, blocks.data(),
                                 blocks.size());
    // The census may report more blocks than the buffer took, so the count is cut to what was
    // filled in.
    blocks.resize(std::min(n, blocks.size()));
    // Accepts 80 to 95 bytes, so a root still counts if the heap reports a few bytes more than
    // were asked for.
    for (const KHeapBlock& b : blocks)
        if (b.bytes >= 80 && b.bytes < 96)
            roots.insert(reinterpret_cast<uintptr_t>(b.payload));
    return roots;
}

using Rows = std::vector<std::vector<std::wstring>>;

// The rows the view must show for a definition, from a table the test orders itself.
Rows Expected(HWND service, const ReportDefinition& definition, DWORD rowCode)
{
    CReportClient client;
    // Id 901 belongs to this helper; the matching Cancel below needs the same one.
    const DWORD address = client.Order(service, definition, rowCode, 901);
    const ReportResult* table = ReadTable(address);
    Rows rows;
    if (!table)
        return rows;
    std::vector<std::pair<uint64_t, std::wstring>> sorted;
    for (const ReportTableRow& row : ReadRows(address)) {
        std::wstring label;
        // Of use for hour rows; a by-program row's key is the address of a name node, and the
        // value is then not read.
        const SYSTEMTIME t = SecondsToSystemTime(GetPeriodStart(row.key, 1));
        wchar_t hour[16];
        // Goes by the code in the table, not the one asked for: REPORT_ROWS_BY_TIME comes back as
        // hour or day rows.
        switch (table->rowCode) {
        case REPORT_ROWS_HOURS:
            swprintf(hour, 16, L"%02d:%02d", t.wHour, t.wMinute);
            label = hour;
            break;
        case REPORT_ROWS_DAYS:
            label = FormatDateByPictureSeconds(GetPeriodStart(row.key, 1), L"MMM dd");
            break;
        case REPORT_ROWS_BY_APPLICATION:
            label = ReadAppName(row.key);
            break;
        default:
            break;
        }
        sorted.push_back({row.bytesSent + row.bytesReceived, label});
    }
    // Time rows stay in the service's order. Programs go largest first, and equal sums keep the
    // order they came in.
    if (table->rowCode == REPORT_ROWS_BY_APPLICATION)
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [sum, label] : sorted)
        rows.push_back({label, FormatTraffic(sum, 10, TRUE)});
    // The total comes from the table's own sums, not from adding the rows. A table without rows
    // gets no total row.
    if (!rows.empty())
        rows.push_back({LoadResString(260), FormatTraffic(table->bytesSent + table->bytesReceived, 10, TRUE)});
    // Without this the helper's table would stay live and ViewTables would count two.
    client.Cancel(service, 901);
    return rows;
}

struct DescendantSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchDescendant(HWND w, LPARAM p)
{
    auto* s = reinterpret_cast<DescendantSearch*>(p);
    if (GetDlgCtrlID(w) != s->id)
        return TRUE;
    s->found = w;
    return FALSE;
}

HWND FindDescendant(HWND parent, int id)
{
    DescendantSearch search = {id, nullptr};
    // Visits children at any depth, where GetDlgItem finds direct children alone. found stays null
    // when no id matches.
    EnumChildWindows(parent, MatchDescendant, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring ScreenName()
{
    return std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"_"
        + std::to_wstring(GetScreenInfo().dpi);
}

class ReportsScreenTest : public CScreenTest {
protected:
    // The program later gets this clock through Clock().Env(), so both agree on today.
    ReportsScreenTest() : m_service(DevicePath(L"\\My Documents\\LtlyReportsViewTest"), L"2009-03-15 12:00:00") {}

    void SetUp() override
    {
        if (!GetResourceLibrary())
            SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        m_service.PrepareInstallation();
        DeleteRegistryTree(kConnSettingsKey);
        for (const wchar_t* name : {L"usb", L"wifi"})
            SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + name).c_str(), L"enabled", 1);
        // Placed after the registry is emptied and before the start, so what a derived fixture
        // writes is neither wiped nor too late.
        BeforeServiceStart();
        ASSERT_TRUE(m_service.Start());
        // On 15 March kIexploreHandle carries 11000 bytes and kTmailHandle 300 + 15 + 2000 = 2315
        // over both connections. The last sample falls on the 16th.
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 9, 10, 0), 100, 200));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kIexploreHandle, T(2009, 3, 15, 9, 40, 0), 5000, 6000));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 5, 0), 7, 8));
        ASSERT_TRUE(m_service.SendSample(kWifiId, kTmailHandle, T(2009, 3, 15, 10, 0, 0), 1000, 1000));
        ASSERT_TRUE(m_service.SendSample(kWifiId, kIexploreHandle, T(2009, 3, 16, 8, 0, 0), 300, 0));
        // Taken after the samples and before the program runs, so tables found later and not
        // listed here are the view's.
        m_before = LiveTables();
    }

    virtual void BeforeServiceStart() {}

    void TearDown() override
    {
        CScreenTest::TearDown();
        if (m_program.IsRunning()) {
            if (m_view)
                PostMessageW(m_view, WM_COMMAND, IDCANCEL, 0);
            // The view gets five seconds to close and cancel by itself before it is killed.
            if (m_program.Wait(5000) == STILL_ACTIVE)
                m_program.Kill();
        }
        m_service.Kill();
        DeleteRegistryTree(kConnSettingsKey);
    }

    void OpenReport()
    {
        ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"/report", m_service.Clock().Env()));
        m_view = WaitForWindow(kDialogClass, L"Reports", m_program.Pid(), kWaitMs);
        ASSERT_TRUE(m_view);
        // The table panel appears with the first answer, so rows are the sign that the view is
        // ready.
        ASSERT_TRUE(WaitUntil([&] { return !TableRows().empty(); }, kWaitMs));
    }

    HWND Table() const { return GetDlgItem(m_view, 38259); }
    HWND Chart() const { return GetDlgItem(m_view, 38260); }
    Rows TableRows() const
    {
        HWND panel = Table();
        HWND list = panel ? GetDlgItem(panel, 1) : nullptr;
        Rows rows;
        if (list)
            for (const auto& [label, value] : ReadListPanelRows(list))
                rows.push_back({label, value});
        return rows;
    }
    // Taps the menu's command and waits until the view took it.
    void Command(UINT command)
    {
        ASSERT_TRUE(TapMenuBar(m_view, 0, command)) << command;
        // The bar posts the command; a sent message may overtake it, so give it time first.
        Sleep(300);
        // Waits for the view's thread to answer, so a command it is busy with is finished first.
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(m_view, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer);
    }
    ::testing::AssertionResult WaitRows(const Rows& expected)
    {
        // Polls, as the answer to an order may come after Command has returned.
        if (WaitUntil([&] { return TableRows() == expected; }, kWaitMs))
            return ::testing::AssertionSuccess();
        auto text = [](const Rows& rows) {
            std::string out;
            for (const auto& row : rows) {
                for (const auto& cell : row)
                    out += std::string(cell.begin(), cell.end()) + "|";
                out += "; ";
            }
            return out;
        };
        return ::testing::AssertionFailure() << "shown " << text(TableRows()) << " expected " << text(expected);
    }
    std::set<uintptr_t> ViewTables() const
    {
        std::set<uintptr_t> mine;
        // Assumes the test holds no order of its own at this moment.
        for (uintptr_t t : LiveTables())
            if (!m_before.count(t))
                mine.insert(t);
        return mine;
    }
    void Capture(const std::wstring& name)
    {
        SaveScreenCapture(L"reportsview_" + name + L"_" + ScreenName());
    }

    CServiceUnderTest m_service;
    CProgram m_program;
    HWND m_view = nullptr;
    std::set<uintptr_t> m_before;
};

TEST_F(ReportsScreenTest, EmptyRegistryOpensOnTodayByProgramAndRowsFollowTheMenus)
{
    OpenReport();
    HWND service = m_service.Window();
    // Today, by program, traffic, table, all connections: the service's rows, largest first.
    const Rows apps = Expected(service, MakeDefinition(L"", PERIOD_TODAY), REPORT_ROWS_BY_APPLICATION);
    // Two programs and the total.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_TRUE(WaitRows(apps));
    EXPECT_EQ(apps[0][0], L"Internet Explorer");
    // The table starts below the title band from the first answer.
    RECT table;
    GetWindowRect(Table(), &table);
    POINT origin = {0, 0};
    ClientToScreen(m_view, &origin);
    // 25 pixels at 96 dpi, rounded to the nearest: 50 at 192 dpi and 31 at 120.
    EXPECT_EQ(table.top - origin.y, (25 * GetScreenInfo().dpi + 48) / 96);
    // "/report" names the closing button so.
    MenuBarRecord bar;
    ASSERT_TRUE(ReadMenuBar(m_view, bar));
    ASSERT_EQ(bar.buttons.size(), 2u);
    EXPECT_EQ(bar.buttons[1].command, 1u);
    EXPECT_EQ(bar.buttons[1].text, LoadResString(252));
    Capture(L"apps");
    const auto first = ViewTables();
    EXPECT_EQ(first.size(), 1u);

    // By time: hour rows equal to the service's, and one live table at a new address.
    Command(40044);
    EXPECT_TRUE(WaitRows(Expected(service, MakeDefinition(L"", PERIOD_TODAY), REPORT_ROWS_BY_TIME)));
    const auto second = ViewTables();
    EXPECT_EQ(second.size(), 1u);
    // Compared as addresses: the same count with another address means the old table was replaced.
    EXPECT_NE(first, second);

    // The same rows again order nothing; the chart keeps the table's order.
    Command(40044);
    EXPECT_EQ(ViewTables(), second);
    Command(40068);
    ASSERT_TRUE(WaitUntil([&] { return Chart() && IsWindowVisible(Chart()); }, kWaitMs));
    EXPECT_FALSE(IsWindowVisible(Table()));
    EXPECT_EQ(ViewTables(), second);
    Capture(L"chart_hours");

    // All connections, as now: nothing ordered.
    Command(45000);
    EXPECT_EQ(ViewTables(), second);

    // Yesterday by program in the table, one table still.
    Command(40067);
    // The form is switched back first; each of the next two changes may order, and the single
    // table at the end shows the earlier ones were cancelled.
    Command(40043);
    Command(40036);
    EXPECT_TRUE(WaitRows(Expected(service, MakeDefinition(L"", PERIOD_YESTERDAY), REPORT_ROWS_BY_APPLICATION)));
    EXPECT_EQ(ViewTables().size(), 1u);

    // Done: the values stored, and no table left behind.
    ASSERT_TRUE(TapMenuBar(m_view, 1));
    EXPECT_EQ(m_program.Wait(kWaitMs), 0u);
    m_view = nullptr;
    // m_before is compared whole, so a table lost from it would fail as well as one left over.
    EXPECT_TRUE(WaitUntil([&] { return LiveTables() == m_before; }, kWaitMs));
    // The period is stored as the id of its menu command.
    EXPECT_EQ(ReadLastPeriod(), 40036u);
    EXPECT_EQ(ReadLastReportType(), 0u);
    EXPECT_EQ(ReadLastDataType(), 0u);
    EXPECT_EQ(ReadLastCountingUnit(), 0u);
}

TEST_F(ReportsScreenTest, ConnectionMenuAndTheStoredReportReopen)
{
    // The view opens on what was stored: the usb connection (in capitals) by time, as a chart.
    ReportDefinition usb = MakeDefinition(L"USB", PERIOD_TODAY);
    // Stored before the start, since the view reads these values when it opens.
    WriteLastReportDefinition(usb);
    WriteLastReportAggregation({REPORT_ROWS_BY_TIME, 8});
    WriteLastDataType(1);
    WriteLastReportType(1);
    // Not OpenReport, which waits for table rows; a view that opens as a chart has no table panel
    // yet.
    ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"/report", m_service.Clock().Env()));
    m_view = WaitForWindow(kDialogClass, L"Reports", m_program.Pid(), kWaitMs);
    ASSERT_TRUE(m_view);
    ASSERT_TRUE(WaitUntil([&] { return Chart() && IsWindowVisible(Chart()); }, kWaitMs));
    EXPECT_FALSE(Table());
    Command(40067);
    EXPECT_TRUE(WaitRows(Expected(m_service.Window(), usb, REPORT_ROWS_BY_TIME)));
    const auto first = ViewTables();
    // The menu's usb is the connection shown, whatever the letter case: nothing ordered.
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    const auto at = std::find_if(settings.begin(), settings.end(), [](const ConnSetting& c) { return c.name == L"usb"; });
    ASSERT_NE(at, settings.end());
    // Connection commands follow 45000, which stands for all, in the order of the settings: index
    // 0 is 45001.
    Command(45001 + static_cast<UINT>(at - settings.begin()));
    EXPECT_EQ(ViewTables(), first);
    // All connections orders again.
    Command(45000);
    const Rows all = Expected(m_service.Window(), MakeDefinition(L"", PERIOD_TODAY), REPORT_ROWS_BY_TIME);
    EXPECT_TRUE(WaitRows(all));
    EXPECT_NE(ViewTables(), first);
    EXPECT_EQ(ViewTables().size(), 1u);
    Capture(L"hours_table");
    ASSERT_TRUE(TapMenuBar(m_view, 1));
    EXPECT_EQ(m_program.Wait(kWaitMs), 0u);
    m_view = nullptr;
    ReportDefinition stored = {};
    ReadLastReportDefinition(stored);
    EXPECT_STREQ(stored.connection, L"");
    EXPECT_TRUE(WaitUntil([&] { return LiveTables() == m_before; }, kWaitMs));
}

TEST_F(ReportsScreenTest, CustomPeriodStoresWholeDaysAndCancelChangesNothing)
{
    WriteLastCustomPeriod(T(2009, 3, 15), T(2009, 3, 15, 23, 59, 59));
    OpenReport();
    Command(40044);
    const auto before = ViewTables();
    // The dialog starts on the stored dates; OK orders 15 March 00:00:00 to 23:59:59.
    ASSERT_TRUE(TapMenuBar(m_view, 0, 40042));
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        HWND found = nullptr;
        // The dialog has the same class as the view, so it is told apart by process, handle and
        // visibility. found starts null on each pass, so a window that has gone is not kept.
        for (HWND w = FindWindowExW(nullptr, nullptr, kDialogClass, nullptr); w; w = FindWindowExW(nullptr, w, kDialogClass, nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == m_program.Pid() && w != m_view && IsWindowVisible(w))
                found = w;
        }
        dialog = found;
        return dialog != nullptr;
    }, kWaitMs));
    EXPECT_TRUE(GetDlgItem(dialog, 1001));
    EXPECT_TRUE(GetDlgItem(dialog, 1004));
    Sleep(500);
    Capture(L"custom_dialog");
    // Cancel: nothing ordered, nothing stored.
    ASSERT_TRUE(TapMenuBar(dialog, 1));
    // The dialog must be gone before the view's state is compared.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, kWaitMs));
    EXPECT_EQ(ViewTables(), before);
    DWORD begin = 0, end = 0;
    EXPECT_TRUE(ReadLastCustomPeriod(begin, end));
    EXPECT_EQ(begin, T(2009, 3, 15));

    ASSERT_TRUE(TapMenuBar(m_view, 0, 40042));
    ASSERT_TRUE(WaitUntil([&] {
        // The handle of the first dialog is stale by now.
        dialog = nullptr;
        for (HWND w = FindWindowExW(nullptr, nullptr, kDialogClass, nullptr); w; w = FindWindowExW(nullptr, w, kDialogClass, nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == m_program.Pid() && w != m_view && IsWindowVisible(w))
                dialog = w;
        }
        return dialog != nullptr;
    }, kWaitMs));
    ASSERT_TRUE(TapMenuBar(dialog, 0));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, kWaitMs));
    // Both the stored dates and the new table are awaited, as they need not appear together. begin
    // and end get the stored values here.
    ASSERT_TRUE(WaitUntil([&] { return ReadLastCustomPeriod(begin, end) && ViewTables() != before; }, kWaitMs));
    EXPECT_EQ(begin, T(2009, 3, 15));
    EXPECT_EQ(end, T(2009, 3, 15, 23, 59, 59));
    // Period 7 is the custom one; its bounds are filled in by hand.
    ReportDefinition custom = MakeDefinition(L"", 7);
    custom.begin = begin;
    custom.end = end;
    EXPECT_TRUE(WaitRows(Expected(m_service.Window(), custom, REPORT_ROWS_BY_TIME)));
    const Rows shown = TableRows();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front()[0], L"09:00"); // a one-day period has hour rows
    EXPECT_EQ(ViewTables().size(), 1u);
}

TEST_F(ReportsScreenTest, ForgedAnswersAreIgnored)
{
    OpenReport();
    const Rows rows = TableRows();
    const auto tables = ViewTables();
    ASSERT_EQ(tables.size(), 1u);
    // Another program's answers: ids never sent and the early ids, with a real table's address
    // and with addresses outside the heap.
    CReportClient client;
    // A live table of another order: its address would pass a check of the heap, so the id has to
    // be refused. It stays live until the loop is done.
    const DWORD other = client.Order(m_service.Window(), MakeDefinition(L"wifi", PERIOD_YESTERDAY),
                                     REPORT_ROWS_BY_APPLICATION, 902);
    ASSERT_TRUE(other);
    const UINT answer = RegisterWindowMessageW(kOrderRpRespMsgName);
    for (WPARAM id : {WPARAM(0), WPARAM(1), WPARAM(2), WPARAM(3), WPARAM(77777)})
        for (LPARAM address : {LPARAM(other), LPARAM(0x10), LPARAM(kReportHeapBase + kReportHeapSize - 40)}) {
            // Fifteen messages in all, five ids with three addresses. Each send waits for the view
            // to handle it or for the timeout.
            DWORD_PTR result = 0;
            SendMessageTimeoutW(m_view, answer, id, address, SMTO_ABORTIFHUNG, kWaitMs, &result);
        }
    Sleep(300);
    EXPECT_TRUE(m_program.IsRunning());
    EXPECT_EQ(TableRows(), rows);
    client.Cancel(m_service.Window(), 902);
    // 0xE141 to the program under the view ends it with its orders.
    PostMessageW(m_view, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(m_program.Wait(kWaitMs), 0u);
    m_view = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return LiveTables() == m_before; }, kWaitMs));
}

TEST_F(ReportsScreenTest, ExitOfTheMainProgramUnderTheViewLeavesNoOrder)
{
    ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"", m_service.Clock().Env()));
    HWND main = WaitForWindow(L"OrnLinktally", nullptr, m_program.Pid(), kWaitMs);
    ASSERT_TRUE(main);
    HWND list = nullptr;
    // The list need not be a direct child of the main window, so the search goes through all
    // levels.
    ASSERT_TRUE(WaitUntil([&] { return (list = FindDescendant(main, 974)) != nullptr; }, kWaitMs));
    // 10 pixels at 96 dpi. At 192 dpi the tap lands at x 100, y 20 in the list.
    const int y = (10 * GetScreenInfo().dpi + 48) / 96;
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(y * 5, y));
    PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(y * 5, y));
    m_view = WaitForWindow(kDialogClass, L"Reports", m_program.Pid(), kWaitMs);
    ASSERT_TRUE(m_view);
    // The view must hold a table first, or the exit would prove nothing about orders.
    ASSERT_TRUE(WaitUntil([&] { return ViewTables().size() == 1; }, kWaitMs));
    // Posted to the main window, not to the view, which is still open above it.
    PostMessageW(main, WM_COMMAND, 0xE141, 0);
    EXPECT_EQ(m_program.Wait(kWaitMs), 0u);
    m_view = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return LiveTables() == m_before; }, kWaitMs));
}

} // namespace

namespace {

TEST_F(ReportsScreenTest, NoServiceShowsNothingAndTinySizesCrashNothing)
{
    // Without the service no answer comes: neither table nor chart.
    m_service.Kill();
    ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"/report", m_service.Clock().Env()));
    m_view = WaitForWindow(kDialogClass, L"Reports", m_program.Pid(), kWaitMs);
    ASSERT_TRUE(m_view);
    // That nothing appears cannot be polled for, so the test gives it a fixed time.
    Sleep(500);
    EXPECT_FALSE(Table());
    EXPECT_FALSE(Chart());
    PostMessageW(m_view, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(m_program.Wait(kWaitMs), 0u);
    m_view = nullptr;

    // With it, the view squeezed to 20x20 and 240x30 in both forms keeps its rows and runs on.
    ASSERT_TRUE(m_service.Start());
    ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 30, 0), 100, 200));
    OpenReport();
    const Rows rows = TableRows();
    RECT full;
    GetWindowRect(m_view, &full);
    // The table form comes last, so its rows can be compared after the loop.
    for (UINT view : {40068u, 40067u}) {
        Command(view);
        for (SIZE size : {SIZE{20, 20}, SIZE{240, 30}}) {
            SetWindowPos(m_view, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            RedrawWindow(m_view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            DWORD_PTR answer = 0;
            // A nonzero result means the view still answers and is not hung.
            EXPECT_TRUE(SendMessageTimeoutW(m_view, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer));
            EXPECT_TRUE(m_program.IsRunning());
        }
        SetWindowPos(m_view, nullptr, 0, 0, full.right - full.left, full.bottom - full.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    EXPECT_EQ(TableRows(), rows);
}

} // namespace

namespace {

constexpr wchar_t kCellularEntries[] = L"Comm\\ConnMgr\\Providers\\{7C4B7A38-5FF7-4bc1-80F6-5DA7870BB1AA}";
constexpr DWORD kInternetId = 4; // the first record after usb, wifi and bluetooth

// The cellular connection "Internet" costs one hundredth a byte and 2.95 a billing month.
class ReportsCostScreenTest : public ReportsScreenTest {
protected:
    static std::wstring InternetEntry() { return std::wstring(kCellularEntries) + L"\\Internet"; }

    void BeforeServiceStart() override
    {
        // A cellular entry of the device, so the service keeps "Internet"; an entries key left
        // behind would tell later services that the device has no connection at all.
        m_hadEntries = RegKeyExists(kCellularEntries);
        // Creates the parent keys too, so m_hadEntries has to be read before it.
        SetRegString(InternetEntry().c_str(), L"Apn", L"internet.example");
        const std::wstring setting = std::wstring(kConnSettingsKey) + L"\\Internet";
        SetRegDword(setting.c_str(), L"present", 1);
        SetRegDword(setting.c_str(), L"enabled", 1);
        TariffPeriod period;
        period.time_start = T(2009, 1, 1);
        period.params.data_unit = 1;
        // Peak and off-peak cost the same, so the hour of a sample does not matter. Prices are in
        // hundredths: 295 is 2.95. The month starts on the 1st, so both March samples fall in it.
        period.params.peak_price_data = 1;
        period.params.offpeak_price_data = 1;
        period.params.monthly_price = 295;
        period.params.billing_month_start = 1;
        ASSERT_TRUE(SaveConnectionTariff(L"Internet", period));
    }

    void TearDown() override
    {
        // Program and service stop first; their registry entry goes after.
        ReportsScreenTest::TearDown();
        // Entries the device had are left alone; the whole key goes if the test made it.
        DeleteRegistryTree(m_hadEntries ? InternetEntry().c_str() : kCellularEntries);
    }

    bool m_hadEntries = false;
};

uint64_t Hundredths(double amount)
{
    // Cuts the fraction: 294.9 gives 294. Zero, negative and NaN amounts give 0, as none is
    // greater than 0.
    return amount > 0 ? static_cast<uint64_t>(amount) : 0;
}

// Cost rows of the service's own table for the definition: day rows, the fee, the total.
Rows ExpectedCost(HWND service, const ReportDefinition& definition)
{
    CReportClient client;
    const DWORD address = client.Order(service, definition, REPORT_ROWS_BY_TIME, 903);
    const ReportResult* table = ReadTable(address);
    Rows rows;
    if (!table)
        return rows;
    // A billing month is answered with day rows, so the key is formatted as a date without looking
    // at rowCode.
    for (const ReportTableRow& row : ReadRows(address))
        rows.push_back({FormatDateByPictureSeconds(GetPeriodStart(row.key, 1), L"MMM dd"),
                        FormatMoney64(static_cast<int64_t>(Hundredths(row.dataCost + row.timeShare)))});
    if (table->fixedFee > 0)
        rows.push_back({LoadResString(261), FormatMoney64(static_cast<int64_t>(Hundredths(table->fixedFee)))});
    // The sum is cut once, not added from rows already cut: two rows of 0.6 show as 0 each, yet
    // their total is 1.
    if (!rows.empty())
        rows.push_back({LoadResString(260), FormatMoney64(static_cast<int64_t>(
                                                Hundredths(table->dataCost + table->timeCost + table->fixedFee)))});
    client.Cancel(service, 903);
    return rows;
}

int Distance(COLORREF a, COLORREF b)
{
    // The largest channel difference: (10, 20, 30) and (10, 60, 25) are 40 apart.
    return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                     std::abs(GetBValue(a) - GetBValue(b))});
}

TEST_F(ReportsCostScreenTest, BillingMonthByCostShowsTheGreyFeeAndTheTotalWithIt)
{
    // At one hundredth a byte the days cost 7000 and 1000 hundredths. With the fee of 295 the
    // total is 8295.
    ASSERT_TRUE(m_service.SendSample(kInternetId, kTmailHandle, T(2009, 3, 14, 20, 0, 0), 3000, 4000));
    ASSERT_TRUE(m_service.SendSample(kInternetId, kIexploreHandle, T(2009, 3, 15, 10, 30, 0), 100, 900));
    OpenReport();
    // This billing month, the Internet connection, rows by time and cost: from the menus.
    Command(40038);
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    const auto at =
        std::find_if(settings.begin(), settings.end(), [](const ConnSetting& c) { return c.name == L"Internet"; });
    ASSERT_NE(at, settings.end());
    Command(45001 + static_cast<UINT>(at - settings.begin()));
    Command(40046);
    const Rows expected = ExpectedCost(m_service.Window(), MakeDefinition(L"Internet", PERIOD_BILLING_MONTH));
    // Two days, the fee and the total.
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[2][1], FormatMoney64(295));
    EXPECT_TRUE(WaitRows(expected));
    EXPECT_EQ(ViewTables().size(), 1u);
    Sleep(300);
    Capture(L"billing_month_cost");

    // In the screen's pixels: two day rows, the fee row with grey text only, the total below it
    // in the window-text colour. Rows are told apart by their backgrounds between the texts.
    HWND list = GetDlgItem(Table(), 1);
    CCaptureImage image;
    ASSERT_TRUE(CaptureWindowOnScreen(list, image));
    // The middle column lies between label and value, so it shows row backgrounds without text.
    const int mid = image.Width() / 2;
    const COLORREF white = image.Pixel(mid, 0);
    int h = 0;
    // The first change of colour ends row 0, which gives the row height; the next change ends row
    // 1.
    while (h < image.Height() && image.Pixel(mid, h) == white)
        ++h;
    int tintBottom = h;
    while (tintBottom < image.Height() && image.Pixel(mid, tintBottom) == image.Pixel(mid, h))
        ++tintBottom;
    ASSERT_GT(h, 8);
    EXPECT_EQ(tintBottom, 2 * h) << "rows of one height, alternately tinted";
    // Rows count from 0, so the fee is row 2: with h 20 it spans 40 to 59.
    const int feeTop = 2 * h;
    const int feeBottom = 3 * h;
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    const COLORREF background = image.Pixel(mid, feeTop);
    int ink = 0, greyInk = 0, darker = 0;
    for (int y = feeTop; y < feeBottom; ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const COLORREF c = image.Pixel(x, y);
            // Background and the faintest edge pixels of the letters are skipped.
            if (Distance(c, background) < 40)
                continue;
            ++ink;
            greyInk += Distance(c, grey) <= 16;
            // Counts text darker than grey: its brightest channel is more than 24 below the
            // grey's. With a grey of 128 that means below 104.
            darker += std::max({GetRValue(c), GetGValue(c), GetBValue(c)}) + 24 < GetRValue(grey);
        }
    EXPECT_GT(greyInk, 10);
    EXPECT_GT(ink, 20);
    EXPECT_EQ(darker, 0) << "the fee's text is grey";
    int black = 0;
    for (int y = feeBottom; y < feeBottom + h && y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const COLORREF c = image.Pixel(x, y);
            // Even the brightest channel is under 50, so text in a lighter grey does not count.
            black += std::max({GetRValue(c), GetGValue(c), GetBValue(c)}) < 50;
        }
    EXPECT_GT(black, 20) << "the total's text is in the window-text colour";
}

} // namespace
