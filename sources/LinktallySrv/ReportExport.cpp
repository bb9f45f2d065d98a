// HTML and CSV report exports, and the export path check.
#include "ReportExport.h"
#include "AppNameNodes.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "StringUtil.h"
#include "TextTemplate.h"
#include "TimeLib.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string_view>

namespace {

constexpr wchar_t kHtmlHead[] =
    L"<head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\" /></head>";
constexpr wchar_t kCsvSeparator = L',';
constexpr wchar_t kCsvLineEnd[] = L"\r\n";
constexpr wchar_t kHeadingSeparator = L'|';

// Creates the file anew and writes the bytes whole; a file written in part is removed.
bool WriteNewFile(const std::wstring& path, const void* data, size_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const auto* bytes = static_cast<const BYTE*>(data);
    bool written = true;
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x100000));
        DWORD done = 0;
        if (!WriteFile(file, bytes, chunk, &done, nullptr) || done != chunk) {
            written = false;
            break;
        }
        bytes += chunk;
        size -= chunk;
    }
    written = CloseHandle(file) && written;
    if (!written)
        DeleteFileW(path.c_str());
    return written;
}

uint64_t ItemTraffic(const PricedItem& item)
{
    return item.received + item.sent;
}

// Hundredths as a whole number for the currency format, truncated like a C conversion.
int64_t WholeHundredths(double cost)
{
    if (!std::isfinite(cost))
        return 0;
    constexpr double kLimit = 9.0e18;
    return static_cast<int64_t>(std::clamp(cost, -kLimit, kLimit));
}

std::wstring TwoDigits(int value)
{
    std::wstring text = FormatSigned(value);
    if (text.size() < 2)
        text.insert(0, 1, L'0');
    return text;
}

// ---- HTML

struct HtmlBucket {
    DWORD key = 0; // 0: none yet
    uint64_t traffic = 0;
    double cost = 0;
};

class CHtmlLines {
public:
    explicit CHtmlLines(double fixedFee)
        : m_month(LoadResString(IDS_EXPORT_HTML_MONTH)),
          m_day(LoadResString(IDS_EXPORT_HTML_DAY)),
          m_hour(LoadResString(IDS_EXPORT_HTML_HOUR)),
          m_fee(EscapeHtml(FormatMoney64(WholeHundredths(fixedFee))))
    {
    }

    std::wstring Hour(const HtmlBucket& hour) const
    {
        const SYSTEMTIME st = SecondsToSystemTime(hour.key);
        const std::wstring label = TwoDigits(st.wHour) + L":00-" + TwoDigits(st.wHour + 1) + L":00";
        return FormatTextTemplate(m_hour, {EscapeHtml(label), Traffic(hour)});
    }
    std::wstring Day(const HtmlBucket& day) const
    {
        return FormatTextTemplate(m_day, {EscapeHtml(FormatDateByPictureSeconds(day.key, L"MMMM',' d")),
                                          Traffic(day), Cost(day)});
    }
    std::wstring Month(const HtmlBucket& month) const
    {
        return FormatTextTemplate(m_month, {EscapeHtml(FormatDateByPictureSeconds(month.key, L"MMMM")),
                                            Traffic(month), Cost(month), m_fee});
    }

private:
    static std::wstring Traffic(const HtmlBucket& bucket)
    {
        return EscapeHtml(FormatTraffic(bucket.traffic, 10, TRUE));
    }
    static std::wstring Cost(const HtmlBucket& bucket)
    {
        return EscapeHtml(FormatMoney64(WholeHundredths(bucket.cost)));
    }

    std::wstring m_month;
    std::wstring m_day;
    std::wstring m_hour;
    std::wstring m_fee;
};

// True when the group continues the bucket; otherwise the bucket restarts with the key.
bool Continue(HtmlBucket& bucket, DWORD key, uint64_t traffic, double cost)
{
    if (bucket.key == key) {
        bucket.traffic += traffic;
        bucket.cost += cost;
        return true;
    }
    return false;
}

std::wstring BuildHtmlBody(const std::vector<PeriodGroup>& groups, double fixedFee)
{
    const CHtmlLines lines(fixedFee);
    HtmlBucket hour, day, month;
    std::wstring hourLines, dayBlocks, body;
    for (const PeriodGroup& group : groups) {
        uint64_t traffic = 0;
        double cost = 0;
        for (const PricedItem& item : group.items) {
            traffic += ItemTraffic(item);
            cost += item.cost;
        }
        const DWORD hourKey = GetPeriodStart(group.key, AGGREGATION_HOUR);
        if (!Continue(hour, hourKey, traffic, cost)) {
            if (hour.key != 0)
                hourLines += lines.Hour(hour);
            hour = {hourKey, traffic, cost};
        }
        const DWORD dayKey = GetPeriodStart(group.key, AGGREGATION_DAY);
        if (!Continue(day, dayKey, traffic, cost)) {
            if (day.key != 0)
                dayBlocks += lines.Day(day) + hourLines;
            hourLines.clear();
            day = {dayKey, traffic, cost};
        }
        const DWORD monthKey = GetPeriodStart(group.key, AGGREGATION_MONTH);
        if (!Continue(month, monthKey, traffic, cost)) {
            // A month without traffic is left out with its days, which never join the next month.
            if (month.key != 0 && month.traffic != 0)
                body += lines.Month(month) + dayBlocks;
            dayBlocks.clear();
            month = {monthKey, traffic, cost};
        }
    }
    if (hour.traffic != 0)
        hourLines += lines.Hour(hour);
    if (day.traffic != 0)
        dayBlocks += lines.Day(day) + hourLines;
    if (month.traffic != 0)
        body += lines.Month(month) + dayBlocks;
    return body;
}

// ---- CSV

const PricedItem* FindItem(const PeriodGroup& group, const AppNameNode* app)
{
    for (const PricedItem& item : group.items)
        if (item.app == app)
            return &item;
    return nullptr;
}

std::wstring Fixed4(double value)
{
    char buffer[64];
    const int length = snprintf(buffer, sizeof(buffer), "%.4f", value);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return L"0.0000";
    return std::wstring(buffer, buffer + length);
}

// Appends each stored group to the aggregated group of its period start, a new one whenever
// the start differs from the last one made.
void Aggregate(std::vector<PeriodGroup>& aggregated, const PeriodGroup& stored, int aggregation)
{
    const DWORD start = GetPeriodStart(stored.key, aggregation);
    if (aggregated.empty() || aggregated.back().key != start)
        aggregated.push_back({start, {}});
    MergeGroupItems(aggregated.back(), stored);
}

void AppendLines(std::wstring& text, const std::vector<PeriodGroup>& groups,
                 const std::vector<const AppNameNode*>& columns, DWORD dateFlags, bool cost)
{
    for (const PeriodGroup& group : groups) {
        text += FormatCsvLine(group, columns, kCsvSeparator, dateFlags, cost);
        text += kCsvLineEnd;
    }
}

std::wstring BuildCsvText(const std::vector<PeriodGroup>& groups)
{
    std::vector<PeriodGroup> hours, days, months;
    PeriodGroup overall = {0, {}};
    for (const PeriodGroup& group : groups) {
        Aggregate(hours, group, AGGREGATION_HOUR);
        Aggregate(days, group, AGGREGATION_DAY);
        Aggregate(months, group, AGGREGATION_MONTH);
        MergeGroupItems(overall, group);
    }
    if (overall.items.empty())
        return std::wstring();

    std::vector<const AppNameNode*> columns;
    std::wstring text;
    auto section = [&](bool cost) {
        text += FormatCsvHeader(overall, columns, kCsvSeparator, cost) + kCsvLineEnd;
        text += FormatCsvLine(overall, columns, kCsvSeparator, 0, cost) + kCsvLineEnd;
        text += kCsvLineEnd;
        AppendLines(text, months, columns, CSV_DATE_YEAR | CSV_DATE_MONTH, cost);
        text += kCsvLineEnd;
        AppendLines(text, days, columns, CSV_DATE_YEAR | CSV_DATE_MONTH | CSV_DATE_DAY, cost);
        text += kCsvLineEnd;
        AppendLines(text, hours, columns, CSV_DATE_YEAR | CSV_DATE_MONTH | CSV_DATE_DAY | CSV_DATE_HOUR, cost);
    };
    section(false);
    const bool anyCost = std::any_of(overall.items.begin(), overall.items.end(),
                                     [](const PricedItem& item) { return item.cost > 0; });
    if (anyCost) {
        text += kCsvLineEnd;
        section(true);
    }
    return text;
}

} // namespace

bool IsVolatileExportPath(const wchar_t (&path)[kProtocolTextChars])
{
    const size_t length = wcsnlen(path, kProtocolTextChars);
    if (length == kProtocolTextChars)
        return false;
    const std::wstring text(path, length);
    const size_t folder = std::size(kVolatileFolder) - 1;
    if (text.size() <= folder)
        return false;
    if (CompareStringOrdinal(text.c_str(), static_cast<int>(folder), kVolatileFolder, static_cast<int>(folder), TRUE)
        != CSTR_EQUAL)
        return false;
    // No stream or drive after the root; each component below the folder is a plain name. A
    // name of only dots and spaces is refused too: the file system trims those to "." or "..".
    if (text.find(L':') != std::wstring::npos)
        return false;
    size_t start = folder;
    while (start <= text.size()) {
        const size_t end = std::min(text.find_first_of(L"\\/", start), text.size());
        const std::wstring_view part(text.data() + start, end - start);
        if (!part.empty() && part.find_first_not_of(L". ") == std::wstring_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

DWORD ExportReport(const ExportRequest& request, const std::vector<PeriodGroup>& groups, double fixedFee)
{
    if (!IsVolatileExportPath(request.path))
        return kExportFailed;
    switch (request.format) {
    case EXPORT_FORMAT_HTML:
        return ExportHtml(groups, fixedFee, request.path);
    case EXPORT_FORMAT_CSV:
        return ExportCsv(groups, request.path);
    default:
        return kExportFailed;
    }
}

DWORD ExportHtml(const std::vector<PeriodGroup>& groups, double fixedFee, const std::wstring& path)
{
    const std::wstring body = BuildHtmlBody(groups, fixedFee);
    if (body.empty())
        return kExportFailed;
    const std::wstring document = kHtmlHead + (L"<body>" + body + L"</body>");
    const int length = static_cast<int>(document.size());
    std::string utf8(static_cast<size_t>(length) * 4 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, document.c_str(), length + 1, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, nullptr);
    if (n < 1)
        return kExportFailed;
    return WriteNewFile(path, utf8.data(), static_cast<size_t>(n - 1)) ? kExportWritten : kExportFailed;
}

DWORD ExportCsv(const std::vector<PeriodGroup>& groups, const std::wstring& path)
{
    const std::wstring text = BuildCsvText(groups);
    if (text.empty())
        return kExportFailed;
    std::vector<BYTE> bytes;
    bytes.reserve((text.size() + 1) * 2);
    auto put = [&bytes](wchar_t c) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
    };
    put(L'\xFEFF');
    for (wchar_t c : text)
        put(c);
    return WriteNewFile(path, bytes.data(), bytes.size()) ? kExportWritten : kExportFailed;
}

void MergeGroupItems(PeriodGroup& aggregated, const PeriodGroup& stored)
{
    for (const PricedItem& item : stored.items) {
        auto it = std::find_if(aggregated.items.begin(), aggregated.items.end(),
                               [&item](const PricedItem& known) { return known.app == item.app; });
        if (it == aggregated.items.end()) {
            aggregated.items.push_back(item);
            continue;
        }
        it->received += item.received;
        it->sent += item.sent;
        it->cost += item.cost;
    }
}

std::wstring FormatCsvLine(const PeriodGroup& group, const std::vector<const AppNameNode*>& columns,
                           wchar_t separator, DWORD dateFlags, bool cost)
{
    const SYSTEMTIME st = SecondsToSystemTime(group.key);
    std::wstring line;
    const int parts[] = {st.wYear, st.wMonth, st.wDay, st.wHour};
    const DWORD flags[] = {CSV_DATE_YEAR, CSV_DATE_MONTH, CSV_DATE_DAY, CSV_DATE_HOUR};
    for (size_t i = 0; i < std::size(parts); ++i) {
        if (i > 0)
            line += separator;
        if (dateFlags & flags[i])
            line += FormatSigned(parts[i]);
    }

    uint64_t sent = 0, received = 0;
    double sum = 0;
    for (const PricedItem& item : group.items) {
        sent += item.sent;
        received += item.received;
        sum += item.cost;
    }
    line += separator;
    if (cost) {
        line += Fixed4(sum * 0.01);
    } else {
        line += FormatUnsigned(sent + received);
        line += separator;
        line += FormatUnsigned(sent);
        line += separator;
        line += FormatUnsigned(received);
    }

    for (const AppNameNode* app : columns) {
        line += separator;
        if (const PricedItem* item = FindItem(group, app))
            line += cost ? Fixed4(item->cost * 0.01) : FormatUnsigned(ItemTraffic(*item));
    }
    return line;
}

std::wstring FormatCsvHeader(const PeriodGroup& overall, std::vector<const AppNameNode*>& columns,
                             wchar_t separator, bool cost)
{
    const std::wstring headings =
        LoadResString(cost ? IDS_EXPORT_CSV_COST_HEADINGS : IDS_EXPORT_CSV_TRAFFIC_HEADINGS);
    std::wstring line;
    size_t start = 0;
    for (;;) {
        const size_t bar = headings.find(kHeadingSeparator, start);
        line += EscapeCsvField(headings.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start),
                               separator);
        if (bar == std::wstring::npos)
            break;
        line += separator;
        start = bar + 1;
    }
    columns.clear();
    for (const PricedItem& item : overall.items) {
        line += separator;
        line += EscapeCsvField(GetAppNodeName(item.app), separator);
        columns.push_back(item.app);
    }
    return line;
}

std::wstring EscapeCsvField(const std::wstring& text, wchar_t separator)
{
    std::wstring field = text;
    if (!field.empty() && (field[0] == L'=' || field[0] == L'+' || field[0] == L'-' || field[0] == L'@'))
        field.insert(0, 1, L'\'');
    if (field.find_first_of(std::wstring{separator, L'"', L'\r', L'\n'}) == std::wstring::npos)
        return field;
    std::wstring quoted = L"\"";
    for (wchar_t c : field) {
        if (c == L'"')
            quoted += L'"';
        quoted += c;
    }
    quoted += L'"';
    return quoted;
}

std::wstring EscapeHtml(const std::wstring& text)
{
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&':
            escaped += L"&amp;";
            break;
        case L'<':
            escaped += L"&lt;";
            break;
        case L'>':
            escaped += L"&gt;";
            break;
        case L'"':
            escaped += L"&quot;";
            break;
        case L'\'':
            escaped += L"&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
