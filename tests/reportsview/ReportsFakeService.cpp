// The Reports view in the real main program against a service of this program that owns the
// report heap and answers inside the order's send: the view shows exactly the forged rows, as a
// table and as bars in the screen's pixels, and ignores answers naming memory outside the heap.
#include "ConnSettings.h"
#include "Format.h"
#include "KernelHeap.h"
#include "Platform.h"
#include "ReportHeap.h"
#include "ReportProtocol.h"
#include "ReportRows.h"
#include "ReportTable.h"
#include "ResourceLibrary.h"
#include "RpBar.h"
#include "ScreenCapture.h"
#include "SrvProtocol.h"
#include "TestScreen.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

// Plays the service on the test thread so a test can decide what the started program is told.
// SetUp builds the tables in a heap at the fixed base and then opens a window under the service's
// class name; FakeServiceProc answers orders there from g_fake, which a test changes between menu
// commands. Because that window belongs to the test thread, waits go through PumpUntil, or the
// program would hang in its send. At the end the orders and cancels counted in g_fake must match.
CAppModule _Module;

using namespace TestSupport;

namespace {

const wchar_t kDialogClass[] = L"#32770";
constexpr DWORD kWaitMs = 20000;

// What the next answer carries; a test sets it before the command that makes the view order.
enum class Answer { Table, NameOutside, Outside, CrossingTheEnd, OtherId };

// Lives outside the fixture because a window procedure gets no fixture pointer. The procedure runs
// on the thread that created the window, the test's own, so the counters need no lock.
struct FakeService {
    Answer answer = Answer::Table;
    DWORD table = 0;
    DWORD nameOutside = 0;
    int orders = 0;
    int cancels = 0;
    UINT answerMessage = 0;
};
FakeService g_fake;

LRESULT CALLBACK FakeServiceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COPYDATA)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    ReportOrderData order;
    // An order that does not parse is neither counted nor answered.
    if (data->dwData == CD_CREATE_REPORT && ParseReportOrder(*data, order)) {
        ++g_fake.orders;
        DWORD id = order.orderId;
        DWORD address = 0;
        switch (g_fake.answer) {
        case Answer::Table: address = g_fake.table; break;
        case Answer::NameOutside: address = g_fake.nameOutside; break;
        case Answer::Outside: address = 0x1000; break;
        // The start lies inside the heap, but a ReportResult is longer than the 40 bytes left, so
        // a check of the start address alone would let it through.
        case Answer::CrossingTheEnd: address = static_cast<DWORD>(kReportHeapBase + kReportHeapSize - 40); break;
        // The table is a good one, so the id alone can make the view refuse it.
        case Answer::OtherId: address = g_fake.table, id += 1000; break;
        }
        // wParam of WM_COPYDATA names the sending window. The view has to take the answer before
        // its own send has returned.
        SendMessageW(reinterpret_cast<HWND>(wParam), g_fake.answerMessage, id, address);
    } else if (data->dwData == CD_DELETE_REPORT) {
        ++g_fake.cancels;
    }
    return TRUE;
}

void Pump()
{
    MSG msg;
    // PeekMessageW also delivers messages sent from the other process, which is how
    // FakeServiceProc gets its orders even when nothing is posted.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The view's orders come to this thread's window: its messages flow while waiting.
bool PumpUntil(const std::function<bool()>& condition, DWORD ms)
{
    // Pumps before each test of the condition. A condition that is never true makes this a pause
    // that still answers orders.
    return WaitUntil([&] {
        Pump();
        return condition();
    }, ms);
}

using Rows = std::vector<std::vector<std::wstring>>;

std::string Text(const Rows& rows)
{
    std::string out;
    for (const auto& row : rows) {
        for (const auto& cell : row)
            out += std::string(cell.begin(), cell.end()) + "|";
        out += "; ";
    }
    return out;
}

bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance
        && std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

std::wstring ScreenName()
{
    return std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"_"
        + std::to_wstring(GetScreenInfo().dpi);
}

class CChartHost : public CWindowImpl<CChartHost> {
public:
    DECLARE_WND_CLASS(L"RpBarFakeTestHost")
    BEGIN_MSG_MAP(CChartHost)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
    END_MSG_MAP()
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
};

struct ForgedRow {
    const wchar_t* name;
    uint64_t sent;
    uint64_t received;
};

class ReportsFakeServiceTest : public CScreenTest {
protected:
    static void SetUpTestSuite()
    {
        _Module.Init(GetModuleHandleW(nullptr));
        InitDpi();
        if (!GetResourceLibrary())
            SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    }

    void SetUp() override
    {
        // Rows and names are linked by plain addresses stored in DWORDs, so the heap has to sit at
        // the agreed base.
        m_heap = KHeapCreate(kReportHeapName, reinterpret_cast<void*>(kReportHeapBase), kReportHeapSize);
        ASSERT_TRUE(m_heap) << "the heap's base is free in this program";
        // Clears the counters and addresses of the previous test; the tables must be forged after
        // it.
        g_fake = FakeService();
        g_fake.answerMessage = RegisterWindowMessageW(kOrderRpRespMsgName);
        g_fake.table = Forge(m_rows);
        // One row whose name node lies outside the heap.
        g_fake.nameOutside = Forge({{nullptr, 700, 0}});

        WNDCLASSW wc = {};
        wc.lpfnWndProc = FakeServiceProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kSrvWindowClass;
        // Needs the previous TearDown to have unregistered the class, as a name registers once per
        // module.
        ASSERT_TRUE(RegisterClassW(&wc));
        m_service = CreateWindowExW(0, kSrvWindowClass, kSrvWindowClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    wc.hInstance, nullptr);
        ASSERT_TRUE(m_service);
        // An empty registry: today, by program, traffic, table.
        ResetProductKey();
        DeleteRegistryTree(kConnSettingsKey);
    }

    void TearDown() override
    {
        CScreenTest::TearDown();
        if (m_program.IsRunning()) {
            if (m_view)
                PostMessageW(m_view, WM_COMMAND, IDCANCEL, 0);
            // The closing view sends its cancels to this thread, so the wait has to pump; a plain
            // wait would leave the program stuck until it is killed.
            PumpUntil([&] { return !m_program.IsRunning(); }, 5000);
            if (m_program.IsRunning())
                m_program.Kill();
        }
        if (m_service)
            DestroyWindow(m_service);
        // Works only once no window of the class is left, hence after DestroyWindow.
        UnregisterClassW(kSrvWindowClass, GetModuleHandleW(nullptr));
        if (m_heap)
            KHeapDestroy(m_heap);
        ResetProductKey();
    }

    // A by-program table in the heap, laid out as the service lays its tables; a row without a
    // name gets a name address outside the heap.
    DWORD Forge(const std::vector<ForgedRow>& rows)
    {
        // Sums and counts grow as rows are appended. For m_rows the root ends with rowCount 4,
        // bytesSent 40500 and bytesReceived 23000. A failed allocation returns 0.
        auto* table = static_cast<ReportResult*>(KHeapAlloc(m_heap, sizeof(ReportResult)));
        if (!table)
            return 0;
        std::memset(table, 0, sizeof(*table));
        table->rowCode = REPORT_ROWS_BY_APPLICATION;
        ReportTableRow* previous = nullptr;
        for (const ForgedRow& forged : rows) {
            DWORD key = 0x2000;
            if (forged.name) {
                auto* node = static_cast<AppNameNode*>(KHeapAlloc(m_heap, sizeof(AppNameNode)));
                if (!node)
                    return 0;
                std::memset(node, 0, sizeof(*node));
                wcsncpy(node->name, forged.name, 259);
                key = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(node));
            }
            auto* row = static_cast<ReportTableRow*>(KHeapAlloc(m_heap, sizeof(ReportTableRow)));
            if (!row)
                return 0;
            std::memset(row, 0, sizeof(*row));
            row->key = key;
            row->bytesSent = forged.sent;
            row->bytesReceived = forged.received;
            const DWORD address = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(row));
            // The first row is hung on the root, later ones on the row before. The last row's next
            // stays 0 from the memset and ends the chain.
            if (previous)
                previous->next = address;
            else
                table->firstRow = address;
            table->lastRow = address;
            previous = row;
            ++table->rowCount;
            table->bytesSent += forged.sent;
            table->bytesReceived += forged.received;
        }
        return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(table));
    }

    HWND Table() const { return GetDlgItem(m_view, 38259); }
    HWND Chart() const { return GetDlgItem(m_view, kRpBarControlId); }
    Rows TableRows() const
    {
        HWND panel = Table();
        // The list is child 1 of the panel. Until the view has made the panel the result is empty,
        // so polling may start early.
        HWND list = panel ? GetDlgItem(panel, 1) : nullptr;
        Rows rows;
        if (list)
            for (const auto& [label, value] : ReadListPanelRows(list))
                rows.push_back({label, value});
        return rows;
    }
    ::testing::AssertionResult WaitRows(const Rows& expected)
    {
        if (PumpUntil([&] { return TableRows() == expected; }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shown " << Text(TableRows()) << " expected " << Text(expected);
    }
    // Taps the menu's command; the order it makes is answered by this thread.
    void Command(UINT command)
    {
        ASSERT_TRUE(TapMenuBar(m_view, 0, command)) << command;
        // A pumped pause, in which the posted command arrives and its order is answered.
        PumpUntil([] { return false; }, 300);
        DWORD_PTR answer = 0;
        // Returns when the view's thread has handled it, or after the timeout. Without SMTO_BLOCK
        // this thread still takes sent messages meanwhile, so an order made late is answered too.
        SendMessageTimeoutW(m_view, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer);
        Pump();
    }

    // The rows forged in the heap, largest first, as the panel shows them.
    Rows Forged() const
    {
        std::vector<ForgedRow> sorted = m_rows;
        // Gives Internet Explorer 42000, Podcasts 18000, Messaging 3000 and Opera 500; rows of
        // equal sums would keep their order. The total row is 63500.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ForgedRow& a, const ForgedRow& b) { return a.sent + a.received > b.sent + b.received; });
        Rows rows;
        uint64_t total = 0;
        for (const ForgedRow& row : sorted) {
            rows.push_back({row.name, FormatTraffic(row.sent + row.received, 10, TRUE)});
            total += row.sent + row.received;
        }
        rows.push_back({LoadResString(260), FormatTraffic(total, 10, TRUE)});
        return rows;
    }

    // Not in order of size, so a view that did not sort would fail.
    const std::vector<ForgedRow> m_rows = {
        {L"Messaging", 1000, 2000}, {L"Internet Explorer", 30000, 12000}, {L"Opera", 500, 0}, {L"Podcasts", 9000, 9000}};
    HANDLE m_heap = nullptr;
    HWND m_service = nullptr;
    CProgram m_program;
    HWND m_view = nullptr;
};

TEST_F(ReportsFakeServiceTest, ShowsExactlyTheForgedRowsAndIgnoresAnswersOutsideTheHeap)
{
    ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"/report"));
    ASSERT_TRUE(PumpUntil([&] { return (m_view = FindProgramWindow(kDialogClass, L"Reports", m_program.Pid())); },
                          kWaitMs));
    const Rows forged = Forged();
    EXPECT_TRUE(WaitRows(forged));
    EXPECT_EQ(g_fake.orders, 1);
    PumpUntil([] { return false; }, 500);
    SaveScreenCapture(L"reportsview_fake_table_" + ScreenName());

    // Answers naming a root outside the heap or crossing its end, or for another id: ignored.
    const struct {
        const char* what;
        Answer answer;
        UINT command;
    } ignored[] = {{"outside the heap", Answer::Outside, 40036},
                   {"crossing the heap's end", Answer::CrossingTheEnd, 40038},
                   {"another id", Answer::OtherId, 40039}};
    // The commands differ, so the view has to order anew for each. The count shows an order was
    // answered and refused, and the rows of the last good table must stay.
    for (const auto& c : ignored) {
        g_fake.answer = c.answer;
        const int orders = g_fake.orders;
        Command(c.command);
        EXPECT_EQ(g_fake.orders, orders + 1) << c.what;
        EXPECT_TRUE(m_program.IsRunning()) << c.what;
        EXPECT_EQ(TableRows(), forged) << c.what;
    }

    // A row whose name lies outside the heap shows without a label.
    g_fake.answer = Answer::NameOutside;
    // The row keeps its 700 bytes and counts in the total although its name cannot be read.
    Command(40037);
    EXPECT_TRUE(WaitRows({{L"", FormatTraffic(700, 10, TRUE)}, {LoadResString(260), FormatTraffic(700, 10, TRUE)}}));

    // Done: every order the view made is cancelled.
    ASSERT_TRUE(TapMenuBar(m_view, 1));
    EXPECT_TRUE(PumpUntil([&] { return !m_program.IsRunning(); }, kWaitMs));
    m_view = nullptr;
    // Orders whose answers were refused need their cancel too.
    EXPECT_EQ(g_fake.cancels, g_fake.orders);
}

TEST_F(ReportsFakeServiceTest, ChartBarsOfTheRealProgramEndWhereTheForgedValuesSay)
{
    ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"/report"));
    ASSERT_TRUE(PumpUntil([&] { return (m_view = FindProgramWindow(kDialogClass, L"Reports", m_program.Pid())); },
                          kWaitMs));
    ASSERT_TRUE(WaitRows(Forged()));
    Command(40068);
    ASSERT_TRUE(PumpUntil([&] { return Chart() && IsWindowVisible(Chart()); }, kWaitMs));
    EXPECT_EQ(g_fake.orders, 1) << "switching to the chart keeps the table";
    PumpUntil([] { return false; }, 500);
    SaveScreenCapture(L"reportsview_fake_chart_" + ScreenName());
    CCaptureImage image;
    ASSERT_TRUE(CaptureWindowOnScreen(Chart(), image));

    // The same rows laid out in a chart of this program of the same size give the geometry.
    RECT client;
    GetClientRect(Chart(), &client);
    std::vector<ReportRow> rows;
    for (const ForgedRow& row : m_rows)
        rows.push_back({row.name, row.sent, row.received});
    // The comparison used must give the view's order, since bar i is looked up at the same place
    // in both charts.
    std::stable_sort(rows.begin(), rows.end(), CompareReportRowsByTotal);
    CChartHost host;
    // Never shown and far off the screen, so the reference cannot cover the view. A client
    // rectangle starts at 0, so right and bottom are the size.
    RECT away = {-2000, -2000, -2000 + client.right, -2000 + client.bottom};
    host.Create(nullptr, away, L"chart", WS_POPUP);
    CRpBar reference(&rows);
    reference.m_rowKind = 0;
    reference.Create(host, client, nullptr, WS_CHILD | WS_VISIBLE, 0, reinterpret_cast<HMENU>(kRpBarControlId));
    reference.Layout();
    const auto& bars = reference.Bars();
    ASSERT_EQ(bars.size(), m_rows.size());
    EXPECT_EQ(bars.front().label, L"Internet Explorer");

    const int width = client.right;
    const int height = client.bottom;
    const int g = ((g_nDpiX + 16) * 3) / 96;
    const int fh = reference.TextHeight();
    const int x0 = reference.LabelWidth() + 2 * g;
    const int pw = width - g - x0;
    const int n = static_cast<int>(bars.size());
    const int ph = height - fh;
    // With ph 184 and 4 bars, s is 46, rm 0 and in 5, so bar 0 spans rows 5 to 41. For fh 16 that
    // is over 32 rows and shrinks to 7 to 39.
    const int s = ph / n;
    const int rm = ph - n * s;
    const int in = s / 10 + 1;
    const uint64_t largest = reference.LargestValue();
    ASSERT_EQ(largest, 42000u);
    for (int i = 0; i < n; ++i) {
        int t = rm / 2 + i * s + in;
        int b = rm / 2 + (i + 1) * s - in;
        if (b - t > 2 * fh) {
            const int mid = (t + b) / 2;
            t = mid - fh;
            b = mid + fh;
        }
        // In a plot 180 wide the bars are 180, 77, 12 and 2 columns long, rounded down.
        int length = static_cast<int>(static_cast<uint64_t>(pw) * bars[i].value / largest);
        if (length == 0)
            length = (g_nDpiX + 48) / 96;
        const int end = x0 + length - 1;
        const std::string at = "bar " + std::to_string(i);
        EXPECT_TRUE(Near(image.Pixel(end, t), RGB(188, 0, 0), 10)) << at;
        EXPECT_TRUE(Near(image.Pixel(end, b - 1), RGB(73, 0, 0), 14)) << at;
        const COLORREF past = image.Pixel(end + 2, (t + b) / 2);
        EXPECT_FALSE(GetRValue(past) > 60 && GetGValue(past) < 20) << at << " ends at " << end;
        EXPECT_FALSE(Near(image.Pixel(end, t - 1), RGB(188, 0, 0), 10)) << at;
        EXPECT_FALSE(Near(image.Pixel(end, b), RGB(73, 0, 0), 14)) << at;
    }
    // Takes the chart window with it while reference and rows still exist.
    host.DestroyWindow();

    PostMessageW(m_view, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(PumpUntil([&] { return !m_program.IsRunning(); }, kWaitMs));
    m_view = nullptr;
    EXPECT_EQ(g_fake.cancels, g_fake.orders);
}

} // namespace
