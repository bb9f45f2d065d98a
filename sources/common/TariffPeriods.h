// Tariff period store: a connection's tariff as periods under its "Tariffs" key, each named by
// its start time.
#pragma once
#include "TariffParams.h"
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

struct TariffPeriod {
    DWORD time_start = 0; // the period is valid from this time value
    TariffParams params;
    std::wstring trf_name;
    int32_t trf_cid = 0; // country id in the tariff database, -1 = none
    int32_t trf_oid = 0; // operator id, -1 = none
    DWORD trf_tid = 0;   // tariff id, 0xFFFFFFFF = none; 0x8000000 and above are custom tariffs
};

// Appends every period of the connection in the registry's order (not sorted, the array not
// emptied). Nothing for a connection without a "Tariffs" key or with a refused name; no key is
// created then. Missing values read as the registry defaults (ids -1, every number 0) and are
// written back, except "inclusive".
void ReadConnectionTariffs(const std::wstring& connection, std::vector<TariffPeriod>& periods);
// The first of those periods alone, read as ReadConnectionTariffs reads it; FALSE when there is
// none.
BOOL ReadFirstConnectionTariff(const std::wstring& connection, TariffPeriod& period);

// Writes the period's subkey ("%d" of time_start) with all its values, creating the keys as
// needed. FALSE when the connection name is refused or the period key cannot be opened.
BOOL SaveConnectionTariff(const std::wstring& connection, const TariffPeriod& period);
