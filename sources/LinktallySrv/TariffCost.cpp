// Tariff cost: peak and off-peak rates, time cost, sample data cost and record pricing.
#include "TariffCost.h"
#include <algorithm>

namespace {

constexpr DWORD kSecondsPerDay = 86400;
constexpr DWORD kSecondsPerHour = 3600;
// 1970-01-01 was a Thursday (SYSTEMTIME day of week 4).
constexpr DWORD kEpochDayOfWeek = 4;

// t counts seconds from the 1970 epoch; the remainder within the day gives the hour, 0 to 23, with
// no time zone applied.
DWORD HourOf(DWORD t)
{
    return t % kSecondsPerDay / kSecondsPerHour;
}

DWORD DayStartOf(DWORD t)
{
    return t - t % kSecondsPerDay;
}

// The cast comes before the addition, so the sum is formed in 64 bits and a large received count
// cannot wrap it.
uint64_t EntryBytes(const TrafficEntry& entry)
{
    return static_cast<uint64_t>(entry.received) + entry.sent;
}

// A TrafficRecordData as PriceRecordGroups reads it.
class CRecordGroups {
public:
    // Only a reference to the groups is kept, so the record must outlive this object.
    explicit CRecordGroups(const TrafficRecordData& record) : m_groups(record.groups) {}
    size_t GroupCount() const { return m_groups.size(); }
    DWORD Key(size_t i) const { return m_groups[i].key; }
    size_t EntryCount(size_t i) const { return m_groups[i].entries.size(); }
    uint64_t GroupBytes(size_t i) const
    {
        uint64_t bytes = 0;
        for (const TrafficEntry& entry : m_groups[i].entries)
            bytes += EntryBytes(entry);
        return bytes;
    }
    const TrafficEntry& Entry(size_t i, size_t k) const { return m_groups[i].entries[k]; }

private:
    const std::vector<TrafficGroup>& m_groups;
};

// Every group of the record into the priced record.
class CPricedRecordSink {
public:
    CPricedRecordSink(const TrafficRecordData& record, PricedRecord& priced) : m_record(record), m_priced(priced) {}
    // Appends one group per call, so output groups follow the order of the calls. The items are
    // sized here, one per entry, and out points straight into them; it may be null for a group
    // without entries.
    bool Wants(size_t i, PricedItem*& out)
    {
        PeriodGroup& group = m_priced.groups.emplace_back();
        group.key = m_record.groups[i].key;
        group.items.resize(m_record.groups[i].entries.size());
        out = group.items.data();
        return true;
    }
    static bool Keeps(const PricedItem&) { return true; }
    void Done(size_t /*i*/, const PricedItem* /*out*/) {}

private:
    const TrafficRecordData& m_record;
    PricedRecord& m_priced;
};

} // namespace

// Clamped at 0 instead of wrapping: with 1000 inclusive, 900 used leaves 100 and 1200 used leaves
// 0.
uint64_t GetRemainingVolume(const TariffParams& params, uint64_t used)
{
    if (params.inclusive <= 0)
        return 0;
    const uint64_t inclusive = static_cast<uint64_t>(params.inclusive);
    return used >= inclusive ? 0 : inclusive - used;
}

// floor(a * b / c) exactly: the 128-bit product by 32-bit halves, then long division by c.
uint64_t MulDivFloor(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product / c;
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // Three terms below 2^32 each, so this sum cannot overflow; its upper half carries into hi.
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    const uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
    uint64_t quotient = 0, rest = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const bool carry = (rest >> 63) != 0;
        rest = (rest << 1) | (bit >= 64 ? (hi >> (bit - 64)) & 1 : (lo >> bit) & 1);
        quotient <<= 1;
        // rest is below c before the shift, so one subtraction is enough. A bit lost by the shift
        // means the true remainder exceeds c, and the wrapped subtraction still gives the right
        // value.
        if (carry || rest >= c) {
            rest -= c;
            quotient |= 1;
        }
    }
    return quotient;
}

bool IsOffPeakDay(const TariffParams& params, DWORD t)
{
    // Day 0 gives (0 + 4) % 7 = 4, so bit 4 of the mask stands for Thursday and bit 0 for Sunday.
    const DWORD dayOfWeek = (t / kSecondsPerDay + kEpochDayOfWeek) % 7;
    return (params.peak_day_mask >> dayOfWeek) & 1;
}

bool IsOffPeakTime(const TariffParams& params, DWORD t)
{
    const DWORD h = HourOf(t), d = params.day_start, n = params.night_start;
    // Peak hours run from d up to but not including n, and pass midnight when d > n: with d = 20
    // and n = 6, hours 23 and 3 are peak and hour 6 is not. Equal hours make the whole day peak.
    const bool peakHour = d < n ? (d <= h && h < n) : (h >= d || h < n);
    // A day whose mask bit is clear is peak at every hour.
    return !peakHour && IsOffPeakDay(params, t);
}

// With d = 7 and n = 22, 03:00 gives 07:00 and 09:30 gives 22:00 of the same day.
DWORD GetNextRateSwitch(const TariffParams& params, DWORD t)
{
    const DWORD h = HourOf(t), d = params.day_start, n = params.night_start;
    DWORD hour;
    if (h < d && h < n)
        hour = std::min(d, n);
    else if (d <= h && h < n)
        hour = n;
    else if (n <= h && h < d)
        hour = d;
    else
        hour = std::min(d, n);
    return DayStartOf(t) + hour * kSecondsPerHour;
}

double GetTimeCost(const TariffParams& params, DWORD from, DWORD to)
{
    if (from >= to)
        return 0.0;
    const auto priceAt = [&params](DWORD t) {
        return IsOffPeakTime(params, t) ? params.offpeak_price_time : params.peak_price_time;
    };
    // Without a unit the price is a flat charge, taken once at the rate of the start; this also
    // keeps the division below from a zero divisor.
    if (params.time_unit == 0)
        return priceAt(from);
    // Each piece runs to the next rate switch inside the interval, at the rate of its start.
    double cost = 0.0;
    for (DWORD start = from; start < to;) {
        DWORD end = to;
        if (params.peak_price_time != params.offpeak_price_time) {
            const DWORD s = GetNextRateSwitch(params, start);
            // Only a switch strictly inside the piece may shorten it. One at or before start would
            // stop the loop from advancing.
            if (start < s && s < to)
                end = s;
        }
        // Part units are charged in proportion: 90 seconds at price 10 per 60 cost 15.
        cost += static_cast<double>(end - start) * priceAt(start) / params.time_unit;
        start = end;
    }
    return cost;
}

// Only bytes beyond the remaining inclusive volume cost anything, all at the rate of time t. With
// 100 bytes left, a sample of 300 at price 5 per 100 bytes is charged for 200 and costs 10.
double GetSampleDataCost(const TariffParams& params, DWORD sent, DWORD received, DWORD t, uint64_t usedVolume)
{
    if (params.data_unit == 0)
        return 0.0;
    const uint64_t remaining = GetRemainingVolume(params, usedVolume);
    const DWORD price = IsOffPeakTime(params, t) ? params.offpeak_price_data : params.peak_price_data;
    if (price == 0)
        return 0.0;
    const uint64_t bytes = static_cast<uint64_t>(sent) + received;
    if (bytes <= remaining)
        return 0.0;
    return static_cast<double>(bytes - remaining) * price / params.data_unit;
}

// Splits value evenly over the groups, then over the entries of one group: 12 over 3 groups of 2
// entries gives 4 and then 2. The last group and last entry take what the others leave, so the
// shares add up to value apart from floating-point error.
double SplitCostShare(double value, bool lastGroup, bool lastEntry, size_t groupCount, size_t entryCount)
{
    if (groupCount == 0 || entryCount == 0)
        return 0.0;
    const double g = static_cast<double>(groupCount), e = static_cast<double>(entryCount);
    const double perGroup = lastGroup ? value - (g - 1) * (value / g) : value / g;
    return lastEntry ? perGroup - (e - 1) * (perGroup / e) : perGroup / e;
}

void PriceTrafficRecord(const TariffParams& params, const TrafficRecordData& record, PricedRecord& priced,
                        uint64_t usedVolume, bool rounding)
{
    priced.firstSample = record.firstSample;
    priced.saveTime = record.saveTime;
    // The sink appends, so groups of an earlier pricing must go first.
    priced.groups.clear();
    priced.groups.reserve(record.groups.size());
    CPricedRecordSink sink(record, priced);
    PriceRecordGroups(params, record.firstSample, record.saveTime, CRecordGroups(record), usedVolume, rounding, sink);
}
