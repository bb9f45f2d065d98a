// A watcher's period history: the monthly data files, the data store's unsaved groups and the
// used volume.
#include "WatcherHistory.h"
#include "ConnSettings.h"
#include "ConnectionFacts.h"
#include "ConnectionList.h"
#include "DataFiles.h"
#include "KernelHeap.h"
#include "LittleEndian.h"
#include "Network.h"
#include "StringUtil.h"
#include "TariffCost.h"
#include "TariffPeriods.h"
#include "TimeLib.h"
#include "TrafficFile.h"
#include "TrafficStore.h"
#include "AppIdTable.h"
#include <cwchar>
#include <utility>

namespace {

// A monthly file holds at most some ten thousand records of 49 applications; a larger one is
// not a file of this system and is not read.
constexpr LONGLONG kMaxMonthFileBytes = 256ll * 1024 * 1024;

DWORD NextBillingMonthStart(DWORD t, int billingDay)
{
    AdvanceSecondsByBillingMonth(t, billingDay);
    return t;
}

uint64_t GroupBytes(const TrafficGroup& group)
{
    uint64_t bytes = 0;
    for (const TrafficEntry& entry : group.entries)
        bytes += static_cast<uint64_t>(entry.received) + entry.sent;
    return bytes;
}

bool InPeriod(DWORD key, const ReportDefinition& definition)
{
    return key >= definition.begin && key < definition.end;
}

// A priced group as the definition sees it: the items of its application, or all of them.
// Appended only when it holds an item.
void AppendPeriodGroup(PeriodGroup&& group, const ReportDefinition& definition, std::vector<PeriodGroup>& groups)
{
    if (definition.appId != kAllApplications) {
        PricedItems kept;
        for (const PricedItem& item : group.items)
            if (item.app.Word() == definition.appId)
                kept.push_back(item);
        group.items = std::move(kept);
    }
    if (!group.items.empty())
        groups.push_back(std::move(group));
}

// One stored record: priced when some of it lies in the period (before its bytes count), its
// groups of the period copied, and every group before end counted in the used volume.
void TakeRecord(const TrafficRecordData& record, const ConnectionTariff& tariff, const ReportDefinition& definition,
                bool rounding, std::vector<PeriodGroup>& groups, CUsedVolume::CCounter& used)
{
    bool inPeriod = false;
    for (const TrafficGroup& group : record.groups)
        if (InPeriod(group.key, definition)) {
            inPeriod = true;
            break;
        }
    PricedRecord priced;
    if (inPeriod)
        PriceRecordInBillingMonths(tariff, record, used, rounding, priced);
    for (size_t i = 0; i < record.groups.size(); ++i) {
        const TrafficGroup& group = record.groups[i];
        if (group.key >= definition.end)
            continue;
        used.Add(tariff.billingDay, group.key, GroupBytes(group));
        if (group.key >= definition.begin)
            AppendPeriodGroup(std::move(priced.groups[i]), definition, groups);
    }
}

// Resolves application ids to name nodes once per load: a year is some twenty thousand groups
// of the same few applications.
class CAppNodeCache {
public:
    const AppNameNode* Get(DWORD id)
    {
        if (id >= kDirectIds)
            return GetAppNodeById(id);
        const AppNameNode*& node = m_nodes[id];
        if (node == kUnresolved)
            node = GetAppNodeById(id);
        return node;
    }

private:
    static constexpr DWORD kDirectIds = 1024;
    static inline const AppNameNode* const kUnresolved = reinterpret_cast<const AppNameNode*>(~UINT_PTR{0});
    std::vector<const AppNameNode*> m_nodes = std::vector<const AppNameNode*>(kDirectIds, kUnresolved);
};

// One record read in place from a file's bytes, checked as ScanRecordGroups and ParseGroup
// check it: a group whose size is no whole number of entries keeps its key and no entries.
class CRecordView {
public:
    struct Group {
        DWORD key;
        DWORD count;
        const BYTE* entries;
        uint64_t bytes;
    };

    explicit CRecordView(CAppNodeCache& apps) : m_apps(apps) {}

    // `bytes` follow the record's size word.
    bool Read(const BYTE* bytes, DWORD length)
    {
        m_groups.clear();
        if (length < kRecordHeaderBytes - 4)
            return false;
        firstSample = GetLe32(bytes);
        saveTime = GetLe32(bytes + 4);
        for (DWORD pos = kRecordHeaderBytes - 4; pos < length;) {
            if (length - pos < kGroupHeaderBytes)
                return false;
            const DWORD size = GetLe32(bytes + pos);
            if (size < kGroupHeaderBytes || size > kMaxGroupBytes || size > length - pos)
                return false;
            Group& group = m_groups.emplace_back();
            group.key = GetLe32(bytes + pos + 4);
            const DWORD body = size - kGroupHeaderBytes;
            group.count = body % kTrafficEntryBytes == 0 ? body / kTrafficEntryBytes : 0;
            group.entries = bytes + pos + kGroupHeaderBytes;
            uint64_t sum = 0;
            for (DWORD k = 0; k < group.count; ++k) {
                const BYTE* e = group.entries + k * kTrafficEntryBytes;
                sum += static_cast<uint64_t>(GetLe32(e + 4)) + GetLe32(e + 8);
            }
            group.bytes = sum;
            pos += size;
        }
        return true;
    }

    size_t GroupCount() const { return m_groups.size(); }
    DWORD Key(size_t i) const { return m_groups[i].key; }
    size_t EntryCount(size_t i) const { return m_groups[i].count; }
    uint64_t GroupBytes(size_t i) const { return m_groups[i].bytes; }
    TrafficEntry Entry(size_t i, size_t k) const
    {
        const BYTE* e = m_groups[i].entries + k * kTrafficEntryBytes;
        return TrafficEntry{m_apps.Get(GetLe32(e)), GetLe32(e + 4), GetLe32(e + 8)};
    }

    // The record as a TrafficRecordData, for the rare record that spans billing months.
    void Copy(TrafficRecordData& record) const
    {
        record.firstSample = firstSample;
        record.saveTime = saveTime;
        record.groups.resize(m_groups.size());
        for (size_t i = 0; i < m_groups.size(); ++i) {
            record.groups[i].key = m_groups[i].key;
            record.groups[i].entries.clear();
            for (size_t k = 0; k < m_groups[i].count; ++k)
                record.groups[i].entries.push_back(Entry(i, k));
        }
    }

    DWORD firstSample = 0;
    DWORD saveTime = 0;

private:
    CAppNodeCache& m_apps;
    std::vector<Group> m_groups;
};

// The priced groups of the period, with the definition's application's items (all for -1);
// an empty group is dropped.
class CPeriodSink {
public:
    CPeriodSink(const CRecordView& record, const ReportDefinition& definition, std::vector<PeriodGroup>& groups)
        : m_record(record), m_definition(definition), m_groups(groups), m_mark(groups.size()),
          m_allApps(definition.appId == kAllApplications), m_appId(definition.appId)
    {
    }
    ~CPeriodSink() { DropEmpty(); }

    bool Wants(size_t i, PricedItem*& out)
    {
        const DWORD key = m_record.Key(i);
        if (!InPeriod(key, m_definition))
            return false;
        DropEmpty();
        PeriodGroup& group = m_groups.emplace_back();
        group.key = key;
        group.items.resize(m_record.EntryCount(i));
        out = group.items.data();
        return true;
    }
    bool Keeps(const PricedItem& item) const { return m_allApps || item.app.Word() == m_appId; }
    void Done(size_t /*i*/, const PricedItem* out)
    {
        PricedItems& items = m_groups.back().items;
        items.resize(static_cast<size_t>(out - items.data()));
    }

private:
    void DropEmpty()
    {
        if (m_groups.size() > m_mark && m_groups.back().items.empty())
            m_groups.pop_back();
    }

    const CRecordView& m_record;
    const ReportDefinition& m_definition;
    std::vector<PeriodGroup>& m_groups;
    size_t m_mark; // groups before it are not this record's
    bool m_allApps;
    DWORD m_appId;
};

// TakeRecord on a record read in place: priced once, straight into the period's groups, when
// some of it lies in the period; every group before end counted in the used volume.
void TakeRecordView(const CRecordView& record, const ConnectionTariff& tariff, const ReportDefinition& definition,
                    std::vector<PeriodGroup>& groups, CUsedVolume::CCounter& used, TrafficRecordData& scratch)
{
    const size_t count = record.GroupCount();
    bool inPeriod = false;
    for (size_t i = 0; i < count && !inPeriod; ++i)
        inPeriod = InPeriod(record.Key(i), definition);
    if (inPeriod && count > 1) {
        // A record over a billing-month start is priced month by month.
        const DWORD monthEnd = NextBillingMonthStart(record.Key(0), tariff.billingDay);
        for (size_t i = 1; i < count; ++i)
            if (record.Key(i) >= monthEnd) {
                record.Copy(scratch);
                TakeRecord(scratch, tariff, definition, true, groups, used);
                return;
            }
    }
    if (inPeriod) {
        const uint64_t before = used.Before(record.Key(0));
        CPeriodSink sink(record, definition, groups);
        PriceRecordGroups(tariff.params, record.firstSample, record.saveTime, record, before, true, sink);
    }
    for (size_t i = 0; i < count; ++i)
        if (record.Key(i) < definition.end)
            used.Add(tariff.billingDay, record.Key(i), record.GroupBytes(i));
}

// Reads monthly files whole and gives their records in order, read in place. The file buffer
// is the thread's own and outlives the scan: fresh pages cost more to touch than the reading
// itself, and every reset of a watcher reads the same months again.
class CMonthFileScanner {
public:
    CMonthFileScanner() : m_record(m_apps) {}

    // Every record of the file in order, up to the first that cannot be read; nothing when
    // the file does not exist. Each record's size is checked against the bytes the file has
    // before it is read.
    // `files` is how many files the load reads from this one on: when the groups array has no
    // room for this file's groups, it is made room for as many groups in each of them, so it
    // grows about once per load and ends up near its size (doubling would leave room for some
    // fifteen thousand groups more than a year holds).
    template <class Take>
    void Scan(const std::wstring& path, std::vector<PeriodGroup>& groups, size_t files, Take take)
    {
        if (!ReadWhole(path))
            return;
        const BYTE* bytes = Buffer().data();
        const size_t count = CountGroups(bytes);
        if (groups.capacity() < groups.size() + count)
            groups.reserve(groups.size() + count * (files > 0 ? files : 1));
        for (size_t at = 0; m_length - at >= kRecordHeaderBytes;) {
            const DWORD size = GetLe32(bytes + at);
            if (size < kRecordHeaderBytes || size > m_length - at || !m_record.Read(bytes + at + 4, size - 4))
                return;
            take(m_record, m_scratch);
            at += size;
        }
    }

    static std::vector<BYTE>& Buffer()
    {
        thread_local std::vector<BYTE> buffer;
        return buffer;
    }

private:
    // The groups of the file's readable records, by their headers alone.
    size_t CountGroups(const BYTE* bytes) const
    {
        size_t count = 0;
        for (size_t at = 0; m_length - at >= kRecordHeaderBytes;) {
            const DWORD size = GetLe32(bytes + at);
            if (size < kRecordHeaderBytes || size > m_length - at)
                break;
            for (DWORD pos = kRecordHeaderBytes; size - pos >= kGroupHeaderBytes; ++count) {
                const DWORD group = GetLe32(bytes + at + pos);
                if (group < kGroupHeaderBytes || group > size - pos)
                    break;
                pos += group;
            }
            at += size;
        }
        return count;
    }

    bool ReadWhole(const std::wstring& path)
    {
        m_length = 0;
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        LARGE_INTEGER size = {};
        DWORD read = 0;
        bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxMonthFileBytes;
        if (ok && size.QuadPart > 0) {
            std::vector<BYTE>& buffer = Buffer();
            if (buffer.size() < static_cast<size_t>(size.QuadPart))
                buffer.resize(static_cast<size_t>(size.QuadPart));
            ok = ReadFile(file, buffer.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) != FALSE;
            m_length = read;
        }
        CloseHandle(file);
        return ok;
    }

    size_t m_length = 0; // bytes of the buffer the file filled
    CAppNodeCache m_apps;
    CRecordView m_record;
    TrafficRecordData m_scratch;
};

// Drops the groups last first, so the pool hands their item arrays to the next load's groups in
// the order of their addresses: writing items then runs forward through memory, which the
// processor fetches ahead, rather than backward block by block.
void ClearPeriodGroups(std::vector<PeriodGroup>& groups)
{
    while (!groups.empty())
        groups.pop_back();
}

ConnectionTariff TariffOf(const TariffLookup& tariffOf, const std::wstring& connection)
{
    return tariffOf ? tariffOf(connection) : ReadConnectionTariff(connection);
}

bool MatchesDefinition(const std::wstring& connection, const std::wstring& wanted)
{
    return wanted.empty() || EqualsNoCase(connection, wanted);
}

} // namespace

ConnectionTariff ReadConnectionTariff(const std::wstring& connection)
{
    return GetKeptConnectionTariff(connection);
}

ConnectionTariff ReadConnectionTariffFromRegistry(const std::wstring& connection)
{
    ConnectionTariff tariff;
    TariffPeriod first;
    if (!ReadFirstConnectionTariff(connection, first))
        return tariff;
    tariff.params = first.params;
    tariff.hasPeriod = true;
    tariff.billingDay = ClampBillingDay(static_cast<int>(tariff.params.billing_month_start));
    return tariff;
}

void CUsedVolume::CCounter::Add(int billingDay, DWORD t, uint64_t bytes)
{
    if (m_end == 0 || t >= m_end) {
        m_begin = GetBillingMonthStartOf(t, billingDay);
        m_end = NextBillingMonthStart(t, billingDay);
        m_bytes = 0;
    } else if (t < m_begin) {
        return;
    }
    m_bytes += bytes;
}

CUsedVolume::CCounter& CUsedVolume::For(const std::wstring& connection)
{
    return m_connections[ToLower(connection)];
}

uint64_t CUsedVolume::Before(const std::wstring& connection, DWORD t) const
{
    const auto it = m_connections.find(ToLower(connection));
    return it == m_connections.end() ? 0 : it->second.Before(t);
}

void CUsedVolume::Add(const std::wstring& connection, int billingDay, DWORD t, uint64_t bytes)
{
    For(connection).Add(billingDay, t, bytes);
}

uint64_t CUsedVolume::Total() const
{
    uint64_t total = 0;
    for (const auto& connection : m_connections)
        total += connection.second.Bytes();
    return total;
}

void PriceRecordInBillingMonths(const ConnectionTariff& tariff, const TrafficRecordData& record,
                                const CUsedVolume::CCounter& used, bool rounding, PricedRecord& priced)
{
    const TariffParams& params = tariff.params;
    const std::vector<TrafficGroup>& groups = record.groups;
    // The first group of each billing month the record touches.
    std::vector<size_t> starts;
    DWORD monthEnd = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i == 0 || groups[i].key >= monthEnd) {
            starts.push_back(i);
            monthEnd = NextBillingMonthStart(groups[i].key, tariff.billingDay);
        }
    }
    if (starts.size() <= 1) {
        const DWORD first = groups.empty() ? record.firstSample : groups.front().key;
        PriceTrafficRecord(params, record, priced, used.Before(first), rounding);
        return;
    }

    // The time cost belongs to the record's whole span; the data cost to each month's volume.
    TariffParams timeOnly = params;
    timeOnly.peak_price_data = timeOnly.offpeak_price_data = 0;
    TariffParams dataOnly = params;
    dataOnly.peak_price_time = dataOnly.offpeak_price_time = 0;
    PriceTrafficRecord(timeOnly, record, priced, 0, false);
    starts.push_back(groups.size());
    for (size_t part = 0; part + 1 < starts.size(); ++part) {
        TrafficRecordData month;
        month.firstSample = record.firstSample;
        month.saveTime = record.saveTime;
        month.groups.assign(groups.begin() + static_cast<std::ptrdiff_t>(starts[part]),
                            groups.begin() + static_cast<std::ptrdiff_t>(starts[part + 1]));
        PricedRecord monthPriced;
        const uint64_t before = used.Before(month.groups.front().key);
        PriceTrafficRecord(dataOnly, month, monthPriced, before, rounding && part + 2 == starts.size());
        for (size_t g = 0; g < monthPriced.groups.size(); ++g) {
            PricedItems& items = priced.groups[starts[part] + g].items;
            for (size_t k = 0; k < items.size(); ++k)
                items[k].cost += monthPriced.groups[g].items[k].cost;
        }
    }
}

std::wstring GetDefinitionConnection(const ReportDefinition& definition)
{
    return std::wstring(definition.connection, wcsnlen(definition.connection, kProtocolTextChars));
}

size_t GetHistoryFileBufferBytes()
{
    return CMonthFileScanner::Buffer().capacity();
}

void LoadWatcherHistory(const ReportDefinition& definition, std::vector<PeriodGroup>& groups, CUsedVolume& used,
                        const TariffLookup& tariffOf, const PeriodGroupsTake& take)
{
    ClearPeriodGroups(groups);
    used.Clear();
    if (definition.end == 0 || definition.begin >= definition.end)
        return;

    const std::wstring wanted = GetDefinitionConnection(definition);
    const std::vector<std::wstring> connections = wanted.empty() ? GetKeptConnectionNames() : std::vector{wanted};

    const SYSTEMTIME end = SecondsToSystemTime(definition.end);
    CMonthFileScanner scanner;
    for (const std::wstring& connection : connections) {
        const ConnectionTariff tariff = TariffOf(tariffOf, connection);
        const std::wstring prefix = GetKeptDataFilePrefix(connection);
        CUsedVolume::CCounter& counter = used.For(connection);
        const DWORD monthStart = GetBillingMonthStartOf(definition.begin, tariff.billingDay);
        SYSTEMTIME cursor = SecondsToSystemTime(monthStart < definition.begin ? monthStart : definition.begin);
        ToBillingMonthStart(cursor, 1);
        size_t files = 0;
        for (SYSTEMTIME month = cursor; CompareSystemTimes(month, end) < 0; NextBillingMonth(month, 1))
            ++files;
        for (; CompareSystemTimes(cursor, end) < 0; NextBillingMonth(cursor, 1), --files) {
            // A month without a file is skipped: the scanner opens only an existing file.
            const std::wstring path = GetDataFileNameOfMonth(prefix, cursor.wMonth, cursor.wYear);
            scanner.Scan(path, groups, take ? 1 : files, [&](const CRecordView& record, TrafficRecordData& scratch) {
                TakeRecordView(record, tariff, definition, groups, counter, scratch);
            });
            if (take && !groups.empty()) {
                take(groups);
                ClearPeriodGroups(groups);
            }
        }
    }
}

void AddUnsavedHistory(CTrafficStore& store, const ReportDefinition& definition, std::vector<PeriodGroup>& groups,
                       CUsedVolume& used, bool timeCost, const TariffLookup& tariffOf)
{
    if (definition.end == 0 || definition.begin >= definition.end)
        return;
    const std::wstring wanted = GetDefinitionConnection(definition);
    const DWORD now = GetLocalTimeSeconds();
    for (const auto& entry : store.GetEntries()) {
        const std::wstring& connection = entry->GetConnectionName();
        if (!MatchesDefinition(connection, wanted))
            continue;
        ConnectionTariff tariff = TariffOf(tariffOf, connection);
        if (!timeCost)
            tariff.params.peak_price_time = tariff.params.offpeak_price_time = 0;
        TrafficRecordData& record = entry->GetRecord();
        record.saveTime = now;
        TakeRecord(record, tariff, definition, false, groups, used.For(connection));
    }
}

void AddUnsavedHistory(const ReportDefinition& definition, std::vector<PeriodGroup>& groups, CUsedVolume& used,
                       bool timeCost, const TariffLookup& tariffOf)
{
    AddUnsavedHistory(GetTrafficStore(), definition, groups, used, timeCost, tariffOf);
}

double GetUnsavedTimeCost(CTrafficStore& store, const ReportDefinition& definition)
{
    const std::wstring wanted = GetDefinitionConnection(definition);
    const DWORD now = GetLocalTimeSeconds();
    double cost = 0.0;
    for (const auto& entry : store.GetEntries()) {
        const std::wstring& connection = entry->GetConnectionName();
        if (!MatchesDefinition(connection, wanted))
            continue;
        DWORD from = entry->GetRecord().firstSample, to = now;
        if (definition.begin != 0 && from < definition.begin)
            from = definition.begin;
        if (definition.end != 0 && to > definition.end)
            to = definition.end;
        if (from >= to)
            continue;
        const ConnectionTariff tariff = ReadConnectionTariff(connection);
        if (tariff.hasPeriod)
            cost += GetTimeCost(tariff.params, from, to);
    }
    return cost;
}

double GetUnsavedTimeCost(const ReportDefinition& definition)
{
    return GetUnsavedTimeCost(GetTrafficStore(), definition);
}
