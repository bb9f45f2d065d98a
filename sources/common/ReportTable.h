// Report tables as the service builds them in its report heap, and the client's read-only view of
// that heap: a table, its rows and the application name nodes they point to are read in place,
// and only when the whole record lies inside the mapping.
#pragma once
#include "ReportHeap.h"
#include "ReportProtocol.h"
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The root of a table (little-endian, 32-bit addresses, IEEE doubles; money in hundredths). The
// column and cell lists stay empty in this system.
struct ReportResult {
    DWORD firstRow; // ReportTableRow address, 0 when none
    DWORD lastRow;
    DWORD firstColumn;
    DWORD lastColumn;
    DWORD rowCount;
    DWORD columnCount;
    DWORD rowCode; // REPORT_ROWS_TOTALS, _HOURS, _DAYS, _MONTHS or _BY_APPLICATION
    DWORD columnCode;
    uint64_t bytesSent;
    uint64_t bytesReceived;
    double dataCost;
    double timeCost; // by-application tables only
    double fixedFee;
    double currentRate; // bytes per second
};
static_assert(sizeof(ReportResult) == 80);
static_assert(offsetof(ReportResult, rowCount) == 16 && offsetof(ReportResult, rowCode) == 24);
static_assert(offsetof(ReportResult, bytesSent) == 32 && offsetof(ReportResult, bytesReceived) == 40);
static_assert(offsetof(ReportResult, dataCost) == 48 && offsetof(ReportResult, timeCost) == 56);
static_assert(offsetof(ReportResult, fixedFee) == 64 && offsetof(ReportResult, currentRate) == 72);

struct ReportTableRow {
    DWORD next; // 0 for the last row
    DWORD firstCell;
    DWORD lastCell;
    DWORD cellCount;
    DWORD key;      // by application: the AppNameNode address; by time: a time value
    DWORD reserved; // 0
    uint64_t bytesSent;
    uint64_t bytesReceived;
    double dataCost;  // stored history's includes its time-cost shares
    double timeShare; // by-application tables only
};
static_assert(sizeof(ReportTableRow) == 56);
static_assert(offsetof(ReportTableRow, key) == 16 && offsetof(ReportTableRow, bytesSent) == 24);
static_assert(offsetof(ReportTableRow, bytesReceived) == 32 && offsetof(ReportTableRow, dataCost) == 40);
static_assert(offsetof(ReportTableRow, timeShare) == 48);

enum class ReportHeapState {
    Unmapped,  // not tried yet
    Mapped,
    Missing,   // the heap does not exist (yet): the service is not running
    BaseTaken, // the heap exists but its base address is taken in this process
};

// A read-only view of a heap whose blocks another program writes, mapped at the heap's base.
class CReportHeapView {
public:
    CReportHeapView(std::wstring name, UINT_PTR base, DWORD size);

    // Maps the heap when it is not mapped yet; true once mapped. A taken base is said on the
    // debug output once, since every table would read as garbage.
    bool Map();
    // Gives the base address back; a library unloaded before its process ends must, since its
    // next load maps the heap again.
    void Unmap();
    ReportHeapState State() const { return m_state; }
    bool IsMapped() const { return m_state == ReportHeapState::Mapped; }
    // True when [address, address + bytes) lies inside the mapped heap.
    bool Contains(DWORD address, DWORD bytes) const;

    // The table at the address, read in place; null when the heap is not mapped or the root
    // does not lie whole inside it.
    const ReportResult* GetTable(DWORD address);
    // Copies of the table's rows in list order, at most its row count, ending early at a link
    // that leaves the heap.
    std::vector<ReportTableRow> ReadRows(const ReportResult& table);
    // The name node at the address, or null unless it lies whole inside the heap.
    const AppNameNode* GetNameNode(DWORD address);
    // The node's name (at most 260 characters); empty for a bad address.
    std::wstring ReadAppName(DWORD address);

private:
    // The record at the address, null unless the heap is mapped and holds all of it.
    const void* At(DWORD address, DWORD bytes) const;

    std::wstring m_name;
    UINT_PTR m_base;
    DWORD m_size;
    ReportHeapState m_state = ReportHeapState::Unmapped;
};

// The process's view of the service's report heap. Clients map it before they order a report.
CReportHeapView& GetReportHeapView();
