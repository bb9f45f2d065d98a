// A traffic watcher follows one report definition and receives every counted sample; alarm,
// report and passive watchers derive from it. The service keeps its watchers in one list.
#pragma once
#include "TrafficSample.h"
#include <memory>
#include <vector>

class CTrafficWatcher {
public:
    virtual ~CTrafficWatcher() = default;

    virtual void UpdateTimeCost() {}
    virtual void Reset() {}
    virtual void ClearResult() {}
    // Returns 1 when the sample belongs to the watcher and was taken.
    virtual BOOL OnSample(const TrafficSample& sample) = 0;
    virtual void Notify() {}
    virtual DWORD GetId() { return 0; }
    virtual void OnDrainEnd() {}
};

// The service's watchers in the order they were added. Broadcasts walk a snapshot, so a
// watcher added or removed by a watcher's own handler is safe.
class CWatcherList {
public:
    void Add(std::shared_ptr<CTrafficWatcher> watcher);
    // Removes the first watcher whose GetId equals id; false when none has it.
    bool Remove(DWORD id);
    std::vector<std::shared_ptr<CTrafficWatcher>> Snapshot() const { return m_watchers; }
    size_t Count() const { return m_watchers.size(); }

private:
    std::vector<std::shared_ptr<CTrafficWatcher>> m_watchers;
};

// The process-wide list; it lives for the whole program.
CWatcherList& GetWatcherList();

// OnSample of every watcher in list order.
void BroadcastSample(const TrafficSample& sample);
// After a drain: OnDrainEnd of every watcher, then Notify of every watcher.
void BroadcastDrainEnd();
// UpdateTimeCost of every watcher (timer 2) and Reset of every watcher (settings changed).
void BroadcastTimeCost();
void BroadcastReset();
