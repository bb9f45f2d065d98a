// The alarms and the recorded notifications.
#include "AlarmList.h"
#include "Alarms.h"
#include "RegistryKey.h"
#include "Shell.h"
#include "StringUtil.h"
#include <vector>

namespace {

// Prints each readable alarm as a sentence with its threshold and state, then the latest recorded
// notifications. PrintAlarms drives both parts and sends every item to the output twice: as a line
// for reading and as a record of separate fields. The two name tables are indexed directly by the
// stored period and threshold type, so their order must follow those values.
const wchar_t* const kPeriodNames[] = {L"a day", L"a week", L"a billing month"};
const wchar_t* const kUnitNames[] = {L"KB", L"MB", L"GB", L"% of the included volume", L"in money"};

std::wstring ThresholdText(const AlarmInfo& alarm)
{
    // The bounds 3 and 5 are the table lengths; a stored value beyond them gets a fallback text
    // instead of reading past the array.
    const std::wstring period = alarm.Period < 3 ? kPeriodNames[alarm.Period] : L"an unknown period";
    const std::wstring unit = alarm.ThresholdType < 5 ? kUnitNames[alarm.ThresholdType] : L"(unknown unit)";
    // The percent unit begins with its own sign, so substr(1) drops it and the sign is set against
    // the number: 80 becomes "80% of the included volume", while 5 megabytes become "5 MB".
    const std::wstring amount = alarm.ThresholdType == ALARM_THRESHOLD_PERCENT
                                    ? FormatUnsigned(alarm.Threshold) + L"%" + unit.substr(1)
                                    : FormatUnsigned(alarm.Threshold) + L" " + unit;
    return L"more than " + amount + L" " + period;
}

std::wstring StateText(const AlarmInfo& alarm)
{
    switch (alarm.State) {
    case ALARM_STATE_FIRED:
        // A last firing of zero or the missing-value marker is not a time, so it must not reach
        // TimeText.
        return L"fired " + (alarm.LastOccurs && alarm.LastOccurs != REGKEY_NO_DEFAULT ? TimeText(alarm.LastOccurs)
                                                                                     : std::wstring(L"(no time)"));
    case ALARM_STATE_NOT_CROSSED:
        return L"watching, not crossed";
    case ALARM_STATE_NEW:
        return L"not evaluated yet";
    default:
        return L"no state stored";
    }
}

void PrintNotifications(CTextOut& out)
{
    CRegistryKey records(HKEY_LOCAL_MACHINE, kNotificationRecordKey, FALSE);
    const DWORD last = records.GetHandle() ? records.GetDWORD(L"Last", REGKEY_NO_DEFAULT) : REGKEY_NO_DEFAULT;
    if (last == REGKEY_NO_DEFAULT || last == 0) {
        out.Line(L"  no notification was shown");
        return;
    }
    // Sequence numbers start at 1 and only the newest ones are listed. With a limit of 100, a last
    // number of 150 gives 51 to 150, and 100 gives 1 to 100.
    const DWORD first = last > kMaxNotificationRecords ? last - kMaxNotificationRecords + 1 : 1;
    for (DWORD seq = first; seq <= last; ++seq) {
        const std::wstring path = std::wstring(kNotificationRecordKey) + L"\\" + FormatUnsigned(seq);
        CRegistryKey record(HKEY_LOCAL_MACHINE, path.c_str(), FALSE);
        // A gap in the numbering is skipped without ending the list.
        if (!record.GetHandle())
            continue;
        const std::wstring title = record.GetString(L"Title");
        const std::wstring text = record.GetString(L"Text");
        out.Line(L"  notification " + FormatUnsigned(seq) + L": \"" + title + L"\": " + text);
        out.Record({L"notification", FormatUnsigned(seq), title, text});
    }
}

} // namespace

void PrintAlarms(CTextOut& out)
{
    const std::vector<std::wstring> keys = GetAlarmKeyNames();
    if (keys.empty())
        out.Line(L"  no alarm is defined");
    for (const std::wstring& key : keys) {
        AlarmInfo alarm;
        if (!ReadAlarmByKeyName(key, alarm))
            continue;
        // An alarm with no stored Enabled value counts as switched off.
        const bool enabled = alarm.Enabled != 0 && alarm.Enabled != REGKEY_NO_DEFAULT;
        out.Line(L"  alarm " + key + L": " + alarm.Connection + L", " + ThresholdText(alarm)
                 + (enabled ? L": " : L" (switched off): ") + StateText(alarm));
        out.Record({L"alarm", key, alarm.Connection, FormatUnsigned(alarm.State), FormatUnsigned(alarm.LastOccurs)});
    }
    PrintNotifications(out);
}
