// Traffic history of the older product taken over into the monthly data files: its history
// file and pending counters, read per profile, each record appended as a traffic record.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

// Status text of the history stage.
inline constexpr UINT IDS_CONVERT_HISTORY = 184;
// Status text when part of the history could not be written.
inline constexpr UINT IDS_CONVERT_HISTORY_FAILED = 187;

// One record of the older product's history file: time (seconds since 1970, UTC), bytes
// received, bytes sent; 12 bytes, little-endian, one after another. A trailing remainder of a
// file is no record.
struct OldHistoryRecord {
    DWORD time;
    DWORD received;
    DWORD sent;
};
inline constexpr DWORD kOldHistoryRecordBytes = 12;
static_assert(sizeof(OldHistoryRecord) == kOldHistoryRecordBytes);

OldHistoryRecord ParseOldHistoryRecord(const BYTE (&bytes)[kOldHistoryRecordBytes]);

// Owns one handle: invalid when none is held, closed on destruction.
class CHandleHolder {
public:
    CHandleHolder() = default;
    explicit CHandleHolder(HANDLE handle) : m_handle(handle) {}
    ~CHandleHolder() { Close(); }
    CHandleHolder(const CHandleHolder&) = delete;
    CHandleHolder& operator=(const CHandleHolder&) = delete;

    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    // Closes the handle held and takes the new one.
    void Reset(HANDLE handle);
    void Close();

protected:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// A profile's history file: its "filename", else the older product's "languagedir" followed by
// "\Celltally.dat" (profiles without a file name share that one).
std::wstring GetOldHistoryFileName(int profile);

// Counts the older product had not yet put into its file: "lastTime", and "received" and
// "sent" (profile 1) or "received<p>" and "sent<p>".
struct OldPendingCounters {
    DWORD lastTime = 0;
    DWORD received = 0;
    DWORD sent = 0;
    // They form one more record after the file's records.
    bool IsRecord() const { return lastTime != 0 && (received != 0 || sent != 0); }
};
OldPendingCounters ReadOldPendingCounters(int profile);

// Reads a profile's history: the file's records, then the pending counters' record.
class COldHistoryReader : public CHandleHolder {
public:
    // Opens the history file for reading, shared for reading and writing so that programs
    // still writing it go on; the number of records (0 without a file or pending counters).
    DWORD Open(int profile);
    // The next record. FALSE when it cannot be read; the record is passed over.
    BOOL ReadRecord(DWORD& time, DWORD& received, DWORD& sent);
    // Goes past the first `count` records without reading them.
    void Skip(DWORD count);
    DWORD GetRecordCount() const { return m_records; }

private:
    DWORD m_records = 0;
    DWORD m_index = 0; // of the last record read, from 1
    DWORD m_lastTime = 0;
    DWORD m_received = 0;
    DWORD m_sent = 0;
    BOOL m_pending = FALSE;
};

// A UTC time of the history as the device's local time value, by the platform's time zone with
// the rules of that date.
DWORD OldHistoryTimeToLocal(DWORD utcSeconds);
// For tests: a fixed offset in seconds ahead of UTC replaces the platform's time zone; nullopt
// brings the platform back.
void SetUtcOffsetForTesting(std::optional<LONG> secondsAhead);

// The traffic record of one old record at local time t: first-sample time t, save time
// t + 3600, one group keyed t with one entry of the older product's application id.
inline constexpr DWORD kMigratedRecordBytes = 32;
std::vector<BYTE> BuildMigratedRecord(DWORD localTime, DWORD received, DWORD sent);

// The bar's position before record k (from 0) of d during profile p's history.
int GetHistoryProgress(DWORD k, DWORD d, int profile);

// The history stage: every used profile's records go to the monthly data files of its
// connection. What each profile has taken over is recorded, so a later run goes on after it
// and never appends a record twice. Progress and status go to the dialog (none when null).
// FALSE when a profile stopped at a failed write.
BOOL ConvertHistory(HWND dialog);
