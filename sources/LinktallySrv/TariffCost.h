// Tariff cost: peak and off-peak rates, time cost of an interval, data cost of a sample and the
// pricing of a stored traffic record. Costs are doubles in hundredths of the currency.
#pragma once
#include "TariffParams.h"
#include "TrafficRecord.h"
#include <cstddef>
#include <cstdint>

// True when t's weekday has its bit set in peak_day_mask (bit 0 Sunday).
bool IsOffPeakDay(const TariffParams& params, DWORD t);
// True when the off-peak prices apply at t: outside the peak hours of an off-peak day.
bool IsOffPeakTime(const TariffParams& params, DWORD t);
// The next whole hour on t's day at which the hourly rate changes; a result at or before t
// means no switch is left on that day.
DWORD GetNextRateSwitch(const TariffParams& params, DWORD t);
// Time cost of [from, to), split at the rate switch; a zero time unit makes it the flat price.
double GetTimeCost(const TariffParams& params, DWORD from, DWORD to);
// Data cost of one sample at t beyond the included volume still left after usedVolume bytes.
double GetSampleDataCost(const TariffParams& params, DWORD sent, DWORD received, DWORD t,
                         uint64_t usedVolume);
// One entry's share of value spread evenly over groupCount groups of entryCount entries; the last
// group and the last entry take what the divisions leave, so the shares sum to value.
double SplitCostShare(double value, bool lastGroup, bool lastEntry, size_t groupCount, size_t entryCount);
// The included volume still free after used bytes; an exhausted or negative volume is 0.
uint64_t GetRemainingVolume(const TariffParams& params, uint64_t used);
// floor(a * b / c) for a <= c and b <= c (so the result fits), exact for every 64-bit value.
uint64_t MulDivFloor(uint64_t a, uint64_t b, uint64_t c);

// The pricing of PriceTrafficRecord over any form of a record, so a reader that prices records
// in place in a file's bytes gives exactly the same costs. `record` gives GroupCount(), Key(i),
// EntryCount(i), GroupBytes(i) (the sum of its entries' received + sent) and Entry(i, k) (a
// TrafficEntry). `sink` gives Wants(i, out): false for a group it does not want, which is priced
// (the included volume runs on through them) but makes no items; else `out` points to room for
// the group's items, each written there in turn and kept (the pointer moved on) when
// Keeps(item); then Done(i, out) with the pointer past the last kept one. Writing through a
// pointer keeps the loop's state in registers, where appending to an array would load and
// store its end with every item.
// Time and data costs are computed in the same order as always, so the doubles are the same.
template <class Record, class Sink>
void PriceRecordGroups(const TariffParams& params, DWORD firstSample, DWORD saveTime, const Record& record,
                       uint64_t usedVolume, bool rounding, Sink& sink)
{
    const size_t groupCount = record.GroupCount();
    uint64_t remaining = GetRemainingVolume(params, usedVolume);

    // The block rounding of the whole record, charged in its last group.
    uint64_t roundingBytes = 0;
    if (rounding && params.data_block != 0) {
        uint64_t total = 0;
        for (size_t i = 0; i < groupCount; ++i)
            total += record.GroupBytes(i);
        roundingBytes = (params.data_block - total % params.data_block) % params.data_block;
    }
    const double recordTimeCost = params.time_unit != 0 ? GetTimeCost(params, firstSample, saveTime) : 0.0;

    for (size_t i = 0; i < groupCount; ++i) {
        const bool lastGroup = i + 1 == groupCount;
        const bool offPeak = IsOffPeakTime(params, record.Key(i));
        const DWORD dataPrice = offPeak ? params.offpeak_price_data : params.peak_price_data;
        const DWORD timePrice = offPeak ? params.offpeak_price_time : params.peak_price_time;
        const bool charged = dataPrice != 0 && params.data_unit != 0;
        const uint64_t groupRounding = lastGroup && charged ? roundingBytes : 0;
        const uint64_t groupBillable = groupRounding + record.GroupBytes(i);
        // The group's free bytes go to its entries in proportion to their billable bytes,
        // cumulatively, so the credits sum to exactly the free bytes and never pass an entry's
        // billable bytes: the group costs what its samples cost live.
        const uint64_t groupFree = remaining < groupBillable ? remaining : groupBillable;
        remaining -= groupFree;
        PricedItem* out = nullptr;
        if (!sink.Wants(i, out))
            continue;

        const double timeCost = params.time_unit != 0 ? recordTimeCost : timePrice;
        const size_t entryCount = record.EntryCount(i);
        double timeShare = 0.0, lastTimeShare = 0.0;
        if (timePrice != 0) {
            timeShare = SplitCostShare(timeCost, lastGroup, false, groupCount, entryCount);
            lastTimeShare = SplitCostShare(timeCost, lastGroup, true, groupCount, entryCount);
        }
        uint64_t billableSoFar = 0, creditedSoFar = 0;
        for (size_t k = 0; k < entryCount; ++k) {
            const TrafficEntry entry = record.Entry(i, k);
            const bool lastEntry = k + 1 == entryCount;
            uint64_t roundingPart = 0;
            if (groupRounding != 0)
                roundingPart = lastEntry ? groupRounding - (entryCount - 1) * (groupRounding / entryCount)
                                         : groupRounding / entryCount;
            const uint64_t billable = static_cast<uint64_t>(entry.received) + entry.sent + roundingPart;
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
            *out = PricedItem{entry.app, entry.received, entry.sent, cost};
            out += sink.Keeps(*out) ? 1 : 0;
        }
        sink.Done(i, out);
    }
}

// Prices every entry of a record: the record's time cost spread over its entries, data beyond
// the included volume left after usedVolume bytes at each group's rate, and, when rounding is
// set, the record's total brought up to whole data blocks in its last group.
void PriceTrafficRecord(const TariffParams& params, const TrafficRecordData& record, PricedRecord& priced,
                        uint64_t usedVolume, bool rounding);
