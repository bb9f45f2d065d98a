// Tariff period store.
#include "TariffPeriods.h"
#include "ConnSettings.h"
#include "RegistryKey.h"
#include "StringUtil.h"

namespace {

// Keeps a connection's tariff periods as subkeys of its Tariffs registry key. TariffsKeyPath turns
// the connection name into that path or gives an empty one, at which reading and saving stop.
// ReadPeriods walks the subkeys and hands each period to a callback whose answer decides whether
// the walk goes on, so reading all periods and reading just the first share one loop.
// SaveConnectionTariff writes the same values that ReadPeriodValues reads, so a new value has to
// be added to both.
std::wstring TariffsKeyPath(const std::wstring& connection)
{
    const std::wstring path = GetConnSettingsKeyPath(connection);
    return path.empty() ? path : path + L"\\Tariffs";
}

// Read as int32_t this is -1, so one default serves the signed country and operator ids as well as
// the unsigned tariff id.
constexpr DWORD kNoId = 0xFFFFFFFF;

void ReadPeriodValues(CRegistryKey& key, TariffPeriod& period)
{
    TariffParams& p = period.params;
    period.trf_name = key.GetString(L"trf_name", L"");
    period.trf_cid = static_cast<int32_t>(key.GetDWORD(L"trf_cid", kNoId));
    period.trf_oid = static_cast<int32_t>(key.GetDWORD(L"trf_oid", kNoId));
    period.trf_tid = key.GetDWORD(L"trf_tid", kNoId);
    period.time_start = key.GetDWORD(L"time_start", 0);
    p.data_block = key.GetDWORD(L"data_block", 0);
    p.inclusive = static_cast<int64_t>(ReadRegistryQword(key.GetHandle(), L"", L"inclusive"));
    p.hourly_rounding = 0;
    // A missing value gives 0 here, not the 1 a fresh TariffParams holds; the same goes for
    // billing_month_start. Code that divides by the unit must be ready for 0.
    p.data_unit = key.GetDWORD(L"data_unit", 0);
    p.peak_price_data = key.GetDWORD(L"peak_price_data", 0);
    p.offpeak_price_data = key.GetDWORD(L"offpeak_price_data", 0);
    p.time_unit = key.GetDWORD(L"time_unit", 0);
    p.peak_price_time = key.GetDWORD(L"peak_price_time", 0);
    p.offpeak_price_time = key.GetDWORD(L"offpeak_price_time", 0);
    p.day_start = key.GetDWORD(L"day_start", 0);
    p.night_start = key.GetDWORD(L"night_start", 0);
    p.peak_day_mask = key.GetDWORD(L"peak_day_mask", 0);
    p.monthly_price = key.GetDWORD(L"monthly_price", 0);
    p.billing_month_start = key.GetDWORD(L"billing_month_start", 0);
}

// Reads the periods in the registry's order until `more` says to stop.
template <class More>
void ReadPeriods(const std::wstring& connection, More more)
{
    const std::wstring path = TariffsKeyPath(connection);
    if (path.empty())
        return;
    CRegistryKey tariffs(HKEY_LOCAL_MACHINE, path.c_str(), FALSE);
    if (!tariffs.GetHandle())
        return;
    std::wstring name;
    for (BOOL next = tariffs.EnumFirstKey(name); next; next = tariffs.EnumNextKey(name)) {
        CRegistryKey key(tariffs.GetHandle(), name.c_str());
        // A subkey that does not open is skipped, and the walk goes on with the next one.
        if (!key.GetHandle())
            continue;
        TariffPeriod period;
        ReadPeriodValues(key, period);
        if (!more(std::move(period)))
            return;
    }
}

} // namespace

void ReadConnectionTariffs(const std::wstring& connection, std::vector<TariffPeriod>& periods)
{
    ReadPeriods(connection, [&periods](TariffPeriod&& period) {
        periods.push_back(std::move(period));
        return true;
    });
}

BOOL ReadFirstConnectionTariff(const std::wstring& connection, TariffPeriod& first)
{
    // When no period is found the callback does not run, and the caller's period keeps its old
    // content.
    BOOL found = FALSE;
    ReadPeriods(connection, [&](TariffPeriod&& period) {
        first = std::move(period);
        found = TRUE;
        // Ends the walk after one period, so the others are not read.
        return false;
    });
    return found;
}

BOOL SaveConnectionTariff(const std::wstring& connection, const TariffPeriod& period)
{
    const std::wstring path = TariffsKeyPath(connection);
    if (path.empty())
        return FALSE;
    // Unlike the read path, this open does not pass FALSE, so a connection's first period can
    // create the key.
    CRegistryKey tariffs(HKEY_LOCAL_MACHINE, path.c_str());
    if (!tariffs.GetHandle())
        return FALSE;
    // The start time names the subkey, so saving a period with the same start overwrites it. The
    // number is signed: 0x80000000 gives "-2147483648".
    const std::wstring name = FormatSigned(static_cast<int32_t>(period.time_start));
    CRegistryKey key(tariffs.GetHandle(), name.c_str());
    if (!key.GetHandle())
        return FALSE;
    const TariffParams& p = period.params;
    key.SetString(L"trf_name", period.trf_name);
    key.SetDWORD(L"trf_cid", static_cast<DWORD>(period.trf_cid));
    key.SetDWORD(L"trf_oid", static_cast<DWORD>(period.trf_oid));
    key.SetDWORD(L"trf_tid", period.trf_tid);
    key.SetDWORD(L"time_start", period.time_start);
    key.SetDWORD(L"data_block", p.data_block);
    WriteRegistryQword(key.GetHandle(), L"", L"inclusive", static_cast<uint64_t>(p.inclusive));
    key.SetDWORD(L"data_unit", p.data_unit);
    key.SetDWORD(L"peak_price_data", p.peak_price_data);
    key.SetDWORD(L"offpeak_price_data", p.offpeak_price_data);
    key.SetDWORD(L"time_unit", p.time_unit);
    key.SetDWORD(L"peak_price_time", p.peak_price_time);
    key.SetDWORD(L"offpeak_price_time", p.offpeak_price_time);
    key.SetDWORD(L"day_start", p.day_start);
    key.SetDWORD(L"night_start", p.night_start);
    key.SetDWORD(L"peak_day_mask", p.peak_day_mask);
    key.SetDWORD(L"monthly_price", p.monthly_price);
    key.SetDWORD(L"billing_month_start", p.billing_month_start);
    return TRUE;
}
