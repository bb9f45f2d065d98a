// Shared set-up of the data store tests.
#include "DataStoreFixture.h"
#include "AppIdTable.h"
#include "RegistryKey.h"
#include "ResourceLibrary.h"
#include "TimeLib.h"
#include "TrafficFile.h"

using namespace TestSupport;

namespace {

// Before main, so the first read of the clock already sees it.
const bool g_clockFrozen = [] {
    const std::wstring value = std::wstring(kFrozenNow) + L"*0";
    return SetEnvironmentVariableW(L"LTLY_CLOCK", value.c_str()) != 0;
}();

} // namespace

DWORD FrozenNow()
{
    return T(2009, 3, 15, 12, 0, 0);
}

std::wstring DataFile(const std::wstring& name)
{
    return std::wstring(kTestDataFolder) + L"\\" + name;
}

Bytes ReadData(const std::wstring& name)
{
    return ReadFileBytes(DataFile(name));
}

bool WriteData(const std::wstring& name, const Bytes& bytes)
{
    return WriteFileBytes(DataFile(name), bytes);
}

bool DataExists(const std::wstring& name)
{
    return FileExists(DataFile(name));
}

DWORD RunInChildProcess(const std::wstring& testName)
{
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    CProgram child;
    if (!child.Start(std::wstring(self, n), L"--gtest_also_run_disabled_tests --gtest_filter=" + testName))
        return 0xFFFFFFFF;
    return child.Wait(120000);
}

void DataStoreTest::SetUp()
{
    ASSERT_TRUE(g_clockFrozen);
    ASSERT_EQ(FrozenNow(), GetLocalTimeSeconds());
    LoadResourceLibrary();
    ResetProductKey();
    SetRegString(kProductKey, L"DataPath", kTestDataFolder);
    RecreateFolder(kTestDataFolder);
    SetRecordWriteLimitForTesting(-1);
    LoadAppIdTable();
}

void DataStoreTest::TearDown()
{
    SetRecordWriteLimitForTesting(-1);
    ResetProductKey();
}
