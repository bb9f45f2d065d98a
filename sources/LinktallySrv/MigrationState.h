// What the migration from the older product has taken over, recorded under the product key so
// that running it again takes nothing twice.
#pragma once
#include <windows.h>

inline constexpr wchar_t kMigrationKey[] = L"Software\\Orn Labs\\Orn Linktally\\Migration";

// The settings stage ran to its end once.
BOOL IsSettingsMigrated();
void MarkSettingsMigrated();

// How many records of a profile's history (the pending counters' record included) are already
// in the data files; the next run goes on after them.
DWORD GetMigratedHistoryRecords(int profile);
void SetMigratedHistoryRecords(int profile, DWORD records);
