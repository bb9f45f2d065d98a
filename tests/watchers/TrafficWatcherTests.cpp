// The watcher base: its reset, the sample filter, the fixed fee, the live used volume, the
// "since the order" kind and the broadcasts over the list.
#include "TariffCost.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"
#include "WatcherFixture.h"
#include <functional>
#include <memory>

namespace {

// Records which handlers were reached, and counts accepted samples as a derived watcher would.
class CProbeWatcher : public CTrafficWatcher {
public:
    // The default id serves tests that make a single watcher; watchers that go into the list get
    // ids of their own, because the list removes by id.
    explicit CProbeWatcher(const ReportDefinition& definition, DWORD id = 0x5EE0)
        : CTrafficWatcher(definition), m_id(id)
    {
    }
    // Adds only a count to ResetWatcher, which reaches ClearResult and Notify once each. By now
    // the object is fully built, so those calls land in the overrides below.
    void Reset() override
    {
        ResetWatcher();
        ++resets;
    }
    void ClearResult() override { ++clears; }
    void Notify() override { ++notices; }
    DWORD GetId() override { return m_id; }
    // Takes the steps of a live watcher in order: filter, tariff, price, volume. A refused sample
    // returns FALSE before any of them, so it leaves cost and used volume as they were and does
    // not run onSample.
    BOOL OnSample(const TrafficSample& sample) override
    {
        if (!IsSampleForWatcher(*this, sample))
            return FALSE;
        const ConnectionTariff& tariff = GetSampleTariff(sample);
        // The price depends on the volume used before this sample, so AddUsedVolume has to come
        // after it. With 1000 bytes included and 800 used, a sample of 300 pays for 800 + 300 -
        // 1000 = 100; adding first would charge all 300.
        cost += GetSampleDataCost(tariff.params, sample.sent, sample.received, sample.time,
                                  GetUsedVolumeBefore(sample));
        AddUsedVolume(sample);
        // Comes last because the handler may take this watcher out of the list; nothing after it
        // reads a member.
        if (onSample)
            onSample();
        return TRUE;
    }

    int resets = 0;
    int clears = 0;
    int notices = 0;
    double cost = 0.0;
    std::function<void()> onSample;

private:
    DWORD m_id;
};

// All bytes go in one direction and the other is 0, so the sample's volume is exactly `bytes`. The
// filter compares the owner with a definition's appId.
TrafficSample Sample(DWORD connectionId, DWORD time, DWORD bytes = 100, DWORD owner = 0x7A110001)
{
    return {bytes, 0, connectionId, owner, 80, time};
}

class TrafficWatcherTest : public WatcherTest {};

} // namespace

// While a base constructor runs, C++ virtual calls stop at the base class. The counters therefore
// stay 0, although the reset time shows that the watcher is already set up.
TEST_F(TrafficWatcherTest, ConstructionReachesOnlyTheBaseHandlersAndLaterResetsReachTheDerivedOnes)
{
    CProbeWatcher watcher(Definition(L"GPRS1", PERIOD_TODAY));
    EXPECT_EQ(0, watcher.clears);
    EXPECT_EQ(0, watcher.notices);
    EXPECT_EQ(GetLocalTimeSeconds(), watcher.GetResetTime());

    // Passing midnight shows that a reset works the period out again: "today" now begins on 11
    // March at 00:00, while the reset time keeps the hour, 09:00.
    SetNow(T(2009, 3, 11, 9));
    watcher.Reset();
    EXPECT_EQ(1, watcher.clears);
    EXPECT_EQ(1, watcher.notices);
    EXPECT_EQ(T(2009, 3, 11), watcher.GetDefinition().begin);
    EXPECT_EQ(T(2009, 3, 11, 9), watcher.GetResetTime());
}

TEST_F(TrafficWatcherTest, SampleFilterTakesTheConnectionApplicationAndPeriodFromBeginToBeforeEnd)
{
    // The lower-case name must still match the record GPRS1, and an empty name takes every
    // connection. The ids used below come from the fixture: 1 is usb, 4 is GPRS1.
    CProbeWatcher gprs(Definition(L"gprs1", PERIOD_TODAY));
    CProbeWatcher every(Definition(L"", PERIOD_TODAY));
    CProbeWatcher oneApp(Definition(L"", PERIOD_TODAY, 0, 0, 0x7A110002));
    const DWORD begin = T(2009, 3, 10), end = T(2009, 3, 11);
    struct Case {
        const char* name;
        const CTrafficWatcher& watcher;
        TrafficSample sample;
        bool taken;
    };
    // The period is half open: end - 1 is taken and end is not, so a sample at midnight belongs to
    // the next day alone. Id 0 passes even for a named connection, while id 9, past the four
    // records, does not.
    const Case cases[] = {
        {"at begin", gprs, Sample(4, begin), true},
        {"before begin", gprs, Sample(4, begin - 1), false},
        {"last second", gprs, Sample(4, end - 1), true},
        {"at end", gprs, Sample(4, end), false},
        {"another connection", gprs, Sample(1, begin + 60), false},
        {"connection id 0", gprs, Sample(0, begin + 60), true},
        {"id beyond the records", gprs, Sample(9, begin + 60), false},
        {"every connection", every, Sample(1, begin + 60), true},
        {"its application", oneApp, Sample(1, begin + 60, 1, 0x7A110002), true},
        {"another application", oneApp, Sample(1, begin + 60, 1, 0x7A110001), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.taken, IsSampleForWatcher(c.watcher, c.sample)) << c.name;
}

TEST_F(TrafficWatcherTest, SinceOrderWatcherHasNoPeriodHistoryFeeOrRenewal)
{
    // The fee and the unsaved entry exist so that the zero fee and empty history below follow from
    // the kind of report, not from a lack of data.
    TariffParams fee;
    fee.monthly_price = 900;
    WriteTariff(L"GPRS1", fee);
    SetStoreEntry(4, Record({{T(2009, 3, 10, 9), {{App(L"tmail.exe"), 10, 0}}}}));

    CProbeWatcher watcher(Definition(L"GPRS1", PERIOD_SINCE_ORDER));

    EXPECT_EQ(0u, watcher.GetDefinition().begin);
    EXPECT_EQ(0u, watcher.GetDefinition().end);
    EXPECT_TRUE(watcher.GetStoredGroups().empty());
    EXPECT_EQ(0.0, watcher.GetFixedFee());
    EXPECT_TRUE(IsSampleForWatcher(watcher, Sample(4, T(1990, 1, 1))));
    EXPECT_TRUE(IsSampleForWatcher(watcher, Sample(4, T(2030, 1, 1))));
    // Starts as true so that the check fails if the call leaves it alone. A result of 0 seconds
    // here means that there is no end to wait for, not that the period is over.
    bool expired = true;
    EXPECT_EQ(0u, GetSecondsToPeriodEnd(watcher, T(2030, 1, 1), expired));
    EXPECT_FALSE(expired);
}

// The sum is 1500 + 250 = 1750. A loop that stopped at the first connection without a tariff would
// return 0.
TEST_F(TrafficWatcherTest, FixedFeeOfEveryConnectionSkipsThoseWithoutTariff)
{
    TariffParams gprs;
    gprs.monthly_price = 1500;
    WriteTariff(L"GPRS1", gprs);
    TariffParams wifi;
    wifi.monthly_price = 250;
    WriteTariff(L"wifi", wifi);
    // "usb" (record 1) has no tariff period and comes first.

    EXPECT_DOUBLE_EQ(1750, CPassiveWatcher(Definition(L"", PERIOD_BILLING_MONTH)).GetFixedFee());
    EXPECT_DOUBLE_EQ(1500, CPassiveWatcher(Definition(L"gprs1", PERIOD_BILLING_MONTH)).GetFixedFee());
    EXPECT_DOUBLE_EQ(0, CPassiveWatcher(Definition(L"usb", PERIOD_BILLING_MONTH)).GetFixedFee());
}

TEST_F(TrafficWatcherTest, LiveUsedVolumeRestartsAtTheBillingMonthStart)
{
    WriteTariff(L"GPRS1", BytePriceTariff(1000, 15));
    SetNow(T(2009, 3, 14, 12));
    // A billing year runs across the 15th, so all three samples lie inside the period; a billing
    // month would end there and refuse the last one.
    CProbeWatcher watcher(Definition(L"GPRS1", PERIOD_BILLING_YEAR));

    // The first 800 bytes fit into the 1000 included; the next 300 bring the volume to 1100, so
    // 100 bytes are paid at 1 each.
    EXPECT_TRUE(watcher.OnSample(Sample(4, T(2009, 3, 14, 12), 800)));
    EXPECT_TRUE(watcher.OnSample(Sample(4, T(2009, 3, 14, 23), 300)));
    EXPECT_DOUBLE_EQ(100, watcher.cost);
    EXPECT_TRUE(watcher.OnSample(Sample(4, T(2009, 3, 15, 0), 900)));
    EXPECT_DOUBLE_EQ(100, watcher.cost); // a new billing month: 1000 bytes are free again
    // The 800 + 300 bytes of the old billing month are gone from the volume; only the last sample
    // counts.
    EXPECT_EQ(900u, watcher.GetUsedVolume());
}

TEST_F(TrafficWatcherTest, ClearSinceOrderReportsReachesOnlyThatConnectionsSinceOrderWatchers)
{
    auto sinceOrder = std::make_shared<CProbeWatcher>(Definition(L"GPRS1", PERIOD_SINCE_ORDER), 1);
    auto today = std::make_shared<CProbeWatcher>(Definition(L"GPRS1", PERIOD_TODAY), 2);
    auto other = std::make_shared<CProbeWatcher>(Definition(L"GPRS2", PERIOD_SINCE_ORDER), 3);
    for (const auto& w : {sinceOrder, today, other})
        GetWatcherList().Add(w);

    ClearSinceOrderReports(L"gprs1");

    EXPECT_EQ(1, sinceOrder->clears);
    EXPECT_EQ(0, today->clears);
    EXPECT_EQ(0, other->clears);
}

TEST_F(TrafficWatcherTest, BroadcastReachesEveryWatcherWhenOneRemovesItselfAndAddsAnother)
{
    auto first = std::make_shared<CProbeWatcher>(Definition(L"", PERIOD_SINCE_ORDER), 1);
    auto second = std::make_shared<CProbeWatcher>(Definition(L"", PERIOD_SINCE_ORDER), 2);
    auto late = std::make_shared<CProbeWatcher>(Definition(L"", PERIOD_SINCE_ORDER), 3);
    int firstSamples = 0, secondSamples = 0;
    // Changes the list in the middle of a broadcast. The test's own pointer keeps the watcher
    // alive while its handler runs, even once the list has let go of it.
    first->onSample = [&] {
        ++firstSamples;
        GetWatcherList().Remove(1);
        GetWatcherList().Add(late);
    };
    second->onSample = [&] { ++secondSamples; };
    GetWatcherList().Add(first);
    GetWatcherList().Add(second);

    BroadcastSample(Sample(4, T(2009, 3, 10, 12)));

    EXPECT_EQ(1, firstSamples);
    EXPECT_EQ(1, secondSamples);
    // The two left are second and late.
    EXPECT_EQ(2u, GetWatcherList().Count());
    first.reset();
    BroadcastSample(Sample(4, T(2009, 3, 10, 12)));
    EXPECT_EQ(2, secondSamples);
}
