// Report table reader: tables and name nodes another process built in its report heap, read in
// place only when they lie inside the mapping, rows bounded by the row count and the mapping.
#include "KernelHeap.h"
#include "ReportTable.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// Indexes into the address file, so the order must match the order in which the helper writes its
// addresses. kCount gives the number of addresses, 7, and with it the expected file size of 28
// bytes.
enum FixtureAddress { kByApp, kShortList, kBadLink, kLoop, kEndless, kAlphaNode, kUnterminatedNode, kCount };

class ReportTableReader : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::wstring name = L"LtlyTestReportHeap" + std::to_wstring(GetCurrentProcessId());
        s_view = new CReportHeapView(name, kReportHeapBase, kReportHeapSize);
        // Has to run before the helper starts, since afterwards the heap exists and the missing
        // state can no longer be observed.
        s_missingBeforeStart = !s_view->Map() && s_view->State() == ReportHeapState::Missing;

        // Creating a named event that already exists opens it, so it does not matter which process
        // comes first. Both are manual-reset and stay signalled, so a signal set before the other
        // side waits is not lost.
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"Ready").c_str());
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, (name + L"Done").c_str());
        const std::wstring file = DevicePath(L"\\ltly_reportheap_fixture.bin");
        // Removes what an earlier run left, so that a failing helper cannot leave stale addresses
        // to be read.
        DeleteFileW(file.c_str());
        CProgram helper;
        // The helper signals Ready only after building its tables and closing the address file, so
        // this one wait covers both.
        if (helper.Start(L"reportheap_fill.exe", L"\"" + name + L"\" \"" + file + L"\"")
            && WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0)
            s_view->Map();
        // The view keeps the heap alive after the helper ends.
        SetEvent(done);
        helper.Wait(10000);
        const std::vector<uint8_t> bytes = ReadFileBytes(file);
        // On any other size the addresses stay zero, and SetUp then fails each test with a
        // message.
        if (bytes.size() == sizeof s_addresses)
            memcpy(s_addresses, bytes.data(), sizeof s_addresses);
        CloseHandle(ready);
        CloseHandle(done);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_view->IsMapped()) << "the helper's heap could not be mapped";
        ASSERT_NE(0u, s_addresses[kByApp]) << "the helper wrote no fixture addresses";
    }

    static CReportHeapView* s_view;
    static bool s_missingBeforeStart;
    static DWORD s_addresses[kCount];
};

CReportHeapView* ReportTableReader::s_view;
bool ReportTableReader::s_missingBeforeStart;
DWORD ReportTableReader::s_addresses[kCount];

} // namespace

TEST_F(ReportTableReader, MapsTheHeapOnceItExists)
{
    EXPECT_TRUE(s_missingBeforeStart);
    EXPECT_EQ(ReportHeapState::Mapped, s_view->State());
}

TEST_F(ReportTableReader, ReadsATableAndItsNamesInPlace)
{
    const ReportResult* table = s_view->GetTable(s_addresses[kByApp]);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(static_cast<DWORD>(REPORT_ROWS_BY_APPLICATION), table->rowCode);
    EXPECT_EQ(REPORT_COLUMNS_DEFAULT, table->columnCode);
    // The table's totals include all three rows: 100 + 10 + 1 sent, 200 + 20 + 2 received, and a
    // cost of 1.5 + 0.25 + 0.
    EXPECT_EQ(111u, table->bytesSent);
    EXPECT_EQ(222u, table->bytesReceived);
    EXPECT_DOUBLE_EQ(1.75, table->dataCost);
    EXPECT_DOUBLE_EQ(995, table->fixedFee);
    EXPECT_DOUBLE_EQ(1500, table->currentRate);

    const std::vector<ReportTableRow> rows = s_view->ReadRows(*table);
    ASSERT_EQ(3u, rows.size());
    // In a table by application the row's key is the address of a name node in the same heap.
    EXPECT_EQ(L"alpha.exe", s_view->ReadAppName(rows[0].key));
    EXPECT_EQ(100u, rows[0].bytesSent);
    EXPECT_EQ(200u, rows[0].bytesReceived);
    EXPECT_DOUBLE_EQ(1.5, rows[0].dataCost);
    EXPECT_EQ(L"beta.exe", s_view->ReadAppName(rows[1].key));
    EXPECT_EQ(0u, rows[2].next);

    const AppNameNode* alpha = s_view->GetNameNode(s_addresses[kAlphaNode]);
    ASSERT_NE(nullptr, alpha);
    // Both values are the address of the node for beta.exe. Addresses stored by the helper can be
    // followed here because the heap is mapped at the same base in both processes.
    EXPECT_EQ(rows[1].key, alpha->next);
}

TEST_F(ReportTableReader, AnUnterminatedNameStopsAtItsArray)
{
    EXPECT_EQ(std::wstring(260, L'n'), s_view->ReadAppName(s_addresses[kUnterminatedNode]));
}

TEST_F(ReportTableReader, RowWalkIsBoundedByCountLinksAndMapping)
{
    struct Case {
        FixtureAddress table;
        size_t rows;
    } const cases[] = {
        {kShortList, 2}, // count 5, two rows linked
        {kBadLink, 2},   // the third link leaves the heap
        {kLoop, 4},      // a row linked to itself, count 4
        {kEndless, kReportHeapSize / sizeof(ReportTableRow)},
    };
    // For the endless table the row count is no limit, so the walk must stop once it has read as
    // many rows as the heap could hold.
    for (const Case& c : cases) {
        const ReportResult* table = s_view->GetTable(s_addresses[c.table]);
        ASSERT_NE(nullptr, table) << c.table;
        EXPECT_EQ(c.rows, s_view->ReadRows(*table).size()) << c.table;
    }
}

TEST_F(ReportTableReader, AddressesOutsideTheMappingReadAsNoTable)
{
    // The whole record has to fit before the end, so its last valid start is end minus its size,
    // and one byte later fails. Only the range is checked, neither alignment nor content, which is
    // why any address inside passes. Near 0xFFFFFFFF, address plus size exceeds 32 bits and must
    // not wrap round to a low value.
    const DWORD base = static_cast<DWORD>(kReportHeapBase), end = base + kReportHeapSize;
    struct Case {
        DWORD address;
        bool table;
        bool node;
    } const cases[] = {
        {0, false, false},
        {0x10, false, false},
        {base - 4, false, false},
        {base, true, true},
        {end - sizeof(ReportResult), true, false},
        {end - sizeof(ReportResult) + 1, false, false},
        {end - sizeof(AppNameNode), true, true},
        {end - sizeof(AppNameNode) + 1, true, false},
        {end, false, false},
        {0xFFFFFFF0, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.table, s_view->GetTable(c.address) != nullptr) << std::hex << c.address;
        EXPECT_EQ(c.node, s_view->GetNameNode(c.address) != nullptr) << std::hex << c.address;
    }
    EXPECT_EQ(L"", s_view->ReadAppName(0x10));
}

TEST(ReportHeapView, ATakenBaseIsReportedAndReadsNothing)
{
    const std::wstring name = L"LtlyTestTakenBase" + std::to_wstring(GetCurrentProcessId());
    void* base = reinterpret_cast<void*>(0x5C000000);
    // This process's own heap holds the base, so a reader's view cannot go there.
    ASSERT_NE(nullptr, KHeapCreate(name.c_str(), base, 0x10000));
    CReportHeapView view(name, reinterpret_cast<UINT_PTR>(base), 0x10000);
    EXPECT_FALSE(view.Map());
    // Differs from Missing: the heap exists under its name, but its address range is occupied.
    EXPECT_EQ(ReportHeapState::BaseTaken, view.State());
    EXPECT_EQ(nullptr, view.GetTable(0x5C000100));
    // The address is readable in this process, yet it must be rejected because the view itself
    // mapped nothing.
    EXPECT_FALSE(view.Contains(0x5C000100, 4));
}

TEST(ReportHeapView, AMissingHeapReadsNothing)
{
    CReportHeapView view(L"LtlyTestNoSuchHeap", 0x5D000000, 0x10000);
    // Map is not called first, so reading through an unmapped view has to be harmless by itself.
    EXPECT_EQ(nullptr, view.GetTable(0x5D000100));
    EXPECT_EQ(ReportHeapState::Missing, view.State());
}
