// Report orders against the running service: this program is the client, with its own window.
// It orders tables of every row code for traffic handed to the service, reads them in place in
// the service's heap, hears of their changes after each drain, cancels them, and asks for
// exports into the volatile folder.
#include "ReportClient.h"
#include "ServiceHarness.h"
#include "TariffPeriods.h"
#include "TimeLib.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

using namespace TestSupport;
using namespace ServiceHarness;

namespace {

// Runs the service with a fixed clock and a known tariff, feeds it traffic samples and checks the
// report tables it builds, read directly from its heap. Samples sent before an order must reach
// the table from what is already counted, samples sent later must be added to the same table in
// place. Change notices come with the service's drain, so the tests pump messages until a client's
// count rises. The later tests fill the heap with orders of clients that disappear, one of them a
// second process started from this same program.
constexpr wchar_t kDataFolder[] = L"\\LtlyTest\\orders";
// With this clock, today is 15 March 2009 and the billing month, which starts on day 1, began on 1
// March.
constexpr wchar_t kServiceNow[] = L"2009-03-15 12:00:00";
constexpr wchar_t kVolatileFolder[] = L"\\Application Data\\Volatile";
constexpr DWORD kMonthlyPrice = 500;

struct ExpectedRow {
    DWORD key;
    uint64_t sent;
    uint64_t received;
};

class ReportOrderTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_service.PrepareInstallation();
        // Every byte of "usb" costs one hundredth, and its billing month a fee.
        TariffPeriod period;
        // The tariff starts before the earliest sample of any test, so all USB traffic has a
        // price.
        period.time_start = T(2009, 1, 1);
        period.params.data_unit = 1;
        // Peak and off-peak cost the same, so the hour of a sample does not change its cost and a
        // table's data cost is simply its bytes sent plus received.
        period.params.peak_price_data = 1;
        period.params.offpeak_price_data = 1;
        period.params.monthly_price = kMonthlyPrice;
        period.params.billing_month_start = 1;
        ASSERT_TRUE(SaveConnectionTariff(L"usb", period));
        ASSERT_NE(nullptr, m_service.Start());
        // Mapped after the start, since the heap belongs to the running service. At the same base,
        // the addresses in answers and tables can be used here as they are.
        ASSERT_TRUE(GetReportHeapView().Map()) << "the service's heap, at its base in this process";
    }

    // Traffic counted before the orders, in time order (a record's groups only go forward).
    void SendHistory()
    {
        // Of these samples USB has 100 + 5 + 7 = 112 bytes sent and 200 + 6 + 8 = 214 received
        // today; the first two fall on earlier days and show up in the longer periods only.
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 2, 10, 8, 0, 0), 50, 60));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kIexploreHandle, T(2009, 3, 10, 14, 0, 0), 30, 40));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 9, 10, 0), 100, 200));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kIexploreHandle, T(2009, 3, 15, 9, 40, 0), 5, 6));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 5, 0), 7, 8));
        // Wi-Fi's only hour lies between the two USB hours of today, so a 10:00 row in a USB
        // report would mean that connections were mixed. It may be sent after USB's 11:05 because
        // the time order matters per connection.
        ASSERT_TRUE(m_service.SendSample(kWifiId, kTmailHandle, T(2009, 3, 15, 10, 0, 0), 1000, 1000));
    }

    // Traffic counted after the orders.
    void SendLive()
    {
        // Adds 1001 bytes sent and 2001 received, which brings today's USB totals to 1113 and
        // 2215. Both samples fall into the 11:00 hour, which already has a row.
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 30, 0), 1000, 2000));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kIexploreHandle, T(2009, 3, 15, 11, 50, 0), 1, 1));
    }

    HWND Service() const { return m_service.Window(); }

    CServiceUnderTest m_service{kDataFolder, kServiceNow};
};

void ExpectTotals(const ReportResult& table, uint64_t sent, uint64_t received)
{
    EXPECT_EQ(sent, table.bytesSent);
    EXPECT_EQ(received, table.bytesReceived);
    // One hundredth per byte.
    EXPECT_DOUBLE_EQ(static_cast<double>(sent + received), table.dataCost);
}

// Joins the text without resolving it, so a test can also pass a name that climbs out of the
// folder. An empty name gives the folder with a trailing backslash.
std::wstring VolatilePath(const std::wstring& file)
{
    return std::wstring(kVolatileFolder) + L"\\" + file;
}

void MakeVolatileFolder()
{
    // CreateDirectoryW makes one level only, so the parent comes first. It may exist already,
    // which is why the result is ignored.
    CreateDirectoryW(DevicePath(L"\\Application Data").c_str(), nullptr);
    RecreateFolder(kVolatileFolder);
}

LRESULT SendExport(HWND service, DWORD periodKind, const std::wstring& path, DWORD format)
{
    ExportRequest request = {};
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so compiles only
    // in void functions.
    EXPECT_TRUE(InitExportRequest(request, MakeDefinition(L"usb", periodKind), path, format));
    return SendExportRequestTo(service, request);
}

// Sends any bytes under any kind, so that tests can give the service sizes and contents which the
// normal send helpers would not build.
LRESULT SendPayload(HWND service, ULONG_PTR kind, WPARAM wParam, const void* payload, DWORD bytes)
{
    COPYDATASTRUCT data = {kind, bytes, const_cast<void*>(payload)};
    // Starts as a value that is neither 0 nor 1, the two answers the tests expect.
    DWORD_PTR answer = 0xFFFF;
    SendMessageTimeoutW(service, WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, kWaitMs, &answer);
    return static_cast<LRESULT>(answer);
}

std::wstring Utf16FileText(const std::wstring& path)
{
    const Bytes bytes = ReadFileBytes(DevicePath(path));
    std::wstring text;
    // Joins two bytes at a time, low byte first, so FF FE at the start of a file becomes 0xFEFF. A
    // single byte left at the end is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

} // namespace

TEST_F(ReportOrderTest, TablesOfEveryRowCodeHoldTheStoredAndTheLiveTraffic)
{
    SendHistory();
    struct Case {
        const char* name;
        DWORD periodKind;
        DWORD rowCode;
        // The row code the table must carry. It differs from the one ordered for by-time rows,
        // which the service settles by the period: hours for today, days for a billing month,
        // months for a billing year.
        DWORD storedRowCode;
        std::vector<ExpectedRow> rows;
        uint64_t sent;
        uint64_t received;
        double fee;
    };
    // Expected figures include the live samples. Today is 112 + 1001 = 1113 sent and 214 + 2001 =
    // 2215 received. The billing month adds 10 March (30 and 40) for 1143 and 2255, and the
    // billing year adds 10 February (50 and 60) for 1193 and 2315. The monthly fee is 0 for today,
    // 500 for the month and 12 x 500 = 6000 for the year.
    const std::vector<Case> cases = {
        {"today, totals", PERIOD_TODAY, REPORT_ROWS_TOTALS, REPORT_ROWS_TOTALS, {}, 1113, 2215, 0},
        {"today, by time", PERIOD_TODAY, REPORT_ROWS_BY_TIME, REPORT_ROWS_HOURS,
         {{T(2009, 3, 15, 9), 105, 206}, {T(2009, 3, 15, 11), 1008, 2009}}, 1113, 2215, 0},
        {"today, hours", PERIOD_TODAY, REPORT_ROWS_HOURS, REPORT_ROWS_HOURS,
         {{T(2009, 3, 15, 9), 105, 206}, {T(2009, 3, 15, 11), 1008, 2009}}, 1113, 2215, 0},
        {"today, days", PERIOD_TODAY, REPORT_ROWS_DAYS, REPORT_ROWS_DAYS, {{T(2009, 3, 15), 1113, 2215}}, 1113, 2215,
         0},
        {"today, months", PERIOD_TODAY, REPORT_ROWS_MONTHS, REPORT_ROWS_MONTHS, {{T(2009, 3, 1), 1113, 2215}}, 1113,
         2215, 0},
        {"billing month, by time", PERIOD_BILLING_MONTH, REPORT_ROWS_BY_TIME, REPORT_ROWS_DAYS,
         {{T(2009, 3, 10), 30, 40}, {T(2009, 3, 15), 1113, 2215}}, 1143, 2255, kMonthlyPrice},
        {"billing year, by time", PERIOD_BILLING_YEAR, REPORT_ROWS_BY_TIME, REPORT_ROWS_MONTHS,
         {{T(2009, 2, 1), 50, 60}, {T(2009, 3, 1), 1143, 2255}}, 1193, 2315, kMonthlyPrice * 12.0},
    };
    CReportClient client;
    std::vector<DWORD> tables;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The ids run from 100 to 106 and the application table takes 200, so each order's answers
        // and notices are counted apart.
        tables.push_back(client.Order(Service(), MakeDefinition(L"usb", cases[i].periodKind), cases[i].rowCode,
                                      static_cast<DWORD>(100 + i)));
        // Stops the test at a missing table, since the checks further down use these addresses
        // without asking again.
        ASSERT_NE(nullptr, ReadTable(tables.back())) << cases[i].name;
        EXPECT_EQ(1u, client.AnswerCount(static_cast<DWORD>(100 + i))) << cases[i].name;
    }
    const DWORD apps = client.Order(Service(), MakeDefinition(L"usb", PERIOD_TODAY), REPORT_ROWS_BY_APPLICATION, 200);
    ASSERT_NE(nullptr, ReadTable(apps));

    // Sent only after every order is answered, so each table has to take these samples in while it
    // exists.
    SendLive();
    // Every order hears of the drain that follows the live samples.
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (size_t i = 0; i < cases.size(); ++i)
                if (client.ChangeCount(static_cast<DWORD>(100 + i)) == 0)
                    return false;
            return client.ChangeCount(200) != 0;
        },
        kWaitMs));

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The address is the one answered before the live samples: the service updates a table
        // where it stands and sends no second answer.
        const ReportResult& table = *ReadTable(tables[i]);
        EXPECT_EQ(cases[i].storedRowCode, table.rowCode);
        EXPECT_EQ(REPORT_COLUMNS_DEFAULT, table.columnCode);
        ExpectTotals(table, cases[i].sent, cases[i].received);
        EXPECT_DOUBLE_EQ(cases[i].fee, table.fixedFee);
        const std::vector<ReportTableRow> rows = ReadRows(tables[i]);
        ASSERT_EQ(cases[i].rows.size(), rows.size());
        EXPECT_EQ(cases[i].rows.size(), table.rowCount);
        for (size_t r = 0; r < rows.size(); ++r) {
            // A time row's key is the start of its hour, day or month. The 09:00 row holds 100 + 5
            // = 105 bytes sent, the 11:00 row 7 + 1000 + 1 = 1008.
            EXPECT_EQ(cases[i].rows[r].key, rows[r].key) << "row " << r;
            EXPECT_EQ(cases[i].rows[r].sent, rows[r].bytesSent) << "row " << r;
            EXPECT_EQ(cases[i].rows[r].received, rows[r].bytesReceived) << "row " << r;
            EXPECT_DOUBLE_EQ(static_cast<double>(cases[i].rows[r].sent + cases[i].rows[r].received), rows[r].dataCost);
        }
    }

    const ReportResult& byApp = *ReadTable(apps);
    EXPECT_EQ(REPORT_ROWS_BY_APPLICATION, byApp.rowCode);
    ExpectTotals(byApp, 1113, 2215);
    const std::vector<ReportTableRow> rows = ReadRows(apps);
    ASSERT_EQ(2u, rows.size());
    // In a table by application the key is the address of a node with the name, not a time, so it
    // has to be read through the heap as well.
    EXPECT_EQ(L"Messaging", ReadAppName(rows[0].key));
    // Messaging sent 100 + 7 + 1000 = 1107 bytes and Internet Explorer 5 + 1 = 6, together the
    // 1113 of the total.
    EXPECT_EQ(1107u, rows[0].bytesSent);
    EXPECT_EQ(2208u, rows[0].bytesReceived);
    EXPECT_EQ(L"Internet Explorer", ReadAppName(rows[1].key));
    EXPECT_EQ(6u, rows[1].bytesSent);
    EXPECT_EQ(7u, rows[1].bytesReceived);
    EXPECT_DOUBLE_EQ(0.0, byApp.timeCost) << "no time price";
}

TEST_F(ReportOrderTest, SinceOrderTableStartsEmptyAndTheDrainBringsItsRate)
{
    SendHistory();
    CReportClient client;
    const DWORD address = client.Order(Service(), MakeDefinition(L"usb", PERIOD_SINCE_ORDER), REPORT_ROWS_TOTALS, 7);
    const ReportResult* table = ReadTable(address);
    ASSERT_NE(nullptr, table);
    // The history already holds 112 bytes sent today, so a zero shows that this period leaves out
    // whatever came before the order.
    EXPECT_EQ(0u, table->bytesSent);
    EXPECT_EQ(0u, table->bytesReceived);
    EXPECT_DOUBLE_EQ(0.0, table->fixedFee);

    // The count is taken before the sample, so a notice that came earlier cannot end the wait
    // below.
    const size_t changesBefore = client.ChangeCount(7);
    ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 59, 0), 1000, 2000));
    // Read through the pointer taken before the sample and without pumping any message: the
    // figures change in place, ahead of the notice.
    EXPECT_EQ(1000u, table->bytesSent) << "counted as it arrives";
    EXPECT_EQ(2000u, table->bytesReceived);
    // The drain that follows tells the client, with 3000 bytes in 2 seconds as its rate.
    EXPECT_TRUE(PumpUntil([&] { return client.ChangeCount(7) > changesBefore && table->currentRate == 1500.0; },
                          kWaitMs));
}

TEST_F(ReportOrderTest, TwoOrdersOfOneDefinitionGetTwoTablesAndCancellingOneFreesOnlyIt)
{
    SendHistory();
    CReportClient client;
    const ReportDefinition today = MakeDefinition(L"usb", PERIOD_TODAY);
    const DWORD first = client.Order(Service(), today, REPORT_ROWS_BY_TIME, 1);
    // Same definition and same client, only the id differs. The two tables must not be shared, or
    // cancelling one would take the other away.
    const DWORD second = client.Order(Service(), today, REPORT_ROWS_BY_TIME, 2);
    ASSERT_NE(nullptr, ReadTable(first));
    ASSERT_NE(nullptr, ReadTable(second));
    ASSERT_NE(first, second);
    const std::vector<ReportTableRow> firstRows = ReadRows(first);
    ASSERT_EQ(2u, firstRows.size());
    // The row's address has to be noted now, because the table that holds it is freed by the
    // cancel.
    const DWORD firstRowAddress = ReadTable(first)->firstRow;
    EXPECT_TRUE(IsHeapBlockUsed(first));
    EXPECT_TRUE(IsHeapBlockUsed(firstRowAddress));

    client.Cancel(Service(), 1);
    EXPECT_FALSE(IsHeapBlockUsed(first)) << "the cancel frees the table";
    EXPECT_FALSE(IsHeapBlockUsed(firstRowAddress)) << "and its rows";
    EXPECT_TRUE(IsHeapBlockUsed(second));

    const size_t firstChanges = client.ChangeCount(1), secondChanges = client.ChangeCount(2);
    SendLive();
    EXPECT_TRUE(PumpUntil([&] { return client.ChangeCount(2) > secondChanges; }, kWaitMs));
    // Means something only after the wait above: the second order's notice proves that a drain has
    // taken place in which the first could have been told.
    EXPECT_EQ(firstChanges, client.ChangeCount(1)) << "a cancelled order hears nothing";
    // The surviving table keeps counting: 112 + 1001 = 1113.
    EXPECT_EQ(1113u, ReadTable(second)->bytesSent);
}

TEST_F(ReportOrderTest, ClientsWithEqualOrderIdsNeverDisturbEachOther)
{
    SendHistory();
    CReportClient usbClient, wifiClient;
    // An order is known by its reply window together with its id, so the same id from two windows
    // stands for two orders.
    constexpr DWORD kSameId = 0x77;
    const DWORD usbTable =
        usbClient.Order(Service(), MakeDefinition(L"usb", PERIOD_TODAY), REPORT_ROWS_TOTALS, kSameId);
    const DWORD wifiTable =
        wifiClient.Order(Service(), MakeDefinition(L"wifi", PERIOD_TODAY), REPORT_ROWS_TOTALS, kSameId);
    ASSERT_NE(nullptr, ReadTable(usbTable));
    ASSERT_NE(nullptr, ReadTable(wifiTable));
    // The differing totals, 112 for USB and 1000 for Wi-Fi, tell whose table an answer points to.
    EXPECT_EQ(112u, ReadTable(usbTable)->bytesSent);
    EXPECT_EQ(1000u, ReadTable(wifiTable)->bytesSent);
    EXPECT_EQ(1u, usbClient.AnswerCount(kSameId));
    EXPECT_EQ(1u, wifiClient.AnswerCount(kSameId)) << "each answer goes to its own client";

    // A cancel of an id the client has not ordered changes nothing.
    usbClient.Cancel(Service(), kSameId + 1);
    EXPECT_TRUE(IsHeapBlockUsed(usbTable));
    EXPECT_TRUE(IsHeapBlockUsed(wifiTable));

    // The later order's client cancels: the earlier order of the same id, first in the list, stays.
    wifiClient.Cancel(Service(), kSameId);
    EXPECT_FALSE(IsHeapBlockUsed(wifiTable));
    ASSERT_TRUE(IsHeapBlockUsed(usbTable)) << "the other client's order of the same id stays";

    const size_t usbChanges = usbClient.ChangeCount(kSameId), wifiChanges = wifiClient.ChangeCount(kSameId);
    ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 40, 0), 10, 20));
    // 112 + 10 = 122: the order that stayed still receives traffic after the other client's
    // cancel.
    EXPECT_EQ(122u, ReadTable(usbTable)->bytesSent);
    EXPECT_TRUE(PumpUntil([&] { return usbClient.ChangeCount(kSameId) > usbChanges; }, kWaitMs));
    EXPECT_EQ(wifiChanges, wifiClient.ChangeCount(kSameId));
}

TEST_F(ReportOrderTest, ClientsOrderingAtTheSameMomentGetOnlyTheirOwnAnswers)
{
    SendHistory();
    // Each client counts its order ids from 1, so two clients' live orders carry equal ids; both
    // threads order, read and cancel at once, each from its own window.
    constexpr DWORD kRounds = 25;
    // An order answered once but without a table counts in neither field, so it shows as answered
    // falling short of kRounds.
    struct Outcome {
        DWORD answered = 0; // orders answered exactly once with the client's own table
        DWORD foreign = 0;  // answers with another connection's figures, or doubled
    };
    // A manual-reset event stays set, so one SetEvent releases both threads; an automatic one
    // would let a single thread through.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, go);
    const HWND service = Service();
    auto run = [service, go](const wchar_t* connection, uint64_t sent, Outcome& out) {
        // Built inside the thread because a window's messages go to the thread that created it,
        // and before the wait so that both threads start straight with their orders.
        CReportClient client;
        WaitForSingleObject(go, INFINITE);
        for (DWORD id = 1; id <= kRounds; ++id) {
            const DWORD table = client.Order(service, MakeDefinition(connection, PERIOD_TODAY), REPORT_ROWS_TOTALS, id);
            const ReportResult* result = ReadTable(table);
            // The figures are read before the cancel below frees the table. The expected number of
            // bytes sent, 112 or 1000, shows whether the table belongs to this client's
            // connection.
            if (client.AnswerCount(id) != 1 || (result && result->bytesSent != sent))
                ++out.foreign;
            else if (result)
                ++out.answered;
            client.Cancel(service, id);
        }
    };
    Outcome usb, wifi;
    // std::ref is needed because std::thread copies its arguments. Each thread writes its own
    // Outcome, and these are read only after both joins, so no lock is needed.
    std::thread a(run, L"usb", 112, std::ref(usb)), b(run, L"wifi", 1000, std::ref(wifi));
    SetEvent(go);
    a.join();
    b.join();
    CloseHandle(go);
    EXPECT_EQ(0u, usb.foreign);
    EXPECT_EQ(0u, wifi.foreign);
    EXPECT_EQ(kRounds, usb.answered);
    EXPECT_EQ(kRounds, wifi.answered);
}

TEST_F(ReportOrderTest, ExportsWriteHtmlAndCsvIntoTheVolatileFolder)
{
    SendHistory();
    MakeVolatileFolder();
    const std::wstring html = VolatilePath(L"usb1.tmp"), csv = VolatilePath(L"usb2.tmp");
    // An export answers 0 when the file was written and 1 when it was not.
    EXPECT_EQ(0, SendExport(Service(), PERIOD_TODAY, html, EXPORT_FORMAT_HTML));
    EXPECT_EQ(0, SendExport(Service(), PERIOD_TODAY, csv, EXPORT_FORMAT_CSV));

    const Bytes htmlBytes = ReadFileBytes(DevicePath(html));
    const std::string document(htmlBytes.begin(), htmlBytes.end());
    // Position 0 means that nothing stands in front of the head, not even a byte order mark,
    // unlike the CSV file below.
    EXPECT_EQ(0u, document.find("<head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\" "
                                "/></head><body>"));
    EXPECT_NE(std::string::npos, document.find("09:00-10:00"));
    EXPECT_NE(std::string::npos, document.find("11:00-12:00"));
    EXPECT_EQ(std::string::npos, document.find("10:00-11:00")) << "the Wi-Fi hour is not in a USB report";

    const std::wstring text = Utf16FileText(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(L'\xFEFF', text[0]);
    // The total line: empty date fields, total, sent, received, then Messaging and Internet Explorer.
    EXPECT_NE(std::wstring::npos, text.find(L"\r\n,,,,326,112,214,315,11\r\n"));
    // The 09:00 hour has 105 + 206 = 311 bytes, of which Messaging has 100 + 200 = 300 and
    // Internet Explorer 5 + 6 = 11.
    EXPECT_NE(std::wstring::npos, text.find(L"\r\n2009,3,15,9,311,105,206,300,11\r\n"));
}

TEST_F(ReportOrderTest, ExportsRefusePathsOutsideTheVolatileFolderAndUnknownFormats)
{
    SendHistory();
    MakeVolatileFolder();
    // The folder has to exist, or the export outside the volatile folder would fail for want of a
    // folder and prove nothing about the path check.
    CreateDirectoryW(DevicePath(L"\\My Documents").c_str(), nullptr);
    struct Case {
        const char* name;
        std::wstring path;
        DWORD periodKind;
        DWORD format;
        std::wstring fileThatMustNotExist;
    };
    // Each case has one reason to fail. The climbing path starts with the folder's own name, so
    // comparing beginnings alone would let it pass. The drive case has the right folder behind a
    // drive letter. In the last one the format and the path are fine, but the history has no
    // traffic on 14 March, the day before.
    const std::vector<Case> cases = {
        {"outside the folder", L"\\My Documents\\usb.csv", PERIOD_TODAY, EXPORT_FORMAT_CSV, L"\\My Documents\\usb.csv"},
        {"climbing out", VolatilePath(L"..\\usb.csv"), PERIOD_TODAY, EXPORT_FORMAT_CSV, L"\\Application Data\\usb.csv"},
        {"a drive", L"C:\\Application Data\\Volatile\\usb.csv", PERIOD_TODAY, EXPORT_FORMAT_CSV,
         VolatilePath(L"usb.csv")},
        {"unknown format", VolatilePath(L"usb.bin"), PERIOD_TODAY, 2, VolatilePath(L"usb.bin")},
        {"file cannot be made", VolatilePath(L"missing\\usb.csv"), PERIOD_TODAY, EXPORT_FORMAT_HTML,
         VolatilePath(L"missing\\usb.csv")},
        {"nothing to export", VolatilePath(L"empty.csv"), PERIOD_YESTERDAY, EXPORT_FORMAT_CSV,
         VolatilePath(L"empty.csv")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same answer stands for a refused request, a file that cannot be created and an empty
        // report, so the missing file is checked as well.
        EXPECT_EQ(1, SendExport(Service(), c.periodKind, c.path, c.format));
        EXPECT_FALSE(FileExists(c.fileThatMustNotExist));
    }

    // A path that does not end within its 260 characters is refused, not cut to one that does.
    ExportRequest request = {};
    request.definition = MakeDefinition(L"usb", PERIOD_TODAY);
    request.format = EXPORT_FORMAT_CSV;
    const std::wstring prefix = VolatilePath(L"");
    // Fills every character, leaving no terminator. The prefix copied over the beginning then puts
    // the path inside the volatile folder, so its missing end is the only thing wrong with it.
    std::fill(std::begin(request.path), std::end(request.path), L'a');
    std::copy(prefix.begin(), prefix.end(), request.path);
    EXPECT_EQ(1, SendPayload(Service(), CD_EXPORT_REPORT, 0, &request, sizeof request));
    // The name that would result if the service cut the path to make room for a terminator.
    EXPECT_FALSE(FileExists(std::wstring(request.path, kProtocolTextChars - 1)));
}

TEST_F(ReportOrderTest, PayloadsOfAnotherSizeAreRefused)
{
    SendHistory();
    CReportClient client;
    ReportOrderData order = {};
    order.definition = MakeDefinition(L"usb", PERIOD_TODAY);
    order.rowCode = REPORT_ROWS_TOTALS;
    order.columnCode = REPORT_COLUMNS_DEFAULT;
    order.replyWindow = HandleToULong(client.Window());
    order.orderId = 9;
    // The front of this buffer is a complete valid order; only the four extra bytes make it wrong.
    std::vector<BYTE> longer(sizeof order + 4, 0);
    memcpy(longer.data(), &order, sizeof order);
    const WPARAM reply = reinterpret_cast<WPARAM>(client.Window());
    // A refused order answers 0, while a refused export further down answers 1, so the two kinds
    // of request must not be checked for the same value.
    EXPECT_EQ(0, SendPayload(Service(), CD_CREATE_REPORT, reply, &order, sizeof order - 1));
    EXPECT_EQ(0, SendPayload(Service(), CD_CREATE_REPORT, reply, longer.data(), static_cast<DWORD>(longer.size())));
    EXPECT_EQ(0, SendPayload(Service(), CD_CREATE_REPORT, reply, nullptr, 0));
    // Gives an answer still waiting in the queue the chance to be recorded before the count is
    // checked.
    PumpMessages();
    EXPECT_EQ(0u, client.AnswerCount(9)) << "no order, no answer";

    MakeVolatileFolder();
    ExportRequest request = {};
    ASSERT_TRUE(InitExportRequest(request, MakeDefinition(L"usb", PERIOD_TODAY), VolatilePath(L"short.csv"),
                                  EXPORT_FORMAT_CSV));
    EXPECT_EQ(1, SendPayload(Service(), CD_EXPORT_REPORT, 0, &request, sizeof request - 4));
    EXPECT_FALSE(FileExists(VolatilePath(L"short.csv")));
}

namespace {

// At about 4 KB a table, one client's orders take roughly 240 KB of the report heap.
constexpr DWORD kOrdersPerClient = 60;
// Through this file the child process hands its table addresses to the test that started it.
constexpr wchar_t kChildTablesFile[] = L"\\LtlyTest\\orders-child.bin";

// A day of traffic on each of 59 days before today: a billing year's table by days then takes
// about 4 KB of the report heap, so a few hundred leaked orders would fill it.
void SendManyDays(const CServiceUnderTest& service)
{
    // One sample at 10:00 each day, 86400 seconds apart, from 15 January (day 0) to 14 March (day
    // 58), the day before today. Each adds a single byte sent, so the total equals the number of
    // days.
    for (DWORD day = 0; day < 59; ++day)
        ASSERT_TRUE(service.SendSample(kUsbId, kTmailHandle, T(2009, 1, 15, 10) + day * 86400, 1, 1));
}

ReportDefinition BigDefinition()
{
    return MakeDefinition(L"usb", PERIOD_BILLING_YEAR);
}

// Traffic wakes the drain, whose notices find the clients that are gone.
bool DrainDropsTables(const CServiceUnderTest& service, const std::vector<DWORD>& tables)
{
    // This sample is counted as well: each call adds one byte sent to the USB total, which the
    // last check of the test below allows for.
    if (!service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 59, 0), 1, 1))
        return false;
    // Looks at the heap's used flags, because a client that is gone has no window left to count
    // notices.
    return PumpUntil(
        [&] { return std::none_of(tables.begin(), tables.end(), [](DWORD t) { return IsHeapBlockUsed(t); }); },
        kWaitMs);
}

} // namespace

TEST_F(ReportOrderTest, OrdersOfClientsThatAreGoneAreDroppedAndTheirTablesFreed)
{
    SendManyDays(m_service);
    // A client process killed with its orders open.
    DeleteFileW(DevicePath(kChildTablesFile).c_str());
    wchar_t self[MAX_PATH];
    // The child is this same program, started again with a filter that selects only the disabled
    // test.
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    CProgram child;
    ASSERT_TRUE(child.Start(std::wstring(self, n),
                            L"--gtest_also_run_disabled_tests --gtest_filter=ReportOrderChild.DISABLED_OrdersAndHangs"));
    // Waits for the full 60 x 4 = 240 bytes and not just for the file to appear, so that a
    // half-written list is never read.
    ASSERT_TRUE(WaitUntil([] { return ReadFileBytes(DevicePath(kChildTablesFile)).size() == kOrdersPerClient * 4; },
                          60000));
    const Bytes bytes = ReadFileBytes(DevicePath(kChildTablesFile));
    std::vector<DWORD> childTables(kOrdersPerClient);
    memcpy(childTables.data(), bytes.data(), bytes.size());
    // The tables must be in use while the child lives, or finding them freed afterwards would
    // prove nothing.
    for (DWORD table : childTables)
        ASSERT_TRUE(IsHeapBlockUsed(table));
    // The process ends without running its destructors, so no order is cancelled and its window
    // simply disappears.
    child.Kill();
    EXPECT_TRUE(DrainDropsTables(m_service, childTables));

    // Many more crashes than the heap could hold tables for: each client goes without cancelling.
    for (int round = 0; round < 6; ++round) {
        // Six rounds of 60 orders make 360 tables. If the service kept those of earlier rounds,
        // the heap would run out and an order here would come back without a table.
        SCOPED_TRACE(round);
        std::vector<DWORD> tables;
        {
            CReportClient crashed;
            for (DWORD id = 1; id <= kOrdersPerClient; ++id) {
                tables.push_back(crashed.Order(Service(), BigDefinition(), REPORT_ROWS_DAYS, id));
                ASSERT_NE(nullptr, ReadTable(tables.back())) << id;
            }
        }
        // Must stand outside the block above: the client's window is destroyed at its end, and
        // only then can the service find it gone.
        ASSERT_TRUE(DrainDropsTables(m_service, tables));
    }

    CReportClient client;
    const DWORD table = client.Order(Service(), BigDefinition(), REPORT_ROWS_DAYS, 1);
    ASSERT_NE(nullptr, ReadTable(table));
    // One sample comes from the drain after the child's end and six from the rounds, each adding
    // one byte to the 59 of the days.
    EXPECT_EQ(59u + 7, ReadTable(table)->bytesSent) << "the days, and one sample per drain above";
}

TEST_F(ReportOrderTest, OrderWhoseReplyWindowIsNoWindowTakesNoTable)
{
    SendManyDays(m_service);
    HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, gone);
    // Creating and then destroying a real window leaves a handle of the usual form that no longer
    // names a window.
    DestroyWindow(gone);
    ReportOrderData order = {};
    order.definition = BigDefinition();
    order.rowCode = REPORT_ROWS_DAYS;
    order.columnCode = REPORT_COLUMNS_DEFAULT;
    order.replyWindow = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(gone));
    // More orders than the heap holds tables of this size.
    for (DWORD id = 1; id <= 300; ++id) {
        order.orderId = id;
        ASSERT_TRUE(SendCreateReportOrderTo(Service(), reinterpret_cast<WPARAM>(gone), order));
    }
    CReportClient client;
    // A living client ordering the same large table shows that the 300 orders before it have not
    // used up the heap.
    EXPECT_NE(nullptr, ReadTable(client.Order(Service(), BigDefinition(), REPORT_ROWS_DAYS, 1)));
}

// Run only by the test above, in a process of its own that the test kills.
TEST(ReportOrderChild, DISABLED_OrdersAndHangs)
{
    // The child runs without the fixture, so it has to find the service by its window's class and
    // title.
    const HWND service = FindWindowW(L"LinktallySrv", L"LinktallySrv");
    ASSERT_NE(nullptr, service);
    // Stays alive through the endless loop below, so its window exists until the process is
    // killed.
    CReportClient client;
    std::vector<DWORD> tables;
    for (DWORD id = 1; id <= kOrdersPerClient; ++id)
        tables.push_back(client.Order(service, BigDefinition(), REPORT_ROWS_DAYS, id));
    Bytes bytes(tables.size() * 4);
    memcpy(bytes.data(), tables.data(), bytes.size());
    // Written only after the last order was answered, so a complete file tells the waiting test
    // that all 60 orders are open.
    ASSERT_TRUE(WriteFileBytes(DevicePath(kChildTablesFile), bytes));
    // Keeps handling messages, so that until the kill this is a client that still responds. The
    // test never returns by itself.
    for (;;)
        PumpUntil([] { return false; }, 1000);
}

namespace {

void ExpectNoRowAfterNow(DWORD table, DWORD now)
{
    // A row's key marks where its period begins, so even the row of the current hour or day may
    // not lie beyond the clock.
    for (const ReportTableRow& row : ReadRows(table))
        EXPECT_LE(row.key, now);
}

} // namespace

TEST_F(ReportOrderTest, SamplesStampedInTheFutureOrAtZeroAreReportedToday)
{
    const DWORD now = T(2009, 3, 15, 12, 0, 0);
    CReportClient client;
    // Both tables are ordered before any sample exists, so their rows come from live traffic
    // alone; the third, ordered later, is compared with them.
    const DWORD liveHours = client.Order(Service(), MakeDefinition(L"wifi", PERIOD_TODAY), REPORT_ROWS_HOURS, 1);
    const DWORD liveMonth = client.Order(Service(), MakeDefinition(L"wifi", PERIOD_BILLING_MONTH), REPORT_ROWS_BY_TIME, 2);
    ASSERT_NE(nullptr, ReadTable(liveHours));
    ASSERT_NE(nullptr, ReadTable(liveMonth));

    // A stamp far beyond the service's clock, followed by one of zero. Both samples must be
    // counted today instead of being lost or opening a row of their own.
    ASSERT_TRUE(m_service.SendSample(kWifiId, kTmailHandle, 0xF0000000, 100, 200));
    ASSERT_TRUE(m_service.SendSample(kWifiId, kIexploreHandle, 0, 1, 2));
    // The traffic after them, as the driver stamps it.
    ASSERT_TRUE(m_service.SendSample(kWifiId, kTmailHandle, T(2009, 3, 15, 11, 0, 0), 10, 20));
    ASSERT_TRUE(m_service.SendSample(kWifiId, kIexploreHandle, now - 2, 3, 4));
    ASSERT_TRUE(PumpUntil([&] { return client.ChangeCount(2) != 0; }, kWaitMs));

    // Ordered after the drain: built from what the data store holds.
    const DWORD storedMonth = client.Order(Service(), MakeDefinition(L"wifi", PERIOD_BILLING_MONTH), REPORT_ROWS_BY_TIME, 3);
    for (DWORD table : {liveHours, liveMonth, storedMonth}) {
        SCOPED_TRACE(table == liveHours ? "live hours" : table == liveMonth ? "live month" : "stored month");
        ASSERT_NE(nullptr, ReadTable(table));
        // 100 + 1 + 10 + 3 = 114 bytes sent and 200 + 2 + 20 + 4 = 226 received: the two odd
        // stamps count along with the two ordinary ones.
        EXPECT_EQ(114u, ReadTable(table)->bytesSent);
        EXPECT_EQ(226u, ReadTable(table)->bytesReceived);
        ExpectNoRowAfterNow(table, now);
    }
    for (DWORD table : {liveMonth, storedMonth}) {
        const std::vector<ReportTableRow> days = ReadRows(table);
        // A single row shows that all four samples were put on the same day.
        ASSERT_EQ(1u, days.size());
        EXPECT_EQ(T(2009, 3, 15), GetPeriodStart(days[0].key, AGGREGATION_DAY));
    }
}

TEST_F(ReportOrderTest, StoredFutureGroupLeavesNewTrafficReportedToday)
{
    // The service has to be down while its data file is replaced, so that the one started next
    // reads the new content.
    m_service.Kill();
    const DWORD future = T(2097, 8, 5, 9, 0, 0);
    ASSERT_TRUE(WriteFileBytes(DevicePath(std::wstring(kDataFolder) + L"\\wifi.dat"),
                               Le({32, future, future, 20, future, 1, 8, 7})));
    ASSERT_NE(nullptr, m_service.Start());

    // One sample goes in before the order and one after it, so the table must join 10 + 1 = 11
    // bytes sent and 20 + 2 = 22 received.
    ASSERT_TRUE(m_service.SendSample(kWifiId, kTmailHandle, T(2009, 3, 15, 11, 58, 0), 10, 20));
    CReportClient client;
    const DWORD live = client.Order(Service(), MakeDefinition(L"wifi", PERIOD_TODAY), REPORT_ROWS_HOURS, 1);
    ASSERT_TRUE(m_service.SendSample(kWifiId, kTmailHandle, T(2009, 3, 15, 11, 59, 0), 1, 2));
    ASSERT_TRUE(PumpUntil([&] { return client.ChangeCount(1) != 0; }, kWaitMs));
    // Ordered after the drain and over a longer period, to check the same traffic as it was
    // stored.
    const DWORD stored = client.Order(Service(), MakeDefinition(L"wifi", PERIOD_BILLING_MONTH), REPORT_ROWS_DAYS, 2);
    for (DWORD table : {live, stored}) {
        ASSERT_NE(nullptr, ReadTable(table));
        EXPECT_EQ(11u, ReadTable(table)->bytesSent);
        EXPECT_EQ(22u, ReadTable(table)->bytesReceived);
        // Both samples share the 11:00 hour and the same day, so one row is right for either
        // table; a second one would come from the group in the future.
        ASSERT_EQ(1u, ReadRows(table).size());
    }
    EXPECT_EQ(T(2009, 3, 15, 11), GetPeriodStart(ReadRows(live)[0].key, AGGREGATION_HOUR));
    EXPECT_EQ(T(2009, 3, 15), ReadRows(stored)[0].key);
}
