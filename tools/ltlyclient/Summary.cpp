// The main job's summary.
#include "Summary.h"
#include "AlarmList.h"
#include "ConnSettings.h"
#include "ReportClient.h"
#include "StringUtil.h"
#include "TextOut.h"
#include "TimeLib.h"
#include <algorithm>
#include <vector>

namespace {

// Report period kinds the summary orders.
constexpr DWORD kPeriodToday = 0;
constexpr DWORD kPeriodBillingMonth = 3;

struct AppLine {
    std::wstring name;
    uint64_t sent = 0;
    uint64_t received = 0;
    double cost = 0; // hundredths
};

// What one connection prints: apps and totals are copies, so the line outlives the orders it was
// read from. Without an answer, totals stays all zero.
struct ConnectionLine {
    ConnSetting setting;
    bool answered = false;
    ReportResult totals = {};
    std::vector<AppLine> apps;
};

// Places two orders one after the other, first the totals and then the rows by application. Each
// table is copied out before its order is cancelled, because Order promises the table only until
// Cancel. Only the totals decide answered; a missing second table leaves the list empty.
ConnectionLine ReadConnection(CReportClient& client, const ConnSetting& setting)
{
    ConnectionLine line;
    line.setting = setting;
    if (const ReportResult* totals = client.Order(setting.name, kPeriodBillingMonth, REPORT_ROWS_TOTALS)) {
        line.answered = true;
        line.totals = *totals;
        client.Cancel(totals);
    }
    if (const ReportResult* byApp = client.Order(setting.name, kPeriodBillingMonth, REPORT_ROWS_BY_APPLICATION)) {
        // The names are read through the heap by the row's key, so this too must happen before the
        // cancel. An application's cost is its data cost plus its share of the time cost.
        for (const ReportTableRow& row : client.Heap().ReadRows(*byApp))
            line.apps.push_back({client.Heap().ReadAppName(row.key), row.bytesSent, row.bytesReceived,
                                 row.dataCost + row.timeShare});
        client.Cancel(byApp);
    }
    // The table keeps the order the traffic was stored in; the reader sees the biggest first.
    std::stable_sort(line.apps.begin(), line.apps.end(), [](const AppLine& a, const AppLine& b) {
        // Compares both directions together: 300 sent and 200 received (500) come before 100 and
        // 350 (450). Equal sums keep the table's order because the sort is stable.
        return a.sent + a.received > b.sent + b.received;
    });
    return line;
}

void PrintConnection(const ConnectionLine& c, CTextOut& out)
{
    const std::wstring label = c.setting.apn.empty() ? c.setting.name : c.setting.name + L" (" + c.setting.apn + L")";
    const DWORD monthStart = GetBillingMonthStart(GetConnectionBillingDay(c.setting.name));
    // The first ten characters of "YYYY-MM-DD HH:MM" are the date alone.
    out.Line(L"  " + label + L", since " + TimeText(monthStart).substr(0, 10) + L":");
    if (!c.answered) {
        out.Line(L"    no answer from the service");
        // Leaves before the records are written, so a connection that gave no answer has no
        // "connection" record rather than one full of zeros.
        return;
    }
    const ReportResult& t = c.totals;
    out.Line(L"    " + PadRight(L"all applications", 24) + L" sent " + PadLeft(Bytes(t.bytesSent), 11) + L"   received "
             + PadLeft(Bytes(t.bytesReceived), 11) + L"   cost " + Money(t.dataCost + t.timeCost) + L" + fee "
             + Money(t.fixedFee));
    for (const AppLine& app : c.apps)
        out.Line(L"    " + PadRight(app.name, 24) + L" sent " + PadLeft(Bytes(app.sent), 11) + L"   received "
                 + PadLeft(Bytes(app.received), 11) + L"   cost " + Money(app.cost));
    // Records carry the plain values, not the reader's format: a cost of 1234 hundredths is
    // "12.34" on the line above and "1234.0000" here.
    out.Record({L"connection", c.setting.name, FormatUnsigned(t.bytesSent), FormatUnsigned(t.bytesReceived),
                Number(t.dataCost), Number(t.timeCost), Number(t.fixedFee), Number(t.currentRate)});
    for (const AppLine& app : c.apps)
        out.Record({L"application", c.setting.name, app.name, FormatUnsigned(app.sent), FormatUnsigned(app.received),
                    Number(app.cost)});
}

// Prints one line and one record per row of today's table. The order is cancelled at the end, once
// the rows are copied and printed.
void PrintHours(CReportClient& client, CTextOut& out)
{
    const ReportResult* hours = client.Order(L"", kPeriodToday, REPORT_ROWS_BY_TIME);
    if (!hours) {
        out.Line(L"  no answer from the service");
        return;
    }
    const std::vector<ReportTableRow> rows = client.Heap().ReadRows(*hours);
    if (rows.empty())
        out.Line(L"  nothing counted today");
    for (const ReportTableRow& row : rows) {
        // The key is brought to the start of its period, and the end label is 3600 seconds later.
        // From position 11 on only the time is left, so a start at 23:00 prints as "23:00-00:00".
        const DWORD hour = GetPeriodStart(row.key, 1);
        out.Line(L"  " + TimeText(hour).substr(11) + L"-" + TimeText(hour + 3600).substr(11) + L"  sent "
                 + PadLeft(Bytes(row.bytesSent), 11) + L"   received " + PadLeft(Bytes(row.bytesReceived), 11)
                 + L"   cost " + Money(row.dataCost));
        out.Record({L"hour", FormatUnsigned(hour), FormatUnsigned(row.bytesSent), FormatUnsigned(row.bytesReceived),
                    Number(row.dataCost)});
    }
    client.Cancel(hours);
}

} // namespace

int PrintSummary(const std::wstring& tsvPath)
{
    CTextOut out;
    if (!tsvPath.empty() && !out.OpenRecords(tsvPath)) {
        fwprintf(stderr, L"ltlyclient: cannot write %ls\n", tsvPath.c_str());
        return 1;
    }
    CReportClient client;
    std::wstring error;
    if (!client.Open(error)) {
        fwprintf(stderr, L"ltlyclient: %ls\n", error.c_str());
        return 1;
    }
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    bool answered = false;
    out.Line(L"summary: this billing month's traffic per connection, read back from the service's report tables");
    for (const ConnSetting& setting : settings) {
        if (!setting.present)
            continue;
        const ConnectionLine line = ReadConnection(client, setting);
        answered = answered || line.answered;
        PrintConnection(line, out);
    }
    out.Line(L"summary: today by the hour, every connection");
    PrintHours(client, out);
    out.Line(L"summary: alarms");
    PrintAlarms(out);
    // One answering connection is enough for success, and so is having no settings at all.
    // Settings of which none answered, or none is present, give 1. The hours and alarms do not
    // change the result.
    return answered || settings.empty() ? 0 : 1;
}
