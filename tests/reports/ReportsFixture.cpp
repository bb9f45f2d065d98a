// Shared set-up of the report tests.
#include "ReportsFixture.h"
#include "AppNameNodes.h"
#include "ResourceLibrary.h"
#include "TestSupport.h"
#include "TimeLib.h"

namespace {

// Before main, so the first read of the clock already sees it.
const bool g_clockFrozen = [] {
    const std::wstring value = std::wstring(kFrozenNow) + L"*0";
    // The result is kept so SetUp can stop each test when the variable was not set, instead of
    // running on the real clock.
    return SetEnvironmentVariableW(L"LTLY_CLOCK", value.c_str()) != 0;
}();

} // namespace

DWORD FrozenNow()
{
    // The same moment as kFrozenNow; the two must change together.
    return T(2009, 3, 15, 12, 0, 0);
}

const AppNameNode* App(const std::wstring& name)
{
    return InternAppName(name);
}

PricedItem Item(const std::wstring& app, uint64_t received, uint64_t sent, double cost)
{
    return {App(app), received, sent, cost};
}

PeriodGroup Group(DWORD key, std::initializer_list<PricedItem> items)
{
    return {key, items};
}

std::wstring ReportsFile(const std::wstring& name)
{
    return std::wstring(kReportsFolder) + L"\\" + name;
}

void ReportsTest::SetUp()
{
    ASSERT_TRUE(g_clockFrozen);
    ASSERT_TRUE(LoadResourceLibrary());
    ASSERT_TRUE(StartAppNameNodes());
    // CreateDirectoryW makes a single level, so the parent comes before kReportsFolder. Its result
    // is ignored: it fails once the folder exists.
    CreateDirectoryW(L"\\LtlyTest", nullptr);
    TestSupport::RecreateFolder(kReportsFolder);
}
