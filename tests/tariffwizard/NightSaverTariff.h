// The tariff of one's own that the custom pages' tests enter ("Night Saver": fee 0.53, 1.5 MB
// included, 0.05 a 100 MB and 0.10 a minute by day, 0.02 and nothing off-peak at weekends and
// from 20:00 to 8:00, 10 KB blocks, billing from the 15th), as the wizard stores its values.
#pragma once
#include "TariffPeriods.h"
#include <gtest/gtest.h>

inline void ExpectNightSaverParams(const TariffParams& p)
{
    EXPECT_EQ(53u, p.monthly_price);
    EXPECT_EQ(1572864, p.inclusive);
    EXPECT_EQ(104857600u, p.data_unit);
    EXPECT_EQ(500u, p.peak_price_data);
    EXPECT_EQ(200u, p.offpeak_price_data);
    EXPECT_EQ(60u, p.time_unit);
    EXPECT_EQ(10u, p.peak_price_time);
    EXPECT_EQ(0u, p.offpeak_price_time);
    EXPECT_EQ(65u, p.peak_day_mask);
    EXPECT_EQ(8u, p.day_start);
    EXPECT_EQ(20u, p.night_start);
    EXPECT_EQ(10240u, p.data_block);
    EXPECT_EQ(15u, p.billing_month_start);
}
