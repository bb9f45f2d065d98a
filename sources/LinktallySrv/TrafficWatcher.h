// A traffic watcher follows one report definition: its period, the stored traffic of that
// period priced by the tariffs, the period's fixed fee, and every counted sample from then on.
// Alarm, report and passive watchers derive from it. The service keeps its watchers in one
// list, broadcasts to them and arms the time-cost timer (2) and the period timer (3) for them.
#pragma once
#include "ReportProtocol.h"
#include "TrafficRecord.h"
#include "TrafficSample.h"
#include "WatcherHistory.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CTrafficWatcher {
public:
    // Copies the definition and runs the base reset: the period, its stored history and its
    // fixed fee. The reset runs before a derived class exists, so only the base ClearResult and
    // Notify are reached.
    explicit CTrafficWatcher(const ReportDefinition& definition);
    virtual ~CTrafficWatcher() = default;
    CTrafficWatcher(const CTrafficWatcher&) = delete;
    CTrafficWatcher& operator=(const CTrafficWatcher&) = delete;

    virtual void UpdateTimeCost() {}
    // A derived reset calls ResetWatcher first.
    virtual void Reset() { ResetWatcher(); }
    virtual void ClearResult() {}
    // Returns TRUE when the sample belongs to the watcher and was taken.
    virtual BOOL OnSample(const TrafficSample& sample) = 0;
    virtual void Notify() {}
    virtual DWORD GetId() { return 0; }
    virtual void OnDrainEnd() { m_bytesSinceDrain = 0; }

    // Begin and end are those of the last period set.
    const ReportDefinition& GetDefinition() const { return m_definition; }
    // The definition's connection (empty: every connection).
    const std::wstring& GetConnectionName() const { return m_connection; }
    const std::vector<PeriodGroup>& GetStoredGroups() const { return m_storedGroups; }
    // The used volume of every covered connection in its current billing month.
    uint64_t GetUsedVolume() const { return m_usedVolume.Total(); }
    double GetFixedFee() const { return m_fixedFee; }
    double GetWatcherTimeCost() const { return m_timeCost; }
    // Time of the last completed reset; 0 before the first.
    DWORD GetResetTime() const { return m_resetTime; }
    DWORD GetBytesSinceDrain() const { return m_bytesSinceDrain; }
    // Billing day of the named connection's first tariff period, 1 without one (or no name).
    int GetBillingDay() const { return m_billingDay; }

protected:
    // A watcher of every connection and application since its making (kind 8).
    CTrafficWatcher();
    // A watcher whose reset hands the monthly files' groups to `take` file by file instead of
    // keeping them: its stored groups are the data store's alone.
    CTrafficWatcher(const ReportDefinition& definition, PeriodGroupsTake take);

    // The base reset: ClearResult when a reset was done before, the fee, time cost and used
    // volume zeroed, the period and its history set, then Notify.
    void ResetWatcher();
    // Prices the data store's part of the stored groups again, by data only or with the time
    // prices, from the same used volume the first load started it with.
    void ReloadUnsavedHistory(bool timeCost);

    // Tariff of a connection, read once per reset.
    const ConnectionTariff& GetConnectionTariff(const std::wstring& connection);
    // Tariff of the connection the data store names for the sample's connection id.
    const ConnectionTariff& GetSampleTariff(const TrafficSample& sample);
    // The used volume of the sample's connection before the sample, in its billing month (for
    // GetSampleDataCost), and the sample counted in it afterwards.
    uint64_t GetUsedVolumeBefore(const TrafficSample& sample);
    void AddUsedVolume(const TrafficSample& sample);

    ReportDefinition m_definition; // only the period's begin and end ever change
    std::vector<PeriodGroup> m_storedGroups; // in the order the history load appended them
    CUsedVolume m_usedVolume;
    DWORD m_idWord;         // the report watcher's order id; 0 for the others, which have none
    double m_timeCost = 0.0; // hundredths; the report watcher's unsaved time cost
    double m_fixedFee = 0.0; // hundredths; the matching connections' monthly prices
    DWORD m_resetTime = 0;
    DWORD m_bytesSinceDrain = 0; // sent + received of the samples taken since the last drain

private:
    void SetWatcherPeriod();
    double SumFixedFee();

    std::wstring m_connection;
    PeriodGroupsTake m_takeFileGroups;
    int m_billingDay = 1;
    size_t m_unsavedBegin = 0;      // the first stored group taken from the data store
    CUsedVolume m_usedBeforeUnsaved; // the used volume the data store's part started from
    std::map<std::wstring, ConnectionTariff> m_tariffs; // by lower-case connection name
};

// A watcher made for one export: its history and fee only; it takes no samples and is never
// in the watcher list.
class CPassiveWatcher : public CTrafficWatcher {
public:
    explicit CPassiveWatcher(const ReportDefinition& definition) : CTrafficWatcher(definition) {}
    // For an export that needs only sums: the files' groups go to `take` as they are read, and
    // GetStoredGroups holds what follows them (the data store's).
    CPassiveWatcher(const ReportDefinition& definition, PeriodGroupsTake take)
        : CTrafficWatcher(definition, std::move(take))
    {
    }
    BOOL OnSample(const TrafficSample& /*sample*/) override { return FALSE; }
};

// The sample filter at the start of every OnSample: inside the period [begin, end) (a bound of
// 0 is open), of the definition's application (-1: any), and of its connection (empty: any; a
// sample of connection id 0 is taken by every watcher).
bool IsSampleForWatcher(const CTrafficWatcher& watcher, const TrafficSample& sample);

// Seconds from now until the watcher's period is due for renewal (0: it never is), and whether
// it already expired since its last reset. "Today" and "last seven days" renew at every
// midnight, the current billing month and year at their next starts; the other kinds never.
DWORD GetSecondsToPeriodEnd(const CTrafficWatcher& watcher, DWORD now, bool& expired);

// True when the watcher's connection (any connection for an empty name) is active, counted
// and priced by time in its first tariff period.
bool NeedsTimeCostTimer(const CTrafficWatcher& watcher);

// The service's watchers in the order they were added. Broadcasts walk a snapshot, so a
// watcher added or removed by a watcher's own handler is safe; a removed watcher is destroyed
// once no broadcast holds it.
class CWatcherList {
public:
    void Add(std::shared_ptr<CTrafficWatcher> watcher);
    // Removes the first watcher whose GetId equals id; false when none has it.
    bool Remove(DWORD id);
    // Removes the first watcher the predicate accepts; false when it accepts none.
    bool RemoveFirst(const std::function<bool(CTrafficWatcher&)>& match);
    // Removes every watcher the predicate accepts; how many.
    size_t RemoveAll(const std::function<bool(CTrafficWatcher&)>& match);
    std::vector<std::shared_ptr<CTrafficWatcher>> Snapshot() const { return m_watchers; }
    size_t Count() const { return m_watchers.size(); }

private:
    std::vector<std::shared_ptr<CTrafficWatcher>> m_watchers;
};

// The process-wide list; it lives for the whole program.
CWatcherList& GetWatcherList();

// Appends the watcher, then re-evaluates timer 2 and re-arms timer 3 of the service window.
void AddWatcher(std::shared_ptr<CTrafficWatcher> watcher, HWND srvWnd);
// Removes the first watcher with the id and re-evaluates timer 2 (also when none had it);
// timer 3 is left alone. TRUE when one was removed.
BOOL RemoveWatcher(DWORD id, HWND srvWnd);
// The same for the first watcher the predicate accepts, for a caller that tells its watchers
// apart by more than the id (a report order is the pair of client window and order id).
BOOL RemoveWatcherWhere(const std::function<bool(CTrafficWatcher&)>& match, HWND srvWnd);

// Timer 2 (3000 ms) runs exactly while some listed watcher needs it.
void UpdateTimeCostTimer(HWND srvWnd);
// Resets every expired watcher and sets timer 3 to the nearest renewal, at most a day ahead (a
// tick before the renewal only re-arms). Returns the interval set in milliseconds, 0 when the
// timer was left off.
DWORD RearmPeriodTimer(HWND srvWnd);
// Clamp of timer 3's interval: a far renewal is reached by re-arming.
inline constexpr DWORD kMaxPeriodTimerSeconds = 86400;

// ClearResult of every "since the order" watcher of the connection (without regard to case).
void ClearSinceOrderReports(const std::wstring& connection);

// OnSample of every watcher in list order.
void BroadcastSample(const TrafficSample& sample);
// After a drain: OnDrainEnd of every watcher, then Notify of every watcher.
void BroadcastDrainEnd();
// UpdateTimeCost of every watcher (timer 2) and Reset of every watcher (settings changed).
void BroadcastTimeCost();
void BroadcastReset();
