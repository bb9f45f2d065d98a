// Traffic record files.
#include "TrafficFile.h"
#include "AppIdTable.h"
#include "LittleEndian.h"
#include "TimeLib.h"
#include <algorithm>

namespace {

// Turns traffic records into bytes and back, and replaces or extends the files that hold them. A
// record goes through SerializeRecord to AppendRecordBytes, which swaps in a new file or writes
// behind the last whole record. Reading runs the other way: ReadRecordBytes takes one record at
// the file position, ScanRecordGroups checks its group sizes and ParseRecord builds the groups. An
// append finds its place with that same reader, so changing what the reader accepts also changes
// which bytes an append sets aside. The write limit here is shared by all writes, and -1 means no
// limit.
long long g_writeLimitForTesting = -1;

// Owns one file handle and closes it on every return path. Copying is deleted because two owners
// would close the same handle twice.
class CFile {
public:
    CFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition)
        : m_h(CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    HANDLE Get() const { return m_h; }
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
    void Close()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
        // Resetting the handle lets the destructor run after an explicit Close without closing it
        // again.
        m_h = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_h;
};

// TRUE only when all bytes were written. With a test limit of 10, a 16-byte write puts 10 bytes in
// the file, leaves the limit at 0 and returns false, so callers see the short write a full disk
// gives.
bool WriteAll(HANDLE file, const BYTE* data, DWORD length)
{
    DWORD allowed = length;
    if (g_writeLimitForTesting >= 0) {
        allowed = static_cast<DWORD>(std::min<long long>(length, g_writeLimitForTesting));
        g_writeLimitForTesting -= allowed;
    }
    DWORD written = 0;
    if (allowed && !WriteFile(file, data, allowed, &written, nullptr))
        return false;
    return written == length;
}

// A read that meets the end of the file succeeds with fewer bytes, so the count is compared too. A
// zero length succeeds without touching the file.
bool ReadExactly(HANDLE file, BYTE* data, DWORD length)
{
    DWORD got = 0;
    return !length || (ReadFile(file, data, length, &got, nullptr) && got == length);
}

bool Seek(HANDLE file, LONGLONG offset)
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

LONGLONG Position(HANDLE file)
{
    LARGE_INTEGER zero = {};
    LARGE_INTEGER at = {};
    return SetFilePointerEx(file, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

LONGLONG FileSize(HANDLE file)
{
    LARGE_INTEGER size = {};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// Rounds up: 49 entries give 1 chunk, 50 give (50 + 48) / 49 = 2. An empty group still takes one
// chunk, so its key is stored with a bare 8-byte header.
DWORD ChunkCount(size_t entries)
{
    return entries == 0 ? 1 : static_cast<DWORD>((entries + kMaxGroupEntries - 1) / kMaxGroupEntries);
}

// The offset after the last whole record of an open file, walking from its start.
LONGLONG EndOfWholeRecords(HANDLE file)
{
    const LONGLONG size = FileSize(file);
    if (size < 0 || !Seek(file, 0))
        return -1;
    LONGLONG end = 0;
    std::vector<BYTE> record;
    // Each accepted record is at least 12 bytes long, so the walk moves forward and ends. The
    // first record that fails stops it, and everything from there on counts as the tail.
    while (end < size && ReadRecordBytes(file, record))
        end += static_cast<LONGLONG>(record.size());
    return end;
}

// Keeps the bytes after the last whole record in the ".torn" companion, then cuts them off.
bool SetAsideTornTail(HANDLE file, const std::wstring& path, LONGLONG end)
{
    const LONGLONG size = FileSize(file);
    if (size < 0)
        return false;
    if (size == end)
        return true;
    std::vector<BYTE> tail(static_cast<size_t>(size - end));
    if (!Seek(file, end) || !ReadExactly(file, tail.data(), static_cast<DWORD>(tail.size())))
        return false;
    // OPEN_ALWAYS and the seek to the end below keep tails saved earlier; a new one is added
    // behind them.
    CFile aside(path + L".torn", GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (!aside.IsOpen())
        return false;
    const LONGLONG asideEnd = FileSize(aside.Get());
    if (asideEnd < 0 || !Seek(aside.Get(), asideEnd)
        || !WriteAll(aside.Get(), tail.data(), static_cast<DWORD>(tail.size())) || !FlushFileBuffers(aside.Get()))
        return false;
    // The cut comes only after the copy has been flushed, so a failure before this point leaves
    // the tail in the record file.
    return Seek(file, end) && SetEndOfFile(file);
}

BOOL ReplaceFileWith(const std::wstring& path, const std::vector<BYTE>& record)
{
    const std::wstring temp = path + L".tmp";
    CFile file(temp, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!file.IsOpen())
        return FALSE;
    const bool written = WriteAll(file.Get(), record.data(), static_cast<DWORD>(record.size()))
                         && FlushFileBuffers(file.Get());
    // The handle shares nothing, so it must be closed before the file can be renamed or deleted.
    file.Close();
    if (!written || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL AppendToFile(const std::wstring& path, const std::vector<BYTE>& record)
{
    // Other handles may read during the append but not open the file for writing, so the end found
    // below stays valid until the record is written.
    CFile file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    if (!file.IsOpen())
        return FALSE;
    const LONGLONG end = EndOfWholeRecords(file.Get());
    if (end < 0 || !SetAsideTornTail(file.Get(), path, end) || !Seek(file.Get(), end))
        return FALSE;
    // A failed flush is treated like a short write: the file is cut back to `end`, and the caller
    // may take FALSE to mean the record was not added.
    if (!WriteAll(file.Get(), record.data(), static_cast<DWORD>(record.size())) || !FlushFileBuffers(file.Get())) {
        Seek(file.Get(), end);
        SetEndOfFile(file.Get());
        return FALSE;
    }
    return TRUE;
}

// Numbers months in one running count so that equal months of different years differ: December
// 2023 gives 24288 and January 2024 gives 24289.
int MonthOf(DWORD time)
{
    const SYSTEMTIME st = SecondsToSystemTime(time);
    return st.wYear * 12 + st.wMonth;
}

} // namespace

// Counts one header per chunk: 100 entries make 3 chunks, so 3 x 8 + 100 x 12 = 1224 bytes.
// SerializeGroup must split in the same way, or its writes would not fill the buffer exactly.
DWORD GetGroupSize(const TrafficGroup& group)
{
    return ChunkCount(group.entries.size()) * kGroupHeaderBytes
           + static_cast<DWORD>(group.entries.size()) * kTrafficEntryBytes;
}

DWORD GetRecordSize(const TrafficRecordData& record)
{
    DWORD size = kRecordHeaderBytes;
    for (const TrafficGroup& group : record.groups)
        size += GetGroupSize(group);
    return size;
}

BOOL SerializeGroup(const TrafficGroup& group, BYTE* buffer, DWORD length)
{
    if (!buffer || length != GetGroupSize(group))
        return FALSE;
    CLeWriter writer(buffer, length);
    CAppIdTable& ids = GetAppIdTable();
    size_t next = 0;
    // `next` runs on across the chunks while `n` restarts, so 100 entries are written as 49, 49
    // and 2, all under the same key.
    for (DWORD chunk = 0; chunk < ChunkCount(group.entries.size()); ++chunk) {
        const size_t n = std::min<size_t>(kMaxGroupEntries, group.entries.size() - next);
        writer.WriteU32(kGroupHeaderBytes + static_cast<DWORD>(n) * kTrafficEntryBytes);
        writer.WriteU32(group.key);
        for (size_t i = 0; i < n; ++i, ++next) {
            const TrafficEntry& entry = group.entries[next];
            const DWORD id = ids.GetAppIdByNode(entry.app);
            // The buffer is already partly filled here, so its content must be dropped on FALSE.
            // AppendRecord does so before it opens a file.
            if (!id)
                return FALSE;
            writer.WriteU32(id);
            writer.WriteU32(entry.received);
            writer.WriteU32(entry.sent);
        }
    }
    return TRUE;
}

BOOL SerializeRecord(const TrafficRecordData& record, BYTE* buffer, DWORD length)
{
    if (!buffer || length != GetRecordSize(record))
        return FALSE;
    CLeWriter writer(buffer, length);
    // The record's size word counts itself, so it equals the whole buffer length.
    writer.WriteU32(length);
    writer.WriteU32(record.firstSample);
    writer.WriteU32(record.saveTime);
    DWORD at = kRecordHeaderBytes;
    for (const TrafficGroup& group : record.groups) {
        const DWORD size = GetGroupSize(group);
        if (!SerializeGroup(group, buffer + at, size))
            return FALSE;
        at += size;
    }
    return TRUE;
}

BOOL AppendRecord(const std::wstring& path, const TrafficRecordData& record, BOOL create)
{
    std::vector<BYTE> bytes(GetRecordSize(record));
    if (!SerializeRecord(record, bytes.data(), static_cast<DWORD>(bytes.size())))
        return FALSE;
    return AppendRecordBytes(path, bytes, create);
}

BOOL AppendRecordBytes(const std::wstring& path, const std::vector<BYTE>& record, BOOL create)
{
    // Only the length is checked here; the caller answers for the groups inside.
    if (record.size() < kRecordHeaderBytes)
        return FALSE;
    return create ? ReplaceFileWith(path, record) : AppendToFile(path, record);
}

// `bytes` starts after the size word, so the two times take 8 bytes and the first group lies at
// position 8. Its span gets offset 12, counted from the record's start. A record with no groups
// passes.
BOOL ScanRecordGroups(const BYTE* bytes, DWORD length, std::vector<RecordGroupSpan>* groups)
{
    if (groups)
        groups->clear();
    if (!bytes || length < kRecordHeaderBytes - 4)
        return FALSE;
    DWORD pos = kRecordHeaderBytes - 4;
    while (pos < length) {
        if (length - pos < kGroupHeaderBytes)
            return FALSE;
        const DWORD size = GetLe32(bytes + pos);
        // The lower bound keeps `pos` moving forward. Comparing with `length - pos`, rather than
        // adding `size` to `pos`, avoids a 32-bit wrap on a huge size.
        if (size < kGroupHeaderBytes || size > kMaxGroupBytes || size > length - pos)
            return FALSE;
        if (groups)
            groups->push_back({pos + 4, size, GetLe32(bytes + pos + 4)});
        pos += size;
    }
    return TRUE;
}

BOOL ParseGroup(const BYTE* bytes, DWORD length, TrafficGroup& group)
{
    group.entries.clear();
    group.key = 0;
    if (!bytes || length < 4)
        return FALSE;
    CLeReader reader(bytes, length);
    reader.ReadU32(group.key);
    const DWORD n = (length - 4) / kTrafficEntryBytes;
    // A 32-byte group arrives here as 28 bytes: 4 for the key and 24 for two entries. Any
    // remainder rejects the entries after the key has been read.
    if (n * kTrafficEntryBytes + 4 != length)
        return FALSE;
    CAppIdTable& ids = GetAppIdTable();
    group.entries.reserve(n);
    for (DWORD i = 0; i < n; ++i) {
        DWORD id = 0;
        TrafficEntry entry = {};
        reader.ReadU32(id);
        reader.ReadU32(entry.received);
        reader.ReadU32(entry.sent);
        entry.app = ids.GetAppNodeById(id);
        group.entries.push_back(entry);
    }
    return TRUE;
}

BOOL ParseRecord(const BYTE* bytes, DWORD length, TrafficRecordData& record)
{
    record = TrafficRecordData();
    std::vector<RecordGroupSpan> spans;
    if (!ScanRecordGroups(bytes, length, &spans))
        return FALSE;
    record.firstSample = GetLe32(bytes);
    record.saveTime = GetLe32(bytes + 4);
    record.groups.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        // The span's offset counts the size word that `bytes` does not start with.
        const DWORD at = spans[i].offset - 4;
        // The result is ignored on purpose of the layout: a group with an odd size stays in the
        // record with its key and no entries, and the groups after it are still parsed.
        ParseGroup(bytes + at + 4, spans[i].size - 4, record.groups[i]);
    }
    return TRUE;
}

BOOL ReadRecordBytes(HANDLE file, std::vector<BYTE>& record)
{
    record.clear();
    const LONGLONG at = Position(file);
    const LONGLONG size = FileSize(file);
    // Bounding the stored length by the bytes left in the file, here and below, keeps a damaged
    // size word from causing a huge allocation.
    if (at < 0 || size < 0 || size - at < kRecordHeaderBytes)
        return FALSE;
    BYTE word[4];
    if (!ReadExactly(file, word, 4))
        return FALSE;
    const DWORD length = GetLe32(word);
    if (length < kRecordHeaderBytes || length > size - at)
        return FALSE;
    record.resize(length);
    // The size word was already consumed from the file, so it is put back to give the record as
    // stored. The rest is read behind it.
    PutLe32(record.data(), length);
    if (!ReadExactly(file, record.data() + 4, length - 4) || !ScanRecordGroups(record.data() + 4, length - 4, nullptr)) {
        record.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL ReadRecord(HANDLE file, TrafficRecordData& record)
{
    std::vector<BYTE> bytes;
    if (!ReadRecordBytes(file, bytes))
        return FALSE;
    return ParseRecord(bytes.data() + 4, static_cast<DWORD>(bytes.size() - 4), record);
}

std::vector<std::vector<BYTE>> SplitRecordAtMonths(const std::vector<BYTE>& record)
{
    std::vector<RecordGroupSpan> spans;
    if (record.size() < kRecordHeaderBytes
        || !ScanRecordGroups(record.data() + 4, static_cast<DWORD>(record.size() - 4), &spans))
        return {record};
    const DWORD firstSample = GetLe32(record.data() + 4);
    const DWORD saveTime = GetLe32(record.data() + 8);
    std::vector<std::vector<BYTE>> parts;
    for (size_t i = 0; i < spans.size(); ++i) {
        // Only neighbouring groups are compared, so one part per month relies on the groups being
        // in time order.
        if (parts.empty() || MonthOf(spans[i].key) != MonthOf(spans[i - 1].key)) {
            std::vector<BYTE> header(kRecordHeaderBytes);
            PutLe32(header.data() + 4, parts.empty() ? firstSample : spans[i].key);
            PutLe32(header.data() + 8, saveTime);
            parts.push_back(std::move(header));
        }
        const BYTE* group = record.data() + spans[i].offset;
        parts.back().insert(parts.back().end(), group, group + spans[i].size);
    }
    if (parts.empty())
        return {record};
    // The sizes are filled in last, because a part's length is known only once all its groups are
    // in. Until then the word is zero.
    for (std::vector<BYTE>& part : parts)
        PutLe32(part.data(), static_cast<DWORD>(part.size()));
    return parts;
}

CTrafficFileReader::~CTrafficFileReader()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

// Opens the file once and keeps the handle; later calls rewind to the first record. After a failed
// open the next call tries again.
BOOL CTrafficFileReader::ReadFirstRecord(TrafficRecordData& record)
{
    if (m_file == INVALID_HANDLE_VALUE) {
        m_file = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE)
            return FALSE;
    }
    if (!Seek(m_file, 0))
        return FALSE;
    return ReadRecord(m_file, record);
}

BOOL CTrafficFileReader::ReadNextRecord(TrafficRecordData& record)
{
    // Without an earlier ReadFirstRecord that opened the file there is no position to continue
    // from.
    if (m_file == INVALID_HANDLE_VALUE)
        return FALSE;
    return ReadRecord(m_file, record);
}

void SetRecordWriteLimitForTesting(long long bytes)
{
    g_writeLimitForTesting = bytes;
}
