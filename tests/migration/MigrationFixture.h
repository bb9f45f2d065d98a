// Shared set-up of the migration tests: an installation whose folders lie on C:, the older
// product's keys and files written from its formats, and readers of what the migration wrote.
#pragma once
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using TestSupport::Bytes;
using TestSupport::Concat;
using TestSupport::Le;
using TestSupport::T;

inline constexpr wchar_t kTestRoot[] = L"\\LtlyTest\\migration";
inline constexpr wchar_t kDataFolder[] = L"\\LtlyTest\\migration\\data";
inline constexpr wchar_t kAppFolder[] = L"\\LtlyTest\\migration\\app";
inline constexpr wchar_t kHistoryFolder[] = L"\\LtlyTest\\migration\\history";
inline constexpr wchar_t kCustomTrfDbName[] = L"custom.txt";

// Connection entries of the simulated device, the same in every test (access points are cached
// per process). "Old Modem" has no entry, so its access point is unknown.
inline constexpr wchar_t kVodo[] = L"Vodo Internet";
inline constexpr wchar_t kVodoApn[] = L"web.vodo.net";
inline constexpr wchar_t kTele[] = L"Tele Data";
inline constexpr wchar_t kTeleApn[] = L"data.tele.com";
inline constexpr wchar_t kOldModem[] = L"Old Modem";

struct HistoryRecord {
    DWORD time;
    DWORD received;
    DWORD sent;
};
Bytes HistoryBytes(std::initializer_list<HistoryRecord> records);
// The traffic record the migration writes for one old record at local time t.
Bytes MigratedRecordBytes(DWORD t, DWORD received, DWORD sent);

std::wstring OldProfileKey(int profile);
std::wstring ConnKey(const std::wstring& name);
std::wstring CustomTariffPath();
std::wstring DataFile(const std::wstring& name);
// Names of the data folder's files.
std::vector<std::wstring> DataFiles();

// Every value of a key, as type and bytes, for before/after comparisons (subkeys included).
using RegSnapshot = std::map<std::wstring, std::pair<DWORD, Bytes>>;
RegSnapshot SnapshotKey(const std::wstring& key);

class MigrationTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A used profile: its connection, tariff text and warnings; more values with SetProfile*.
    void SetProfile(int profile, const std::wstring& connection, const std::wstring& tariff = L"",
                    std::initializer_list<std::wstring> warnings = {});
    void SetProfileString(int profile, const wchar_t* name, const std::wstring& value);
    void SetProfileDword(int profile, const wchar_t* name, DWORD value);
    // The profile's own history file in the history folder.
    std::wstring WriteProfileHistory(int profile, const Bytes& bytes);
};
