// The main job's results against the captures it replayed: the summary tools/run read back from
// the service's report tables agrees with the totals the tests' own capture reader computes,
// per connection and per application; the day's alarm fired once; and a capture this project
// did not make counts the totals written down beside it.
#include "TextFile.h"
#include "AppNames.h"
#include "PcapTotals.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <cwctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Where tools/run wrote its output for these tests, and the project's sources.
const std::wstring kOutput = LTLY_MAINJOB_OUT;
const std::wstring kRoot = LTLY_MAINJOB_ROOT;

// Both counts start at zero, so Bytes64{} stands for no traffic and a map entry made by operator[]
// can be added to at once, as ByApplication does.
struct Bytes64 {
    uint64_t sent = 0;
    uint64_t received = 0;
    bool operator==(const Bytes64& o) const { return sent == o.sent && received == o.received; }
};

// GoogleTest prints a failed comparison through this operator. It finds it by argument-dependent
// lookup, so the operator has to stay in the same namespace as Bytes64.
std::ostream& operator<<(std::ostream& os, const Bytes64& b)
{
    return os << "{sent " << b.sent << ", received " << b.received << "}";
}

// Decodes the whole file as UTF-8 first and then cuts it at line feeds. Blank lines are kept; each
// caller decides what to do with them.
std::vector<std::wstring> Lines(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<std::wstring> lines;
    std::wistringstream in(WidenUtf8(std::string(bytes.begin(), bytes.end())));
    std::wstring line;
    while (std::getline(in, line)) {
        // getline drops only the line feed. A carriage return left behind would stick to the last
        // field and spoil comparisons of text.
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Empty fields between separators are kept, but a trailing one is lost: "a,,b" cut at commas gives
// three fields, "a,b," gives two and an empty line none. Callers therefore check the count before
// indexing.
std::vector<std::wstring> Split(const std::wstring& line, wchar_t separator)
{
    std::vector<std::wstring> fields;
    std::wistringstream in(line);
    std::wstring field;
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

// Reading stops at the first character that is not a digit, and text without a leading number
// gives 0, so a malformed count shows up as a wrong total and not as an error.
uint64_t Number(const std::wstring& text)
{
    return wcstoull(text.c_str(), nullptr, 10);
}

// The summary's records (tab-separated, written by ltlyclient).
struct Summary {
    std::map<std::wstring, Bytes64> connections;
    std::map<std::wstring, std::map<std::wstring, Bytes64>> applications; // connection, application
    // Kept in file order and not sorted, so that a test can check the order of the rows
    // themselves.
    std::vector<std::pair<DWORD, Bytes64>> hours;
    std::vector<std::vector<std::wstring>> alarms;        // key, connection, state, last occurrence
    std::vector<std::vector<std::wstring>> notifications; // sequence, title, text
};

// The first field of a line picks the record type. Lines that are too short or of another type are
// skipped, so a lost record surfaces later as a missing key or a wrong count. A repeated
// connection or application replaces the earlier one, while hours, alarms and notifications
// accumulate.
Summary ReadSummary(const std::wstring& folder)
{
    Summary s;
    for (const std::wstring& line : Lines(folder + L"\\summary.tsv")) {
        const std::vector<std::wstring> f = Split(line, L'\t');
        // The size test comes first because a blank line splits into no fields, and f[0] would
        // then be out of range.
        if (f.size() >= 4 && f[0] == L"connection")
            s.connections[f[1]] = {Number(f[2]), Number(f[3])};
        else if (f.size() >= 5 && f[0] == L"application")
            s.applications[f[1]][f[2]] = {Number(f[3]), Number(f[4])};
        else if (f.size() >= 4 && f[0] == L"hour")
            s.hours.push_back({static_cast<DWORD>(Number(f[1])), {Number(f[2]), Number(f[3])}});
        else if (f.size() >= 5 && f[0] == L"alarm")
            s.alarms.push_back({f.begin() + 1, f.end()});
        else if (f.size() >= 4 && f[0] == L"notification")
            s.notifications.push_back({f.begin() + 1, f.end()});
    }
    return s;
}

// What a replay description says: the device's address and who owns which local port.
struct Description {
    bool ethernet = false;
    MacAddress mac = {};
    DWORD address = 0;
    // 0 when the description says "ip", 1 for other text or none; handed on to
    // ReadRawCaptureTotals.
    DWORD framing = 0;
    std::map<DWORD, std::wstring> owners; // application display names
    std::wstring defaultOwner;
};

// The display name the service gives an owner "process[, module]": the module's when there is one.
std::wstring DisplayNameOf(const std::wstring& owner)
{
    const size_t comma = owner.find(L',');
    // For "a.exe, b.dll" the part after the comma is " b.dll", so it has to be trimmed before the
    // lookup.
    return GetAppDisplayName(TrimText(comma == std::wstring::npos ? owner : owner.substr(comma + 1)));
}

// Reads the description in one pass, remembering the current section header because the same name
// can mean different things in different sections. Unknown sections and names are ignored.
Description ReadDescription(const std::wstring& path)
{
    Description d;
    std::wstring section, framing;
    for (std::wstring line : Lines(path)) {
        // Cuts a comment at the first ';' or '#'. Without one, find_first_of gives npos and substr
        // keeps the whole line.
        line = TrimText(line.substr(0, line.find_first_of(L";#")));
        if (line.empty())
            continue;
        if (line.front() == L'[') {
            section = line;
            continue;
        }
        const size_t eq = line.find(L'=');
        const std::wstring name = TrimText(line.substr(0, eq)), value = TrimText(line.substr(eq + 1));
        if (section == L"[adapters]") {
            // One entry under [adapters] is enough to make ReadTotals take the Ethernet reader;
            // the entry's name is not looked at, and a later entry overwrites the address.
            d.ethernet = true;
            unsigned m[6] = {};
            // %x stores a whole unsigned, so the parts go through m and are narrowed to bytes
            // afterwards.
            swscanf(value.c_str(), L"%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
            for (int i = 0; i < 6; ++i)
                d.mac.b[i] = static_cast<BYTE>(m[i]);
        } else if (section == L"[rawip]" && name == L"address") {
            unsigned a = 0, b = 0, c = 0, e = 0;
            swscanf(value.c_str(), L"%u.%u.%u.%u", &a, &b, &c, &e);
            d.address = a << 24 | b << 16 | c << 8 | e;
        } else if (section == L"[rawip]" && name == L"framing") {
            framing = value;
        } else if (section == L"[ports]" && name == L"default") {
            // This branch has to come before the numbered ports, since Number would turn "default"
            // into port 0.
            d.defaultOwner = DisplayNameOf(value);
        } else if (section == L"[ports]") {
            d.owners[static_cast<DWORD>(Number(name))] = DisplayNameOf(value);
        }
    }
    d.framing = framing == L"ip" ? 0 : 1;
    return d;
}

CaptureTotals ReadTotals(const std::wstring& capture, const Description& d)
{
    CaptureTotals totals;
    const bool read = d.ethernet ? ReadEthernetCaptureTotals(capture, d.mac, totals)
                                 : ReadRawCaptureTotals(capture, d.address, d.framing, totals);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // totals. The failure is recorded and the caller goes on.
    EXPECT_TRUE(read) << "cannot read the capture";
    return totals;
}

// Regroups the per-port totals by display name. Ports of one owner add up: 100 and 50 bytes sent
// on two of its ports give 150 for the application.
std::map<std::wstring, Bytes64> ByApplication(const CaptureTotals& totals, const Description& d)
{
    std::map<std::wstring, Bytes64> apps;
    for (const auto& [port, t] : totals.byPort) {
        const auto owner = d.owners.find(port);
        // Port 0 goes to the default owner even if the description lists it, as do ports without
        // an entry.
        Bytes64& app = apps[port && owner != d.owners.end() ? owner->second : d.defaultOwner];
        app.sent += t.sent;
        app.received += t.received;
    }
    return apps;
}

// A failed ASSERT in here leaves only this helper, so the calling test carries on with its next
// connection.
void ExpectSummaryOf(const Summary& summary, const std::wstring& connection, const CaptureTotals& totals,
                     const Description& d)
{
    ASSERT_TRUE(summary.connections.count(connection)) << "no summary of the connection";
    // The outer parentheses keep the macro from taking the comma inside the braces as an argument
    // separator.
    EXPECT_EQ((Bytes64{totals.all.sent, totals.all.received}), summary.connections.at(connection));
    const std::map<std::wstring, Bytes64> expected = ByApplication(totals, d);
    ASSERT_TRUE(summary.applications.count(connection));
    const std::map<std::wstring, Bytes64>& got = summary.applications.at(connection);
    // Together with the loop below, equal sizes prove that both sides name the same applications;
    // the loop alone would miss an extra one in the summary.
    EXPECT_EQ(expected.size(), got.size());
    for (const auto& [app, bytes] : expected) {
        SCOPED_TRACE(app);
        ASSERT_TRUE(got.count(app));
        EXPECT_EQ(bytes, got.at(app));
    }
}

// The hand-checked totals beside a foreign capture: "name = value" lines.
std::map<std::wstring, std::wstring> ReadWrittenTotals(const std::wstring& path)
{
    std::map<std::wstring, std::wstring> values;
    for (std::wstring line : Lines(path)) {
        // Only ';' starts a comment here, unlike in ReadDescription.
        line = TrimText(line.substr(0, line.find(L';')));
        const size_t eq = line.find(L'=');
        if (eq != std::wstring::npos)
            values[TrimText(line.substr(0, eq))] = TrimText(line.substr(eq + 1));
    }
    return values;
}

// "120 340" gives 120 sent and 340 received. Anything but two fields gives zeros, and a doubled
// space already makes a third, empty field.
Bytes64 Pair(const std::wstring& text)
{
    const std::vector<std::wstring> f = Split(text, L' ');
    return f.size() == 2 ? Bytes64{Number(f[0]), Number(f[1])} : Bytes64{};
}

} // namespace

TEST(MainJobDay, SummaryAgreesWithTheCapturesOwnTotalsPerConnectionAndApplication)
{
    const Summary summary = ReadSummary(kOutput + L"\\day");
    const std::wstring captures = kRoot + L"\\tools\\capgen\\";
    // The bundled day: its Wi-Fi capture counts under "wifi", its cellular one under the
    // profile's cellular connection.
    for (const auto& [link, connection] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"wifi", L"wifi"}, {L"cellular", L"Internet"}}) {
        SCOPED_TRACE(link);
        const Description d = ReadDescription(captures + L"day-" + link + L".device");
        const CaptureTotals totals = ReadTotals(captures + L"day-" + link + L".pcap", d);
        // Keeps an almost empty capture from passing by agreeing with an equally empty summary.
        ASSERT_GT(totals.frames, 1000u);
        ExpectSummaryOf(summary, connection, totals, d);
    }
    ASSERT_TRUE(summary.connections.count(L"usb"));
    EXPECT_EQ(Bytes64{}, summary.connections.at(L"usb")) << "nothing of the day went over the USB link";
}

TEST(MainJobDay, TrafficKeepsItsHoursOfTheDay)
{
    const Summary summary = ReadSummary(kOutput + L"\\day");
    // The plan's traffic runs from 07:00 to 22:59 with something in every hour.
    ASSERT_EQ(16u, summary.hours.size());
    Bytes64 sum;
    for (size_t i = 0; i < summary.hours.size(); ++i) {
        EXPECT_EQ(0u, summary.hours[i].first % 3600);
        // The remainder by 86400 is the second of the day: row 0 must be 7 * 3600 = 25200, row 15
        // must be 22 * 3600 = 79200.
        EXPECT_EQ((7 + i) * 3600, summary.hours[i].first % 86400) << "hour rows in time order";
        sum.sent += summary.hours[i].second.sent;
        sum.received += summary.hours[i].second.received;
    }
    const Bytes64& wifi = summary.connections.at(L"wifi");
    const Bytes64& cellular = summary.connections.at(L"Internet");
    // The hour rows carry no connection, so their sum has to match both connections taken
    // together.
    EXPECT_EQ((Bytes64{wifi.sent + cellular.sent, wifi.received + cellular.received}), sum);
}

TEST(MainJobDay, TheDaysAlarmFiredOnceWithOneNotification)
{
    const Summary summary = ReadSummary(kOutput + L"\\day");
    // Has to be an ASSERT, because the lines below index the first alarm.
    ASSERT_EQ(1u, summary.alarms.size());
    EXPECT_EQ(L"Internet", summary.alarms[0][1]);
    EXPECT_EQ(L"2", summary.alarms[0][2]) << "fired";
    // It fired on the day of the captures, in the evening over the cellular connection.
    const DWORD last = static_cast<DWORD>(Number(summary.alarms[0][3]));
    // Taking off the second of the day leaves midnight. An alarm at 17:30 would be 1237224600,
    // whose remainder 63000 also passes the check for 61200 or later.
    EXPECT_EQ(1237161600u, last - last % 86400) << "2009-03-16";
    EXPECT_GE(last % 86400, 17u * 3600);
    ASSERT_EQ(1u, summary.notifications.size());
    EXPECT_NE(std::wstring::npos, summary.notifications[0][2].find(L"Internet")) << "names its connection";
}

TEST(MainJobForeign, RecordedCaptureCountsItsHandCheckedTotals)
{
    const std::wstring capture = kRoot + L"\\tests\\data\\mainjob_veth.pcap";
    const std::map<std::wstring, std::wstring> written = ReadWrittenTotals(kRoot + L"\\tests\\data\\mainjob_veth.totals");
    // Ties the totals file to the address spelled out again in mac below; the two must change
    // together.
    ASSERT_EQ(L"02:4C:54:00:00:17", written.at(L"device"));

    // The tests' own reader agrees with the totals written down by hand.
    Description device;
    device.ethernet = true;
    const BYTE mac[6] = {0x02, 0x4C, 0x54, 0x00, 0x00, 0x17};
    std::copy(mac, mac + 6, device.mac.b);
    const CaptureTotals totals = ReadTotals(capture, device);
    EXPECT_EQ(Number(written.at(L"frames")), totals.frames);
    EXPECT_EQ(Number(written.at(L"sent")), totals.all.sent);
    EXPECT_EQ(Number(written.at(L"received")), totals.all.received);
    // at() throws for a port that was not written down, so unexpected traffic in the capture
    // cannot go unnoticed.
    for (const auto& [port, t] : totals.byPort)
        EXPECT_EQ(Pair(written.at(L"port " + std::to_wstring(port))), (Bytes64{t.sent, t.received})) << port;

    // And so does what the main job counted of it, the device guessed from the capture.
    const Summary summary = ReadSummary(kOutput + L"\\foreign");
    ASSERT_TRUE(summary.connections.count(L"wifi"));
    EXPECT_EQ((Bytes64{Number(written.at(L"sent")), Number(written.at(L"received"))}), summary.connections.at(L"wifi"));
    const std::map<std::wstring, Bytes64>& apps = summary.applications.at(L"wifi");
    // With exactly two applications allowed, the two names checked below account for the whole
    // list.
    EXPECT_EQ(2u, apps.size());
    for (const wchar_t* app : {L"Internet Explorer", L"system"}) {
        SCOPED_TRACE(app);
        ASSERT_TRUE(apps.count(app));
        EXPECT_EQ(Pair(written.at(std::wstring(L"application ") + app)), apps.at(app));
    }
}
