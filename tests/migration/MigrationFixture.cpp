// Shared set-up of the migration tests.
#include "MigrationFixture.h"
#include "CfgMgr.h"
#include "ConnSettings.h"
#include "MigrateHistory.h"
#include "MigrateSettings.h"
#include "OldProductRemoval.h"
#include "RegistryKey.h"
#include "ResourceLibrary.h"
#include "TrafficFile.h"

using namespace TestSupport;

// Puts the simulated device into a known state before each migration test, plants data in the
// older product's layout, and reads back what the migration wrote. SetUp clears keys and folders
// first and then writes the paths and connection entries the product needs; a test adds its
// profiles with SetProfile and its companions, which write below OldProfileKey. SnapshotKey and
// DataFiles capture the outcome for comparison. The write limit and UTC offset are process-wide
// overrides, so both SetUp and TearDown reset them.
Bytes HistoryBytes(std::initializer_list<HistoryRecord> records)
{
    Bytes bytes;
    for (const HistoryRecord& r : records) {
        const Bytes one = Le({r.time, r.received, r.sent});
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// The sizes count four-byte values and include themselves: the record has eight, giving 32, and
// the group that starts at the 20 has five. A change to the list must change both numbers.
Bytes MigratedRecordBytes(DWORD t, DWORD received, DWORD sent)
{
    // Record size, A, B; one group: size, key, one entry of the older product's id.
    return Le({32, t, t + 3600, 20, t, 0xF01D, received, sent});
}

std::wstring OldProfileKey(int profile)
{
    return L"SOFTWARE\\Orn Labs\\Celltally\\Profiles\\" + std::to_wstring(profile);
}

// Callers pass c_str() of the returned temporary, which lives until the end of the full
// expression, long enough for the registry call.
std::wstring ConnKey(const std::wstring& name)
{
    return std::wstring(kConnSettingsKey) + L"\\" + name;
}

std::wstring CustomTariffPath()
{
    return std::wstring(kAppFolder) + L"\\" + kCustomTrfDbName;
}

std::wstring DataFile(const std::wstring& name)
{
    return std::wstring(kDataFolder) + L"\\" + name;
}

// The names come in the order the file system lists them, which is not guaranteed to be sorted. A
// folder that cannot be listed gives an empty result.
std::vector<std::wstring> DataFiles()
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((DevicePath(kDataFolder) + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

namespace {

// Recurses once per subkey level, and each level puts 32 KB of names on the stack (16384 two-byte
// characters), while the value data lives on the heap.
void SnapshotInto(HKEY key, const std::wstring& prefix, RegSnapshot& snapshot)
{
    wchar_t name[16384];
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
        // Both lengths are set again in each round because the call overwrites them with the
        // actual sizes; a short name would otherwise shrink the room for the next.
        DWORD nameLength = 16384, size = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        snapshot[prefix + name] = {type, Bytes(data.begin(), data.begin() + size)};
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = 16384;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS)
            continue;
        const std::wstring subName = name;
        // Gives the subkey an entry of its own, so that an empty one shows up too. The trailing
        // backslash keeps it apart from a value of the same name.
        snapshot[prefix + subName + L"\\"] = {REG_NONE, {}};
        SnapshotInto(sub, prefix + subName + L"\\", snapshot);
        RegCloseKey(sub);
    }
}

void AddConnectionEntry(const std::wstring& name, const std::wstring& apn)
{
    const std::wstring key = std::wstring(kConnMgrEntriesKey) + L"\\" + name;
    SetRegString(key.c_str(), L"Apn", apn);
}

} // namespace

// A key that cannot be opened gives the same empty snapshot as one without values and subkeys.
RegSnapshot SnapshotKey(const std::wstring& key)
{
    RegSnapshot snapshot;
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return snapshot;
    SnapshotInto(h, L"", snapshot);
    RegCloseKey(h);
    return snapshot;
}

void MigrationTest::SetUp()
{
    LoadResourceLibrary();
    // Has to come before the DataPath, AppPath and CustomTrfDb values are written below, since it
    // resets the key that holds them.
    ResetProductKey();
    DeleteRegistryTree(kOldInstallKey);
    DeleteRegistryTree(kOldInstallKeyAlt);
    DeleteRegistryTree(kNewInstallKey);
    DeleteRegistryTree(kConfigManagerKey);
    DeleteRegistryTree(kConnMgrEntriesKey);
    AddConnectionEntry(kVodo, kVodoApn);
    AddConnectionEntry(kTele, kTeleApn);
    for (const wchar_t* folder : {kDataFolder, kAppFolder, kHistoryFolder})
        RecreateFolder(folder);
    SetRegString(kProductKey, L"DataPath", kDataFolder);
    SetRegString(kProductKey, L"AppPath", kAppFolder);
    SetRegString(kProductKey, L"CustomTrfDb", kCustomTrfDbName);
    SetRecordWriteLimitForTesting(-1);
    SetUtcOffsetForTesting(std::nullopt);
}

// Leaves the folders and install keys as the test left them; the next SetUp clears those.
void MigrationTest::TearDown()
{
    SetRecordWriteLimitForTesting(-1);
    SetUtcOffsetForTesting(std::nullopt);
    ResetProductKey();
    DeleteRegistryTree(kConnMgrEntriesKey);
    DeleteRegistryTree(kConfigManagerKey);
}

void MigrationTest::SetProfile(int profile, const std::wstring& connection, const std::wstring& tariff,
                               std::initializer_list<std::wstring> warnings)
{
    SetProfileString(profile, L"connectionentry", connection);
    if (!tariff.empty())
        SetProfileString(profile, L"currenttariff", tariff);
    // The position in the list is the warning's number, and an empty text still takes one: {"",
    // "", "", "1 5 2"} fills warning3.
    int w = 0;
    for (const std::wstring& warning : warnings) {
        const std::wstring name = L"warning" + std::to_wstring(w++);
        SetProfileString(profile, name.c_str(), warning);
    }
}

// A failed ASSERT_TRUE returns from this helper alone; the calling test runs on, though it is
// marked as failed.
void MigrationTest::SetProfileString(int profile, const wchar_t* name, const std::wstring& value)
{
    ASSERT_TRUE(SetRegString(OldProfileKey(profile).c_str(), name, value));
}

void MigrationTest::SetProfileDword(int profile, const wchar_t* name, DWORD value)
{
    ASSERT_TRUE(SetRegDword(OldProfileKey(profile).c_str(), name, value));
}

std::wstring MigrationTest::WriteProfileHistory(int profile, const Bytes& bytes)
{
    const std::wstring path = std::wstring(kHistoryFolder) + L"\\profile" + std::to_wstring(profile) + L".dat";
    // EXPECT_TRUE is used because the ASSERT macros need a function returning void, and this one
    // returns the path.
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    SetProfileString(profile, L"filename", path);
    return path;
}
