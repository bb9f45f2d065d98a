// The description of a tariff that the tariff selection page shows under its list: fee and
// included volume, the peak price, and the off-peak price with its hours and days.
#pragma once
#include "TariffParams.h"
#include <string>

std::wstring DescribeTariff(const TariffParams& params);
// The time unit in words: "per minute", "per hour", ..., or "<n> sec".
std::wstring FormatTimeUnit(DWORD seconds);
