// Report tables in the shared heap: building, live updates, time-cost shares and the delayed
// freeing of rows that left the root.
#include "ReportTableBuilder.h"
#include "AppNameNodes.h"
#include "Clock.h"
#include "KernelHeap.h"
#include "KernelMode.h"
#include "SharedHeap.h"
#include "TimeLib.h"
#include <algorithm>
#include <map>
#include <utility>

namespace {

// Builds a report as blocks in the shared heap, joined by address words, which a client reads in
// place. A build makes its rows unlinked, then swaps them in under the root in one step. The rows
// they replace wait in a list with their tick count until the grace time has passed, and later
// operations free them. Between builds, samples add to the rows or append new ones, guided by the
// codes the last build stored in the root. The private row vector must stay in the same order as
// the linked list, since appending and the time search both trust its last entry.
constexpr DWORD kSpanMonthsAbove = 2764800; // 32 days
constexpr DWORD kSpanDaysAbove = 90000;     // 25 hours

// A block's address word; 0 (no table, no link) when it does not fit one.
DWORD AddressOf(const void* block)
{
    return KAddressToWord(block);
}

// Frees a list whose nodes begin with their next address, at most `most` nodes.
void FreeNodeList(DWORD first, DWORD most)
{
    // The limit ends the walk even if the links form a circle.
    for (DWORD i = 0; first != 0 && i < most; ++i) {
        void* node = KWordToAddress(first, sizeof(DWORD), kReportHeapBase, kReportHeapSize);
        if (!node || !SharedHeapContains(node, sizeof(DWORD)))
            return;
        // The link is read before the block is freed, because it lies inside that block.
        first = *static_cast<const DWORD*>(node);
        SharedHeapFree(node);
    }
}

struct Totals {
    uint64_t sent = 0;
    uint64_t received = 0;
    double cost = 0;

    void Add(const PricedItem& item)
    {
        sent += item.sent;
        received += item.received;
        cost += item.cost;
    }
    void Add(const Totals& other)
    {
        sent += other.sent;
        received += other.received;
        cost += other.cost;
    }
};

struct AppAccumulator {
    const AppNameNode* key;
    Totals totals;
};

} // namespace

int ChooseTimeAggregation(const ReportDefinition& definition)
{
    const DWORD end = definition.end != 0 ? definition.end : GetLocalTimeSeconds();
    const DWORD span = end - definition.begin;
    // Both limits are exclusive: a span of exactly 90000 seconds still gives hours, and 7 days
    // (604800) gives days.
    if (span > kSpanMonthsAbove)
        return AGGREGATION_MONTH;
    if (span > kSpanDaysAbove)
        return AGGREGATION_DAY;
    return AGGREGATION_HOUR;
}

int RowCodeAggregation(DWORD rowCode)
{
    switch (rowCode) {
    case REPORT_ROWS_HOURS:
        return AGGREGATION_HOUR;
    case REPORT_ROWS_DAYS:
        return AGGREGATION_DAY;
    case REPORT_ROWS_MONTHS:
        return AGGREGATION_MONTH;
    default:
        return -1;
    }
}

CReportTable::CReportTable()
{
    CKernelModeScope kernelMode;
    m_root = static_cast<ReportResult*>(SharedHeapAlloc(sizeof(ReportResult)));
}

CReportTable::~CReportTable()
{
    if (!m_root)
        return;
    // Clearing moves the live rows to the retired list, so the next call frees them together with
    // the older ones without waiting. The root goes last because clearing still writes to it.
    ClearReportTable();
    FreeRetiredRows(true);
    SharedHeapFree(m_root);
}

DWORD CReportTable::GetAddress() const
{
    return AddressOf(m_root);
}

size_t CReportTable::RetiredRowCount() const
{
    size_t count = 0;
    for (const RetiredRows& retired : m_retired)
        count += retired.rows.size();
    return count;
}

ReportTableRow* CReportTable::NewRow() const
{
    // The row belongs to no list yet; the caller must link it or keep it in a vector that will be
    // swapped in.
    if (!m_root)
        return nullptr;
    CKernelModeScope kernelMode;
    return static_cast<ReportTableRow*>(SharedHeapAlloc(sizeof(ReportTableRow)));
}

ReportTableRow* CReportTable::AppendReportRow()
{
    // The row is linked while still zeroed; the caller writes its key and figures afterwards.
    ReportTableRow* row = NewRow();
    if (!row)
        return nullptr;
    CKernelModeScope kernelMode;
    // Linked before it is counted, so a reader bounded by the count never passes a null link.
    if (m_rows.empty())
        m_root->firstRow = AddressOf(row);
    else
        m_rows.back()->next = AddressOf(row);
    m_root->lastRow = AddressOf(row);
    m_rows.push_back(row);
    m_root->rowCount = static_cast<DWORD>(m_rows.size());
    return row;
}

void CReportTable::ClearReportTable()
{
    if (!m_root)
        return;
    {
        CKernelModeScope kernelMode;
        // The count drops to zero before the link does, so a reader bounded by the count stops at
        // once.
        m_root->rowCount = 0;
        m_root->firstRow = 0;
        m_root->lastRow = 0;
        FreeNodeList(m_root->firstColumn, kReportHeapSize / sizeof(DWORD));
        m_root->firstColumn = 0;
        m_root->lastColumn = 0;
        m_root->columnCount = 0;
        m_root->bytesSent = 0;
        m_root->bytesReceived = 0;
        m_root->dataCost = 0;
        m_root->timeCost = 0;
        m_root->currentRate = 0;
    }
    RetireRows(std::move(m_rows));
    // The move leaves the vector in an unspecified state, and clearing makes it surely empty for
    // the next append.
    m_rows.clear();
    // The rows retired just above have an age near zero and stay; this frees older batches whose
    // time is up.
    FreeRetiredRows();
}

void CReportTable::RetireRows(std::vector<ReportTableRow*> rows)
{
    if (!rows.empty())
        m_retired.push_back({std::move(rows), ClockGetTickCount()});
}

void CReportTable::FreeRetiredRows(bool all)
{
    const DWORD now = ClockGetTickCount();
    CKernelModeScope kernelMode;
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        // The unsigned difference stays right when the tick count wraps: since 0xFFFFF000 and now
        // 0x00001000 give 8192 ms, which is below 10000, so the batch is kept.
        if (!all && now - it->since < kRetiredRowsGraceMs) {
            ++it;
            continue;
        }
        for (ReportTableRow* row : it->rows) {
            // The cells go first, as their list starts in the row. The limit is the number of
            // DWORDs in the whole heap, more nodes than it could ever hold.
            FreeNodeList(row->firstCell, kReportHeapSize / sizeof(DWORD));
            SharedHeapFree(row);
        }
        it = m_retired.erase(it);
    }
}

void CReportTable::SwapInRows(std::vector<ReportTableRow*> rows, uint64_t sent, uint64_t received, double cost)
{
    CKernelModeScope kernelMode;
    // Writing the bound as i + 1 avoids an underflow for an empty vector. The last row keeps the
    // zero link it was allocated with, and all links are set before the root points at the rows.
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        rows[i]->next = AddressOf(rows[i + 1]);
    // A reader takes the first row and the count once; either pair it may see walks rows that
    // stay allocated.
    m_root->firstRow = rows.empty() ? 0 : AddressOf(rows.front());
    m_root->lastRow = rows.empty() ? 0 : AddressOf(rows.back());
    m_root->rowCount = static_cast<DWORD>(rows.size());
    m_root->bytesSent = sent;
    m_root->bytesReceived = received;
    m_root->dataCost = cost;
    // New rows carry no time share yet, so the total starts at zero until ShareTimeCost runs.
    m_root->timeCost = 0;
    // The old rows are retired only after the root has stopped pointing at them, so their grace
    // time starts when no new reader can reach them.
    RetireRows(std::exchange(m_rows, std::move(rows)));
}

void CReportTable::BuildReportTable(const std::vector<PeriodGroup>& groups, const ReportDefinition& definition,
                                    double fixedFee, DWORD rowCode, DWORD columnCode, AppDisplayKeyFn displayKey)
{
    if (!m_root)
        return;
    // Expired rows are freed first, which leaves more heap room for the new ones. A pair of codes
    // that neither branch below takes still swaps in an empty table with zero totals.
    FreeRetiredRows();
    DWORD storedRowCode = rowCode;
    std::vector<ReportTableRow*> rows;
    Totals table;

    if (columnCode == REPORT_COLUMNS_DEFAULT && rowCode == REPORT_ROWS_BY_APPLICATION) {
        std::vector<AppAccumulator> apps;
        for (const PeriodGroup& group : groups)
            for (const PricedItem& item : group.items) {
                const AppNameNode* app = item.app;
                const AppNameNode* key = displayKey ? displayKey(app) : app;
                // Applications that share a display key fall into one accumulator. The linear
                // search keeps them in the order they were first met, which becomes the row order.
                auto it = std::find_if(apps.begin(), apps.end(),
                                       [key](const AppAccumulator& a) { return a.key == key; });
                if (it == apps.end()) {
                    apps.push_back({key, {}});
                    // Growing the vector may move its elements, so the iterator is taken again.
                    it = apps.end() - 1;
                }
                it->totals.Add(item);
            }
        CKernelModeScope kernelMode;
        for (const AppAccumulator& app : apps) {
            table.Add(app.totals);
            ReportTableRow* row = NewRow();
            if (!row)
                continue; // no heap room: the traffic counts in the totals only
            row->key = AddressOf(app.key);
            row->bytesSent = app.totals.sent;
            row->bytesReceived = app.totals.received;
            row->dataCost = app.totals.cost;
            rows.push_back(row);
        }
    } else if (columnCode == REPORT_COLUMNS_DEFAULT && rowCode >= REPORT_ROWS_TOTALS && rowCode <= REPORT_ROWS_MONTHS) {
        // This gives -1 for the totals code, which then makes no periods, and for the by-time
        // code, which is replaced below.
        int aggregation = RowCodeAggregation(rowCode);
        if (rowCode == REPORT_ROWS_BY_TIME) {
            aggregation = ChooseTimeAggregation(definition);
            // The root gets the code actually chosen, because AddSample finds the aggregation from
            // it. A by-time order over 7 days is stored as days (4).
            storedRowCode = aggregation == AGGREGATION_HOUR  ? REPORT_ROWS_HOURS
                            : aggregation == AGGREGATION_DAY ? REPORT_ROWS_DAYS
                                                             : REPORT_ROWS_MONTHS;
        }
        // Every group goes to the row of its own period start, so the groups of several
        // connections, which come connection by connection, still give rows in time order.
        std::map<DWORD, Totals> periods;
        for (const PeriodGroup& group : groups) {
            // Indexing the map creates the period even when the group has no items, so such a
            // group still gives a row of zeros.
            Totals* period = aggregation >= 0 ? &periods[GetPeriodStart(group.key, aggregation)] : nullptr;
            for (const PricedItem& item : group.items) {
                table.Add(item);
                if (period)
                    period->Add(item);
            }
        }
        CKernelModeScope kernelMode;
        // The map runs in rising order of period start, so the last row is the latest period, as
        // FindTimeRow expects.
        for (const auto& [start, totals] : periods) {
            ReportTableRow* row = NewRow();
            if (!row)
                continue;
            row->key = start;
            row->bytesSent = totals.sent;
            row->bytesReceived = totals.received;
            row->dataCost = totals.cost;
            rows.push_back(row);
        }
    }

    CKernelModeScope kernelMode;
    m_root->rowCode = storedRowCode;
    m_root->columnCode = columnCode;
    SwapInRows(std::move(rows), table.sent, table.received, table.cost);
    // The yearly kinds hold twelve monthly fees, so a fee of 10 is written as 120. Other kinds
    // leave the root's fee as it was.
    switch (definition.periodKind) {
    case PERIOD_BILLING_MONTH:
    case PERIOD_PREV_BILLING_MONTH:
        m_root->fixedFee = fixedFee;
        break;
    case PERIOD_BILLING_YEAR:
    case PERIOD_PREV_BILLING_YEAR:
        m_root->fixedFee = fixedFee * 12.0;
        break;
    default:
        break;
    }
}

void CReportTable::AddToRow(ReportTableRow* row, DWORD sent, DWORD received, double cost)
{
    row->bytesSent += sent;
    row->bytesReceived += received;
    row->dataCost += cost;
}

// Only the last row is examined. A time before its period also lands there, so a late sample never
// adds a row out of order. The key may be a time inside the period, since AddSample stores the
// sample's own time.
ReportTableRow* CReportTable::FindTimeRow(DWORD time, int aggregation) const
{
    // A row covers [its period start, its period end): a sample at the end opens the next row.
    if (m_rows.empty() || time >= GetPeriodEnd(m_rows.back()->key, aggregation))
        return nullptr;
    return m_rows.back();
}

void CReportTable::AddSample(const TrafficSample& sample, double cost, const std::wstring& appDisplayName)
{
    // A table with another column code counts nothing, not even in its totals.
    if (!m_root || m_root->columnCode != REPORT_COLUMNS_DEFAULT)
        return;
    const DWORD rowCode = m_root->rowCode;
    ReportTableRow* row = nullptr;
    if (rowCode == REPORT_ROWS_BY_APPLICATION) {
        // Names are interned once without regard to case, so equal keys are equal names.
        const AppNameNode* key = InternAppName(appDisplayName);
        for (ReportTableRow* candidate : m_rows)
            if (candidate->key == AddressOf(key)) {
                row = candidate;
                break;
            }
        // An application first seen after the build gets its row at the tail, whatever its name.
        if (!row && (row = AppendReportRow()) != nullptr) {
            CKernelModeScope kernelMode;
            row->key = AddressOf(key);
        }
    } else if (const int aggregation = RowCodeAggregation(rowCode); aggregation >= 0) {
        // Never a row for a future hour, even for a sample within the intake's allowance.
        const DWORD time = std::min(sample.time, GetLocalTimeSeconds());
        row = FindTimeRow(time, aggregation);
        if (!row && (row = AppendReportRow()) != nullptr) {
            CKernelModeScope kernelMode;
            row->key = time; // clients round keys to their period start
        }
    } else if (rowCode != REPORT_ROWS_TOTALS) {
        // An unknown row code counts nothing, while a totals-only table goes on without a row.
        return;
    }
    CKernelModeScope kernelMode;
    if (row)
        AddToRow(row, sample.sent, sample.received, cost);
    // The totals grow even when no row could be made, so they can exceed the sum of the rows.
    m_root->bytesSent += sample.sent;
    m_root->bytesReceived += sample.received;
    m_root->dataCost += cost;
}

void CReportTable::UpdateCurrentRate(DWORD bytesSinceDrain)
{
    if (!m_root)
        return;
    {
        // For example, 3000 bytes taken in one drain give 1500 bytes per second.
        CKernelModeScope kernelMode;
        // A drain runs every 2000 ms.
        m_root->currentRate = bytesSinceDrain * 0.5;
    }
    // Each drain thus frees expired rows even if the table is never rebuilt.
    FreeRetiredRows();
}

void CReportTable::ShareTimeCost(double cost)
{
    if (!m_root || m_root->rowCode != REPORT_ROWS_BY_APPLICATION || m_root->columnCode != REPORT_COLUMNS_DEFAULT
        || m_rows.empty())
        return;
    CKernelModeScope kernelMode;
    // The check above rules out an empty table, so this never divides by zero. A cost of 3 over 4
    // rows gives 0.75 each.
    const double share = cost / static_cast<double>(m_rows.size());
    double sum = 0;
    for (ReportTableRow* row : m_rows) {
        // The share is assigned, not added, so repeated calls don't pile up. A row appended later
        // holds 0 until the next call.
        row->timeShare = share;
        sum += share;
    }
    m_root->timeCost = sum;
}
