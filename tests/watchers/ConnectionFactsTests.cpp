// Connection facts kept between history loads: every change of the registry is seen by the next
// load, whether a value changes, the product key is deleted and made anew, the data folder
// moves or a connection is added.
#include "ConnSettings.h"
#include "ConnectionFacts.h"
#include "RegistryKey.h"
#include "TimeLib.h"
#include "TrafficWatcher.h"
#include "WatcherFixture.h"
#include <algorithm>

using namespace TestSupport;

namespace {

class ConnectionFactsTest : public WatcherTest {};

double CostOfMarch10(const wchar_t* connection)
{
    const CPassiveWatcher watcher(Definition(connection, PERIOD_TODAY));
    return TotalCost(watcher.GetStoredGroups());
}

bool Listed(const std::wstring& name)
{
    const std::vector<std::wstring> names = GetKeptConnectionNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TEST_F(ConnectionFactsTest, KeptFactsFollowEveryChangeOfTheRegistry)
{
    WriteTariff(L"GPRS1", BytePriceTariff(0, 1));
    AppendToMonthFile(L"GPRS1", L"internet", Record({{T(2009, 3, 10, 1), {{App(L"tmail.exe"), 6, 4}}}}));
    EXPECT_DOUBLE_EQ(10.0, CostOfMarch10(L"GPRS1"));
    EXPECT_DOUBLE_EQ(10.0, CostOfMarch10(L"GPRS1")); // from the kept tariff

    // One value of the tariff period, written past the service's own code.
    const std::wstring period = GetConnSettingsKeyPath(L"GPRS1") + L"\\Tariffs\\0";
    ASSERT_TRUE(SetRegDword(period.c_str(), L"peak_price_data", 3));
    ASSERT_TRUE(SetRegDword(period.c_str(), L"offpeak_price_data", 3));
    EXPECT_DOUBLE_EQ(30.0, CostOfMarch10(L"GPRS1"));
    EXPECT_EQ(3u, ReadConnectionTariff(L"GPRS1").params.peak_price_data);

    // The product key deleted and made anew: no tariff, then another one; another data folder.
    const std::wstring prefix = GetKeptDataFilePrefix(L"GPRS1");
    ResetProductKey();
    SetRegString(kProductKey, L"DataPath", L"\\LtlyTest\\elsewhere");
    WriteConnection(L"GPRS1", L"internet");
    EXPECT_FALSE(ReadConnectionTariff(L"GPRS1").hasPeriod);
    EXPECT_NE(prefix, GetKeptDataFilePrefix(L"GPRS1"));
    EXPECT_EQ(0u, GetKeptDataFilePrefix(L"GPRS1").find(L"\\LtlyTest\\elsewhere\\"));
    WriteTariff(L"GPRS1", BytePriceTariff(0, 20));
    EXPECT_EQ(20, ReadConnectionTariff(L"GPRS1").billingDay);

    // A connection added to the list, and one removed.
    EXPECT_TRUE(Listed(L"GPRS1"));
    EXPECT_FALSE(Listed(L"GPRS2"));
    WriteConnection(L"GPRS2", L"other");
    EXPECT_TRUE(Listed(L"GPRS2"));
    DeleteRegistryTree(GetConnSettingsKeyPath(L"GPRS2").c_str());
    EXPECT_FALSE(Listed(L"GPRS2"));
}
