// Connection tracking: records and switches of the driver, and the merge of the connection entries.
#include "ConnectionTracking.h"
#include "ConnSettings.h"
#include "ConnectionFacts.h"
#include "ConnectionList.h"
#include "DataFiles.h"
#include "Network.h"
#include "PacketLogging.h"
#include "RegistryKey.h"
#include "StringUtil.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"
#include "WifiSettings.h"
#include <algorithm>
#include <cstring>

namespace {

constexpr wchar_t kCellularState[] = L"System\\State\\Connections\\Cellular";
constexpr wchar_t kHardwareState[] = L"System\\State\\Hardware";
constexpr DWORD kWifiHardwareBit = 0x10;

// Records before this index are "usb" and "wifi", which the driver counts by its switches; the
// searches by name start at the "bluetooth" record.
constexpr size_t kFirstNamedRecord = 2;
// Limits both the read of a record's strings and the cut in ToRecordName. The two must stay the
// same value, or a long name would no longer equal the name read back from its own record.
constexpr size_t kRecordNameChars = 254;

// Defaults of a setting made for a newly discovered entry.
constexpr DWORD kNewTodayMode = 2;
constexpr DWORD kNewShowToday = 1;

// Never null, so SendControl calls it unchecked: SetTrackingPktControl puts PktIoControl back when
// it is given a null.
PktControlFunction g_pfnPktControl = PktIoControl;

BOOL SendControl(DWORD code, LPVOID input = nullptr, DWORD inputLength = 0)
{
    return g_pfnPktControl(code, input, inputLength);
}

BOOL SendRecord(ConnectionRecord& record)
{
    return SendControl(IOCTL_PKT_ADD_CONNECTION, &record, sizeof record);
}

BOOL SendRemove(DWORD id)
{
    return SendControl(IOCTL_PKT_REMOVE_CONNECTION, &id, sizeof id);
}

std::wstring RecordName(const ConnectionRecord& record)
{
    // The length is capped, so a name that fills all 254 characters without a terminator is still
    // read within bounds.
    return std::wstring(record.name, wcsnlen(record.name, kRecordNameChars));
}

std::wstring RecordApn(const ConnectionRecord& record)
{
    return std::wstring(record.apn, wcsnlen(record.apn, kRecordNameChars));
}

bool IsZeroAddress(const BYTE mac[6])
{
    return std::all_of(mac, mac + 6, [](BYTE b) { return b == 0; });
}

bool IsFixedConnectionName(const std::wstring& name)
{
    return GetConnectionType(name) != CONN_TYPE_DIALUP;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Expects `recordName` already cut by ToRecordName. The connected names are full length, so each
// is cut here before the exact, case-sensitive comparison.
bool IsListedUp(const std::vector<std::wstring>& cellularUp, const std::wstring& recordName)
{
    return std::any_of(cellularUp.begin(), cellularUp.end(),
                       [&](const std::wstring& up) { return !up.empty() && ToRecordName(up) == recordName; });
}

// The Wi-Fi adapter's address, stored and reloaded by the driver when none is stored yet.
void StoreWifiAddressWhenMissing()
{
    // The adapter is asked only when no address is stored. The write comes before the reload,
    // because the reload is what makes the driver take up the stored address.
    BYTE mac[6] = {};
    if (ReadWifiMacAddress(mac) || !GetWifiAdapterAddress(mac))
        return;
    WriteWifiMacAddress(mac);
    SendControl(IOCTL_PKT_RELOAD_WIFI_MAC);
}

// The fixed records mirror the switches, so a watcher of Wi-Fi sees its connection counted.
void SetFixedRecordCounted(DWORD id, DWORD counted)
{
    if (ConnectionRecord* record = GetTrafficStore().GetConnectionRecord(id))
        record->counted = counted;
}

// Carries one dial-up setting over to the records. Every record whose name matches without regard
// to case is updated; only when none matches and the setting is enabled is a record made. For
// example, a record with counted 0 and an enabled setting becomes 1, gets its adapter address
// looked up and is sent to the driver, while a disabled setting without a record changes nothing.
void ApplyRecordSetting(const ConnSetting& setting, const std::vector<std::wstring>& cellularUp)
{
    CTrafficStore& store = GetTrafficStore();
    const std::wstring name = ToRecordName(setting.name);
    const DWORD enabled = setting.enabled ? 1 : 0;
    bool matched = false;
    std::vector<ConnectionRecord>& records = store.GetConnectionRecords();
    for (size_t i = kFirstNamedRecord; i < records.size(); ++i) {
        ConnectionRecord& record = records[i];
        if (!EqualsNoCase(RecordName(record), name))
            continue;
        matched = true;
        // Both sides are reduced to true or false, so the driver is called only on a real switch.
        // An enabled setting over a record already counted sends nothing.
        if ((record.counted != 0) != (enabled != 0)) {
            record.counted = enabled;
            if (enabled) {
                GetGprsAdapterMacAddress(RecordApn(record), record.mac);
                SendRecord(record);
            } else {
                SendRemove(record.id);
            }
        }
        // Brings the flag to exactly 0 or 1 even when no switch was needed, as with another
        // non-zero value under an enabled setting.
        record.counted = enabled;
    }
    if (matched || !enabled)
        return;

    const DWORD id = store.AddConnectionRecord(setting.name, setting.apn, 1, 0);
    // A pending file of an earlier run goes into its monthly file before new traffic counts.
    store.FlushConnection(id);
    // OnConnectionUp registers the record itself, so returning here avoids sending it twice. If it
    // finds no record of exactly this name, the code below sends the new one as not yet connected.
    if (IsListedUp(cellularUp, name) && OnConnectionUp(name))
        return;
    ConnectionRecord* stored = store.GetConnectionRecord(id);
    if (!stored)
        return;
    // The copy in the array keeps the zero address until the connection comes up.
    ConnectionRecord sent = *stored;
    GetGprsAdapterMacAddress(RecordApn(sent), sent.mac);
    SendRecord(sent);
}

void ApplyWifiSetting()
{
    DWORD present = 0, enabled = 0;
    ReadWifiSettings(present, enabled);
    enabled = enabled ? 1 : 0;
    CountingSwitches& sent = GetCountingSwitchesSent();
    // Compared with the switch last sent, so repeated settings changes do not repeat the command.
    // The line above reduces the setting to 0 or 1; without that, a stored 2 would differ from the
    // sent 1 every time.
    if (enabled != sent.wifi) {
        SendControl(enabled ? IOCTL_PKT_WIFI_ON : IOCTL_PKT_WIFI_OFF);
        StoreWifiAddressWhenMissing();
        sent.wifi = enabled;
    }
    // Runs even when no switch was sent, so the record's flag agrees with the driver's switch
    // after every pass.
    SetFixedRecordCounted(CONN_TYPE_WIFI, sent.wifi);
}

void ApplyUsbSetting()
{
    DWORD enabled = 0;
    ReadUsbSettings(enabled);
    enabled = enabled ? 1 : 0;
    CountingSwitches& sent = GetCountingSwitchesSent();
    if (enabled != sent.usb) {
        SendControl(enabled ? IOCTL_PKT_USB_ON : IOCTL_PKT_USB_OFF);
        sent.usb = enabled;
    }
    SetFixedRecordCounted(CONN_TYPE_USB, sent.usb);
}

// The setting's key with everything below it, its tariff periods included.
void DeleteConnectionSettingKey(const std::wstring& name)
{
    // The name becomes a registry path below the list key, where a backslash would separate
    // levels, so it is checked before a whole tree is deleted.
    if (!IsValidConnectionName(name))
        return;
    CRegistryKey list(HKEY_LOCAL_MACHINE, kConnSettingsKey, FALSE, TRUE, KEY_READ | KEY_WRITE);
    if (list.GetHandle())
        RegDeleteTreeW(list.GetHandle(), name.c_str());
}

// Returns the first match without regard to case, or null. The pointer leads into `entries` and
// holds only while that vector is unchanged.
const ConnectionEntry* FindEntry(const std::vector<ConnectionEntry>& entries, const std::wstring& name)
{
    for (const ConnectionEntry& entry : entries)
        if (EqualsNoCase(entry.name, name))
            return &entry;
    return nullptr;
}

bool HasSetting(const std::vector<ConnSetting>& settings, const std::wstring& name)
{
    return std::any_of(settings.begin(), settings.end(),
                       [&](const ConnSetting& s) { return EqualsNoCase(s.name, name); });
}

// "today" and "show_today" are not among the values WriteConnectionSettings writes.
void WriteNewSettingDefaults(const std::wstring& name)
{
    const std::wstring path = GetConnSettingsKeyPath(name);
    if (path.empty())
        return;
    CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str());
    key.SetDWORD(L"today", kNewTodayMode);
    key.SetDWORD(L"show_today", kNewShowToday);
}

} // namespace

PktControlFunction SetTrackingPktControl(PktControlFunction control)
{
    const PktControlFunction previous = g_pfnPktControl;
    g_pfnPktControl = control ? control : PktIoControl;
    return previous;
}

CountingSwitches& GetCountingSwitchesSent()
{
    static CountingSwitches switches;
    return switches;
}

std::vector<std::wstring> ReadCellularDescriptions()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kCellularState, FALSE);
    const std::wstring descriptions = key.GetString(L"descriptions");
    if (descriptions.empty())
        return {};
    // For example, "a\;b;c" gives the two names "a\;b" and "c".
    return SplitString(descriptions, L';', L'\\');
}

DWORD ReadWifiHardwareBit()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kHardwareState, FALSE);
    // A missing value reads as 0 and so counts as off. A value of 0x13 gives 0x10, and 0x03 gives
    // 0.
    return key.GetDWORD(L"wifi", 0) & kWifiHardwareBit;
}

std::wstring ToRecordName(const std::wstring& name)
{
    return name.size() > kRecordNameChars ? name.substr(0, kRecordNameChars) : name;
}

// With A and B before and B and C now, C comes up, A goes and B is left alone. Because the
// comparison is exact, a name that only changes its case counts as one connection coming and
// another going. An empty read makes every earlier name go.
void OnCellularChanged(std::vector<std::wstring>& previous, HWND srvWnd)
{
    std::vector<std::wstring> current = ReadCellularDescriptions();
    for (const std::wstring& name : current)
        if (!name.empty() && !Contains(previous, name))
            OnConnectionUp(name);
    for (const std::wstring& name : previous)
        if (!name.empty() && !Contains(current, name))
            OnConnectionGone(name, srvWnd);
    // The old names are needed by both loops, so they are replaced last. A name that
    // OnConnectionUp found no record for is kept as well; it is not tried again here, but
    // OnConnSettingsChanged can still mark it active when given this list.
    previous.swap(current);
}

BOOL OnConnectionUp(const std::wstring& name)
{
    const std::wstring recordName = ToRecordName(name);
    std::vector<ConnectionRecord>& records = GetTrafficStore().GetConnectionRecords();
    for (size_t i = kFirstNamedRecord; i < records.size(); ++i) {
        ConnectionRecord& record = records[i];
        if (RecordName(record) != recordName)
            continue;
        GetGprsAdapterMacAddress(RecordApn(record), record.mac);
        // The system may list a cellular adapter that has just come up only when asked again.
        if (IsZeroAddress(record.mac))
            ProbeAdaptersInfo();
        record.active = 1;
        SendRecord(record);
        // Only the first matching record is brought up, whereas OnConnectionGone clears every
        // match.
        return TRUE;
    }
    return FALSE;
}

void OnConnectionGone(const std::wstring& name, HWND srvWnd)
{
    const std::wstring recordName = ToRecordName(name);
    // The store closes the connection before the loop below clears the active flags and takes the
    // records from the driver.
    GetTrafficStore().CloseConnection(recordName);
    ClearSinceOrderReports(name);
    std::vector<ConnectionRecord>& records = GetTrafficStore().GetConnectionRecords();
    for (size_t i = kFirstNamedRecord; i < records.size(); ++i) {
        ConnectionRecord& record = records[i];
        if (RecordName(record) != recordName)
            continue;
        record.active = 0;
        SendRemove(record.id);
    }
    // Called once after the loop, when all records of this name are already inactive.
    UpdateTimeCostTimer(srvWnd);
}

void OnWifiStateChanged(HWND srvWnd)
{
    ConnectionRecord* wifi = GetTrafficStore().GetConnectionRecord(CONN_TYPE_WIFI);
    if (!wifi)
        return;
    const DWORD bit = ReadWifiHardwareBit();
    // The record's active field holds the masked bit itself, 0x10 or 0, which is why the two
    // compare directly. Storing 1 here instead would make every later call see a change.
    if (bit == wifi->active)
        return;
    wifi->active = bit;
    if (bit)
        OnWifiOn(srvWnd);
    else
        UpdateTimeCostTimer(srvWnd);
}

void OnWifiOn(HWND srvWnd)
{
    BYTE mac[6] = {};
    // This check also decides about the timer: with an address stored, the function leaves before
    // UpdateTimeCostTimer.
    if (ReadWifiMacAddress(mac))
        return;
    StoreWifiAddressWhenMissing();
    UpdateTimeCostTimer(srvWnd);
}

void OnConnSettingsChanged(const std::vector<std::wstring>& cellularUp)
{
    // Dropped first, so that nothing below works with a tariff, prefix or name list from before
    // the change.
    ForgetConnectionFacts();
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    for (const ConnSetting& setting : settings)
        if (!IsFixedConnectionName(setting.name))
            ApplyRecordSetting(setting, cellularUp);
    ApplyWifiSetting();
    ApplyUsbSetting();
    // Comes last, so the watchers are reset only once records and switches follow the new
    // settings.
    BroadcastReset();
}

void OnConnEntriesChanged()
{
    std::vector<ConnectionEntry> entries;
    const BOOL complete = GetConnectionList().GetEntries(entries);
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);

    // The index advances only when a setting stays. After an erase the next setting moves into the
    // same place: removing B from A, B, C at index 1 puts C there, and a step forward would skip
    // it.
    for (size_t i = 0; i < settings.size();) {
        ConnSetting& setting = settings[i];
        if (IsFixedConnectionName(setting.name)) {
            ++i;
            continue;
        }
        if (FindEntry(entries, setting.name)) {
            setting.present = TRUE;
            ++i;
            continue;
        }
        // A failed or cut-short read is no proof that the connection went away.
        if (!complete) {
            ++i;
            continue;
        }
        // A setting with data files stays in the list with this mark, which the write below
        // stores.
        setting.present = FALSE;
        if (HasConnectionDataFiles(setting.name, setting.apn)) {
            ++i;
            continue;
        }
        // The key and the list element go together: an element left in the list would be handed to
        // WriteConnectionSettings again.
        DeleteConnectionSettingKey(setting.name);
        settings.erase(settings.begin() + static_cast<std::ptrdiff_t>(i));
    }

    std::vector<std::wstring> added;
    for (const ConnectionEntry& entry : entries) {
        // The search includes settings added earlier in this loop, so two entries whose names
        // differ only in case get one setting.
        if (HasSetting(settings, entry.name))
            continue;
        ConnSetting setting;
        setting.name = entry.name;
        setting.apn = entry.apn;
        setting.tariff_id = 0;
        setting.enabled = TRUE;
        setting.today = kNewTodayMode;
        setting.show_today = kNewShowToday;
        setting.present = TRUE;
        settings.push_back(setting);
        added.push_back(entry.name);
    }
    // Written before the defaults, which go only to the names in `added`, so the "today" and
    // "show_today" values of older settings are not reset.
    WriteConnectionSettings(settings);
    for (const std::wstring& name : added)
        WriteNewSettingDefaults(name);
}

// Decides whether OnConnEntriesChanged may delete a setting. Name and access point are cut to
// record length first, and one match of either kind is enough.
bool HasConnectionDataFiles(const std::wstring& name, const std::wstring& apn)
{
    const std::wstring recordName = ToRecordName(name);
    const std::wstring recordApn = ToRecordName(apn);
    const std::wstring pattern = GetGprsDataFilePrefix(recordName, recordApn) + L"_*";
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return true;
    }
    // Traffic of a run that ended while the connection was up waits in its pending file.
    const std::wstring pending = GetDataPath() + L"\\" + SanitizeFileNamePart(recordName) + L"_"
                                 + SanitizeFileNamePart(recordApn) + L".dat";
    return GetFileAttributesW(pending.c_str()) != INVALID_FILE_ATTRIBUTES;
}
