// The price parameters of a tariff, as the tariff periods, the tariff database and the custom
// tariffs carry them. Prices are whole hundredths of the currency unit.
#pragma once
#include <windows.h>
#include <cstdint>

struct TariffParams {
    DWORD data_block = 0;          // bytes a record's volume is rounded up to; 0 = no blocks
    int64_t inclusive = 0;         // bytes included per billing month
    DWORD hourly_rounding = 0;     // as the tariff files give it; not stored in the registry
    DWORD data_unit = 1;           // bytes the data prices apply to
    DWORD peak_price_data = 0;
    DWORD offpeak_price_data = 0;
    DWORD time_unit = 0;           // seconds the time prices apply to; 0 = flat amount
    DWORD peak_price_time = 0;
    DWORD offpeak_price_time = 0;
    DWORD day_start = 0;           // hour at which peak time begins
    DWORD night_start = 0;         // hour at which off-peak time begins
    DWORD peak_day_mask = 0;       // bit 0 Sunday .. bit 6 Saturday: a set bit is an off-peak day
    DWORD monthly_price = 0;       // fixed fee per billing month
    DWORD billing_month_start = 1; // billing day 1-31
};
