// Generation of long stored traffic histories.
#include "HistGen.h"
#include "AppIdTable.h"
#include "DataFiles.h"
#include "LittleEndian.h"
#include "Network.h"
#include "StringUtil.h"
#include "TimeLib.h"
#include "TrafficFile.h"
#include <map>

namespace {

// Fills monthly data files with synthetic day records, each holding 48 half-hour groups in which
// every application has an entry. GenerateHistory checks the shape, has AssignAppIds settle one id
// per application, then builds and appends one record per connection and day. A single random
// generator runs through all records, so changing the order or number of connections, days or
// applications changes the figures that follow. Records appended before a failure stay in their
// files.
constexpr DWORD kFirstSampleOffset = 7; // seconds after midnight of a day's first sample
constexpr DWORD kHalfHour = 1800;
constexpr int kHalfHoursPerDay = 48;

// A small deterministic generator, so two runs with one seed write the same files.
class CTrafficRandom {
public:
    // Shifts and XORs keep a zero state at zero forever, so seed 0 is replaced by 1 and gives the
    // same history as seed 1.
    explicit CTrafficRandom(DWORD seed) : m_state(seed ? seed : 1) {}
    DWORD Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // The result lies in 0 to limit - 1; a zero limit returns 0 without advancing the state.
    DWORD Below(DWORD limit) { return limit ? Next() % limit : 0; }

private:
    DWORD m_state;
};

// Busier by day than by night.
DWORD HourWeight(int halfHour)
{
    // Half hours 0-13 weigh 1, 14-17 and 44-47 weigh 3, and 18-43 weigh 6.
    const int hour = halfHour / 2;
    if (hour < 7)
        return 1;
    if (hour < 9 || hour >= 22)
        return 3;
    return 6;
}

bool AssignAppIds(int applications, std::vector<DWORD>& ids, std::wstring& error)
{
    const std::wstring path = GetAppIdFilePath();
    std::vector<AppIdEntry> table;
    ReadAppIdFile(path, table);
    // New ids start one above the highest in the table, so they cannot collide with ids already
    // given out; an empty table starts at 1.
    DWORD next = 1;
    for (const AppIdEntry& e : table)
        if (e.id >= next)
            next = e.id + 1;
    for (int i = 0; i < applications; ++i) {
        const std::wstring name = GetHistAppName(i);
        DWORD id = 0;
        for (const AppIdEntry& e : table)
            if (EqualsNoCase(e.name, name))
                id = e.id;
        // Zero means no name matched. The new entry goes to the file first and then to the
        // in-memory table, and a failed append ends the run.
        if (id == 0) {
            AppIdEntry entry{next++, name, nullptr};
            if (!AppendAppId(path, entry)) {
                error = L"cannot write the application-id table " + path;
                return false;
            }
            table.push_back(entry);
            id = entry.id;
        }
        ids.push_back(id);
    }
    return true;
}

std::vector<BYTE> MakeDayRecord(DWORD day, const std::vector<DWORD>& ids, CTrafficRandom& random,
                                uint64_t& traffic)
{
    // The size is computed up front because it leads the record, so it must agree with the fields
    // written below.
    const DWORD groupBytes = kGroupHeaderBytes + kTrafficEntryBytes * static_cast<DWORD>(ids.size());
    const DWORD size = kRecordHeaderBytes + groupBytes * kHalfHoursPerDay;
    std::vector<BYTE> record(size);
    CLeWriter out(record.data(), record.size());
    out.WriteU32(size);
    out.WriteU32(day + kFirstSampleOffset);
    out.WriteU32(day + 86400 - 1);
    for (int h = 0; h < kHalfHoursPerDay; ++h) {
        out.WriteU32(groupBytes);
        // Group 0 carries the same time as the record's start, 00:00:07; group 19 gets 19 * 1800 =
        // 34200 seconds, which is 09:30.
        out.WriteU32(h == 0 ? day + kFirstSampleOffset : day + static_cast<DWORD>(h) * kHalfHour);
        const DWORD weight = HourWeight(h);
        for (DWORD id : ids) {
            // At weight 6 this gives 512 to 72511 bytes received and 128 to 18127 sent, so no
            // entry is ever zero.
            const DWORD received = 512 + random.Below(12000 * weight);
            const DWORD sent = 128 + random.Below(3000 * weight);
            out.WriteU32(id);
            out.WriteU32(received);
            out.WriteU32(sent);
            traffic += static_cast<uint64_t>(received) + sent;
        }
    }
    return record;
}

} // namespace

std::wstring GetHistAppName(int index)
{
    wchar_t name[32];
    wsprintfW(name, L"histapp%02d.exe", index + 1);
    return name;
}

bool GenerateHistory(const HistoryShape& shape, HistoryWritten& written, std::wstring& error)
{
    written = HistoryWritten();
    if (shape.applications < 1 || shape.applications > static_cast<int>(kMaxGroupEntries)) {
        error = L"the applications must number 1 to 49 (one group per half hour)";
        return false;
    }
    if (shape.days < 0 || GetDataPath().empty()) {
        error = L"no data folder (DataPath) or a negative number of days";
        return false;
    }
    CreateDirectoryW(GetDataPath().c_str(), nullptr);
    std::vector<DWORD> ids;
    if (!AssignAppIds(shape.applications, ids, error))
        return false;

    CTrafficRandom random(shape.seed);
    // Keyed by path, since the days of a month share a file and must count once.
    std::map<std::wstring, bool> files;
    const DWORD firstDay = GetDayStart(shape.firstDay);
    for (const HistConnection& connection : shape.connections) {
        const DWORD type = GetConnectionType(connection.name);
        for (int d = 0; d < shape.days; ++d) {
            const DWORD day = firstDay + static_cast<DWORD>(d) * 86400;
            const std::wstring path = GetMonthDataFileName(type, connection.name, connection.apn, day);
            const std::vector<BYTE> record = MakeDayRecord(day, ids, random, written.bytes);
            if (!AppendRecordBytes(path, record, FALSE)) {
                error = L"cannot append to " + path;
                return false;
            }
            files[path] = true;
            ++written.records;
        }
    }
    written.files = files.size();
    return true;
}
