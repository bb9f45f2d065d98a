// The watcher list, its broadcasts and the service window's timers 2 and 3 for the watchers.
#include "TrafficWatcher.h"
#include "SrvTimers.h"
#include "StringUtil.h"
#include "TimeLib.h"
#include <algorithm>

// Keeps the process's list of watchers, passes samples and events on to them, and sets two timers
// of the service window by what they need. Adding changes the list first and then works out both
// timers from it, so the new watcher counts. The broadcasts and timer functions walk a Snapshot of
// the list rather than the list itself.
void CWatcherList::Add(std::shared_ptr<CTrafficWatcher> watcher)
{
    m_watchers.push_back(std::move(watcher));
}

bool CWatcherList::Remove(DWORD id)
{
    return RemoveFirst([id](CTrafficWatcher& w) { return w.GetId() == id; });
}

bool CWatcherList::RemoveFirst(const std::function<bool(CTrafficWatcher&)>& match)
{
    // Takes the first match in the order of adding; later matches stay in the list.
    auto it = std::find_if(m_watchers.begin(), m_watchers.end(),
                           [&match](const std::shared_ptr<CTrafficWatcher>& w) { return match(*w); });
    if (it == m_watchers.end())
        return false;
    m_watchers.erase(it);
    return true;
}

size_t CWatcherList::RemoveAll(const std::function<bool(CTrafficWatcher&)>& match)
{
    const size_t before = m_watchers.size();
    std::erase_if(m_watchers, [&match](const std::shared_ptr<CTrafficWatcher>& w) { return match(*w); });
    return before - m_watchers.size();
}

CWatcherList& GetWatcherList()
{
    // Built on the first call and shared by all callers.
    static CWatcherList list;
    return list;
}

void AddWatcher(std::shared_ptr<CTrafficWatcher> watcher, HWND srvWnd)
{
    GetWatcherList().Add(std::move(watcher));
    UpdateTimeCostTimer(srvWnd);
    RearmPeriodTimer(srvWnd);
}

BOOL RemoveWatcher(DWORD id, HWND srvWnd)
{
    return RemoveWatcherWhere([id](CTrafficWatcher& w) { return w.GetId() == id; }, srvWnd);
}

BOOL RemoveWatcherWhere(const std::function<bool(CTrafficWatcher&)>& match, HWND srvWnd)
{
    const bool removed = GetWatcherList().RemoveFirst(match);
    UpdateTimeCostTimer(srvWnd);
    return removed ? TRUE : FALSE;
}

void UpdateTimeCostTimer(HWND srvWnd)
{
    if (!srvWnd)
        return;
    // Killed first, so the timer stays off when the last watcher that needs it is gone.
    KillTimer(srvWnd, TIME_COST_TIMER_ID);
    const auto watchers = GetWatcherList().Snapshot();
    if (std::any_of(watchers.begin(), watchers.end(),
                    [](const std::shared_ptr<CTrafficWatcher>& w) { return NeedsTimeCostTimer(*w); }))
        SetTimer(srvWnd, TIME_COST_TIMER_ID, kTimeCostTimerInterval, nullptr);
}

// Finds the shortest time to a period end, resets the watchers whose period has expired, and arms
// the timer for that time. Returns the interval in milliseconds, or 0 when no timer was set.
DWORD RearmPeriodTimer(HWND srvWnd)
{
    const DWORD now = GetLocalTimeSeconds();
    DWORD nearest = 0;
    for (const auto& watcher : GetWatcherList().Snapshot()) {
        bool expired = false;
        const DWORD seconds = GetSecondsToPeriodEnd(*watcher, now, expired);
        // Zero seconds means nothing to wait for and must not win the minimum: with 7200, 0 and
        // 600, nearest becomes 7200, stays there, then drops to 600.
        if (seconds != 0 && (nearest == 0 || seconds < nearest))
            nearest = seconds;
        if (expired)
            watcher->Reset();
    }
    // Without a window the expired watchers have still been reset; only the timer is left out.
    if (!srvWnd)
        return 0;
    KillTimer(srvWnd, PERIOD_TIMER_ID);
    if (nearest == 0)
        return 0;
    // 64-bit, since a billing year's renewal in milliseconds does not fit 32 bits.
    const uint64_t interval = static_cast<uint64_t>(std::min(nearest, kMaxPeriodTimerSeconds)) * 1000u;
    // The cap can end the interval before the nearest period does; a further call then arms the
    // timer for what remains.
    if (!SetTimer(srvWnd, PERIOD_TIMER_ID, static_cast<UINT>(interval), nullptr))
        return 0;
    return static_cast<DWORD>(interval);
}

void ClearSinceOrderReports(const std::wstring& connection)
{
    for (const auto& watcher : GetWatcherList().Snapshot()) {
        if (watcher->GetDefinition().periodKind == PERIOD_SINCE_ORDER
            && EqualsNoCase(watcher->GetConnectionName(), connection))
            watcher->ClearResult();
    }
}

void BroadcastSample(const TrafficSample& sample)
{
    for (const auto& watcher : GetWatcherList().Snapshot())
        watcher->OnSample(sample);
}

void BroadcastDrainEnd()
{
    const auto watchers = GetWatcherList().Snapshot();
    // Two passes: every watcher finishes its drain before the first Notify goes out, so no
    // notification runs while another watcher still has its drain end to handle.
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
