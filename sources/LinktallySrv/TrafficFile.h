// Traffic record files: the one byte layout of stored traffic (a pending file holds one record,
// a monthly file records appended one after another), its writer and its reader.
//
// Record: size (12 + the group sizes), first-sample time A, save time B, then the groups.
// Group:  size (8 + 12 x n), time key, n entries of application id, bytes received, bytes sent.
// Every number is an unsigned 32-bit little-endian word.
#pragma once
#include "TrafficRecord.h"
#include <string>
#include <vector>

inline constexpr DWORD kRecordHeaderBytes = 12;
inline constexpr DWORD kGroupHeaderBytes = 8;
inline constexpr DWORD kTrafficEntryBytes = 12;
// The reader rejects a group holding more; the writer splits a larger half hour into several
// groups with the same key.
inline constexpr DWORD kMaxGroupEntries = 49;
// The largest group size the reader accepts: its size minus the size word may not exceed 600.
inline constexpr DWORD kMaxGroupBytes = 604;

// Sizes as written, a group of more than 49 entries counted as its several groups.
DWORD GetGroupSize(const TrafficGroup& group);
DWORD GetRecordSize(const TrafficRecordData& record);

// Serialise into a buffer whose length must be exactly the size above; application keys become
// ids of the application-id table (the older product's node its special id). FALSE when the
// length is wrong or an application got no id.
BOOL SerializeGroup(const TrafficGroup& group, BYTE* buffer, DWORD length);
BOOL SerializeRecord(const TrafficRecordData& record, BYTE* buffer, DWORD length);

// Writes the record to the file: with `create` the file is replaced, through a temporary file
// renamed over it, so it always holds either the old or the new record; otherwise the record
// is appended whole or not at all (a short write is cut back to the old end). An unfinished
// record that a crash left at the end is moved to the file's ".torn" companion before the
// append, so it cannot hide the records after it. FALSE when the record was not written.
BOOL AppendRecord(const std::wstring& path, const TrafficRecordData& record, BOOL create);
// The same for a record already in its byte form.
BOOL AppendRecordBytes(const std::wstring& path, const std::vector<BYTE>& record, BOOL create);

// Checks a record's layout: `length` bytes after its size word (A, B, groups) must be exactly
// whole groups, each at least 8 bytes, at most 604, never past the record.
struct RecordGroupSpan {
    DWORD offset; // of the group's size word, from the record's start
    DWORD size;
    DWORD key;
};
BOOL ScanRecordGroups(const BYTE* bytes, DWORD length, std::vector<RecordGroupSpan>* groups);

// Parse the bytes after a record's size word, and one group's bytes after its size word. A
// group whose size is not 8 + 12 x n keeps its key and no entries (ParseGroup gives FALSE);
// ids become name nodes, an unknown id the one "unknown" node.
BOOL ParseRecord(const BYTE* bytes, DWORD length, TrafficRecordData& record);
BOOL ParseGroup(const BYTE* bytes, DWORD length, TrafficGroup& group);

// Reads the record at the file's position, checked against the bytes the file really has; at
// a failure the position is unspecified and the reading ends. ReadRecordBytes gives the whole
// record as stored, size word included.
BOOL ReadRecordBytes(HANDLE file, std::vector<BYTE>& record);
BOOL ReadRecord(HANDLE file, TrafficRecordData& record);

// A record whose groups lie in several calendar months, cut into one record per month: each
// keeps B, the first keeps A, every later one takes its first group's key as A. A record of one
// month comes back as it is. `record` must have passed ScanRecordGroups.
std::vector<std::vector<BYTE>> SplitRecordAtMonths(const std::vector<BYTE>& record);

// Reads one file's records in order. The file is opened at the first read, for reading and
// shared for reading and writing, so the service can append while a report reads.
class CTrafficFileReader {
public:
    explicit CTrafficFileReader(std::wstring path) : m_path(std::move(path)) {}
    ~CTrafficFileReader();
    CTrafficFileReader(const CTrafficFileReader&) = delete;
    CTrafficFileReader& operator=(const CTrafficFileReader&) = delete;

    // FALSE when the file does not exist or holds no readable record.
    BOOL ReadFirstRecord(TrafficRecordData& record);
    // FALSE after the last record and at the first record that cannot be read.
    BOOL ReadNextRecord(TrafficRecordData& record);

private:
    std::wstring m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// For tests: every later write to record files stops after this many more bytes, as on a full
// disk; a negative limit writes everything.
void SetRecordWriteLimitForTesting(long long bytes);
