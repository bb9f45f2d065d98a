// Connection tracking: the connection records and counting switches the packet-logging driver
// holds, kept in line with the connection settings, the connected cellular connections and the
// Wi-Fi hardware state; and the merge of the device's connection entries into the settings.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// The control call every code of the tracking goes through; PktIoControl unless replaced.
// Returns the call in place before.
using PktControlFunction = BOOL (*)(DWORD code, LPVOID input, DWORD inputLength);
PktControlFunction SetTrackingPktControl(PktControlFunction control);

// The Wi-Fi and USB counting switches last sent to the driver (0 or 1), process-wide. Both
// start at 0 because the driver starts with both off.
struct CountingSwitches {
    DWORD wifi = 0;
    DWORD usb = 0;
};
CountingSwitches& GetCountingSwitchesSent();

// The connected cellular connections: "descriptions" of the system state, split at every ';'
// that no '\' escapes (the escape stays in the name). Empty when the value is missing.
std::vector<std::wstring> ReadCellularDescriptions();
// Bit 0x10 of the hardware state "wifi": 0x10 while the Wi-Fi hardware is on, else 0.
DWORD ReadWifiHardwareBit();

// A name as a connection record holds it: at most 254 characters. Names are compared in this
// form, so a name longer than a record never looks like a new connection.
std::wstring ToRecordName(const std::wstring& name);

// Re-reads the connected cellular connections: OnConnectionUp for each name that is new to
// `previous`, then OnConnectionGone for each that left it (exact comparisons); `previous`
// becomes the names read.
void OnCellularChanged(std::vector<std::wstring>& previous, HWND srvWnd);
// Marks the first record of that name (case-sensitive, from the "bluetooth" record on) active,
// looks up its adapter's address and registers it with the driver. FALSE when no record has
// the name: a connection the settings do not know is not counted.
BOOL OnConnectionUp(const std::wstring& name);
// Writes the connection's pending data to its data files, empties its "since the order"
// reports, removes its records from the driver and re-evaluates timer 2.
void OnConnectionGone(const std::wstring& name, HWND srvWnd);

// Switches the Wi-Fi record's active flag to the hardware bit when it differs; coming on runs
// OnWifiOn, going off re-evaluates timer 2.
void OnWifiStateChanged(HWND srvWnd);
// Without a stored Wi-Fi address: finds the adapter's, stores it and has the driver reload it,
// then re-evaluates timer 2. With one stored: nothing.
void OnWifiOn(HWND srvWnd);

// Brings the driver's records and the Wi-Fi and USB switches in line with the settings, then
// resets every watcher. A record made here for a connection named in `cellularUp` (the
// connected ones last read) is marked active at once.
void OnConnSettingsChanged(const std::vector<std::wstring>& cellularUp);

// Merges the device's connection entries into the settings: entries without a setting get one
// with the defaults; settings without an entry are marked not present and removed with their
// tariff periods when no data file of theirs exists. A read of the entries that failed or was
// cut short marks and removes nothing. The driver's records follow at the next settings change.
void OnConnEntriesChanged();

// Whether a monthly data file or the pending file of the connection exists in the data folder.
bool HasConnectionDataFiles(const std::wstring& name, const std::wstring& apn);
