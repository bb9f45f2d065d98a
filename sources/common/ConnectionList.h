// The device's dial-up connection entries, held once per process, and the access point name
// of a connection.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct ConnectionEntry {
    std::wstring name;
    std::wstring apn; // empty for a Bluetooth modem entry
};

// Longest entry or access point name taken from a provisioning answer; longer ones are cut.
inline constexpr size_t kMaxEntryValueLength = 100;
// How long a reader waits for the first fill of the list.
inline constexpr DWORD kFirstFillTimeoutMs = 30000;

// Filled by one thread (the service's connection-entries thread), read by the others. The
// entries are only touched under the lock; readers wait for the first fill.
class CConnectionList {
public:
    CConnectionList();
    ~CConnectionList();
    CConnectionList(const CConnectionList&) = delete;
    CConnectionList& operator=(const CConnectionList&) = delete;

    // Copies the entries once the first fill happened, waiting at most timeoutMs for it.
    // TRUE only when the copy is a complete read of the device's entries. FALSE when the wait
    // timed out or no filling was ever started (entries empty), or when the last read failed
    // (entries: the last list read) or was cut short (entries: those read before the cut): a
    // caller must not take a missing entry for a vanished one then.
    BOOL GetEntries(std::vector<ConnectionEntry>& entries, DWORD timeoutMs = kFirstFillTimeoutMs) const;
    // The window that receives the notice after each fill; 0 drops the notices.
    void SetNotifyWindow(HWND window);
    BOOL IsRunning() const { return m_running != 0; }
    HANDLE GetThread() const { return m_thread; }

    // Filling side: the filling thread and its start only.

    // Makes the "filled" event (not set) and the stop event, and sets the running flag. FALSE
    // when a filling was already started or the events cannot be made.
    BOOL PrepareFilling();
    // Takes ownership of the filling thread's handle.
    void SetThread(HANDLE thread);
    // Swaps in the entries of a read and, still under the lock, posts `notice` (0, 0) to the
    // notify window, so the notice's handler always copies the whole list.
    void StoreRead(std::vector<ConnectionEntry>& entries, BOOL complete, UINT notice);
    // A read that gave no answer: the list stays as it was, marked incomplete; posts `notice`.
    void StoreFailedRead(UINT notice);
    void SetFilled();
    // Signalled when the filling thread is asked to end.
    HANDLE GetStopEvent() const { return m_stop; }
    void SetStopped();
    // Asks the filling thread to end and waits for it; TRUE when it has ended (or none ran).
    BOOL StopFilling(DWORD timeoutMs);

private:
    void PostNotice(UINT notice) const;

    HWND m_notifyWindow = nullptr;
    HANDLE m_thread = nullptr;
    mutable CRITICAL_SECTION m_lock;
    volatile LONG m_running = 0;
    HANDLE m_filled = nullptr; // manual reset: stays set after the first fill
    HANDLE m_stop = nullptr;
    std::vector<ConnectionEntry> m_entries;
    BOOL m_complete = FALSE;
};

// The process-wide list: created empty on first use, destroyed at process exit.
CConnectionList& GetConnectionList();

// Access point name of a connection: the fixed connections' own words, else the "apn" of its
// settings, else the configuration manager's answer, which is cached for the life of the
// process (an empty answer too). The cache has no lock: one thread of a process uses it.
std::wstring GetApnByConnectionName(const std::wstring& name);

// The value in a provisioning answer right after `marker` (searched from `pos`, found before
// `limit`) up to the next double quote, unescaped and cut to kMaxEntryValueLength; `pos` moves
// past the closing quote. FALSE, `pos` untouched, when the marker or the quote is missing.
BOOL ReadAnswerValue(const std::wstring& answer, const wchar_t* marker, size_t& pos, size_t limit,
                     std::wstring& value);

// The provisioning query of one cellular entry's access point, the name escaped.
std::wstring BuildApnQuery(const std::wstring& connectionName);
// The access point of an answer to that query, unescaped and cut to kMaxEntryValueLength;
// empty when the answer holds none.
std::wstring FindApnInAnswer(const std::wstring& answer);
