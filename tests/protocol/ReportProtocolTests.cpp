// Report protocol client: payload layouts, order ids, cancels and exports as a hidden window of
// the service's class in this process receives them, and the pending-order list.
#include "ReportProtocol.h"
#include "TimeLib.h"
#include <gtest/gtest.h>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace {

// No memory stands behind this address, so tests may compare it but must not follow it. It is
// nonzero so that an answered record differs from a freshly cleared one.
constexpr DWORD kFakeTable = 0x5A001230;

// Works from the highest byte down, so the byte at the offset ends up in the low bits: 2C 02 00 00
// gives 0x22C, or 556. A payload too short for the field makes at() throw, which fails the test
// instead of reading past the end.
DWORD Le32(const std::vector<BYTE>& bytes, size_t offset)
{
    DWORD value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes.at(offset + i);
    return value;
}

// Stops at the first zero unit or at the end of the payload, not at the end of the field's array.
// A text without its terminator would therefore run on into the fields behind it and fail the
// comparison.
std::wstring Text(const std::vector<BYTE>& bytes, size_t offset)
{
    std::wstring text;
    for (size_t i = offset; i + 1 < bytes.size(); i += 2) {
        const wchar_t c = static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8);
        if (!c)
            break;
        text += c;
    }
    return text;
}

struct CopyDataSeen {
    WPARAM wParam;
    ULONG_PTR kind;
    // A copy, because the sender's buffer is only valid while WM_COPYDATA is being handled.
    std::vector<BYTE> payload;
};

// A hidden top-level window that records every WM_COPYDATA it receives. Of the service's class it
// stands for the service: it answers a create order with "OrnOrderRpRespMsg" as the service does.
class CRecorderWindow {
public:
    explicit CRecorderWindow(const wchar_t* className)
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        // The class stays registered after the window is gone, so this call fails when an earlier
        // test has used the same name. That does no harm, since the existing class has the same
        // window procedure.
        RegisterClassW(&wc);
        m_hwnd = CreateWindowExW(0, className, className, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        // Messages sent during creation arrive before this line, which is why Proc has to cope
        // with a null pointer.
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // The window must be gone before the next test: WithoutTheServiceNothingIsSent requires that
    // no window of the service's class can be found.
    ~CRecorderWindow() { DestroyWindow(m_hwnd); }

    HWND m_hwnd = nullptr;
    std::vector<CopyDataSeen> m_seen;
    // Returned for every recorded WM_COPYDATA, whatever its kind. Create orders are answered by
    // the separate message, and their send is expected to succeed while this is still 0.
    LRESULT m_answer = 0;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<CRecorderWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg != WM_COPYDATA || !self)
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const BYTE* bytes = static_cast<const BYTE*>(data->lpData);
        // Recorded before the answer goes out and before any parsing, so payloads that the parser
        // would refuse are seen by the tests too.
        self->m_seen.push_back({wParam, data->dwData, std::vector<BYTE>(bytes, bytes + data->cbData)});
        ReportOrderData order;
        // Both windows belong to the test's thread, so this nested send runs ClientProc directly.
        // The pending record has its result before the client's own send returns. Deletes and
        // exports skip this branch and are only recorded.
        if (data->dwData == CD_CREATE_REPORT && ParseReportOrder(*data, order))
            SendMessageW(static_cast<HWND>(ULongToHandle(order.replyWindow)),
                         RegisterWindowMessageW(kOrderRpRespMsgName), order.orderId, kFakeTable);
        return self->m_answer;
    }
};

// The client's window: stores the answer in its pending record, as the clients do.
LRESULT CALLBACK ClientProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The number of a registered message is known only at run time, so it cannot be a case label.
    // Registering the same name again returns the same number, which is how both sides agree on
    // it.
    if (msg == RegisterWindowMessageW(kOrderRpRespMsgName)) {
        // The answer carries only the order id. If the order is no longer in the pending list, the
        // answer is dropped.
        if (CliReport* report = FindPendingReport(static_cast<DWORD>(wParam)))
            report->result = static_cast<DWORD>(lParam);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class ReportProtocol : public testing::Test {
protected:
    void SetUp() override
    {
        // The list is global to the process, so entries left by another test would be found by id
        // here.
        g_lstPendingReports.clear();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ClientProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LtlyTestReportClient";
        RegisterClassW(&wc);
        m_client = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                   wc.hInstance, nullptr);
        ASSERT_NE(nullptr, m_client);
    }
    void TearDown() override
    {
        DestroyWindow(m_client);
        // The list holds plain pointers to records the test body owned, and those are already
        // destroyed at this point. The entries may be removed but not followed.
        g_lstPendingReports.clear();
    }

    // Makes a pending order without sending it. The caller owns the record while the list merely
    // points to it, so the returned pointer must live as long as the order can still be looked up.
    std::unique_ptr<CliReport> NewOrder(const wchar_t* connection, DWORD kind, DWORD rowCode)
    {
        auto report = std::make_unique<CliReport>();
        memset(report.get(), 0, sizeof(CliReport));
        ReportDefinition definition;
        EXPECT_TRUE(InitReportDefinition(definition, connection, 0, 0, kind));
        AddPendingReport(report.get());
        InitCliReport(*report, definition, rowCode, REPORT_COLUMNS_DEFAULT, m_client);
        return report;
    }

    HWND m_client = nullptr;
};

} // namespace

TEST_F(ReportProtocol, OrderPayloadCarriesTheRecordAtItsOffsets)
{
    CRecorderWindow service(kSrvWindowClass);
    // Sends go to whatever window the lookup finds. If another window of this class exists in the
    // session, the test stops here instead of sending its order there.
    ASSERT_EQ(service.m_hwnd, FindServiceWindow());
    auto report = NewOrder(L"wifi", PERIOD_TODAY, REPORT_ROWS_BY_APPLICATION);
    EXPECT_TRUE(SendCreateReportOrder(*report));

    ASSERT_EQ(1u, service.m_seen.size());
    const CopyDataSeen& seen = service.m_seen[0];
    EXPECT_EQ(static_cast<ULONG_PTR>(CD_CREATE_REPORT), seen.kind);
    EXPECT_EQ(reinterpret_cast<WPARAM>(m_client), seen.wParam);
    // 260 two-byte characters take 520 bytes, and nine 32-bit fields follow: 520 + 9 * 4 = 556.
    // The last of them, the order id, therefore starts at 552.
    ASSERT_EQ(556u, seen.payload.size());
    EXPECT_EQ(L"wifi", Text(seen.payload, 0));
    EXPECT_EQ(0u, Le32(seen.payload, 520));
    EXPECT_EQ(0u, Le32(seen.payload, 524));
    EXPECT_EQ(0xFFFFFFFFu, Le32(seen.payload, 528));
    EXPECT_EQ(0u, Le32(seen.payload, 532));
    EXPECT_EQ(6u, Le32(seen.payload, 536));
    EXPECT_EQ(8u, Le32(seen.payload, 540));
    EXPECT_EQ(HandleToULong(m_client), Le32(seen.payload, 544));
    EXPECT_EQ(0u, Le32(seen.payload, 548));
    EXPECT_EQ(report->orderId, Le32(seen.payload, 552));
    // The service answers inside the send.
    EXPECT_EQ(kFakeTable, report->result);
}

TEST_F(ReportProtocol, CustomPeriodTravelsWithItsBounds)
{
    CRecorderWindow service(kSrvWindowClass);
    auto report = NewOrder(L"My GPRS", PERIOD_CUSTOM, REPORT_ROWS_BY_TIME);
    // The bounds are changed after the record was set up, so they arrive only if the payload is
    // built from the record at the time of sending. They lie 86400 seconds, one day, apart.
    report->definition.begin = 1234567890;
    report->definition.end = 1234654290;
    SendCreateReportOrder(*report);
    ASSERT_EQ(1u, service.m_seen.size());
    const std::vector<BYTE>& p = service.m_seen[0].payload;
    EXPECT_EQ(L"My GPRS", Text(p, 0));
    EXPECT_EQ(1234567890u, Le32(p, 520));
    EXPECT_EQ(1234654290u, Le32(p, 524));
    EXPECT_EQ(7u, Le32(p, 532));
    EXPECT_EQ(2u, Le32(p, 536));
}

TEST_F(ReportProtocol, OrderIdsAreTheClientsOwnNumbers)
{
    auto a = NewOrder(L"usb", PERIOD_TODAY, REPORT_ROWS_TOTALS);
    auto b = NewOrder(L"usb", PERIOD_TODAY, REPORT_ROWS_TOTALS);
    // Zero must stay free as an id, since cancelling order 0 is expected to find nothing.
    EXPECT_NE(0u, a->orderId);
    EXPECT_NE(a->orderId, b->orderId);
    // Counted, not the record's address (which a 64-bit client could not put in a word).
    EXPECT_EQ(a->orderId + 1, b->orderId);
    EXPECT_EQ(0u, a->result);
}

TEST_F(ReportProtocol, CancelSendsOneDeleteNamingTheClientAndTheId)
{
    CRecorderWindow service(kSrvWindowClass);
    auto report = NewOrder(L"usb", PERIOD_TODAY, REPORT_ROWS_TOTALS);
    auto other = NewOrder(L"wifi", PERIOD_TODAY, REPORT_ROWS_TOTALS);

    // The two orders have consecutive ids, n and n + 1, so n + 4 belongs to neither.
    EXPECT_FALSE(CancelReportOrder(report->orderId + 4)); // not pending
    EXPECT_FALSE(CancelReportOrder(0));
    EXPECT_TRUE(service.m_seen.empty());

    EXPECT_TRUE(CancelReportOrder(report->orderId));
    ASSERT_EQ(1u, service.m_seen.size());
    const CopyDataSeen& seen = service.m_seen[0];
    EXPECT_EQ(static_cast<ULONG_PTR>(CD_DELETE_REPORT), seen.kind);
    EXPECT_EQ(reinterpret_cast<WPARAM>(m_client), seen.wParam);
    ASSERT_EQ(4u, seen.payload.size());
    EXPECT_EQ(report->orderId, Le32(seen.payload, 0));

    // The first cancel took the record off the list, so a repeated one finds nothing and sends no
    // second delete. The other order has to stay pending.
    EXPECT_FALSE(CancelReportOrder(report->orderId));
    EXPECT_EQ(1u, service.m_seen.size());
    EXPECT_EQ(other.get(), FindPendingReport(other->orderId));
    EXPECT_EQ(nullptr, FindPendingReport(report->orderId));
}

TEST_F(ReportProtocol, WithoutTheServiceNothingIsSent)
{
    // Exists to show that the lookup goes by class: a window of a different class must receive
    // nothing.
    CRecorderWindow elsewhere(L"LtlyTestNotTheService");
    ASSERT_EQ(nullptr, FindServiceWindow());
    auto report = NewOrder(L"usb", PERIOD_TODAY, REPORT_ROWS_TOTALS);
    EXPECT_FALSE(SendCreateReportOrder(*report));
    EXPECT_EQ(0u, report->result);
    EXPECT_TRUE(CancelReportOrder(report->orderId)); // still leaves the pending list
    EXPECT_TRUE(g_lstPendingReports.empty());
    ExportRequest request = {};
    // The result without a service is 1, the same value a service can answer with, so the return
    // value alone does not tell the two apart.
    EXPECT_EQ(1, SendExportRequest(request));
    EXPECT_FALSE(SendDeleteReportOrder(nullptr, 1, m_client));
    EXPECT_TRUE(elsewhere.m_seen.empty());
}

TEST_F(ReportProtocol, ExportRequestCarriesPathAndFormatAndReturnsTheAnswer)
{
    CRecorderWindow service(kSrvWindowClass);
    ReportDefinition definition;
    ASSERT_TRUE(InitReportDefinition(definition, L"usb", 0, 0, PERIOD_BILLING_MONTH));
    ExportRequest request;
    ASSERT_TRUE(InitExportRequest(request, definition, L"\\Application Data\\Volatile\\usb42.tmp",
                                  EXPORT_FORMAT_CSV));
    service.m_answer = 1;
    EXPECT_EQ(1, SendExportRequest(request));
    // The first call looks the window up itself, the second is given it. Both have to hand back
    // the window's answer unchanged, hence a different answer for each.
    service.m_answer = 0;
    EXPECT_EQ(0, SendExportRequestTo(service.m_hwnd, request));

    ASSERT_EQ(2u, service.m_seen.size());
    const CopyDataSeen& seen = service.m_seen[1];
    EXPECT_EQ(static_cast<ULONG_PTR>(CD_EXPORT_REPORT), seen.kind);
    // An export names no client window, because its outcome comes back as the return value of the
    // send.
    EXPECT_EQ(0u, seen.wParam);
    // The definition takes 520 + 4 * 4 = 536 bytes, the path another 520 and the format 4, which
    // makes 1060. The path thus starts at 536 and the format at 1056.
    ASSERT_EQ(1060u, seen.payload.size());
    EXPECT_EQ(L"usb", Text(seen.payload, 0));
    EXPECT_EQ(3u, Le32(seen.payload, 532));
    EXPECT_EQ(L"\\Application Data\\Volatile\\usb42.tmp", Text(seen.payload, 536));
    EXPECT_EQ(1u, Le32(seen.payload, 1056));
}

TEST(ReportProtocolRecords, TextsThatDoNotFitAreRefused)
{
    ReportDefinition definition;
    // 259 characters and the terminator fill the array of 260 exactly.
    EXPECT_TRUE(InitReportDefinition(definition, std::wstring(259, L'c'), 0, 0, 0));
    EXPECT_EQ(259u, wcsnlen(definition.connection, 260));
    EXPECT_FALSE(InitReportDefinition(definition, std::wstring(260, L'c'), 0, 0, 0));
    // A refused text leaves the field empty rather than cut short, even though the call before had
    // filled it.
    EXPECT_EQ(0u, wcsnlen(definition.connection, 260));
    // The explicit length keeps the embedded zero in the string. It would fit, but would read back
    // as just "us", so it is refused.
    EXPECT_FALSE(InitReportDefinition(definition, std::wstring(L"us\0b", 4), 0, 0, 0));
    ExportRequest request;
    EXPECT_FALSE(InitExportRequest(request, definition, std::wstring(260, L'p'), EXPORT_FORMAT_HTML));
    EXPECT_EQ(0u, wcsnlen(request.path, 260));
}

TEST(ReportProtocolRecords, PayloadsOfAnotherSizeAreRefused)
{
    // Larger than any size tried below, so a parser that wrongly accepts a size still reads inside
    // the buffer.
    std::vector<BYTE> buffer(2000, 0);
    COPYDATASTRUCT data = {};
    data.lpData = buffer.data();
    ReportOrderData order;
    ExportRequest request;
    DWORD id = 0;
    struct Case {
        DWORD bytes;
        bool order, request, remove;
    } const cases[] = {
        {0, false, false, false},     {3, false, false, false},     {4, false, false, true},
        {5, false, false, false},     {555, false, false, false},   {556, true, false, false},
        {557, false, false, false},   {1059, false, false, false},  {1060, false, true, false},
        {1061, false, false, false},
    };
    // The kind in dwData stays 0 throughout, so the parsers decide by size alone. Choosing the
    // right parser for a kind is the caller's task.
    for (const Case& c : cases) {
        data.cbData = c.bytes;
        EXPECT_EQ(c.order, ParseReportOrder(data, order)) << c.bytes;
        EXPECT_EQ(c.request, ParseExportRequest(data, request)) << c.bytes;
        EXPECT_EQ(c.remove, ParseDeleteReportOrder(data, id)) << c.bytes;
    }
    data.cbData = 556;
    data.lpData = nullptr;
    EXPECT_FALSE(ParseReportOrder(data, order));
}

TEST(ReportProtocolRecords, PayloadStringsAreForcedToEndInTheirArrays)
{
    // No byte is zero, so any terminator found afterwards was put there by the parser. It replaces
    // the last of the 260 characters, leaving 259.
    std::vector<BYTE> buffer(sizeof(ExportRequest), 'x');
    COPYDATASTRUCT data = {};
    data.lpData = buffer.data();
    data.cbData = sizeof(ExportRequest);
    ExportRequest request;
    ASSERT_TRUE(ParseExportRequest(data, request));
    EXPECT_EQ(259u, wcsnlen(request.definition.connection, 260));
    EXPECT_EQ(259u, wcsnlen(request.path, 260));
    data.cbData = sizeof(ReportOrderData);
    ReportOrderData order;
    ASSERT_TRUE(ParseReportOrder(data, order));
    EXPECT_EQ(259u, wcsnlen(order.definition.connection, 260));
}

TEST(ReportPendingList, NewestFirstAndInsertAfterAPosition)
{
    g_lstPendingReports.clear();
    CliReport a = {}, b = {}, c = {}, d = {};
    a.orderId = 1;
    b.orderId = 2;
    c.orderId = 3;
    d.orderId = 4;
    AddPendingReport(&a);
    AddPendingReport(&b);
    // The list grows from a to b, a, then to b, c, a. A null position means the front, which gives
    // d, b, c, a.
    InsertPendingReportAfter(&b, &c);
    InsertPendingReportAfter(nullptr, &d);
    EXPECT_EQ((CPendingReportList{&d, &b, &c, &a}), g_lstPendingReports);

    // Starts out non-null so that the null expected for the first entry proves the search wrote
    // it.
    CliReport* previous = &a;
    EXPECT_EQ(&d, FindPendingReport(4, &previous));
    EXPECT_EQ(nullptr, previous);
    EXPECT_EQ(&a, FindPendingReport(1, &previous));
    EXPECT_EQ(&c, previous);
    EXPECT_EQ(nullptr, FindPendingReport(9, &previous));
    // The records are locals of this test, so the global list must let go of them before they
    // disappear.
    g_lstPendingReports.clear();
}
