// Prints how many report rows per second the Reports view builds from a table and paints, as a
// table and as a chart, for 32 day rows and 100 program rows, and the time of one refresh of 100
// rows after the table changed (target: under 10 ms). Run on a device screen, e.g.:
//   tools/device 240x320/96/PocketPC bench_reportsview.exe
#include "AttractiveList.h"
#include "BenchSupport.h"
#include "Platform.h"
#include "ReportRows.h"
#include "ReportsModel.h"
#include "ResourceLibrary.h"
#include "RpBar.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Lays an invented report table in a named shared mapping, reads it back through a CReportHeapView
// of the same name, and times building rows from it, repainting the whole list panel, refreshing
// the list after the table grew, and laying out and painting the chart. wmain makes the mapping,
// the view and one host window, then runs Measure for each case. The mapping must exist before the
// view maps it by name. Measure lays the table afresh in the same bytes, so nothing carries over
// from the case before.
CAppModule _Module;

namespace {

constexpr int kRuns = 50;
// Links in the table are stored as this base plus an offset; the code here takes the base away and
// adds the rest to bytes before it follows one.
constexpr UINT_PTR kBase = 0x5C000000;
constexpr DWORD kSize = 0x40000;

// Sends the notifications of its child controls back to them, so the control under test can handle
// its own.
class CHost : public CWindowImpl<CHost> {
public:
    DECLARE_WND_CLASS(L"ReportsBenchHost")
    BEGIN_MSG_MAP(CHost)
        REFLECT_NOTIFICATIONS()
    END_MSG_MAP()
};

// Dispatches what is waiting and returns once the queue is empty. Measure calls it after each
// Create, so messages left by the creation stay out of the timed loops.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// A table of n rows in a heap of the bench's own, laid out as the service lays its tables.
DWORD BuildTable(BYTE* bytes, int n, DWORD rowCode)
{
    // The zeroes matter: the totals and the row count are added to from 0, and the last row's next
    // link stays 0, which ends the list.
    std::memset(bytes, 0, kSize);
    size_t used = 0;
    // Hands out space front to back, with sizes rounded up to 8 bytes: 20 bytes take 24, so the
    // next block stays aligned.
    auto add = [&](size_t size) {
        const DWORD address = static_cast<DWORD>(kBase + used);
        used += (size + 7) & ~size_t(7);
        return address;
    };
    const DWORD tableAddress = add(sizeof(ReportResult));
    auto* table = reinterpret_cast<ReportResult*>(bytes + (tableAddress - kBase));
    table->rowCode = rowCode;
    DWORD previous = 0;
    for (int i = 0; i < n; ++i) {
        DWORD key = 1236000000 + static_cast<DWORD>(i) * 86400;
        if (rowCode == REPORT_ROWS_BY_APPLICATION) {
            key = add(sizeof(AppNameNode));
            auto* node = reinterpret_cast<AppNameNode*>(bytes + (key - kBase));
            swprintf(node->name, 260, L"Program %d", i);
        }
        const DWORD rowAddress = add(sizeof(ReportTableRow));
        auto* row = reinterpret_cast<ReportTableRow*>(bytes + (rowAddress - kBase));
        row->key = key;
        // The factor jumps about (0, 31, 62, 93, 27 for the first five rows), so the program rows
        // do not arrive already ordered by amount.
        row->bytesSent = 1000 + 7919ull * static_cast<unsigned>(i * 31 % 97);
        row->bytesReceived = 5000 + 13ull * static_cast<unsigned>(i);
        table->bytesSent += row->bytesSent;
        table->bytesReceived += row->bytesReceived;
        if (previous)
            reinterpret_cast<ReportTableRow*>(bytes + (previous - kBase))->next = rowAddress;
        else
            table->firstRow = rowAddress;
        table->lastRow = rowAddress;
        previous = rowAddress;
        ++table->rowCount;
    }
    return tableAddress;
}

// Every row of the table gains the same bytes, enough to change each row's shown amount.
void GrowTable(BYTE* bytes, DWORD tableAddress, uint64_t received)
{
    auto* table = reinterpret_cast<ReportResult*>(bytes + (tableAddress - kBase));
    for (DWORD address = table->firstRow; address; ) {
        auto* row = reinterpret_cast<ReportTableRow*>(bytes + (address - kBase));
        row->bytesReceived += received;
        table->bytesReceived += received;
        address = row->next;
    }
}

// Means of one pass. tableMs and chartMs leave out building the rows, which wmain adds when it
// prints them as a refresh; refreshMs already holds it.
struct Figures {
    double buildMs;
    double tableMs;   // the whole panel painted again
    double refreshMs; // a changed table built, the panel refreshed and brought up to date
    double chartMs;
};

Figures Measure(CReportHeapView& heap, BYTE* bytes, int n, DWORD rowCode, HWND tableHost, HWND chartHost)
{
    const DWORD address = BuildTable(bytes, n, rowCode);
    const ReportResult* table = heap.GetTable(address);
    // The set and the model are declared ahead of the controls that are given their addresses, so
    // they are destroyed after them.
    ReportRowSet set;
    CStopwatch build;
    for (int i = 0; i < kRuns; ++i) {
        BuildRowsFromTable(set, heap, *table, AMOUNT_TRAFFIC);
        if (rowCode == REPORT_ROWS_BY_APPLICATION)
            std::stable_sort(set.rows.begin(), set.rows.end(), CompareReportRowsByTotal);
    }
    Figures f = {build.Milliseconds() / kRuns, 0, 0, 0};

    RECT rc;
    GetClientRect(tableHost, &rc);
    CReportsModel model;
    model.m_rowSet = &set;
    model.m_grouping = rowCode == REPORT_ROWS_BY_APPLICATION ? 0 : 1;
    model.m_timeLevel = 2;
    CReportsList list(&model);
    list.Create(tableHost, rc, nullptr, WS_CHILD | WS_VISIBLE, 0, reinterpret_cast<HMENU>(38259));
    Pump();
    CStopwatch tableWatch;
    for (int i = 0; i < kRuns; ++i) {
        list.Refresh();
        // RDW_UPDATENOW paints before the call returns, which keeps the painting inside the
        // measured time.
        RedrawWindow(list.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    f.tableMs = tableWatch.Milliseconds() / kRuns;
    CStopwatch refreshWatch;
    for (int i = 0; i < kRuns; ++i) {
        // Every pass adds 20000 bytes to each row, 1,000,000 after the 50 passes, so no refresh
        // meets unchanged data.
        GrowTable(bytes, address, 20000);
        BuildRowsFromTable(set, heap, *table, AMOUNT_TRAFFIC);
        if (rowCode == REPORT_ROWS_BY_APPLICATION)
            std::stable_sort(set.rows.begin(), set.rows.end(), CompareReportRowsByTotal);
        list.Refresh();
        // Without RDW_INVALIDATE only the areas already marked as out of date are painted, unlike
        // in the loop above.
        RedrawWindow(list.m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    f.refreshMs = refreshWatch.Milliseconds() / kRuns;
    list.DestroyWindow();

    CRpBar chart(&set.rows);
    chart.m_rowKind = model.m_grouping;
    chart.Create(chartHost, rc, nullptr, WS_CHILD | WS_VISIBLE, 0, reinterpret_cast<HMENU>(kRpBarControlId));
    Pump();
    CStopwatch chartWatch;
    for (int i = 0; i < kRuns; ++i) {
        chart.Layout();
        RedrawWindow(chart.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    f.chartMs = chartWatch.Milliseconds() / kRuns;
    chart.DestroyWindow();
    return f;
}

double PerSecond(int rows, double ms)
{
    // 32 rows in 0.5 ms give 64000 rows a second; a time of 0 gives 0 instead of a division by
    // zero.
    return ms > 0 ? rows * 1000.0 / ms : 0;
}

} // namespace

int wmain()
{
    _Module.Init(GetModuleHandleW(nullptr));
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    InitDpi();
    LoadResourceLibrary();
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"LtlyReportsBenchHeap");
    auto* bytes = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kSize));
    // One check covers both calls, as mapping a null handle fails too.
    if (!bytes)
        return 1;
    CReportHeapView heap(L"LtlyReportsBenchHeap", kBase, kSize);
    if (!heap.Map())
        return 1;

    const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    CHost host;
    host.Create(nullptr, screen, L"reports", WS_POPUP | WS_VISIBLE);
    std::printf("screen %ldx%ld at %d dpi\n", screen.right, screen.bottom, g_nDpiX);
    const struct {
        const char* what;
        int rows;
        DWORD rowCode;
    } cases[] = {{"32 day rows", 32, REPORT_ROWS_DAYS}, {"100 program rows", 100, REPORT_ROWS_BY_APPLICATION}};
    for (const auto& c : cases) {
        const Figures f = Measure(heap, bytes, c.rows, c.rowCode, host, host);
        std::printf("%s: built %.0f rows/s (%.3f ms), table %.0f rows/s (%.2f ms, whole panel painted), "
                    "chart %.0f rows/s (%.2f ms)\n",
                    c.what, PerSecond(c.rows, f.buildMs), f.buildMs, PerSecond(c.rows, f.tableMs), f.tableMs,
                    PerSecond(c.rows, f.chartMs), f.chartMs);
        if (c.rows == 100)
            std::printf("100-row refresh after a change: table %.2f ms (built, refreshed, shown), chart %.2f ms "
                        "(target under 10 ms); whole table panel repainted %.2f ms\n",
                        f.refreshMs, f.buildMs + f.chartMs, f.buildMs + f.tableMs);
    }
    host.DestroyWindow();
    heap.Unmap();
    UnmapViewOfFile(bytes);
    CloseHandle(mapping);
    return 0;
}
