// Test helper: builds report tables (sound and damaged) in a named report heap, writes their
// addresses to a file and keeps the heap alive until the reader says it has mapped it.
// Usage: reportheap_fill <heap name> <address file>; events <name>Ready and <name>Done.
#include "ReportTable.h"
#include "KernelHeap.h"
#include <windows.h>
#include <cwchar>
#include <string>
#include <vector>

namespace {

HANDLE g_heap;

template <class T>
T* New()
{
    return static_cast<T*>(KHeapAlloc(g_heap, sizeof(T)));
}

DWORD Address(const void* p)
{
    return KAddressToWord(p);
}

AppNameNode* NewName(const wchar_t* name)
{
    AppNameNode* node = New<AppNameNode>();
    wcsncpy(node->name, name, std::size(node->name) - 1);
    return node;
}

ReportTableRow* AppendRow(ReportResult* table, DWORD key, uint64_t sent, uint64_t received, double cost)
{
    ReportTableRow* row = New<ReportTableRow>();
    row->key = key;
    row->bytesSent = sent;
    row->bytesReceived = received;
    row->dataCost = cost;
    if (table->lastRow)
        reinterpret_cast<ReportTableRow*>(static_cast<UINT_PTR>(table->lastRow))->next = Address(row);
    else
        table->firstRow = Address(row);
    table->lastRow = Address(row);
    ++table->rowCount;
    table->bytesSent += sent;
    table->bytesReceived += received;
    table->dataCost += cost;
    return row;
}

ReportResult* NewTable(DWORD rowCode)
{
    ReportResult* table = New<ReportResult>();
    table->rowCode = rowCode;
    table->columnCode = REPORT_COLUMNS_DEFAULT;
    return table;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    const std::wstring name = argv[1];
    g_heap = KHeapCreate(name.c_str(), reinterpret_cast<void*>(kReportHeapBase), kReportHeapSize);
    if (!g_heap)
        return 3;

    AppNameNode* alpha = NewName(L"alpha.exe");
    AppNameNode* beta = NewName(L"beta.exe");
    alpha->next = Address(beta);
    AppNameNode* unterminated = New<AppNameNode>();
    std::fill(std::begin(unterminated->name), std::end(unterminated->name), L'n');

    ReportResult* byApp = NewTable(REPORT_ROWS_BY_APPLICATION);
    AppendRow(byApp, Address(alpha), 100, 200, 1.5);
    AppendRow(byApp, Address(beta), 10, 20, 0.25);
    AppendRow(byApp, Address(unterminated), 1, 2, 0);
    byApp->fixedFee = 995;
    byApp->currentRate = 1500;

    // Claims five rows but links two.
    ReportResult* shortList = NewTable(REPORT_ROWS_HOURS);
    AppendRow(shortList, 1000, 1, 1, 0);
    AppendRow(shortList, 2000, 2, 2, 0);
    shortList->rowCount = 5;

    // The second row links out of the heap.
    ReportResult* badLink = NewTable(REPORT_ROWS_DAYS);
    AppendRow(badLink, 1000, 1, 1, 0);
    ReportTableRow* second = AppendRow(badLink, 2000, 2, 2, 0);
    second->next = 0x10;
    badLink->rowCount = 3;

    // A row that links to itself, with a sane and with an absurd row count.
    ReportResult* loop = NewTable(REPORT_ROWS_MONTHS);
    ReportTableRow* self = AppendRow(loop, 3000, 3, 3, 0);
    self->next = Address(self);
    loop->rowCount = 4;
    ReportResult* endless = NewTable(REPORT_ROWS_MONTHS);
    endless->firstRow = Address(self);
    endless->rowCount = 0xFFFFFFFF;

    const std::vector<DWORD> addresses = {Address(byApp), Address(shortList), Address(badLink), Address(loop),
                                          Address(endless), Address(alpha), Address(unterminated)};
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 4;
    DWORD written = 0;
    const DWORD bytes = static_cast<DWORD>(addresses.size() * sizeof(DWORD));
    const BOOL ok = WriteFile(file, addresses.data(), bytes, &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes)
        return 4;

    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"Ready").c_str());
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, (name + L"Done").c_str());
    SetEvent(ready);
    WaitForSingleObject(done, 60000);
    return 0;
}
