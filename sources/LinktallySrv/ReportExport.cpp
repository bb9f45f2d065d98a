// HTML and CSV report exports, and the export path check.
#include "ReportExport.h"
#include "AppNameNodes.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "StringUtil.h"
#include "TextTemplate.h"
#include "TimeLib.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>

namespace {

constexpr wchar_t kHtmlHead[] =
    L"<head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\" /></head>";
constexpr wchar_t kCsvSeparator = L',';
constexpr wchar_t kCsvLineEnd[] = L"\r\n";
constexpr wchar_t kHeadingSeparator = L'|';

// The heading line: the fixed headings, then each column's application name.
std::wstring CsvHeader(const std::vector<const AppNameNode*>& columns, wchar_t separator, bool cost);

// The export's file, opened for writing from its start. An earlier export of the same name is
// written over in place and cut to the new length when done (EndNewFile), not truncated or
// removed first: freeing a file's blocks and allocating them again costs a host file system
// more than the writing itself.
HANDLE OpenExportFile(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Ends the file where the writing ended, so nothing of an earlier, longer file is left.
bool EndNewFile(HANDLE file)
{
    return SetEndOfFile(file) != FALSE;
}

// Writes the bytes whole as the file's new content; a file written in part is removed.
bool WriteNewFile(const std::wstring& path, const void* data, size_t size)
{
    HANDLE file = OpenExportFile(path);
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
    written = written && EndNewFile(file);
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
        // Every line names a unit; a resource look-up for each would cost more than the line.
        for (size_t i = 0; i < std::size(kUnits); ++i)
            m_unitNames[i] = LoadResString(GetTrafficUnitNameId(kUnits[i]));
    }

    // An hour line appended to `out`: hundreds of them in a month, so made without a string of
    // its own per field. The label is digits, ':' and '-', which need no escaping.
    void AppendHour(std::wstring& out, const HtmlBucket& hour)
    {
        const SYSTEMTIME st = SecondsToSystemTime(hour.key);
        const std::wstring label = TwoDigits(st.wHour) + L":00-" + TwoDigits(st.wHour + 1) + L":00";
        m_traffic = Traffic(hour);
        const std::wstring_view arguments[] = {label, m_traffic};
        AppendTextTemplate(out, m_hour, arguments, std::size(arguments));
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
    // FormatTraffic with the unit names read once.
    std::wstring Traffic(const HtmlBucket& bucket) const
    {
        std::wstring text;
        DWORD unit = 0;
        FormatAmount(bucket.traffic, 10, text, unit, FALSE);
        for (size_t i = 0; i < std::size(kUnits); ++i)
            if (kUnits[i] == unit)
                return EscapeHtml(text + m_unitNames[i]);
        return EscapeHtml(text + LoadResString(GetTrafficUnitNameId(unit)));
    }
    static std::wstring Cost(const HtmlBucket& bucket)
    {
        return EscapeHtml(FormatMoney64(WholeHundredths(bucket.cost)));
    }

    static constexpr DWORD kUnits[] = {kUnitKB, kUnitMB, kUnitGB};

    std::wstring m_month;
    std::wstring m_day;
    std::wstring m_hour;
    std::wstring m_fee;
    std::wstring m_unitNames[std::size(kUnits)];
    std::wstring m_traffic; // the hour line's traffic text, its room kept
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
    CHtmlLines lines(fixedFee);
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
                lines.AppendHour(hourLines, hour);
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
        lines.AppendHour(hourLines, hour);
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

void AppendUnsigned(std::wstring& out, uint64_t value)
{
    wchar_t digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        out += digits[--n];
}

std::wstring PrintedFixed4(double value)
{
    char buffer[400];
    const int length = snprintf(buffer, sizeof(buffer), "%.4f", value);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return L"0.0000";
    return std::wstring(buffer, buffer + length);
}

// |value| x 10^4 rounded half to even, from the exact binary value, as "%.4f" rounds; false
// for values it leaves to the formatted print (not finite, or 10^15 and above).
bool ScaledFixed4(double value, uint64_t& scaled)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0x7FF || std::fabs(value) >= 1e15)
        return false;
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int exponent = -1074; // value = mantissa x 2^exponent
    if (biased != 0) {
        mantissa |= uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    if (exponent >= 0) {
        scaled = (mantissa << exponent) * 10000;
        return true;
    }
    const int shift = -exponent;
    // mantissa x 10^4 < 2^67 as hi:lo; below 2^(shift-1) it rounds to 0 (it is never half).
    if (shift >= 68) {
        scaled = 0;
        return true;
    }
    const uint64_t high = (mantissa >> 32) * 10000, low = (mantissa & 0xFFFFFFFFu) * 10000;
    uint64_t lo = low + (high << 32);
    const uint64_t hi = (high >> 32) + (lo < low ? 1 : 0);
    uint64_t q, restHi, restLo, halfHi, halfLo;
    if (shift < 64) {
        q = (lo >> shift) | (hi << (64 - shift));
        restHi = 0;
        restLo = lo & ((uint64_t{1} << shift) - 1);
        halfHi = 0;
        halfLo = uint64_t{1} << (shift - 1);
    } else {
        q = hi >> (shift - 64);
        restHi = shift == 64 ? 0 : hi & ((uint64_t{1} << (shift - 64)) - 1);
        restLo = lo;
        halfHi = shift == 64 ? 0 : uint64_t{1} << (shift - 65);
        halfLo = shift == 64 ? uint64_t{1} << 63 : 0;
    }
    const bool above = restHi > halfHi || (restHi == halfHi && restLo > halfLo);
    const bool half = restHi == halfHi && restLo == halfLo;
    if (above || (half && (q & 1)))
        ++q;
    scaled = q;
    return true;
}

void AppendFixed4(std::wstring& out, double value)
{
    uint64_t scaled;
    if (!ScaledFixed4(value, scaled)) {
        out += PrintedFixed4(value);
        return;
    }
    if (std::signbit(value))
        out += L'-';
    AppendUnsigned(out, scaled / 10000);
    out += L'.';
    const unsigned fraction = static_cast<unsigned>(scaled % 10000);
    out += static_cast<wchar_t>(L'0' + fraction / 1000);
    out += static_cast<wchar_t>(L'0' + fraction / 100 % 10);
    out += static_cast<wchar_t>(L'0' + fraction / 10 % 10);
    out += static_cast<wchar_t>(L'0' + fraction % 10);
}

std::wstring Fixed4(double value)
{
    std::wstring text;
    AppendFixed4(text, value);
    return text;
}

// Writers of a line's text: straight into room made for the line (RawLine), or appended to a
// string where a field may be long (StringLine, for amounts left to the formatted print).
class CRawLine {
public:
    static constexpr size_t kFieldChars = 24; // a separator and 20 digits, or a short amount

    explicit CRawLine(wchar_t* at) : m_at(at) {}
    void Put(wchar_t c) { *m_at++ = c; }
    void PutText(const wchar_t* text)
    {
        while (*text)
            *m_at++ = *text++;
    }
    // Written in place from the last digit back, two digits a step: most fields are numbers of
    // five to ten digits, and most fit 32 bits, whose divisions are cheaper.
    void PutUnsigned(uint64_t value)
    {
        const unsigned digits = DigitCount(value);
        wchar_t* at = m_at + digits;
        m_at = at;
        while (value > 0xFFFFFFFFu) {
            PutPair(at -= 2, static_cast<unsigned>(value % 100));
            value /= 100;
        }
        uint32_t small = static_cast<uint32_t>(value);
        while (small >= 100) {
            PutPair(at -= 2, small % 100);
            small /= 100;
        }
        if (small >= 10)
            PutPair(at - 2, small);
        else
            at[-1] = static_cast<wchar_t>(L'0' + small);
    }
    // Only amounts ScaledFixed4 takes.
    void PutFixed4(double value)
    {
        uint64_t scaled = 0;
        ScaledFixed4(value, scaled);
        if (std::signbit(value))
            *m_at++ = L'-';
        PutUnsigned(scaled / 10000);
        *m_at++ = L'.';
        const unsigned fraction = static_cast<unsigned>(scaled % 10000);
        PutPair(m_at, fraction / 100);
        PutPair(m_at + 2, fraction % 100);
        m_at += 4;
    }
    wchar_t* End() const { return m_at; }

private:
    // From the highest set bit (log10 2 ~ 1233 / 4096), then one comparison.
    static unsigned DigitCount(uint64_t value)
    {
        static constexpr uint64_t kPowers[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
            10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
            10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
            100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};
        value |= 1; // 0 has a digit, as 1 has
        const unsigned guess = static_cast<unsigned>(std::bit_width(value) * 1233) >> 12;
        return guess + (value >= kPowers[guess] ? 1 : 0);
    }
    // The two digits of 0-99 as the two characters they are in memory.
    static void PutPair(wchar_t* at, unsigned pair)
    {
        static constexpr auto kPairs = [] {
            std::array<wchar_t, 200> pairs = {};
            for (unsigned i = 0; i < 100; ++i) {
                pairs[2 * i] = static_cast<wchar_t>(L'0' + i / 10);
                pairs[2 * i + 1] = static_cast<wchar_t>(L'0' + i % 10);
            }
            return pairs;
        }();
        std::memcpy(at, kPairs.data() + 2 * pair, 2 * sizeof(wchar_t));
    }

    wchar_t* m_at;
};

class CStringLine {
public:
    explicit CStringLine(std::wstring& out) : m_out(out) {}
    void Put(wchar_t c) { m_out += c; }
    void PutText(const wchar_t* text) { m_out += text; }
    void PutUnsigned(uint64_t value) { AppendUnsigned(m_out, value); }
    void PutFixed4(double value) { AppendFixed4(m_out, value); }

private:
    std::wstring& m_out;
};

// The amounts ScaledFixed4 takes, without computing them.
bool IsShortFixed4(double value)
{
    return std::isfinite(value) && std::fabs(value) < 1e15;
}

// A new file written from a text buffer in pieces, so a large export never holds its whole
// text: the buffer is the thread's own and stays warm from one export to the next. A file
// written in part is removed.
class CTextFileWriter {
public:
    static constexpr size_t kFlushChars = 64 * 1024; // 128 KB: the buffer stays in the cache

    CTextFileWriter() : m_buffer(Buffer()) {}
    ~CTextFileWriter()
    {
        if (m_file != INVALID_HANDLE_VALUE) {
            CloseHandle(m_file);
            DeleteFileW(m_path.c_str());
        }
    }
    CTextFileWriter(const CTextFileWriter&) = delete;
    CTextFileWriter& operator=(const CTextFileWriter&) = delete;

    bool Create(const std::wstring& path)
    {
        m_path = path;
        m_file = OpenExportFile(path);
        return m_file != INVALID_HANDLE_VALUE;
    }
    // Room for at least `chars` more characters; Commit says where the text written into it ends.
    wchar_t* Room(size_t chars)
    {
        if (m_size + chars > m_buffer.size()) {
            Flush();
            if (chars > m_buffer.size())
                m_buffer.resize(chars);
        }
        return m_buffer.data() + m_size;
    }
    void Commit(const wchar_t* end) { m_size = static_cast<size_t>(end - m_buffer.data()); }
    void Append(const std::wstring& text)
    {
        wchar_t* at = Room(text.size());
        std::copy(text.begin(), text.end(), at);
        Commit(at + text.size());
    }
    // Writes the text out once enough of it has gathered.
    void Gathered()
    {
        if (m_size >= kFlushChars)
            Flush();
    }
    bool Close()
    {
        Flush();
        m_ok = m_ok && EndNewFile(m_file);
        const bool closed = CloseHandle(m_file) != FALSE;
        m_file = INVALID_HANDLE_VALUE;
        if (!m_ok || !closed) {
            DeleteFileW(m_path.c_str());
            return false;
        }
        return true;
    }

private:
    static std::vector<wchar_t>& Buffer()
    {
        thread_local std::vector<wchar_t> buffer(2 * kFlushChars);
        return buffer;
    }

    void Flush()
    {
        // UTF-16 little-endian is the text's own form in memory here, so it goes out as it stands.
        static_assert(sizeof(wchar_t) == 2);
        const auto* bytes = reinterpret_cast<const BYTE*>(m_buffer.data());
        size_t size = m_size * sizeof(wchar_t);
        while (m_ok && size > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x1000000));
            DWORD done = 0;
            if (!WriteFile(m_file, bytes, chunk, &done, nullptr) || done != chunk)
                m_ok = false;
            bytes += chunk;
            size -= chunk;
        }
        m_size = 0;
    }

    std::vector<wchar_t>& m_buffer;
    size_t m_size = 0; // characters of the buffer in use
    std::wstring m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_ok = true;
};

// The stored groups as CSV columns and lines. Every application gets its column once, in the
// order the overall group meets them. One pass over the stored groups sums every period
// length's runs (a new run whenever a group's period start differs from the run's), each run's
// applications in the order it met them, adding in the same order as merging aggregated groups
// does, so the text is the same to the last digit; both sections are then written from the
// runs. Numbers are written by our own helpers (no formatted print per field) and the text goes
// to the file in large pieces.
class CCsvBuilder {
public:
    CCsvBuilder()
    {
        for (int l = 0; l < 3; ++l) {
            m_levels[l].cells = &Cells(l);
            m_levels[l].used = 0;
        }
    }
    CCsvBuilder(const CCsvBuilder&) = delete;
    CCsvBuilder& operator=(const CCsvBuilder&) = delete;

    // Sums the groups after those summed before, as if they followed them in one array.
    void Add(const std::vector<PeriodGroup>& groups) { Sum(groups); }

    bool Empty() const { return m_overall.empty(); }

    void Write(CTextFileWriter& writer)
    {
        const bool anyCost =
            std::any_of(m_overall.begin(), m_overall.end(), [](const Cell& cell) { return cell.cost > 0; });
        Section(writer, false);
        if (anyCost) {
            writer.Append(kCsvLineEnd);
            Section(writer, true);
        }
    }

private:
    struct Cell {
        uint32_t column;
        uint64_t received;
        uint64_t sent;
        double cost;
    };
    struct Run {
        DWORD key;
        size_t first; // its cells in the level's cells, in the order the run met them
        size_t count;
    };
    // A column's cell in a level's current run: valid when stamp is the run count that set it.
    struct Slot {
        size_t stamp;
        size_t cell;
    };
    // The runs of one period length. The cells are the thread's own and keep their room, since
    // a year's hours are some hundred thousand of them.
    struct Level {
        std::vector<Run> runs;
        std::vector<Cell>* cells; // its first `used` cells are the level's; the rest is room
        size_t used = 0;
        std::vector<Slot> slots; // by column
    };

    static std::vector<Cell>& Cells(int level)
    {
        thread_local std::vector<Cell> cells[3];
        return cells[level];
    }

    void Sum(const std::vector<PeriodGroup>& groups)
    {
        std::vector<uint32_t>& previous = m_previous;
        DWORD& lastDay = m_lastDay;
        DWORD& month = m_month;
        for (size_t g = 0; g < groups.size(); ++g) {
            const PeriodGroup& group = groups[g];
            const DWORD key = group.key;
            const DWORD day = GetPeriodStart(key, AGGREGATION_DAY);
            if (m_levels[0].runs.empty() || day != lastDay)
                month = GetPeriodStart(key, AGGREGATION_MONTH);
            lastDay = day;
            const DWORD starts[3] = {month, day, GetPeriodStart(key, AGGREGATION_HOUR)};
            const size_t count = group.items.size();
            for (int l = 0; l < 3; ++l) {
                Level& level = m_levels[l];
                if (level.runs.empty() || level.runs.back().key != starts[l])
                    level.runs.push_back({starts[l], level.used, 0});
                // Room for every item of the group, so the loop below stores cells in place.
                std::vector<Cell>& cells = *level.cells;
                if (cells.size() < level.used + count)
                    cells.resize(std::max(level.used + count, 2 * cells.size()));
            }
            if (previous.size() < count)
                previous.resize(count, 0);
            SumItems(group.items.data(), count);
        }
    }

    // The group's items into the overall cells and the current run of every level. The levels'
    // places are kept in locals: the sums are stores the compiler cannot tell apart from them.
    void SumItems(const PricedItem* items, size_t count)
    {
        struct Cursor {
            Slot* slots;
            Cell* cells;
            size_t used;
            size_t stamp;
        };
        Cursor cursors[3];
        const auto place = [&] {
            for (int l = 0; l < 3; ++l)
                cursors[l].slots = m_levels[l].slots.data();
        };
        for (int l = 0; l < 3; ++l)
            cursors[l] = {nullptr, m_levels[l].cells->data(), m_levels[l].used, m_levels[l].runs.size()};
        place();
        uint32_t* previous = m_previous.data();
        for (size_t k = 0; k < count; ++k) {
            const PricedItem& item = items[k];
            uint32_t column = previous[k];
            if (column >= m_columns.size() || m_columns[column] != item.app) {
                const auto it = std::find(m_columns.begin(), m_columns.end(), item.app);
                column = static_cast<uint32_t>(it - m_columns.begin());
                if (it == m_columns.end()) {
                    m_columns.push_back(item.app);
                    for (Level& level : m_levels)
                        level.slots.push_back({0, 0});
                    place();
                }
                previous[k] = column;
            }
            const uint64_t received = item.received, sent = item.sent;
            const double cost = item.cost;
            if (column == m_overall.size()) {
                m_overall.push_back({column, received, sent, cost});
            } else {
                Cell& into = m_overall[column];
                into.received += received;
                into.sent += sent;
                into.cost += cost;
            }
            for (Cursor& at : cursors) {
                Slot& slot = at.slots[column];
                if (slot.stamp != at.stamp) {
                    slot.stamp = at.stamp;
                    slot.cell = at.used;
                    at.cells[at.used++] = {column, received, sent, cost};
                } else {
                    Cell& cell = at.cells[slot.cell];
                    cell.received += received;
                    cell.sent += sent;
                    cell.cost += cost;
                }
            }
        }
        for (int l = 0; l < 3; ++l) {
            Level& level = m_levels[l];
            level.runs.back().count += cursors[l].used - level.used;
            level.used = cursors[l].used;
        }
    }

    void Section(CTextFileWriter& writer, bool cost)
    {
        writer.Append(CsvHeader(m_columns, kCsvSeparator, cost) + kCsvLineEnd);
        // The overall line: one run of one cell per column, in column order.
        Level overall;
        overall.runs.push_back({0, 0, m_overall.size()});
        overall.cells = &m_overall;
        Lines(writer, overall, 0, cost);
        writer.Append(kCsvLineEnd);
        Lines(writer, m_levels[0], CSV_DATE_YEAR | CSV_DATE_MONTH, cost);
        writer.Append(kCsvLineEnd);
        Lines(writer, m_levels[1], CSV_DATE_YEAR | CSV_DATE_MONTH | CSV_DATE_DAY, cost);
        writer.Append(kCsvLineEnd);
        Lines(writer, m_levels[2], CSV_DATE_YEAR | CSV_DATE_MONTH | CSV_DATE_DAY | CSV_DATE_HOUR, cost);
    }

    void Lines(CTextFileWriter& writer, const Level& level, DWORD dateFlags, bool cost)
    {
        m_columnCell.assign(m_columns.size(), nullptr);
        for (const Run& run : level.runs) {
            const Cell* cells = level.cells->data() + run.first;
            for (size_t i = 0; i < run.count; ++i)
                m_columnCell[cells[i].column] = &cells[i];
            Line(writer, run, cells, dateFlags, cost);
            for (size_t i = 0; i < run.count; ++i)
                m_columnCell[cells[i].column] = nullptr;
            writer.Gathered();
        }
    }

    // A line goes straight into room made for it, unless some amount of it is one that only
    // the formatted print writes (not finite, or 10^15 and above).
    void Line(CTextFileWriter& writer, const Run& run, const Cell* cells, DWORD dateFlags, bool cost)
    {
        bool raw = true;
        if (cost) {
            double sum = 0;
            for (size_t i = 0; i < run.count && raw; ++i) {
                sum += cells[i].cost;
                raw = IsShortFixed4(cells[i].cost * 0.01);
            }
            raw = raw && IsShortFixed4(sum * 0.01);
        }
        if (!raw) {
            std::wstring text;
            CStringLine line(text);
            PutLine(line, run, cells, dateFlags, cost);
            writer.Append(text);
            return;
        }
        CRawLine line(writer.Room((m_columns.size() + 8) * CRawLine::kFieldChars));
        PutLine(line, run, cells, dateFlags, cost);
        writer.Commit(line.End());
    }

    template <class Out>
    void PutLine(Out& out, const Run& run, const Cell* cells, DWORD dateFlags, bool cost)
    {
        // The hours of a day share its date: converted once per day, not once per line.
        const DWORD dayStart = run.key - run.key % 86400;
        if (!m_dateKnown || dayStart != m_dateDay) {
            m_date = SecondsToSystemTime(dayStart);
            m_dateDay = dayStart;
            m_dateKnown = true;
        }
        const SYSTEMTIME& st = m_date;
        const int hour = static_cast<int>((run.key - dayStart) / 3600);
        const int parts[] = {st.wYear, st.wMonth, st.wDay, hour};
        const DWORD flags[] = {CSV_DATE_YEAR, CSV_DATE_MONTH, CSV_DATE_DAY, CSV_DATE_HOUR};
        for (size_t i = 0; i < std::size(parts); ++i) {
            if (i > 0)
                out.Put(kCsvSeparator);
            if (dateFlags & flags[i])
                out.PutUnsigned(static_cast<uint64_t>(parts[i]));
        }
        uint64_t sent = 0, received = 0;
        double sum = 0;
        for (size_t i = 0; i < run.count; ++i) {
            sent += cells[i].sent;
            received += cells[i].received;
            sum += cells[i].cost;
        }
        out.Put(kCsvSeparator);
        if (cost) {
            out.PutFixed4(sum * 0.01);
        } else {
            out.PutUnsigned(sent + received);
            out.Put(kCsvSeparator);
            out.PutUnsigned(sent);
            out.Put(kCsvSeparator);
            out.PutUnsigned(received);
        }
        for (const Cell* cell : m_columnCell) {
            out.Put(kCsvSeparator);
            if (!cell)
                continue;
            if (cost)
                out.PutFixed4(cell->cost * 0.01);
            else
                out.PutUnsigned(cell->received + cell->sent);
        }
        out.PutText(kCsvLineEnd);
    }

    std::vector<const AppNameNode*> m_columns;
    std::vector<Cell> m_overall;     // one cell per column, in column order
    std::vector<uint32_t> m_previous; // the columns of the last group's items, a guess
    DWORD m_lastDay = 0;             // the day and month of the last group summed
    DWORD m_month = 0;
    SYSTEMTIME m_date = {};          // the date of the day that starts at m_dateDay
    DWORD m_dateDay = 0;
    bool m_dateKnown = false;
    Level m_levels[3];               // months, days, hours
    std::vector<const Cell*> m_columnCell; // the line's cell of each column, or null
};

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
    CCsvExport csv;
    csv.Add(groups);
    return csv.Write(path);
}

struct CCsvExport::Sums {
    CCsvBuilder builder;
};

CCsvExport::CCsvExport() : m_sums(std::make_unique<Sums>()) {}

CCsvExport::~CCsvExport() = default;

void CCsvExport::Add(const std::vector<PeriodGroup>& groups)
{
    m_sums->builder.Add(groups);
}

DWORD CCsvExport::Write(const std::wstring& path)
{
    CCsvBuilder& csv = m_sums->builder;
    if (csv.Empty())
        return kExportFailed;
    CTextFileWriter writer;
    if (!writer.Create(path))
        return kExportFailed;
    writer.Append(L"\xFEFF");
    csv.Write(writer);
    return writer.Close() ? kExportWritten : kExportFailed;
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
    columns.clear();
    for (const PricedItem& item : overall.items)
        columns.push_back(item.app);
    return CsvHeader(columns, separator, cost);
}

namespace {

std::wstring CsvHeader(const std::vector<const AppNameNode*>& columns, wchar_t separator, bool cost)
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
    for (const AppNameNode* app : columns) {
        line += separator;
        line += EscapeCsvField(GetAppNodeName(app), separator);
    }
    return line;
}

} // namespace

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

std::wstring FormatFixed4(double value)
{
    return Fixed4(value);
}

std::wstring PrintFixed4(double value)
{
    return PrintedFixed4(value);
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
