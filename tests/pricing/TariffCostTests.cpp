// Tariff cost: peak and off-peak hours and days, time cost, sample data cost, data blocks and the
// included volume inside and across the groups of a stored record.
#include "TariffCost.h"
#include "TimeLib.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <limits>

namespace {

using TestSupport::T;

// 2009-03-04 is a Wednesday, 2009-03-07 a Saturday, 2009-03-08 a Sunday.
TariffParams Hours(DWORD dayStart, DWORD nightStart, DWORD mask)
{
    // Only the hours and the day mask are set here. A test that prices time or data sets the units
    // and prices itself.
    TariffParams p;
    p.day_start = dayStart;
    p.night_start = nightStart;
    p.peak_day_mask = mask;
    return p;
}

// Peak 8-20 on every day; data 1 per byte at peak, free off peak unless given.
TariffParams DataTariff(int64_t inclusive, DWORD peak = 1, DWORD offpeak = 1)
{
    // Mask 127 has all seven day bits set, so with peak hours 8 to 20 a time at noon is peak and
    // one at 23:00 is off-peak on whatever day it falls.
    TariffParams p = Hours(8, 20, 127);
    p.inclusive = inclusive;
    // One byte per unit at price 1 makes a cost equal to the number of billed bytes, so expected
    // values can be read as byte counts. Both prices default to 1; a free night needs an explicit
    // 0 for the off-peak price.
    p.data_unit = 1;
    p.peak_price_data = peak;
    p.offpeak_price_data = offpeak;
    return p;
}

// The pairs are received first, then sent, while GetSampleDataCost takes sent before received. The
// key is also the group's time: it decides whether the group's bytes are priced at the peak or the
// off-peak rate.
TrafficGroup Group(DWORD key, std::initializer_list<std::pair<DWORD, DWORD>> entries)
{
    TrafficGroup g;
    g.key = key;
    for (const auto& [received, sent] : entries)
        g.entries.push_back(TrafficEntry{nullptr, received, sent});
    return g;
}

// The two times bound the period charged for time. The data tests pass the same time twice, which
// leaves a period of zero length, so that their totals hold data cost alone.
TrafficRecordData Record(DWORD a, DWORD b, std::vector<TrafficGroup> groups)
{
    TrafficRecordData r;
    r.firstSample = a;
    r.saveTime = b;
    r.groups = std::move(groups);
    return r;
}

// Time cost and the extra bytes of block rounding are both booked on the items, so this sum is the
// full charge for a record.
double TotalCost(const PricedRecord& priced)
{
    double sum = 0;
    for (const PeriodGroup& g : priced.groups)
        for (const PricedItem& item : g.items)
            sum += item.cost;
    return sum;
}

// What the same traffic costs when its entries arrive one by one as live samples.
double LiveCost(const TariffParams& params, const TrafficRecordData& record, uint64_t used)
{
    double sum = 0;
    for (const TrafficGroup& g : record.groups)
        for (const TrafficEntry& e : g.entries) {
            // The entry is priced before its own bytes join the used volume; the other way round
            // they would count against the included volume twice. With 1150 included, 1000 used
            // and three entries of 100 bytes, the costs are 0, 50 and 100.
            sum += GetSampleDataCost(params, e.sent, e.received, g.key, used);
            // Widened before the addition, because two DWORD counts near 4 GiB would wrap in 32
            // bits.
            used += static_cast<uint64_t>(e.sent) + e.received;
        }
    return sum;
}

} // namespace

// A time is off-peak when both its hour and its day say so. The start hour of a period belongs to
// it and the end hour does not: 08:00:00 is already peak and 20:00:00 already off-peak. Mask 65 is
// 1 + 64, Sunday and Saturday.
TEST(TariffCost, OffPeakByHoursAndDayMask)
{
    struct Case {
        DWORD dayStart, nightStart, mask;
        const char* time;
        bool offPeak;
    } const cases[] = {
        {8, 20, 127, "2009-03-04 07:59:59", true},
        {8, 20, 127, "2009-03-04 08:00:00", false},
        {8, 20, 127, "2009-03-04 19:59:59", false},
        {8, 20, 127, "2009-03-04 20:00:00", true},
        {8, 20, 65, "2009-03-04 22:00:00", false}, // Wednesday is not an off-peak day
        {8, 20, 65, "2009-03-07 22:00:00", true},  // Saturday
        {8, 20, 65, "2009-03-08 03:00:00", true},  // Sunday
        {8, 20, 65, "2009-03-08 12:00:00", false}, // peak hours hold on off-peak days too
        {8, 8, 127, "2009-03-04 03:00:00", false}, // equal hours: always peak
        {8, 8, 127, "2009-03-04 08:00:00", false},
        {8, 20, 0, "2009-03-07 22:00:00", false},  // no off-peak day at all
        {22, 6, 127, "2009-03-04 05:59:59", false}, // peak hours across midnight
        {22, 6, 127, "2009-03-04 06:00:00", true},
        {22, 6, 127, "2009-03-04 21:59:59", true},
        {22, 6, 127, "2009-03-04 22:00:00", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.offPeak, IsOffPeakTime(Hours(c.dayStart, c.nightStart, c.mask), T(c.time)))
            << c.dayStart << "/" << c.nightStart << " mask " << c.mask << " at " << c.time;
}

TEST(TariffCost, DayMaskBitZeroIsSunday)
{
    for (int day = 0; day < 7; ++day) {
        // Noon lies inside the peak hours 8 to 20, so a true result shows that IsOffPeakDay looks
        // at the mask and not at the hour.
        const DWORD t = T("2009-03-08 12:00:00") + day * 86400u; // Sunday + day
        // The first mask holds this day's bit alone, the second every bit but this one, so a
        // shifted or reversed bit order fails in one of the two checks.
        EXPECT_TRUE(IsOffPeakDay(Hours(8, 20, 1u << day), t)) << day;
        EXPECT_FALSE(IsOffPeakDay(Hours(8, 20, 127u & ~(1u << day)), t)) << day;
    }
}

// The switch returned lies on the calendar day of the given time. After the day's last switch the
// result is earlier than that time, so a caller must compare the two before using the result as
// the end of a stretch.
TEST(TariffCost, NextRateSwitchOnTheSameDay)
{
    struct Case {
        DWORD dayStart, nightStart;
        const char* time;
        const char* next;
    } const cases[] = {
        {8, 20, "2009-03-04 03:00:00", "2009-03-04 08:00:00"},
        {8, 20, "2009-03-04 10:30:00", "2009-03-04 20:00:00"},
        {8, 20, "2009-03-04 21:00:00", "2009-03-04 08:00:00"}, // before t: no switch left
        {22, 6, "2009-03-04 03:00:00", "2009-03-04 06:00:00"},
        {22, 6, "2009-03-04 10:00:00", "2009-03-04 22:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T(c.next), GetNextRateSwitch(Hours(c.dayStart, c.nightStart, 127), T(c.time))) << c.time;
}

TEST(TariffCost, TimeCostSplitsAtRateSwitches)
{
    TariffParams p = Hours(8, 20, 127);
    // Prices are per 60 seconds, so the costs below are minutes times price.
    p.time_unit = 60;
    p.peak_price_time = 10;
    p.offpeak_price_time = 4;
    TariffParams flat = p;
    // With a unit of 0 the price is charged once for the whole period, at the rate in force at its
    // start, however long the period is.
    flat.time_unit = 0;
    TariffParams samePrices = p;
    samePrices.offpeak_price_time = 10;
    // From 07:30 to 08:30 there are 30 minutes at 4 and 30 at 10, 120 + 300. From 21:00 to 09:00
    // the only switch found is 08:00 of the starting day, already past, so all 720 minutes keep
    // the night price. An empty or reversed period costs 0.
    struct Case {
        const TariffParams* params;
        const char* from;
        const char* to;
        double cost;
    } const cases[] = {
        {&p, "2009-03-04 07:30:00", "2009-03-04 08:30:00", 120 + 300},
        {&p, "2009-03-04 07:00:00", "2009-03-04 21:00:00", 240 + 7200 + 240},
        {&p, "2009-03-04 21:00:00", "2009-03-05 09:00:00", 720 * 4}, // no switch sought past midnight
        {&p, "2009-03-04 10:00:00", "2009-03-04 10:00:00", 0},
        {&p, "2009-03-04 11:00:00", "2009-03-04 10:00:00", 0},
        {&flat, "2009-03-04 10:00:00", "2009-03-04 23:00:00", 10}, // flat price of the start
        {&flat, "2009-03-04 22:00:00", "2009-03-04 23:00:00", 4},
        {&samePrices, "2009-03-04 07:30:00", "2009-03-04 08:30:00", 600},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.cost, GetTimeCost(*c.params, T(c.from), T(c.to))) << c.from << " - " << c.to;
}

TEST(TariffCost, SampleDataCostBeyondIncludedVolume)
{
    const DWORD noon = T("2009-03-04 12:00:00"), night = T("2009-03-04 23:00:00");
    TariffParams p = DataTariff(1000, 5, 5);
    p.data_unit = 100;
    TariffParams freeNights = DataTariff(0, 5, 0);
    freeNights.data_unit = 100;
    TariffParams noUnit = p;
    noUnit.data_unit = 0;
    TariffParams unlimited = DataTariff(std::numeric_limits<int64_t>::max());
    TariffParams negative = DataTariff(-500);
    // Billable bytes are those beyond the included volume, but never more than the sample itself.
    // In the first case 900 + 300 is 200 over 1000, and 200 / 100 * 5 gives 10. With the used
    // volume at the 64-bit maximum, adding 10 would wrap to 9 and look like an unused volume, yet
    // all 10 bytes must be billed. A negative volume counts as 0, so 10 bytes cost 10 and not 510.
    struct Case {
        const TariffParams* params;
        DWORD sent, received, t;
        uint64_t used;
        double cost;
    } const cases[] = {
        {&p, 100, 200, noon, 900, 10},   // 200 billable bytes
        {&p, 100, 0, noon, 900, 0},      // wholly inside
        {&p, 100, 200, noon, 5000, 15},  // used past the volume: all 300 bytes
        {&noUnit, 100, 200, noon, 5000, 0},
        {&freeNights, 100, 200, night, 0, 0},
        {&freeNights, 100, 200, noon, 0, 15},
        {&unlimited, 0xFFFFFFFF, 0xFFFFFFFF, noon, 0, 0},
        {&unlimited, 10, 0, noon, std::numeric_limits<uint64_t>::max(), 10},
        {&negative, 10, 0, noon, 0, 10},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.cost, GetSampleDataCost(*c.params, c.sent, c.received, c.t, c.used))
            << c.sent << "+" << c.received << " used " << c.used;
}

TEST(TariffCost, CostSharesSumToTheValue)
{
    // The flags mark the last group and the last entry. An ordinary entry gets the value divided
    // by the groups and then by the entries of its group.
    EXPECT_DOUBLE_EQ(100.0 / 2 / 3, SplitCostShare(100, false, false, 2, 3));
    double sum = 0;
    for (size_t g = 0; g < 3; ++g)
        for (size_t e = 0; e < 7; ++e)
            sum += SplitCostShare(100, g == 2, e == 6, 3, 7);
    EXPECT_NEAR(100.0, sum, 1e-9);
    // No groups or no entries gives a share of 0 instead of a division by zero.
    EXPECT_EQ(0.0, SplitCostShare(100, true, true, 0, 1));
    EXPECT_EQ(0.0, SplitCostShare(100, true, true, 1, 0));
}

TEST(TariffCost, RecordTimeCostIsSpreadOverEveryEntry)
{
    TariffParams p = Hours(8, 20, 127);
    p.time_unit = 60;
    p.peak_price_time = 10;
    p.offpeak_price_time = 10;
    const DWORD a = T("2009-03-04 12:00:00");
    // 600 seconds are ten units at 10, so 100 in all. The second group's key lies after the save
    // time and still changes nothing: the period comes from the record's two times. Shares go by
    // the number of entries and not by bytes, hence the differing byte counts.
    const TrafficRecordData record = Record(a, a + 600, {Group(a, {{1, 1}, {2, 2}, {3, 3}}),
                                                          Group(a + 1800, {{1, 1}, {2, 2}, {3, 3}})});
    PricedRecord priced;
    PriceTrafficRecord(p, record, priced, 0, true);
    ASSERT_EQ(2u, priced.groups.size());
    for (const PeriodGroup& g : priced.groups) {
        ASSERT_EQ(3u, g.items.size());
        for (const PricedItem& item : g.items)
            EXPECT_NEAR(100.0 / 2 / 3, item.cost, 1e-9);
    }
    EXPECT_NEAR(100.0, TotalCost(priced), 1e-9);
    EXPECT_EQ(a, priced.firstSample);
    EXPECT_EQ(a + 600, priced.saveTime);
    // Groups and entries keep their order and their byte counts in the priced record.
    EXPECT_EQ(3u, priced.groups[1].items[2].received);
}

TEST(TariffCost, DataBlocksRoundTheRecordTotalOnce)
{
    const DWORD noon = T("2009-03-04 12:00:00"), night = T("2009-03-04 23:00:00");
    TariffParams p = DataTariff(0);
    p.data_block = 1024;
    TariffParams freeNights = DataTariff(0, 1, 0);
    freeNights.data_block = 1024;
    // The whole record is rounded up once, not each entry: three entries of 100 bytes make one
    // block of 1024, not three. With the free group first, 1000 + 100 bytes round to 2048; the 948
    // extra are charged at the last group's price and the night's 1000 cost nothing.
    struct Case {
        const char* what;
        const TariffParams* params;
        TrafficRecordData record;
        bool rounding;
        double billed;
    } const cases[] = {
        {"2500 bytes", &p, Record(noon, noon, {Group(noon, {{2000, 500}})}), true, 3072},
        {"2048 bytes", &p, Record(noon, noon, {Group(noon, {{2048, 0}})}), true, 2048},
        {"rounding off", &p, Record(noon, noon, {Group(noon, {{2000, 500}})}), false, 2500},
        // A total that is a whole number of blocks is not rounded again at the later entries.
        {"two entries, whole blocks", &p, Record(noon, noon, {Group(noon, {{512, 0}, {512, 0}})}), true, 1024},
        {"three entries", &p, Record(noon, noon, {Group(noon, {{100, 0}, {100, 0}, {100, 0}})}), true, 1024},
        {"over two groups", &p,
         Record(noon, noon, {Group(noon, {{1000, 0}}), Group(noon + 1800, {{100, 0}})}), true, 2048},
        // The free night's bytes count in the total; the extra is charged in the last group.
        {"free group first", &freeNights,
         Record(night, night, {Group(night, {{1000, 0}}), Group(noon + 86400, {{100, 0}})}), true, 100 + 948},
        // A free last group charges no extra bytes.
        {"free last group", &freeNights,
         Record(noon, noon, {Group(noon, {{100, 0}}), Group(night, {{100, 0}})}), true, 100},
        {"empty record", &p, Record(noon, noon, {}), true, 0},
    };
    for (const Case& c : cases) {
        PricedRecord priced;
        PriceTrafficRecord(*c.params, c.record, priced, 0, c.rounding);
        EXPECT_DOUBLE_EQ(c.billed, TotalCost(priced)) << c.what;
    }
}

TEST(TariffCost, RoundingBytesAreSharedOverTheLastGroupsEntries)
{
    TariffParams p = DataTariff(0);
    p.data_block = 1000;
    const DWORD noon = T("2009-03-04 12:00:00");
    PricedRecord priced;
    // The 299 bytes round up to 1000. The extra is dealt out in whole bytes and the last entry
    // takes what the division leaves, so the three costs add up to exactly 1000.
    PriceTrafficRecord(p, Record(noon, noon, {Group(noon, {{100, 0}, {100, 0}, {99, 0}})}), priced, 0, true);
    ASSERT_EQ(3u, priced.groups[0].items.size());
    // 701 extra bytes: 233, 233 and the remaining 235.
    EXPECT_DOUBLE_EQ(333, priced.groups[0].items[0].cost);
    EXPECT_DOUBLE_EQ(333, priced.groups[0].items[1].cost);
    EXPECT_DOUBLE_EQ(334, priced.groups[0].items[2].cost);
}

TEST(TariffCost, StoredPricingOfIncludedVolumeAgreesWithLivePricing)
{
    const DWORD noon = T("2009-03-04 12:00:00"), night = T("2009-03-04 23:00:00");
    const DWORD big = 0xFFFFFFFF;
    // Each entry holds nearly 8 GiB, and no two are equal. Crediting a third of the total in
    // proportion, as entry bytes times volume, gives about 8.6e9 * 1.4e11 = 1.2e21, far beyond the
    // 1.8e19 that 64 bits can hold.
    std::vector<TrafficGroup> manyBig(1, Group(noon, {}));
    for (int k = 0; k < 49; ++k)
        manyBig[0].entries.push_back(TrafficEntry{nullptr, big, big - static_cast<DWORD>(k)});
    uint64_t manyBigBytes = 0;
    for (const TrafficEntry& e : manyBig[0].entries)
        manyBigBytes += static_cast<uint64_t>(e.received) + e.sent;

    // In the second-group case 200 of the 300 included bytes go to the first group. The next 200
    // bytes find 100 left and pay for 100, and the last 10 pay in full, 110 together. The free
    // night uses up 500 of 600 in the same way although it costs nothing. A group of zero bytes
    // must not lead to a division by its total.
    struct Case {
        const char* what;
        TariffParams params;
        TrafficRecordData record;
        uint64_t used;
        double expected;
    } const cases[] = {
        {"volume runs out inside a group", DataTariff(1150),
         Record(noon, noon, {Group(noon, {{100, 0}, {100, 0}, {100, 0}})}), 1000, 150},
        {"volume covers a group of three", DataTariff(1300),
         Record(noon, noon, {Group(noon, {{100, 0}, {100, 0}, {100, 0}})}), 1000, 0},
        {"uneven entries", DataTariff(1000),
         Record(noon, noon, {Group(noon, {{600, 0}, {0, 600}})}), 0, 200},
        {"volume runs out in the second group", DataTariff(300),
         Record(noon, noon, {Group(noon, {{200, 0}}), Group(noon + 1800, {{150, 50}, {7, 3}})}), 0, 110},
        {"volume exhausted before", DataTariff(300),
         Record(noon, noon, {Group(noon, {{200, 0}, {5, 5}})}), 400, 210},
        {"free night uses the volume", DataTariff(600, 1, 0),
         Record(night, night, {Group(night, {{500, 0}}), Group(noon + 86400, {{250, 250}})}), 0, 400},
        {"zero-byte group", DataTariff(600),
         Record(noon, noon, {Group(noon, {{0, 0}, {0, 0}}), Group(noon + 1800, {{700, 0}})}), 0, 100},
        {"unlimited volume, huge group", DataTariff(std::numeric_limits<int64_t>::max()),
         Record(noon, noon, manyBig), 0, 0},
        {"volume runs out inside a huge group", DataTariff(static_cast<int64_t>(manyBigBytes / 3)),
         Record(noon, noon, manyBig), 0, static_cast<double>(manyBigBytes - manyBigBytes / 3)},
    };
    for (const Case& c : cases) {
        PricedRecord priced;
        // Rounding is off because it works on the record's total, which has no counterpart in a
        // sum over single samples.
        PriceTrafficRecord(c.params, c.record, priced, c.used, false);
        EXPECT_DOUBLE_EQ(c.expected, TotalCost(priced)) << c.what;
        EXPECT_DOUBLE_EQ(LiveCost(c.params, c.record, c.used), TotalCost(priced)) << c.what;
        for (const PeriodGroup& g : priced.groups)
            for (const PricedItem& item : g.items) {
                // Equal totals could hide a negative entry balanced by an overcharged one, so each
                // item is checked by itself. The upper bound holds because no price here is above
                // 1 per byte.
                EXPECT_GE(item.cost, 0.0) << c.what;
                // No entry is charged for more than its own bytes.
                EXPECT_LE(item.cost, static_cast<double>(item.received + item.sent)) << c.what;
            }
    }
}

TEST(TariffCost, IncludedVolumeIsCreditedInProportionInsideAGroup)
{
    const DWORD noon = T("2009-03-04 12:00:00");
    PricedRecord priced;
    // Half of the 300 bytes are included, so each entry is credited 100 * 150 / 300 = 50. Live
    // pricing would charge 0, 50 and 100 for the same entries: the totals agree, the shares do
    // not.
    PriceTrafficRecord(DataTariff(150), Record(noon, noon, {Group(noon, {{100, 0}, {100, 0}, {100, 0}})}),
                       priced, 0, false);
    ASSERT_EQ(3u, priced.groups[0].items.size());
    EXPECT_DOUBLE_EQ(50, priced.groups[0].items[0].cost);
    EXPECT_DOUBLE_EQ(50, priced.groups[0].items[1].cost);
    EXPECT_DOUBLE_EQ(50, priced.groups[0].items[2].cost);
}
