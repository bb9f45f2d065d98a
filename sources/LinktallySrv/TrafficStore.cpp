// The data store.
#include "TrafficStore.h"
#include "AppNameNodes.h"
#include "AppNames.h"
#include "DataFiles.h"
#include "LittleEndian.h"
#include "TimeLib.h"
#include "TrafficFile.h"
#include <algorithm>
#include <unordered_map>

namespace {

// Gathers traffic samples in memory per connection, as half-hour groups with one entry per
// application, and moves them to disk in two steps. A sample goes to its connection's entry, which
// is made on first use after any leftover pending file has been dealt with. Flush writes the whole
// record to the pending file, and closing a connection saves once more, splits that file by
// calendar month, appends the parts to the monthly files and drops the entry. The save must come
// first, because the move reads the pending file and not the memory.
constexpr DWORD kUsbId = 1;
constexpr DWORD kWifiId = 2;
constexpr DWORD kBluetoothId = 3;

struct FixedConnection {
    const wchar_t* record;  // the connection record's names
    const wchar_t* name;    // the entry's connection name
    const wchar_t* pending; // the pending file in the data folder
};

// Indexed by connection id - 1, so the rows must stay in the order of kUsbId, kWifiId and
// kBluetoothId.
const FixedConnection kFixedConnections[] = {
    {L"usb", L"USB", L"\\usb.dat"},
    {L"wifi", L"WIFI", L"\\wifi.dat"},
    {L"bluetooth", L"BLUETOOTH", L"\\bluetooth.dat"},
};

bool AddWouldOverflow(DWORD a, DWORD b)
{
    // Tests without doing the addition, which would wrap. With a = 0xFFFFFFF0 the room left is
    // 0xF, so b = 0xF still fits and b = 0x10 does not.
    return b > 0xFFFFFFFFu - a;
}

bool PathExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

CConnectionTraffic::CConnectionTraffic(DWORD connectionId, std::wstring name, std::wstring secondName,
                                       std::wstring pendingPath)
    : m_connectionId(connectionId), m_name(std::move(name)), m_secondName(std::move(secondName)),
      m_pendingPath(std::move(pendingPath))
{
}

void CConnectionTraffic::AddSample(const TrafficSample& sample)
{
    // The 32-bit owner word is widened to pointer size. Note the argument order below: AddTraffic
    // takes received before sent, the reverse of the sample's layout.
    const HANDLE owner = ULongToHandle(sample.owner);
    AddTraffic(InternAppName(GetAppNameByHandle(owner)), sample.time, sample.received, sample.sent);
}

void CConnectionTraffic::AddTraffic(const AppNameNode* app, DWORD time, DWORD received, DWORD sent)
{
    // Set before the early returns below, so that every path that counts traffic also makes Save
    // write.
    m_dirty = TRUE;
    // No group is opened after now, not even for a sample within the intake's allowance.
    const DWORD now = GetLocalTimeSeconds();
    time = std::min(time, now);
    std::vector<TrafficGroup>& groups = m_record.groups;
    // The first group keeps the exact sample time as its key, while later ones start on the half
    // hour. Samples at 10:15 and 10:40 give the keys 10:15 and 10:30, which is why the comparison
    // below rounds last.key as well.
    if (groups.empty()) {
        groups.push_back({time, {{app, received, sent}}});
        m_record.firstSample = time;
        return;
    }
    TrafficGroup& last = groups.back();
    const DWORD halfHour = GetPeriodStart(time, AGGREGATION_HALF_HOUR);
    const DWORD lastHalfHour = GetPeriodStart(last.key, AGGREGATION_HALF_HOUR);
    // A stored group after now (an earlier run's) stays as it is; traffic goes on at now.
    if (lastHalfHour > GetPeriodStart(now, AGGREGATION_HALF_HOUR)) {
        groups.push_back({GetPeriodStart(now, AGGREGATION_HALF_HOUR), {{app, received, sent}}});
        return;
    }
    // Only a later half hour opens a group. With a last group of 10:30, a sample of 11:05 opens
    // 11:00, and one of 10:20 is counted in the 10:30 group.
    if (halfHour > lastHalfHour) {
        groups.push_back({halfHour, {{app, received, sent}}});
        return;
    }
    // Applications are compared by node pointer, so callers must pass interned nodes; another node
    // with the same name would get an entry of its own.
    auto entry = std::find_if(last.entries.begin(), last.entries.end(),
                              [app](const TrafficEntry& e) { return e.app == app; });
    if (entry == last.entries.end()) {
        last.entries.push_back({app, received, sent});
    } else if (AddWouldOverflow(entry->received, received) || AddWouldOverflow(entry->sent, sent)) {
        // push_back may reallocate the vector and invalidate last and entry, so the key is read
        // out first and neither is used afterwards. Both counts of the sample go to the new group,
        // even if only one would have overflowed.
        const DWORD key = last.key;
        groups.push_back({key, {{app, received, sent}}});
    } else {
        entry->received += received;
        entry->sent += sent;
    }
}

BOOL CConnectionTraffic::Save()
{
    if (!m_dirty)
        return TRUE;
    if (m_record.groups.empty()) {
        m_dirty = FALSE;
        return TRUE;
    }
    // The record in memory is complete, so each save replaces the pending file. The flag is
    // cleared only after the write succeeded.
    m_record.saveTime = GetLocalTimeSeconds();
    if (!AppendRecord(m_pendingPath, m_record, TRUE))
        return FALSE;
    m_dirty = FALSE;
    return TRUE;
}

BOOL CConnectionTraffic::MoveToMonthFile()
{
    std::vector<BYTE> record;
    LONGLONG fileSize = 0;
    {
        // The file is opened without delete sharing, so the renames and deletes below would fail
        // while this handle is open. Everything needed is read into memory and the handle closed
        // first.
        const HANDLE file = CreateFileW(m_pendingPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A missing file counts as done, but one that exists and cannot be opened is reported as
        // FALSE, so its traffic is not taken for moved.
        if (file == INVALID_HANDLE_VALUE)
            return !PathExists(m_pendingPath);
        LARGE_INTEGER size = {};
        GetFileSizeEx(file, &size);
        fileSize = size.QuadPart;
        ReadRecordBytes(file, record);
        CloseHandle(file);
    }
    const std::wstring bad = m_pendingPath + L".bad";
    if (record.empty()) {
        if (fileSize == 0)
            return DeleteFileW(m_pendingPath.c_str());
        return MoveFileExW(m_pendingPath.c_str(), bad.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    const std::vector<std::vector<BYTE>> parts = SplitRecordAtMonths(record);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Every part is a record with its own header: its total size at offset 0 and its first
        // sample time at offset 4. That time picks the month's file.
        const DWORD firstSample = GetLe32(parts[i].data() + 4);
        const std::wstring monthly = GetMonthDataFileName(m_connectionId, m_name, m_secondName, firstSample);
        if (!AppendRecordBytes(monthly, parts[i], FALSE)) {
            // The parts already appended leave the pending file, so a retry adds them only once.
            if (i > 0) {
                // Joins the parts not yet appended into one record. If part 1 of 0, 1 and 2 fails,
                // the result is part 1 with its header, followed by part 2 without one, and the
                // size word is set to the new total. When part 0 fails nothing has been appended,
                // so the pending file is already right.
                std::vector<BYTE> rest = parts[i];
                for (size_t j = i + 1; j < parts.size(); ++j)
                    rest.insert(rest.end(), parts[j].begin() + kRecordHeaderBytes, parts[j].end());
                PutLe32(rest.data(), static_cast<DWORD>(rest.size()));
                AppendRecordBytes(m_pendingPath, rest, TRUE);
            }
            return FALSE;
        }
    }
    // Bytes after the record are no record of this writer; they are kept, not appended.
    if (fileSize != static_cast<LONGLONG>(record.size()))
        CopyFileW(m_pendingPath.c_str(), bad.c_str(), FALSE);
    return DeleteFileW(m_pendingPath.c_str());
}

void CConnectionTraffic::RecoverPendingFile()
{
    // Must run before the entry counts anything, since taking the stored record over replaces
    // m_record as a whole.
    if (!PathExists(m_pendingPath) || MoveToMonthFile())
        return;
    CTrafficFileReader reader(m_pendingPath);
    TrafficRecordData stored;
    if (reader.ReadFirstRecord(stored)) {
        m_record = std::move(stored);
        m_dirty = TRUE;
    }
}

void CTrafficStore::AddSample(const TrafficSample& sample)
{
    if (CConnectionTraffic* entry = FindEntry(sample.connectionId)) {
        entry->AddSample(sample);
        return;
    }
    // A sample whose id is neither fixed nor that of a record is dropped here.
    std::unique_ptr<CConnectionTraffic> entry = MakeEntry(sample.connectionId);
    if (!entry)
        return;
    entry->RecoverPendingFile();
    entry->AddSample(sample);
    m_entries.push_back(std::move(entry));
}

void CTrafficStore::Flush()
{
    for (const auto& entry : m_entries)
        entry->Save();
}

void CTrafficStore::CloseConnection(const std::wstring& connectionName)
{
    // Fixed connections are matched by their entry name, such as "USB", and not by the lower-case
    // name of their record.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i]->GetConnectionName() == connectionName) {
            CloseEntry(i);
            return;
        }
    }
}

void CTrafficStore::FlushConnection(DWORD connectionId)
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i]->GetConnectionId() == connectionId) {
            CloseEntry(i);
            return;
        }
    }
    // A new entry has nothing to save, so CloseEntry goes straight to moving the pending file and
    // then drops the entry.
    std::unique_ptr<CConnectionTraffic> entry = MakeEntry(connectionId);
    if (!entry)
        return;
    m_entries.push_back(std::move(entry));
    CloseEntry(m_entries.size() - 1);
}

void CTrafficStore::CloseEntry(size_t index)
{
    CConnectionTraffic& entry = *m_entries[index];
    if (!entry.Save())
        return;
    // A pending file the move could not empty stays for the next entry of this connection.
    entry.MoveToMonthFile();
    // Destroys the object behind entry and shifts later entries down by one, so no index or
    // pointer to them may be kept across this call.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
}

DWORD CTrafficStore::AddConnectionRecord(const std::wstring& name, const std::wstring& apn, DWORD counted,
                                         DWORD active)
{
    // Ids are positions, so removing or reordering records would give existing ids to other
    // connections. After the three fixed records the next id is 4.
    const DWORD id = static_cast<DWORD>(m_records.size() + 1);
    m_records.push_back(MakeConnectionRecord(name, apn, id, counted, active));
    return id;
}

void CTrafficStore::RegisterFixedConnections()
{
    // Needs an empty record array, otherwise the ids would not be 1 to 3. Bluetooth is not flushed
    // here; its pending file is handled when its first sample makes the entry.
    for (const FixedConnection& fixed : kFixedConnections) {
        const DWORD id = AddConnectionRecord(fixed.record, fixed.record, 0, 0);
        if (id == kUsbId || id == kWifiId)
            FlushConnection(id);
    }
}

ConnectionRecord* CTrafficStore::GetConnectionRecord(DWORD connectionId)
{
    if (connectionId == 0 || connectionId > m_records.size())
        return nullptr;
    // The pointer is valid only until the next AddConnectionRecord, which may reallocate the
    // array.
    return &m_records[connectionId - 1];
}

std::wstring CTrafficStore::GetConnectionNameById(DWORD connectionId) const
{
    if (connectionId == 0 || connectionId > m_records.size())
        return std::wstring();
    const ConnectionRecord& r = m_records[connectionId - 1];
    return std::wstring(r.name, wcsnlen(r.name, 255));
}

CConnectionTraffic* CTrafficStore::FindEntry(DWORD connectionId)
{
    for (const auto& entry : m_entries)
        if (entry->GetConnectionId() == connectionId)
            return entry.get();
    return nullptr;
}

std::unique_ptr<CConnectionTraffic> CTrafficStore::MakeEntry(DWORD connectionId) const
{
    const std::wstring dataPath = GetDataPath();
    // Fixed ids are served from the table even before their records exist. Other ids need a
    // record, whose name and apn together form the pending file name, as in "Office_inet.dat".
    if (connectionId >= kUsbId && connectionId <= kBluetoothId) {
        const FixedConnection& fixed = kFixedConnections[connectionId - 1];
        return std::make_unique<CConnectionTraffic>(connectionId, fixed.name, L"", dataPath + fixed.pending);
    }
    if (connectionId == 0 || connectionId > m_records.size())
        return nullptr;
    const ConnectionRecord& r = m_records[connectionId - 1];
    const std::wstring name(r.name, wcsnlen(r.name, 255));
    const std::wstring apn(r.apn, wcsnlen(r.apn, 255));
    const std::wstring pending = dataPath + L"\\" + SanitizeFileNamePart(name) + L"_" + SanitizeFileNamePart(apn) + L".dat";
    return std::make_unique<CConnectionTraffic>(connectionId, name, apn, pending);
}

CTrafficStore& GetTrafficStore()
{
    static CTrafficStore store;
    return store;
}

std::wstring GetConnectionNameById(DWORD connectionId)
{
    return GetTrafficStore().GetConnectionNameById(connectionId);
}

const AppNameNode* GetAppDisplayKey(const AppNameNode* appKey)
{
    // Keyed by node pointer and never emptied, so a display name stays as first found for the life
    // of the process.
    static std::unordered_map<const AppNameNode*, const AppNameNode*> cache;
    const auto it = cache.find(appKey);
    if (it != cache.end())
        return it->second;
    const AppNameNode* display = InternAppName(GetAppDisplayName(GetAppNodeName(appKey)));
    cache[appKey] = display;
    return display;
}
