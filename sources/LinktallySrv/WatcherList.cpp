// The watcher list and its broadcasts.
#include "TrafficWatcher.h"
#include <algorithm>

void CWatcherList::Add(std::shared_ptr<CTrafficWatcher> watcher)
{
    m_watchers.push_back(std::move(watcher));
}

bool CWatcherList::Remove(DWORD id)
{
    auto it = std::find_if(m_watchers.begin(), m_watchers.end(),
                           [id](const std::shared_ptr<CTrafficWatcher>& w) { return w->GetId() == id; });
    if (it == m_watchers.end())
        return false;
    m_watchers.erase(it);
    return true;
}

CWatcherList& GetWatcherList()
{
    static CWatcherList list;
    return list;
}

void BroadcastSample(const TrafficSample& sample)
{
    for (const auto& watcher : GetWatcherList().Snapshot())
        watcher->OnSample(sample);
}

void BroadcastDrainEnd()
{
    const auto watchers = GetWatcherList().Snapshot();
    for (const auto& watcher : watchers)
        watcher->OnDrainEnd();
    for (const auto& watcher : watchers)
        watcher->Notify();
}

void BroadcastTimeCost()
{
    for (const auto& watcher : GetWatcherList().Snapshot())
        watcher->UpdateTimeCost();
}

void BroadcastReset()
{
    for (const auto& watcher : GetWatcherList().Snapshot())
        watcher->Reset();
}
