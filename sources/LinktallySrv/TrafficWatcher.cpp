// The traffic watcher base: its reset, period, fixed fee, sample filter and renewal times.
#include "TrafficWatcher.h"
#include "StringUtil.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include <cwchar>

namespace {

// Keeps a watcher's period, priced history, fixed fee and used volume together, and tells which
// samples concern it and when its period must be renewed. A reset clears the old state, finds the
// period's bounds, loads the monthly files' traffic and then the data store's unsaved traffic, and
// sums the fee. Tariffs are read through a per-watcher cache that lasts until the next reset. For
// live samples, the used volume must be asked for before the sample is added to it.
ReportDefinition SinceMakingDefinition()
{
    ReportDefinition definition = {};
    definition.appId = kAllApplications;
    definition.periodKind = PERIOD_SINCE_ORDER;
    return definition;
}

std::wstring RecordName(const ConnectionRecord& record)
{
    return std::wstring(record.name, wcsnlen(record.name, sizeof record.name / sizeof record.name[0]));
}

DWORD NextBillingMonthStart(DWORD t, int billingDay)
{
    // The call changes its argument in place; t is a copy, so the caller's time is untouched.
    AdvanceSecondsByBillingMonth(t, billingDay);
    return t;
}

} // namespace

CTrafficWatcher::CTrafficWatcher(const ReportDefinition& definition)
    : m_definition(definition), m_idWord(0),
      m_connection(GetDefinitionConnection(definition))
{
    ResetWatcher();
}

CTrafficWatcher::CTrafficWatcher() : CTrafficWatcher(SinceMakingDefinition()) {}

CTrafficWatcher::CTrafficWatcher(const ReportDefinition& definition, PeriodGroupsTake take)
    : m_definition(definition), m_idWord(0), m_connection(GetDefinitionConnection(definition)),
      m_takeFileGroups(std::move(take))
{
    // The history is loaded inside this call, so `take` can run before the constructor returns and
    // whatever it refers to must be ready by then.
    ResetWatcher();
}

void CTrafficWatcher::ResetWatcher()
{
    // A zero reset time marks the first run, made from the constructor, when there is no earlier
    // result to clear.
    if (m_resetTime != 0)
        ClearResult();
    m_fixedFee = 0.0;
    m_timeCost = 0.0;
    m_usedVolume.Clear();
    m_storedGroups.clear();
    m_unsavedBegin = 0;
    m_usedBeforeUnsaved.Clear();
    // Emptied before the period is set, so that the load and the fee below use freshly read
    // tariffs.
    m_tariffs.clear();
    SetWatcherPeriod();
    m_resetTime = GetLocalTimeSeconds();
    if (m_resetTime != 0)
        Notify();
}

void CTrafficWatcher::SetWatcherPeriod()
{
    // Read before the early return, so a "since the order" watcher has a billing day too. The
    // period bounds below depend on it.
    m_billingDay = m_connection.empty() ? 1 : GetConnectionTariff(m_connection).billingDay;
    // "Since the order" has no period: it loads nothing and has no fee.
    if (m_definition.periodKind == PERIOD_SINCE_ORDER)
        return;
    GetReportPeriodBounds(static_cast<int>(m_definition.periodKind), m_billingDay, m_definition.begin,
                          m_definition.end);
    const TariffLookup tariffOf = [this](const std::wstring& name) { return GetConnectionTariff(name); };
    LoadWatcherHistory(m_definition, m_storedGroups, m_usedVolume, tariffOf, m_takeFileGroups);
    // Marks where the files' part ends, so that ReloadUnsavedHistory can redo the rest alone. With
    // 40 groups from the files and 6 from the data store this is 40, and a reload cuts the list
    // back to 40 before appending again.
    m_unsavedBegin = m_storedGroups.size();
    m_usedBeforeUnsaved = m_usedVolume;
    AddUnsavedHistory(m_definition, m_storedGroups, m_usedVolume, true, tariffOf);
    m_fixedFee = SumFixedFee();
}

void CTrafficWatcher::ReloadUnsavedHistory(bool timeCost)
{
    if (m_definition.periodKind == PERIOD_SINCE_ORDER)
        return;
    m_storedGroups.resize(m_unsavedBegin);
    // Without going back to this copy, the data store's traffic would be counted on top of itself
    // and could be priced at the wrong volume.
    m_usedVolume = m_usedBeforeUnsaved;
    AddUnsavedHistory(m_definition, m_storedGroups, m_usedVolume, timeCost,
                      [this](const std::wstring& name) { return GetConnectionTariff(name); });
}

// A named connection's fee comes from its record; with no name, every record's that has a
// tariff period.
double CTrafficWatcher::SumFixedFee()
{
    const std::wstring& wanted = m_connection;
    // Summed as whole hundredths and converted once at the end: prices of 999 and 1500 give
    // 2499.0.
    uint64_t sum = 0;
    for (const ConnectionRecord& record : GetTrafficStore().GetConnectionRecords()) {
        const std::wstring name = RecordName(record);
        if (!wanted.empty() && !EqualsNoCase(name, wanted))
            continue;
        const ConnectionTariff& tariff = GetConnectionTariff(name);
        if (tariff.hasPeriod)
            sum += tariff.params.monthly_price;
        // Only the first record of a wanted name counts, so a second one with the same name adds
        // no fee. With no name wanted, each such record adds its own.
        if (!wanted.empty())
            break;
    }
    return static_cast<double>(sum);
}

const ConnectionTariff& CTrafficWatcher::GetConnectionTariff(const std::wstring& connection)
{
    // The lower-case key makes spellings that differ only in case share one entry. References to
    // map elements survive later insertions, so a returned tariff stays valid until the next reset
    // clears the map.
    const std::wstring key = ToLower(connection);
    auto it = m_tariffs.find(key);
    if (it == m_tariffs.end())
        it = m_tariffs.emplace(key, ReadConnectionTariff(connection)).first;
    return it->second;
}

const ConnectionTariff& CTrafficWatcher::GetSampleTariff(const TrafficSample& sample)
{
    return GetConnectionTariff(GetTrafficStore().GetConnectionNameById(sample.connectionId));
}

uint64_t CTrafficWatcher::GetUsedVolumeBefore(const TrafficSample& sample)
{
    // Call this before AddUsedVolume for the same sample, or the sample's own bytes would count as
    // used before it.
    return m_usedVolume.Before(GetTrafficStore().GetConnectionNameById(sample.connectionId), sample.time);
}

void CTrafficWatcher::AddUsedVolume(const TrafficSample& sample)
{
    const std::wstring connection = GetTrafficStore().GetConnectionNameById(sample.connectionId);
    // One operand is widened before the addition: 0xFFFFFFFF sent and 1 received give 0x100000000,
    // where a 32-bit sum would wrap to 0.
    m_usedVolume.Add(connection, GetConnectionTariff(connection).billingDay, sample.time,
                     static_cast<uint64_t>(sample.sent) + sample.received);
}

bool IsSampleForWatcher(const CTrafficWatcher& watcher, const TrafficSample& sample)
{
    const ReportDefinition& definition = watcher.GetDefinition();
    if (definition.begin != 0 && sample.time < definition.begin)
        return false;
    // The end is exclusive, so a sample stamped exactly at the end belongs to the next period.
    if (definition.end != 0 && sample.time >= definition.end)
        return false;
    if (definition.appId != kAllApplications && definition.appId != sample.owner)
        return false;
    const std::wstring& wanted = watcher.GetConnectionName();
    if (sample.connectionId == 0 || wanted.empty())
        return true;
    CTrafficStore& store = GetTrafficStore();
    if (sample.connectionId > store.GetConnectionRecords().size())
        return false;
    return EqualsNoCase(store.GetConnectionNameById(sample.connectionId), wanted);
}

DWORD GetSecondsToPeriodEnd(const CTrafficWatcher& watcher, DWORD now, bool& expired)
{
    expired = false;
    const DWORD reset = watcher.GetResetTime();
    const int billingDay = watcher.GetBillingDay();
    // Expiry is judged by the first boundary after the last reset, and renewal is the first one
    // after now. With a reset at 23:00 and now at 00:10 the next day, midnight has passed, so
    // expired is true and the result is 85801 seconds, up to one second past the next midnight.
    // The result is at least 1 for these kinds, since 0 means no renewal.
    DWORD renewal = 0;
    switch (watcher.GetDefinition().periodKind) {
    case PERIOD_TODAY:
    case PERIOD_LAST_SEVEN_DAYS: // a rolling window of the last seven days up to today
        expired = now >= GetNextDayStart(reset);
        renewal = GetNextDayStart(now);
        break;
    case PERIOD_BILLING_MONTH:
        expired = now >= NextBillingMonthStart(reset, billingDay);
        renewal = NextBillingMonthStart(now, billingDay);
        break;
    case PERIOD_BILLING_YEAR:
        expired = now >= BillingYearStartAt(reset, billingDay, 1);
        renewal = BillingYearStartAt(now, billingDay, 1);
        break;
    default:
        return 0;
    }
    // One second past the renewal, so the tick finds the period over.
    return renewal > now ? renewal - now + 1 : 1;
}

bool NeedsTimeCostTimer(const CTrafficWatcher& watcher)
{
    const std::wstring& wanted = watcher.GetConnectionName();
    for (const ConnectionRecord& record : GetTrafficStore().GetConnectionRecords()) {
        const std::wstring name = RecordName(record);
        if (!wanted.empty() && !EqualsNoCase(name, wanted))
            continue;
        // The flags are tested before the tariff is read, which spares that read for idle
        // connections. The loop goes on after a record that fails, since another of the same name
        // may still qualify.
        if (!record.active || !record.counted)
            continue;
        // Read directly and not from the watcher's cache, so the answer does not depend on when
        // the watcher was last reset.
        const ConnectionTariff tariff = ReadConnectionTariff(name);
        if (tariff.hasPeriod && (tariff.params.peak_price_time != 0 || tariff.params.offpeak_price_time != 0))
            return true;
    }
    return false;
}
