// Traffic sample intake.
#include "TrafficIntake.h"
#include "ConnSettings.h"
#include "LittleEndian.h"
#include "RegistryKey.h"
#include "StringUtil.h"
#include "TimeLib.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"

// Decides whether a traffic sample counts and under which time and connection, then passes it on.
// Message payloads and drained samples both go through CountSample to the process's one
// dispatcher, which adds the sample to the store and then broadcasts it. EndDrain closes a drain
// after its samples have been counted.
DWORD AdmitSampleTime(DWORD time, DWORD now)
{
    // The `time > now` test keeps the unsigned subtraction from wrapping for past times. With now
    // at 1000, 1005 is kept, 1006 becomes 1000 and 990 stays.
    if (time == 0 || (time > now && time - now > kSampleTimeAllowance))
        return now;
    return time;
}

// Works on its own copy, so the store and the watchers get the same corrected time and connection
// id.
BOOL CTrafficDispatcher::CountSample(TrafficSample sample)
{
    if (!HasTraffic(sample))
        return 0;
    sample.time = AdmitSampleTime(sample.time, GetLocalTimeSeconds());
    if (sample.connectionId == kBluetoothLinkId) {
        sample.connectionId = ResolveBluetoothLink();
        if (!sample.connectionId)
            return 0;
    } else if (!m_store.GetConnectionRecord(sample.connectionId)) {
        return 0;
    }
    m_store.AddSample(sample);
    BroadcastSample(sample);
    return 1;
}

DWORD CTrafficDispatcher::ResolveBluetoothLink()
{
    std::wstring description;
    {
        CRegistryKey modem(HKEY_LOCAL_MACHINE, kModemStateKey);
        description = modem.GetString(kModemDescriptionsValue, L"");
    }
    for (const ConnectionRecord& record : m_store.GetConnectionRecords()) {
        const std::wstring name(record.name, wcsnlen(record.name, 255));
        if (!EqualsNoCase(name, description))
            continue;
        // A connection without settings has no "enabled" to allow counting it.
        ConnSetting setting;
        // The first record with a matching name decides: if its counting is off, the sample is
        // dropped and no later record is tried.
        if (!ReadConnectionSetting(name, setting) || !setting.enabled)
            return 0;
        return record.id;
    }
    return 0;
}

CTrafficDispatcher& GetTrafficDispatcher()
{
    static CTrafficDispatcher dispatcher(GetTrafficStore());
    return dispatcher;
}

BOOL CountSample(const TrafficSample& sample)
{
    return GetTrafficDispatcher().CountSample(sample);
}

BOOL HasTraffic(const TrafficSample& sample)
{
    return sample.sent != 0 || sample.received != 0;
}

BOOL CountSamplePayload(const void* data, DWORD size)
{
    if (!data || size < sizeof(TrafficSample))
        return 0;
    // The fields are read in the payload's order, which must not be changed.
    CLeReader reader(static_cast<const BYTE*>(data), sizeof(TrafficSample));
    TrafficSample sample = {};
    reader.ReadU32(sample.sent);
    reader.ReadU32(sample.received);
    reader.ReadU32(sample.connectionId);
    reader.ReadU32(sample.owner);
    reader.ReadU32(sample.port);
    reader.ReadU32(sample.time);
    return CountSample(sample);
}

BOOL CountDrainedSamples(const std::vector<TrafficSample>& samples)
{
    BOOL anyCounted = FALSE;
    // Keeps going after the first success, since each sample has to be counted.
    for (const TrafficSample& sample : samples)
        if (CountSample(sample))
            anyCounted = TRUE;
    return anyCounted;
}

void EndDrain()
{
    BroadcastDrainEnd();
    GetTrafficStore().Flush();
}
