// Report tables as tests read them back.
#include "Tables.h"
#include "KernelHeap.h"
#include "ReportClient.h"
#include "StringUtil.h"
#include "TextOut.h"
#include <cstdio>
#include <vector>

namespace {

// A root of 80 bytes lies in a block of 80 bytes or, left over from a split, up to one header more.
bool IsTableRootBlock(const KHeapBlock& block)
{
    // With the root's 80 bytes this takes blocks of 80 to 95 bytes; 96 is already too large. Size
    // alone proves nothing, so the caller still asks GetTable.
    return block.bytes >= sizeof(ReportResult) && block.bytes < sizeof(ReportResult) + 16;
}

// Joins the fields with tabs. The tab depends on the line having text already, so the first field
// must not be empty; the callers begin with an address or a fixed word.
void PrintLine(std::initializer_list<std::wstring> fields)
{
    std::wstring line;
    for (const std::wstring& f : fields) {
        if (!line.empty())
            line += L'\t';
        line += f;
    }
    wprintf(L"%ls\n", line.c_str());
}

} // namespace

// Finds the tables without placing an order: it walks the heap's blocks, keeps those of a root's
// size and prints those that GetTable accepts as a table.
int PrintLiveTables()
{
    CReportHeapView& heap = GetReportHeapView();
    if (!heap.Map()) {
        fwprintf(stderr, L"ltlyclient: the service's report heap cannot be read\n");
        return 1;
    }
    std::vector<KHeapBlock> blocks(4096);
    const void* base = reinterpret_cast<const void*>(kReportHeapBase);
    size_t found = KHeapCensus(base, kReportHeapSize, blocks.data(), blocks.size());
    // The count can exceed the room given, so the census is repeated with enough of it.
    if (found > blocks.size()) {
        blocks.resize(found);
        found = KHeapCensus(base, kReportHeapSize, blocks.data(), blocks.size());
    }
    // The second census may count differently from the first. With room for 5000, a count of 5100
    // keeps 5000 entries and a count of 4900 keeps 4900, so no unfilled entry is read.
    blocks.resize(std::min(found, blocks.size()));
    for (const KHeapBlock& block : blocks) {
        if (!IsTableRootBlock(block))
            continue;
        // Tables are named by 32-bit addresses, the form GetTable takes.
        const DWORD address = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(block.payload));
        const ReportResult* table = heap.GetTable(address);
        if (!table)
            continue;
        wchar_t hex[16];
        swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(address));
        PrintLine({hex, FormatUnsigned(table->rowCode), FormatUnsigned(table->rowCount),
                   FormatUnsigned(table->bytesSent), FormatUnsigned(table->bytesReceived)});
    }
    return 0;
}

int PrintReportTable(const std::wstring& connection, DWORD periodKind, DWORD rowCode, DWORD begin, DWORD end)
{
    CReportClient client;
    std::wstring error;
    if (!client.Open(error)) {
        fwprintf(stderr, L"ltlyclient: %ls\n", error.c_str());
        return 1;
    }
    const ReportResult* table = client.Order(connection, periodKind, rowCode, begin, end);
    if (!table) {
        fwprintf(stderr, L"ltlyclient: no answer from the service\n");
        return 1;
    }
    // Copies the root only. The rows and names are still read from the heap, so the cancel has to
    // wait until the loop is over.
    const ReportResult totals = *table;
    for (const ReportTableRow& row : client.Heap().ReadRows(totals)) {
        // The row code decides what a key means: for rows by application it leads to a name,
        // otherwise it is printed as a number.
        const std::wstring key = totals.rowCode == REPORT_ROWS_BY_APPLICATION ? client.Heap().ReadAppName(row.key)
                                                                               : FormatUnsigned(row.key);
        PrintLine({L"row", key, FormatUnsigned(row.bytesSent), FormatUnsigned(row.bytesReceived), Number(row.dataCost),
                   Number(row.timeShare)});
    }
    PrintLine({L"total", FormatUnsigned(totals.rowCode), FormatUnsigned(totals.bytesSent),
               FormatUnsigned(totals.bytesReceived), Number(totals.dataCost), Number(totals.timeCost),
               Number(totals.fixedFee), Number(totals.currentRate)});
    client.Cancel(table);
    return 0;
}
