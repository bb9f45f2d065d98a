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
// Prices every entry of a record: the record's time cost spread over its entries, data beyond
// the included volume left after usedVolume bytes at each group's rate, and, when rounding is
// set, the record's total brought up to whole data blocks in its last group.
void PriceTrafficRecord(const TariffParams& params, const TrafficRecordData& record, PricedRecord& priced,
                        uint64_t usedVolume, bool rounding);
