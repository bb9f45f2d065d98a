// Connection settings store: one subkey of "ConnSettings" per connection the system knows.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

inline constexpr wchar_t kConnSettingsKey[] = L"Software\\Orn Labs\\Orn Linktally\\ConnSettings";

struct ConnSetting {
    std::wstring name; // the subkey name
    std::wstring apn;
    DWORD tariff_id = 0;
    BOOL enabled = FALSE; // traffic is counted
    DWORD today = 0;      // Today mode: 1 since the order, 3 billing month, other values today
    BOOL show_today = FALSE;
    BOOL present = FALSE; // the connection currently exists on the device
};

// Connection names come from the user or the operator and become registry key names: an empty
// name or one holding a backslash would name another key, so every store refuses it.
bool IsValidConnectionName(const std::wstring& name);

// "ConnSettings\<name>" below the product key; empty for a name IsValidConnectionName refuses.
std::wstring GetConnSettingsKeyPath(const std::wstring& name);

// Every listed connection in the registry's order; "wifi" only while its "present" is set.
// Missing numbers are written back with their defaults.
void ReadConnectionSettings(std::vector<ConnSetting>& settings);
// One connection; FALSE (record untouched, nothing created) when it has no subkey or its name
// is refused.
BOOL ReadConnectionSetting(const std::wstring& name, ConnSetting& setting);
// Writes "apn", "tariff_id", "enabled" and "present" of every record; records with a refused
// name are skipped.
void WriteConnectionSettings(const std::vector<ConnSetting>& settings);
