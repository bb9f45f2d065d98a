// The alarm watcher: one alarm's traffic and cost in its current day, week or billing month
// against its threshold. A crossing records the alarm as fired in its own key and has the alarm
// manager tell the user.
#pragma once
#include "Alarms.h"
#include "TrafficWatcher.h"
#include <cstdint>
#include <string>

// Alarm periods (AlarmInfo::Period).
enum : DWORD {
    ALARM_PERIOD_DAY = 0,
    ALARM_PERIOD_WEEK = 1,
    ALARM_PERIOD_BILLING_MONTH = 2,
};

// The watcher's definition: the alarm's connection and all applications over the report period
// of its Period (today, the last seven days, the current billing month). False for a Period
// outside 0-2, which names no period.
bool MakeAlarmDefinition(const AlarmInfo& alarm, ReportDefinition& definition);

// The byte limit of a KB, MB or GB threshold (64-bit); false for another type.
bool GetTrafficAlarmLimit(DWORD thresholdType, DWORD threshold, uint64_t& limit);
// The byte limit of a percent threshold: that part of the included volume, for a day or a week
// the billing month's share of it (days: the length of the current billing month). A product
// beyond 64 bits is taken as the largest limit.
uint64_t GetPercentAlarmLimit(DWORD threshold, int64_t inclusive, DWORD period, DWORD billingMonthDays);
// A money threshold in whole currency units against the cost in hundredths.
bool IsMoneyAlarmCrossed(double costHundredths, DWORD threshold);

class CAlarmWatcher : public CTrafficWatcher {
public:
    // Made from the alarm read from the key of that name, which is its identity from then on.
    // The period's stored traffic is summed and evaluated at once, so an alarm already crossed
    // fires while it is made. The definition must come from MakeAlarmDefinition.
    CAlarmWatcher(const AlarmInfo& alarm, const ReportDefinition& definition, std::wstring keyName);

    void Reset() override;
    BOOL OnSample(const TrafficSample& sample) override;
    // The alarm's list position when it was read.
    DWORD GetId() override { return m_alarmId; }
    // Notices of alarms that fired while the samples were counted go out now.
    void OnDrainEnd() override;

    const std::wstring& GetKeyName() const { return m_keyName; }
    const std::wstring& GetAlarmConnection() const { return m_alarmConnection; }
    DWORD GetPeriod() const { return m_period; }
    DWORD GetThresholdType() const { return m_thresholdType; }
    DWORD GetThreshold() const { return m_threshold; }
    DWORD GetState() const { return m_state; }
    DWORD GetLastOccurs() const { return m_lastOccurs; }
    uint64_t GetUsedBytes() const { return m_bytesSent + m_bytesReceived; }
    double GetDataCost() const { return m_dataCost; }

private:
    void SumAlarmHistory();
    // A fired alarm whose last firing lies before the current period's begin watches again.
    void CheckAlarmRearm();
    // Samples' crossings are told after the counting; others at once.
    void EvaluateAlarm(bool whileCounting);
    // Writes the state to the alarm's key only when it changes.
    void SetState(DWORD state);
    void Fire(bool whileCounting);
    void EvaluateAfterReset();

    uint64_t m_bytesSent = 0;
    uint64_t m_bytesReceived = 0;
    double m_dataCost = 0.0; // hundredths
    DWORD m_alarmId;
    std::wstring m_keyName;
    std::wstring m_alarmConnection;
    DWORD m_period;
    DWORD m_thresholdType;
    DWORD m_threshold;
    DWORD m_state;   // REGKEY_NO_DEFAULT when the key holds none: neither new nor fired
    DWORD m_enabled;
    DWORD m_lastOccurs; // set again by every firing
};
