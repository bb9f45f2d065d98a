// Traffic sample intake: the one entry for a counted sample (from the driver's counters or a
// CD_TRAFFIC_SAMPLE message), which decides whether it counts and hands it to the data store
// and to every watcher; and the counting half of the drain of the driver's counters.
#pragma once
#include "TrafficSample.h"
#include <vector>

class CTrafficStore;

// HKLM key and value naming the modem connection that carries the Bluetooth link.
inline constexpr wchar_t kModemStateKey[] = L"System\\State\\Connections\\Modem";
inline constexpr wchar_t kModemDescriptionsValue[] = L"Descriptions";
inline constexpr DWORD kBluetoothLinkId = 3;

class CTrafficDispatcher {
public:
    explicit CTrafficDispatcher(CTrafficStore& store) : m_store(store) {}

    // 1 when the sample was counted: it has bytes, its connection has a record, and a
    // Bluetooth-link sample is given the record named by the modem description, whose
    // connection has settings with counting enabled. Its time is first admitted.
    BOOL CountSample(TrafficSample sample);

private:
    // The id of the connection a Bluetooth-link sample counts under, or 0 to drop it.
    DWORD ResolveBluetoothLink();

    CTrafficStore& m_store;
};

// A sample may be stamped this far ahead of the clock (just before a drain) and keep its time.
inline constexpr DWORD kSampleTimeAllowance = 5;
// The time a sample counts at: its own, unless it is 0 or lies more than the allowance after
// now, when it is now. A later time would open a future group that every later sample of its
// connection joins, out of reach of every report; an earlier one is left as it is.
DWORD AdmitSampleTime(DWORD time, DWORD now);

// The process's dispatcher, over the process's data store.
CTrafficDispatcher& GetTrafficDispatcher();
BOOL CountSample(const TrafficSample& sample);

// A sample carries traffic when it sent or received anything (no 32-bit sum, which can wrap).
BOOL HasTraffic(const TrafficSample& sample);

// A CD_TRAFFIC_SAMPLE payload: counted when it holds at least the 24 bytes of a sample (a
// longer one is read up to that size); 0 for a missing or short payload.
BOOL CountSamplePayload(const void* data, DWORD size);

// The counting half of a drain: counts every sample copied out of the driver's counters (after
// their lock was released) and returns whether any was counted.
BOOL CountDrainedSamples(const std::vector<TrafficSample>& samples);
// The end of every drain: the watchers' drain end and notices, then the pending files.
void EndDrain();
