// The alarm watcher: its period totals, the threshold tests, re-arming and firing.
#include "AlarmWatcher.h"
#include "AlarmManager.h"
#include "Format.h"
#include "TariffCost.h"
#include "TimeLib.h"
#include <cwchar>
#include <limits>
#include <utility>

namespace {

// Also the overflow mark: no byte count is greater than it, so an alarm with this limit is never
// crossed.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// a * b / c in 64 bits; a product beyond them gives the largest value.
uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t c)
{
    if (c == 0)
        return kNoLimit;
    // Tested before multiplying, since a wrapped product would give a small limit and fire the
    // alarm far too early.
    if (a != 0 && b > kNoLimit / a)
        return kNoLimit;
    return a * b / c;
}

} // namespace

bool MakeAlarmDefinition(const AlarmInfo& alarm, ReportDefinition& definition)
{
    DWORD kind = 0;
    switch (alarm.Period) {
    case ALARM_PERIOD_DAY:
        kind = PERIOD_TODAY;
        break;
    case ALARM_PERIOD_WEEK:
        kind = PERIOD_LAST_SEVEN_DAYS;
        break;
    case ALARM_PERIOD_BILLING_MONTH:
        kind = PERIOD_BILLING_MONTH;
        break;
    // An unknown period leaves the caller's definition untouched.
    default:
        return false;
    }
    definition = {};
    return InitReportDefinition(definition, alarm.Connection, 0, 0, kind);
}

bool GetTrafficAlarmLimit(DWORD thresholdType, DWORD threshold, uint64_t& limit)
{
    switch (thresholdType) {
    case ALARM_THRESHOLD_KB:
        // Widening the threshold first makes the multiplication 64-bit whatever the type of the
        // unit constant.
        limit = static_cast<uint64_t>(threshold) * kUnitKB;
        return true;
    case ALARM_THRESHOLD_MB:
        limit = static_cast<uint64_t>(threshold) * kUnitMB;
        return true;
    case ALARM_THRESHOLD_GB:
        limit = static_cast<uint64_t>(threshold) * kUnitGB;
        return true;
    default:
        return false;
    }
}

// For example, 80 percent of 3,000,000,000 included bytes is 2,400,000,000 for the month. With 30
// days, a day gets 80,000,000 and a week 560,000,000.
uint64_t GetPercentAlarmLimit(DWORD threshold, int64_t inclusive, DWORD period, DWORD billingMonthDays)
{
    // A zero or negative volume gives limit 0, which the first byte counted crosses.
    const uint64_t volume = inclusive > 0 ? static_cast<uint64_t>(inclusive) : 0;
    uint64_t limit = MulDiv64(threshold, volume, 100);
    // The overflow mark must not be divided, or it would become a limit that can be reached. With
    // 0 days the month's limit is returned unshared.
    if (limit == kNoLimit || billingMonthDays == 0)
        return limit;
    if (period == ALARM_PERIOD_DAY)
        limit /= billingMonthDays;
    else if (period == ALARM_PERIOD_WEEK)
        limit = MulDiv64(limit, 7, billingMonthDays);
    return limit;
}

bool IsMoneyAlarmCrossed(double costHundredths, DWORD threshold)
{
    // A threshold of 5 is compared as 500 hundredths: a cost of exactly 500 does not cross it,
    // 500.5 does.
    return costHundredths > static_cast<double>(threshold) * 100.0;
}

CAlarmWatcher::CAlarmWatcher(const AlarmInfo& alarm, const ReportDefinition& definition, std::wstring keyName)
    : CTrafficWatcher(definition), m_alarmId(alarm.position), m_keyName(std::move(keyName)),
      m_alarmConnection(alarm.Connection), m_period(alarm.Period), m_thresholdType(alarm.ThresholdType),
      m_threshold(alarm.Threshold), m_state(alarm.State), m_enabled(alarm.Enabled), m_lastOccurs(alarm.LastOccurs)
{
    // Comes last because it may fire and hand this object to the manager. It reads m_storedGroups
    // and m_definition.begin, which the base must have ready by now.
    EvaluateAfterReset();
}

void CAlarmWatcher::Reset()
{
    // The totals are cleared because the stored traffic is added to them again; otherwise it would
    // be counted twice.
    m_bytesSent = 0;
    m_bytesReceived = 0;
    m_dataCost = 0.0;
    ResetWatcher();
    EvaluateAfterReset();
}

void CAlarmWatcher::EvaluateAfterReset()
{
    SumAlarmHistory();
    // Re-arming precedes the test: a daily alarm fired yesterday becomes new and can fire again at
    // once, while one fired today is not evaluated.
    CheckAlarmRearm();
    if (m_state != ALARM_STATE_FIRED)
        EvaluateAlarm(false);
}

void CAlarmWatcher::SumAlarmHistory()
{
    for (const PeriodGroup& group : m_storedGroups)
        for (const PricedItem& item : group.items) {
            m_bytesSent += item.sent;
            m_bytesReceived += item.received;
            m_dataCost += item.cost;
        }
}

void CAlarmWatcher::CheckAlarmRearm()
{
    // The member follows every firing, so this holds alike after a restart and within a run.
    if (m_state == ALARM_STATE_FIRED && m_lastOccurs < m_definition.begin)
        m_state = ALARM_STATE_NEW;
}

BOOL CAlarmWatcher::OnSample(const TrafficSample& sample)
{
    if (!IsSampleForWatcher(*this, sample))
        return FALSE;
    m_bytesSent += sample.sent;
    m_bytesReceived += sample.received;
    const ConnectionTariff& tariff = GetSampleTariff(sample);
    // The cost depends on the volume used before this sample, so it is computed before
    // AddUsedVolume; in the other order the sample would count against itself. Without a tariff
    // period only the bytes grow.
    if (tariff.hasPeriod)
        m_dataCost += GetSampleDataCost(tariff.params, sample.sent, sample.received, sample.time,
                                        GetUsedVolumeBefore(sample));
    AddUsedVolume(sample);
    // A fired alarm keeps counting but is not tested again until a reset re-arms it.
    if (m_state != ALARM_STATE_FIRED)
        EvaluateAlarm(true);
    return TRUE;
}

void CAlarmWatcher::OnDrainEnd()
{
    CTrafficWatcher::OnDrainEnd();
    // The queue is shared, so the first alarm watcher to get here sends the notices of all of them
    // and the others find it empty.
    GetAlarmManager().AnnounceQueued();
}

// Each threshold must be exceeded, not just reached.
void CAlarmWatcher::EvaluateAlarm(bool whileCounting)
{
    const uint64_t used = GetUsedBytes();
    bool crossed = false;
    switch (m_thresholdType) {
    case ALARM_THRESHOLD_KB:
    case ALARM_THRESHOLD_MB:
    case ALARM_THRESHOLD_GB: {
        uint64_t limit = 0;
        GetTrafficAlarmLimit(m_thresholdType, m_threshold, limit);
        crossed = used > limit;
        break;
    }
    case ALARM_THRESHOLD_PERCENT: {
        const ConnectionTariff& tariff = GetConnectionTariff(GetConnectionName());
        if (!tariff.hasPeriod) {
            // Without an included volume the alarm cannot fire; it watches.
            SetState(ALARM_STATE_NOT_CROSSED);
            return;
        }
        const int billingDay = tariff.billingDay;
        // The starts are in seconds: a 31-day month gives 2,678,400 / 86400 = 31.
        const DWORD days = (GetNextBillingMonthStart(billingDay) - GetBillingMonthStart(billingDay)) / 86400;
        crossed = used > GetPercentAlarmLimit(m_threshold, tariff.params.inclusive, m_period, days);
        break;
    }
    case ALARM_THRESHOLD_MONEY: {
        // The fixed fee counts only towards a billing month; day and week alarms compare the data
        // cost alone.
        const double fee = m_period == ALARM_PERIOD_BILLING_MONTH ? m_fixedFee : 0.0;
        crossed = IsMoneyAlarmCrossed(m_dataCost + fee, m_threshold);
        break;
    }
    default:
        return;
    }
    if (crossed) {
        Fire(whileCounting);
        return;
    }
    // Only a new alarm moves on here, so a key that held no State is not given one by this step.
    if (m_state == ALARM_STATE_NEW)
        SetState(ALARM_STATE_NOT_CROSSED);
}

void CAlarmWatcher::SetState(DWORD state)
{
    if (m_state == state)
        return;
    m_state = state;
    WriteAlarmState(m_keyName, state, GetLocalTimeSeconds());
}

void CAlarmWatcher::Fire(bool whileCounting)
{
    // Set before telling the user, since waiting for the Alarms view can run other messages, and
    // an evaluation among them must find the alarm already fired.
    m_state = ALARM_STATE_FIRED;
    m_lastOccurs = FireAlarm(GetAlarmManager(), *this, whileCounting);
}
