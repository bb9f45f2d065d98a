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
    // The outcome is kept so that SetUp can stop a test when the variable could not be set.
    return SetEnvironmentVariableW(L"LTLY_CLOCK", value.c_str()) != 0;
}();

} // namespace

DWORD FrozenNow()
{
    // Must name the same moment as kFrozenNow. SetUp compares this value with the running clock,
    // so changing one alone fails every test that uses the fixture.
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

// Starts this same executable with a filter for the one test, then judges the run by both its exit
// code and its XML report. Returns 0xFFFFFFFF if the child cannot be started.
DWORD RunInChildProcess(const std::wstring& testName)
{
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring report = std::wstring(folder) + L"ltly-child-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
    // Process ids are reused, so an old report of the same name could otherwise pass for this
    // child's.
    DeleteFileW(report.c_str());
    CProgram child;
    if (!child.Start(std::wstring(self, n), L"--gtest_also_run_disabled_tests --gtest_filter=" + testName
                                                + L" --gtest_output=xml:" + report))
        return 0xFFFFFFFF;
    const DWORD code = child.Wait(120000);
    const Bytes bytes = ReadFileBytes(report);
    DeleteFileW(report.c_str());
    const std::string xml(bytes.begin(), bytes.end());
    // The report gives the test name without its suite, so the part up to the dot is dropped:
    // AppNameNodesChild.DISABLED_HeapTaken is looked up as DISABLED_HeapTaken.
    const size_t dot = testName.find(L'.');
    const std::string name(testName.begin() + (dot == std::wstring::npos ? 0 : dot + 1), testName.end());
    // Exactly the one test, and it ran.
    const size_t testcase = xml.find("<testcase name=\"" + name + "\"");
    const bool ran = xml.find("<testsuites tests=\"1\"") != std::string::npos && testcase != std::string::npos
                     && xml.find("status=\"run\"", testcase) != std::string::npos;
    // A nonzero code is passed on as it is; the report can only overrule a success.
    if (code == 0 && !ran)
        return kChildRanNoTest;
    return code;
}

// The order matters: the product key is reset before DataPath is written into it, and the table is
// loaded last, from the newly emptied folder, so no entries of an earlier test remain.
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
    // A failed assertion can leave a test before it lifts its write limit, so the limit is lifted
    // here as well.
    SetRecordWriteLimitForTesting(-1);
    ResetProductKey();
}
