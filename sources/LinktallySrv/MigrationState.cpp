// The migration's record of what it has taken over.
#include "MigrationState.h"
#include "RegistryKey.h"
#include <string>

namespace {

// Keeps the migration's progress as DWORD values under one registry key: a flag for the settings
// and a record count for each profile number. Each call opens the key afresh, and the readers pass
// 0 as their fallback, meaning nothing taken over yet.
constexpr wchar_t kSettingsValue[] = L"Settings";

// The reader and the writer must build the same name; profile 2 gives "History2".
std::wstring HistoryValueName(int profile)
{
    return L"History" + std::to_wstring(profile);
}

} // namespace

BOOL IsSettingsMigrated()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kMigrationKey);
    return key.GetDWORD(kSettingsValue, 0) != 0;
}

void MarkSettingsMigrated()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kMigrationKey);
    key.SetDWORD(kSettingsValue, 1);
}

DWORD GetMigratedHistoryRecords(int profile)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kMigrationKey);
    return key.GetDWORD(HistoryValueName(profile).c_str(), 0);
}

void SetMigratedHistoryRecords(int profile, DWORD records)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kMigrationKey);
    key.SetDWORD(HistoryValueName(profile).c_str(), records);
}
