// The service's CSV export sums the monthly files one at a time: its file equals the CSV of the
// whole period's stored groups, over several files and connections and with the data store's
// groups last.
#include "ReportExport.h"
#include "ReportOrders.h"
#include "SrvProtocol.h"
#include "TimeLib.h"
#include "TrafficWatcher.h"
#include "WatcherFixture.h"

using namespace TestSupport;

namespace {

class ExportHistoryTest : public WatcherTest {};

constexpr wchar_t kVolatile[] = L"\\Application Data\\Volatile";

} // namespace

TEST_F(ExportHistoryTest, CsvSummedFileByFileEqualsTheCsvOfTheWholePeriod)
{
    WriteTariff(L"GPRS1", BytePriceTariff(1500, 15));
    const AppNameNode* mail = App(L"tmail.exe");
    const AppNameNode* web = App(L"iexplore.exe");
    for (DWORD day : {T(2009, 1, 3), T(2009, 1, 31), T(2009, 2, 14), T(2009, 3, 2)}) {
        AppendToMonthFile(L"GPRS1", L"internet",
                          Record({{day + 3600, {{mail, 100, 50}, {web, 400, 7}}}, {day + 5400, {{web, 300, 1}}}}));
        AppendToMonthFile(L"usb", L"", Record({{day + 3600, {{web, 9, 9}}}}));
    }
    SetStoreEntry(4, Record({{T(2009, 3, 10, 3), {{mail, 1000, 2000}}}, {T(2009, 3, 10, 3, 30), {{web, 5, 5}}}}));

    const ReportDefinition definition = Definition(L"", PERIOD_CUSTOM, T(2009, 1, 1), T(2009, 3, 11));
    RecreateFolder(L"\\Application Data");
    RecreateFolder(kVolatile);
    const std::wstring streamed = std::wstring(kVolatile) + L"\\streamed.csv";
    ExportRequest request = {};
    ASSERT_TRUE(InitExportRequest(request, definition, streamed, EXPORT_FORMAT_CSV));
    COPYDATASTRUCT data = {CD_EXPORT_REPORT, sizeof request, &request};
    ASSERT_EQ(kExportWritten, static_cast<DWORD>(ExportReportRequest(data)));

    const CPassiveWatcher whole(definition);
    ASSERT_EQ(14u, whole.GetStoredGroups().size()); // 8 of GPRS1, 4 of usb, 2 of the store
    const std::wstring expected = std::wstring(kVolatile) + L"\\whole.csv";
    ASSERT_EQ(kExportWritten, ExportCsv(whole.GetStoredGroups(), expected));
    EXPECT_EQ(ReadFileBytes(expected), ReadFileBytes(streamed));
}
