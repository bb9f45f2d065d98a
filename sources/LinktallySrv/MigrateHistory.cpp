// History stage of the migration from the older product.
#include "MigrateHistory.h"
#include "AppIdTable.h"
#include "ConnSettings.h"
#include "ConnectionList.h"
#include "ConvertMessages.h"
#include "DataFiles.h"
#include "LittleEndian.h"
#include "MigrateSettings.h"
#include "MigrationState.h"
#include "RegistryKey.h"
#include "TimeLib.h"
#include "TrafficFile.h"
#include <algorithm>
#include <cstdint>

namespace {

// Monthly data files of cellular connections.
constexpr DWORD kMigratedConnectionType = 4;
constexpr DWORD kMigratedSaveTimeOffset = 3600;
// Records of one file written by one append: all of them or none.
constexpr DWORD kMaxRecordsPerAppend = 256;

// BuildMigratedRecord writes eight 4-byte words, 32 bytes in all. If the traffic file's header or
// entry sizes change, the build stops here instead of producing records whose length word is
// wrong.
static_assert(kMigratedRecordBytes == kRecordHeaderBytes + kGroupHeaderBytes + kTrafficEntryBytes);

std::optional<LONG> g_utcOffsetForTesting;

// Consecutive records bound for one monthly file, appended together.
class CRecordBatch {
public:
    // An empty batch takes any path, so the path left over from the previous batch does not matter
    // once Append has reset the count.
    bool Accepts(const std::wstring& path) const
    {
        return m_count == 0 || (path == m_path && m_count < kMaxRecordsPerAppend);
    }
    // Ask Accepts first: the path is replaced without a check, so a record of another month would
    // take the whole batch into its file.
    void Add(const std::wstring& path, const std::vector<BYTE>& record)
    {
        m_path = path;
        m_bytes.insert(m_bytes.end(), record.begin(), record.end());
        ++m_count;
    }
    // TRUE when the records are in the file (or there were none).
    BOOL Append()
    {
        if (m_count == 0)
            return TRUE;
        // The batch is emptied whether or not the write succeeded. After a failure the caller
        // stops, and the next run reads these records from the old history again.
        const BOOL written = AppendRecordBytes(m_path, m_bytes, FALSE);
        m_bytes.clear();
        m_count = 0;
        return written;
    }

private:
    std::wstring m_path;
    std::vector<BYTE> m_bytes;
    DWORD m_count = 0;
};

// Appends the profile's records after those an earlier run took. At a failed write the profile
// stops, its record of what was taken still before the failed records, so a later run takes
// them up again. FALSE after such a failure.
BOOL ConvertProfileHistory(HWND dialog, int profile, const std::wstring& name, const std::wstring& apn)
{
    COldHistoryReader reader;
    const DWORD records = reader.Open(profile);
    // The stored count can exceed what is there now, for instance when the old file was replaced
    // by a shorter one. With 120 stored and 100 present, taken is 100 and the loop does not run.
    const DWORD taken = std::min(GetMigratedHistoryRecords(profile), records);
    reader.Skip(taken);
    CRecordBatch batch;
    // Number of old records dealt with so far, counted from the start of the history. If records 0
    // to 2 fall in January and record 3 in February, batchEnd is 3 when January's batch is
    // appended and stored, and becomes 4 once record 3 has opened the next batch.
    DWORD batchEnd = taken;
    for (DWORD k = taken; k < records; ++k) {
        SendConvertProgress(dialog, GetHistoryProgress(k, records, profile));
        DWORD time = 0, received = 0, sent = 0;
        if (reader.ReadRecord(time, received, sent)) {
            const DWORD t = OldHistoryTimeToLocal(time);
            const std::wstring path = GetMonthDataFileName(kMigratedConnectionType, name, apn, t);
            if (!batch.Accepts(path)) {
                if (!batch.Append())
                    return FALSE;
                // Stored only after the append succeeded; the other way round, a failed write
                // would lose the batch for later runs.
                SetMigratedHistoryRecords(profile, batchEnd);
            }
            batch.Add(path, BuildMigratedRecord(t, received, sent));
        }
        // Also reached when the record could not be read, so an unreadable record counts as taken
        // and does not hold up later runs.
        batchEnd = k + 1;
    }
    if (!batch.Append())
        return FALSE;
    // An empty batch appends successfully, so unreadable records at the end still move the stored
    // count; without progress nothing is stored.
    if (batchEnd != taken)
        SetMigratedHistoryRecords(profile, batchEnd);
    return TRUE;
}

} // namespace

OldHistoryRecord ParseOldHistoryRecord(const BYTE (&bytes)[kOldHistoryRecordBytes])
{
    return {GetLe32(bytes), GetLe32(bytes + 4), GetLe32(bytes + 8)};
}

// The old handle is closed first, so the new one must not be the handle already held.
void CHandleHolder::Reset(HANDLE handle)
{
    Close();
    m_handle = handle;
}

// Marking the holder invalid afterwards makes a second Close, or the destructor, do nothing.
void CHandleHolder::Close()
{
    if (IsValid())
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

std::wstring GetOldHistoryFileName(int profile)
{
    const std::wstring file = ReadOldProfileString(profile, L"filename");
    if (!file.empty())
        return file;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kOldProductKey);
    return key.GetString(L"languagedir", L"") + L"\\Celltally.dat";
}

OldPendingCounters ReadOldPendingCounters(int profile)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kOldProductKey);
    const std::wstring suffix = profile == 1 ? std::wstring() : std::to_wstring(profile);
    OldPendingCounters counters;
    // This value has no profile suffix: all profiles share one time, while the byte counts are
    // kept per profile.
    counters.lastTime = key.GetDWORD(L"lastTime", 0);
    counters.received = key.GetDWORD((L"received" + suffix).c_str(), 0);
    counters.sent = key.GetDWORD((L"sent" + suffix).c_str(), 0);
    return counters;
}

DWORD COldHistoryReader::Open(int profile)
{
    m_index = 0;
    m_records = 0;
    m_pending = FALSE;
    Reset(CreateFileW(GetOldHistoryFileName(profile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    // A file of 250 bytes holds 20 records; the last 10 bytes are ignored. Without a file the
    // count stays 0, and the pending counters can still add one record.
    if (IsValid() && GetFileSizeEx(m_handle, &size))
        // One count below the largest, so the pending record still has a number.
        m_records = static_cast<DWORD>(std::min<LONGLONG>(size.QuadPart / kOldHistoryRecordBytes, 0xFFFFFFFE));
    const OldPendingCounters counters = ReadOldPendingCounters(profile);
    if (counters.IsRecord()) {
        m_pending = TRUE;
        m_lastTime = counters.lastTime;
        m_received = counters.received;
        m_sent = counters.sent;
        ++m_records;
    }
    return m_records;
}

BOOL COldHistoryReader::ReadRecord(DWORD& time, DWORD& received, DWORD& sent)
{
    // Counted before anything can fail, so the index stays in step with the records passed over.
    // With three file records and a pending one, the fourth call returns the counters without
    // touching the file.
    ++m_index;
    if (m_pending && m_index == m_records) {
        time = m_lastTime;
        received = m_received;
        sent = m_sent;
        return TRUE;
    }
    if (!IsValid())
        return FALSE;
    BYTE bytes[kOldHistoryRecordBytes];
    DWORD got = 0;
    if (!ReadFile(m_handle, bytes, kOldHistoryRecordBytes, &got, nullptr) || got != kOldHistoryRecordBytes)
        return FALSE;
    const OldHistoryRecord record = ParseOldHistoryRecord(bytes);
    time = record.time;
    received = record.received;
    sent = record.sent;
    return TRUE;
}

void COldHistoryReader::Skip(DWORD count)
{
    // The count runs from the start of the history, not from the current position, which matches
    // the seek from the beginning of the file below.
    m_index = std::min(count, m_records);
    if (!IsValid())
        return;
    // The pending record has no bytes in the file: skipping all of three file records plus a
    // pending one seeks to byte 36, not 48.
    const DWORD fileRecords = m_records - (m_pending ? 1 : 0);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(std::min(m_index, fileRecords)) * kOldHistoryRecordBytes;
    SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN);
}

DWORD OldHistoryTimeToLocal(DWORD utcSeconds)
{
    // Unsigned addition wraps, so a negative offset such as -3600 still subtracts an hour.
    if (g_utcOffsetForTesting)
        return utcSeconds + static_cast<DWORD>(*g_utcOffsetForTesting);
    const SYSTEMTIME utc = SecondsToSystemTime(utcSeconds);
    SYSTEMTIME local = {};
    // If the platform cannot convert the time, the record keeps its UTC value rather than being
    // dropped.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return utcSeconds;
    return SystemTimeToSeconds(local);
}

void SetUtcOffsetForTesting(std::optional<LONG> secondsAhead)
{
    g_utcOffsetForTesting = secondsAhead;
}

std::vector<BYTE> BuildMigratedRecord(DWORD localTime, DWORD received, DWORD sent)
{
    std::vector<BYTE> record(kMigratedRecordBytes);
    // The eight writes below fill the buffer exactly, so their results need no check. Their order
    // is the stored layout.
    CLeWriter writer(record.data(), record.size());
    writer.WriteU32(kMigratedRecordBytes);
    writer.WriteU32(localTime);
    writer.WriteU32(localTime + kMigratedSaveTimeOffset);
    writer.WriteU32(kGroupHeaderBytes + kTrafficEntryBytes);
    writer.WriteU32(localTime);
    writer.WriteU32(kOlderProductAppId);
    writer.WriteU32(received);
    writer.WriteU32(sent);
    return record;
}

int GetHistoryProgress(DWORD k, DWORD d, int profile)
{
    if (d == 0)
        return 20;
    // Computed in 64 bits: record 10,000,000 of profile 5 gives 5,000,000,000 before the division,
    // more than a DWORD holds. Record 50 of 100 in profile 2 gives 100, and so position 40.
    const uint64_t share = static_cast<uint64_t>(k) * 100u * static_cast<uint64_t>(profile) / d;
    return static_cast<int>((share / 5 + 20) % 120);
}

BOOL ConvertHistory(HWND dialog)
{
    // The call also fails when the folder already exists, which is no error here.
    CreateDirectoryW(GetDataPath().c_str(), nullptr);
    BOOL complete = TRUE;
    for (int p = 1; p <= kOldProfileCount; ++p) {
        SendConvertStatus(dialog, IDS_CONVERT_HISTORY);
        const std::wstring name = GetOldProfileConnection(p);
        if (!IsValidConnectionName(name))
            continue;
        // The other profiles go on; what this one left is taken up by the next run.
        if (!ConvertProfileHistory(dialog, p, name, GetApnByConnectionName(name)))
            complete = FALSE;
        SendConvertProgress(dialog, 20 + 20 * p);
    }
    return complete;
}
