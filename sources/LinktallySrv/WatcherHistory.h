// A watcher's period history: the stored traffic of its period from the monthly data files and
// the data store's unsaved groups, priced with each connection's tariff, and the used volume
// that the included volumes are measured against.
#pragma once
#include "ReportProtocol.h"
#include "TariffParams.h"
#include "TrafficRecord.h"
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CTrafficStore;

// The tariff a connection's traffic is priced with: its first tariff period. A connection
// without one is priced with zero prices, data unit 1 and billing day 1, so it costs nothing.
struct ConnectionTariff {
    TariffParams params;
    bool hasPeriod = false;
    int billingDay = 1; // 1-31
};
// Kept between registry changes (ConnectionFacts.h); the second reads the registry each time.
ConnectionTariff ReadConnectionTariff(const std::wstring& connection);
ConnectionTariff ReadConnectionTariffFromRegistry(const std::wstring& connection);
// Where a load takes each connection's tariff from: a watcher reads each one once per reset.
// Without one, ReadConnectionTariff.
using TariffLookup = std::function<ConnectionTariff(const std::wstring& connection)>;
// Takes the groups a load has read so far, in their order; the load empties the array after it.
using PeriodGroupsTake = std::function<void(const std::vector<PeriodGroup>& groups)>;

// Bytes (sent + received) each connection used in its current billing month. The count of a
// connection restarts at every billing-month start of its billing day, so each billing month
// is priced against its own included volume, and one connection's traffic never uses up
// another's. Connections are matched without regard to case.
class CUsedVolume {
public:
    // One connection's count.
    class CCounter {
    public:
        // What the connection used before t in t's billing month; 0 for a billing month that
        // has not been counted yet (a later one, or one before the counted one).
        uint64_t Before(DWORD t) const { return t >= m_begin && t < m_end ? m_bytes : 0; }
        // Counts bytes at t. Bytes of a billing month before the counted one no longer matter
        // and are not counted.
        void Add(int billingDay, DWORD t, uint64_t bytes);
        uint64_t Bytes() const { return m_bytes; }

    private:
        DWORD m_begin = 0; // the counted billing month [begin, end)
        DWORD m_end = 0;
        uint64_t m_bytes = 0;
    };

    void Clear() { m_connections.clear(); }
    // The connection's counter, made when missing; it stays valid until Clear.
    CCounter& For(const std::wstring& connection);
    uint64_t Before(const std::wstring& connection, DWORD t) const;
    void Add(const std::wstring& connection, int billingDay, DWORD t, uint64_t bytes);
    // The sum over the connections of their counted billing months.
    uint64_t Total() const;

private:
    std::map<std::wstring, CCounter> m_connections; // by lower-case connection name
};

// Prices a record as PriceTrafficRecord does, except that the groups of each billing month are
// priced against the volume the connection used in that month before them. The record's time
// cost is spread over the whole record either way. `used` is read, not changed.
void PriceRecordInBillingMonths(const ConnectionTariff& tariff, const TrafficRecordData& record,
                                const CUsedVolume::CCounter& used, bool rounding, PricedRecord& priced);

// The period's traffic from the monthly data files of the definition's connection (every listed
// connection when its name is empty), priced with rounding to data blocks. Empties `groups` and
// `used` first. A group belongs to the period when begin <= key < end; the files are scanned
// from the billing month that holds begin, so the used volume knows the month's earlier traffic.
// An end of 0 loads nothing.
// With `take`, the groups go to it after each file and `groups` never holds more than one
// file's.
void LoadWatcherHistory(const ReportDefinition& definition, std::vector<PeriodGroup>& groups, CUsedVolume& used,
                        const TariffLookup& tariffOf = nullptr, const PeriodGroupsTake& take = nullptr);

// Bytes of this thread's file buffer, which loads keep and reuse.
size_t GetHistoryFileBufferBytes();

// The data store's unsaved traffic of the period, appended after the files' groups: each
// matching entry is priced once (no rounding, its save time set to now), then its groups of the
// period are copied. Every group before end counts in the used volume. Without `timeCost` the
// entries are priced by data only: a by-application table adds their time cost itself
// (GetUnsavedTimeCost), and it must not be charged twice.
void AddUnsavedHistory(CTrafficStore& store, const ReportDefinition& definition, std::vector<PeriodGroup>& groups,
                       CUsedVolume& used, bool timeCost = true, const TariffLookup& tariffOf = nullptr);
void AddUnsavedHistory(const ReportDefinition& definition, std::vector<PeriodGroup>& groups, CUsedVolume& used,
                       bool timeCost = true, const TariffLookup& tariffOf = nullptr);

// The time cost of each matching entry from its first sample to now, counted only inside the
// definition's period (a bound of 0 is open); entries of connections without a tariff period
// add 0.
double GetUnsavedTimeCost(CTrafficStore& store, const ReportDefinition& definition);
double GetUnsavedTimeCost(const ReportDefinition& definition);

// The definition's connection name (up to its terminating zero).
std::wstring GetDefinitionConnection(const ReportDefinition& definition);
