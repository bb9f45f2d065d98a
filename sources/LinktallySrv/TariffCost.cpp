// Tariff cost: peak and off-peak rates, time cost, sample data cost and record pricing.
#include "TariffCost.h"
#include <algorithm>

namespace {

constexpr DWORD kSecondsPerDay = 86400;
constexpr DWORD kSecondsPerHour = 3600;
// 1970-01-01 was a Thursday (SYSTEMTIME day of week 4).
constexpr DWORD kEpochDayOfWeek = 4;

DWORD HourOf(DWORD t)
{
    return t % kSecondsPerDay / kSecondsPerHour;
}

DWORD DayStartOf(DWORD t)
{
    return t - t % kSecondsPerDay;
}

// The included volume still free after used bytes; an exhausted or negative volume is 0.
uint64_t GetRemainingVolume(const TariffParams& params, uint64_t used)
{
    if (params.inclusive <= 0)
        return 0;
    const uint64_t inclusive = static_cast<uint64_t>(params.inclusive);
    return used >= inclusive ? 0 : inclusive - used;
}

// floor(a * b / c) for a <= c and b <= c (so the result fits), exact for every 64-bit value.
uint64_t MulDivFloor(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product / c;
    // 128-bit product by 32-bit halves, then long division by c.
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    const uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
    uint64_t quotient = 0, rest = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const bool carry = (rest >> 63) != 0;
        rest = (rest << 1) | (bit >= 64 ? (hi >> (bit - 64)) & 1 : (lo >> bit) & 1);
        quotient <<= 1;
        if (carry || rest >= c) {
            rest -= c;
            quotient |= 1;
        }
    }
    return quotient;
}

uint64_t EntryBytes(const TrafficEntry& entry)
{
    return static_cast<uint64_t>(entry.received) + entry.sent;
}

} // namespace

bool IsOffPeakDay(const TariffParams& params, DWORD t)
{
    const DWORD dayOfWeek = (t / kSecondsPerDay + kEpochDayOfWeek) % 7;
    return (params.peak_day_mask >> dayOfWeek) & 1;
}

bool IsOffPeakTime(const TariffParams& params, DWORD t)
{
    const DWORD h = HourOf(t), d = params.day_start, n = params.night_start;
    const bool peakHour = d < n ? (d <= h && h < n) : (h >= d || h < n);
    return !peakHour && IsOffPeakDay(params, t);
}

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
    if (params.time_unit == 0)
        return priceAt(from);
    // Each piece runs to the next rate switch inside the interval, at the rate of its start.
    double cost = 0.0;
    for (DWORD start = from; start < to;) {
        DWORD end = to;
        if (params.peak_price_time != params.offpeak_price_time) {
            const DWORD s = GetNextRateSwitch(params, start);
            if (start < s && s < to)
                end = s;
        }
        cost += static_cast<double>(end - start) * priceAt(start) / params.time_unit;
        start = end;
    }
    return cost;
}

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
    priced.groups.clear();
    priced.groups.reserve(record.groups.size());

    const size_t groupCount = record.groups.size();
    uint64_t remaining = GetRemainingVolume(params, usedVolume);

    // The block rounding of the whole record, charged in its last group.
    uint64_t roundingBytes = 0;
    if (rounding && params.data_block != 0) {
        uint64_t total = 0;
        for (const TrafficGroup& group : record.groups)
            for (const TrafficEntry& entry : group.entries)
                total += EntryBytes(entry);
        roundingBytes = (params.data_block - total % params.data_block) % params.data_block;
    }
    const double recordTimeCost = params.time_unit != 0
        ? GetTimeCost(params, record.firstSample, record.saveTime) : 0.0;

    for (size_t i = 0; i < groupCount; ++i) {
        const TrafficGroup& group = record.groups[i];
        const bool lastGroup = i + 1 == groupCount;
        const bool offPeak = IsOffPeakTime(params, group.key);
        const DWORD dataPrice = offPeak ? params.offpeak_price_data : params.peak_price_data;
        const DWORD timePrice = offPeak ? params.offpeak_price_time : params.peak_price_time;
        const bool charged = dataPrice != 0 && params.data_unit != 0;
        const double timeCost = params.time_unit != 0 ? recordTimeCost : timePrice;
        const size_t entryCount = group.entries.size();
        double timeShare = 0.0, lastTimeShare = 0.0;
        if (timePrice != 0) {
            timeShare = SplitCostShare(timeCost, lastGroup, false, groupCount, entryCount);
            lastTimeShare = SplitCostShare(timeCost, lastGroup, true, groupCount, entryCount);
        }

        const uint64_t groupRounding = lastGroup && charged ? roundingBytes : 0;
        uint64_t groupBillable = groupRounding;
        for (const TrafficEntry& entry : group.entries)
            groupBillable += EntryBytes(entry);
        // The group's free bytes go to its entries in proportion to their billable bytes,
        // cumulatively, so the credits sum to exactly the free bytes and never pass an entry's
        // billable bytes: the group costs what its samples cost live.
        const uint64_t groupFree = std::min(remaining, groupBillable);
        remaining -= groupFree;

        PeriodGroup& out = priced.groups.emplace_back();
        out.key = group.key;
        out.items.reserve(entryCount);
        uint64_t billableSoFar = 0, creditedSoFar = 0;
        for (size_t k = 0; k < entryCount; ++k) {
            const TrafficEntry& entry = group.entries[k];
            const bool lastEntry = k + 1 == entryCount;
            uint64_t roundingPart = 0;
            if (groupRounding != 0)
                roundingPart = lastEntry ? groupRounding - (entryCount - 1) * (groupRounding / entryCount)
                                         : groupRounding / entryCount;
            const uint64_t billable = EntryBytes(entry) + roundingPart;
            billableSoFar += billable;
            uint64_t creditedThrough;
            if (lastEntry)
                creditedThrough = groupFree;
            else if (groupFree == groupBillable)
                creditedThrough = billableSoFar;
            else if (groupFree == 0)
                creditedThrough = 0;
            else
                creditedThrough = MulDivFloor(groupFree, billableSoFar, groupBillable);
            const uint64_t credit = creditedThrough - creditedSoFar;
            creditedSoFar = creditedThrough;

            double cost = lastEntry ? lastTimeShare : timeShare;
            if (charged && billable > credit)
                cost += static_cast<double>(billable - credit) * dataPrice / params.data_unit;
            out.items.push_back(PricedItem{entry.app, entry.received, entry.sent, cost});
        }
    }
}
