// The watchers' timers on a hidden window: timer 2 while a watched connection is priced by
// time, and timer 3 at the renewal of the watchers' periods.
#include "SrvTimers.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"
#include "WatcherFixture.h"
#include <memory>

namespace {

// These tests add watchers to the global list for a hidden window, move the clock with SetNow and
// call the timer functions directly, so they never wait for a real tick. AddWatcher, RemoveWatcher
// and RemoveWatcherWhere re-evaluate the timers as a side effect; UpdateTimeCostTimer and
// RearmPeriodTimer do so on demand. A renewal reaches a watcher through Reset, which this class
// passes on to ResetWatcher and counts. The tests read a timer's state by killing it, so each
// check also clears it.
class CCountingWatcher : public CTrafficWatcher {
public:
    CCountingWatcher(const ReportDefinition& definition, DWORD id) : CTrafficWatcher(definition), m_id(id) {}
    void Reset() override
    {
        ResetWatcher();
        ++resets;
    }
    BOOL OnSample(const TrafficSample& /*sample*/) override { return FALSE; }
    DWORD GetId() override { return m_id; }

    int resets = 0;

private:
    DWORD m_id;
};

class WatcherTimerTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        // A message-only window is never shown but can still own timers.
        m_window = CreateWindowExW(0, L"STATIC", L"watcher timers", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, m_window);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at its assertion, so the handle may still be null.
        // Destroying the window also ends timers a test left running.
        if (m_window)
            DestroyWindow(m_window);
        WatcherTest::TearDown();
    }

    // Whether the timer was set; the check kills it, so a test asks once per state.
    bool TakeTimer(UINT_PTR id) { return KillTimer(m_window, id) != FALSE; }

    // Returns a shared pointer so that a test can go on reading resets and the definition of a
    // watcher the list also holds.
    std::shared_ptr<CCountingWatcher> Add(const ReportDefinition& definition, DWORD id)
    {
        auto watcher = std::make_shared<CCountingWatcher>(definition, id);
        AddWatcher(watcher, m_window);
        return watcher;
    }

    static void PriceByTime(const std::wstring& connection)
    {
        TariffParams tariff;
        tariff.time_unit = 60;
        tariff.peak_price_time = 5;
        WriteTariff(connection, tariff);
    }

    HWND m_window = nullptr;
};

} // namespace

TEST_F(WatcherTimerTest, TimeCostTimerRunsExactlyWhileAWatchedConnectionIsActiveCountedAndTimePriced)
{
    PriceByTime(L"GPRS1");
    // A time-priced connection alone does not start the timer; a watcher has to cover it.
    EXPECT_FALSE(TakeTimer(TIME_COST_TIMER_ID));

    Add(Definition(L"usb", PERIOD_TODAY), 1);
    EXPECT_FALSE(TakeTimer(TIME_COST_TIMER_ID));

    Add(Definition(L"GPRS1", PERIOD_SINCE_ORDER), 2);
    EXPECT_TRUE(TakeTimer(TIME_COST_TIMER_ID));

    GetTrafficStore().GetConnectionRecord(4)->active = 0;
    // The check above already killed the timer, so this shows that an update does not set it again
    // while the connection is inactive.
    UpdateTimeCostTimer(m_window);
    EXPECT_FALSE(TakeTimer(TIME_COST_TIMER_ID));
    GetTrafficStore().GetConnectionRecord(4)->active = 1;

    Add(Definition(L"", PERIOD_TODAY), 3); // every connection: GPRS1 among them
    EXPECT_TRUE(TakeTimer(TIME_COST_TIMER_ID));
    EXPECT_TRUE(RemoveWatcher(2, m_window));
    // Removing watcher 2 sets the timer again, because watcher 3 still covers GPRS1.
    EXPECT_TRUE(TakeTimer(TIME_COST_TIMER_ID));
    EXPECT_TRUE(RemoveWatcher(3, m_window));
    EXPECT_FALSE(TakeTimer(TIME_COST_TIMER_ID)); // the usb watcher does not keep it running
}

TEST_F(WatcherTimerTest, RemovingAnUnknownIdReturnsZeroAndStillReevaluatesTimer2)
{
    Add(Definition(L"usb", PERIOD_TODAY), 1);
    // Set by hand although no watcher needs it, so that the failed removal has something to clear.
    SetTimer(m_window, TIME_COST_TIMER_ID, kTimeCostTimerInterval, nullptr);

    EXPECT_FALSE(RemoveWatcher(77, m_window));

    EXPECT_FALSE(TakeTimer(TIME_COST_TIMER_ID));
    EXPECT_EQ(1u, GetWatcherList().Count());
}

TEST_F(WatcherTimerTest, RemovingByPredicateTakesTheFirstMatchOnly)
{
    PriceByTime(L"GPRS1");
    Add(Definition(L"GPRS1", PERIOD_TODAY), 5);
    // Both watchers carry id 5, so the predicate below has to tell them apart by their period.
    Add(Definition(L"GPRS1", PERIOD_YESTERDAY), 5);
    EXPECT_TRUE(TakeTimer(TIME_COST_TIMER_ID));

    EXPECT_TRUE(RemoveWatcherWhere(
        [](CTrafficWatcher& w) { return w.GetId() == 5 && w.GetDefinition().periodKind == PERIOD_YESTERDAY; },
        m_window));

    ASSERT_EQ(1u, GetWatcherList().Count());
    EXPECT_EQ(static_cast<DWORD>(PERIOD_TODAY), GetWatcherList().Snapshot()[0]->GetDefinition().periodKind);
    EXPECT_TRUE(TakeTimer(TIME_COST_TIMER_ID)); // re-evaluated: the other GPRS1 watcher needs it
    EXPECT_FALSE(RemoveWatcherWhere([](CTrafficWatcher&) { return false; }, m_window));
}

TEST_F(WatcherTimerTest, SevenDayWatcherRenewsAsARollingWindowAtEveryMidnight)
{
    SetNow(T(2009, 3, 14, 10)); // a Saturday
    auto week = Add(Definition(L"GPRS1", PERIOD_LAST_SEVEN_DAYS), 1);
    EXPECT_EQ(T(2009, 3, 8), week->GetDefinition().begin);
    // Starts as true so that the check below proves the call wrote false.
    bool expired = true;
    // 14 hours remain until midnight. The extra second places the tick just after the period's end
    // instead of on it.
    EXPECT_EQ(14u * 3600 + 1, GetSecondsToPeriodEnd(*week, GetLocalTimeSeconds(), expired));
    EXPECT_FALSE(expired);
    EXPECT_TRUE(TakeTimer(PERIOD_TIMER_ID));

    SetNow(T(2009, 3, 14, 23, 59, 59));
    // One second left plus the extra one: 2000 ms.
    EXPECT_EQ(2000u, RearmPeriodTimer(m_window));
    EXPECT_EQ(0, week->resets);

    for (DWORD day : {T(2009, 3, 15), T(2009, 3, 16)}) {
        SetNow(day + 1);
        // At 00:00:01 the old period is over, so the watcher is reset first and the wait is then
        // measured to the new end: 86399 + 1 seconds.
        EXPECT_EQ(86400000u, RearmPeriodTimer(m_window));
        // On 15 March the window begins on 9 March, on 16 March on the 10th: it moves by a day and
        // does not jump by a week.
        EXPECT_EQ(day - 6 * 86400, week->GetDefinition().begin);
        EXPECT_EQ(day + 86400, week->GetDefinition().end);
    }
    EXPECT_EQ(2, week->resets);
}

TEST_F(WatcherTimerTest, PeriodTimerIsClampedToADayAndAnEarlyTickOnlyRearms)
{
    auto year = Add(Definition(L"GPRS1", PERIOD_BILLING_YEAR), 1);
    auto custom = Add(Definition(L"GPRS1", PERIOD_CUSTOM, T(2009, 1, 1), T(2009, 12, 1)), 2);
    // The ends of both periods are months away, so the wait is cut to one day and the timer has to
    // be armed again day by day.
    EXPECT_EQ(86400000u, RearmPeriodTimer(m_window));

    // The time of such a shortened tick: a day has passed but no period has ended, so nothing may
    // be reset.
    SetNow(T(2009, 3, 11, 12, 0, 1));
    EXPECT_EQ(86400000u, RearmPeriodTimer(m_window));
    EXPECT_EQ(0, year->resets);
    EXPECT_TRUE(TakeTimer(PERIOD_TIMER_ID));

    SetNow(T(2009, 12, 31, 23, 59, 30));
    // 30 seconds to the new year plus the extra one.
    EXPECT_EQ(31000u, RearmPeriodTimer(m_window));
    SetNow(T(2010, 1, 1, 0, 0, 1));
    RearmPeriodTimer(m_window);
    EXPECT_EQ(1, year->resets);
    EXPECT_EQ(T(2010, 1, 1), year->GetDefinition().begin);
    // A custom period has fixed bounds, so its watcher is not renewed although its end on 1
    // December has passed.
    EXPECT_EQ(0, custom->resets);
}

TEST_F(WatcherTimerTest, TodayWatcherRenewsAtMidnightAndOthersKeepTheTimerOff)
{
    Add(Definition(L"GPRS1", PERIOD_YESTERDAY), 1);
    Add(Definition(L"GPRS1", PERIOD_SINCE_ORDER), 2);
    // Neither kind is renewed by this timer; 0 reports that none was set.
    EXPECT_EQ(0u, RearmPeriodTimer(m_window));
    EXPECT_FALSE(TakeTimer(PERIOD_TIMER_ID));

    auto today = Add(Definition(L"GPRS1", PERIOD_TODAY), 3);
    // Exactly at the period's end, which already counts as expired because end is exclusive.
    SetNow(T(2009, 3, 11, 0, 0, 0));
    // The new end is 86400 seconds away; with the extra second that makes 86401, cut to one day.
    EXPECT_EQ(86400000u, RearmPeriodTimer(m_window));
    EXPECT_EQ(1, today->resets);
    EXPECT_EQ(T(2009, 3, 11), today->GetDefinition().begin);
}
