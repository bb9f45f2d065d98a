// Tariff database reader and custom-tariff file writer.
#include "TariffDb.h"
#include "DataFiles.h"
#include "RegistryKey.h"
#include "StringUtil.h"
#include <cstdint>
#include <optional>

namespace {

// Reads the tariff text through a file mapping, one pass per query: ReadLine cuts lines,
// SplitKeyValue parts key from value, and a record is filled until its EOR line stores or drops
// it. An id of 0 marks the record in progress as unwanted, so its remaining lines have no effect.
// Each query opens the file itself, which resets the position, and closes it at the end. Saving
// runs the other way, from records to text to a temporary file that takes the place of the custom
// one. Both file names come from the product key in the registry.
std::wstring ReadProductString(LPCWSTR name)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    return key.GetString(name, L"");
}

// A number as "%u", "%d" and "%I64d" scan it: leading blanks, an optional sign, at least one
// digit, anything after the digits ignored. Out of range values wrap.
std::optional<uint64_t> ScanNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t first = i;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = value * 10 + static_cast<uint64_t>(text[i++] - '0');
    // Text such as "-" or "abc" has no digits and gives no value, so a caller can tell it from a
    // real 0.
    if (i == first)
        return std::nullopt;
    // Negating in unsigned arithmetic gives the two's complement pattern: "-5" becomes
    // 0xFFFFFFFFFFFFFFFB, which reads as -5 once cast to int64_t.
    return negative ? 0 - value : value;
}

// Fields are parsed through a 32-bit temporary whatever their own width.
DWORD ScanDword(const std::string& text)
{
    // Only the low 32 bits stay, so 4294967297 reads as 1 and -1 as 0xFFFFFFFF.
    return static_cast<DWORD>(ScanNumber(text).value_or(0));
}

std::wstring AnsiToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // The first call only measures. As the length is passed explicitly, n counts no terminator and
    // the string gets exactly n characters.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Empty when the text is no UTF-8 the platform converts or does not fit kMaxTariffNameLength.
std::wstring Utf8ToTariffName(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // A name too long for this buffer makes the conversion return 0, so it comes back empty and
    // ScanTariffs drops its record.
    wchar_t name[kMaxTariffNameLength];
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), name,
                                      kMaxTariffNameLength);
    return n > 0 ? std::wstring(name, static_cast<size_t>(n)) : std::wstring();
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0)
        return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// A line that carries a key: not empty, no comment, holding ':'.
bool SplitKeyValue(const std::string& line, std::string& key, std::string& value)
{
    if (line.empty() || line[0] == ';')
        return false;
    // The first colon splits, so a value may hold more of them: "NAME:a:b" gives NAME and a:b.
    // Blanks are not trimmed and count as part of the key or value.
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    key.assign(line, 0, colon);
    value.assign(line, colon + 1, std::string::npos);
    return true;
}

// The 32-bit price parameters by key.
struct ParamKey {
    const char* key;
    // Pointer to the member that receives the value, so one loop can fill all the 32-bit
    // parameters.
    DWORD TariffParams::*field;
};

// The spelling must match what FormatTariffRecord writes, or a saved custom tariff would lose that
// parameter when read back. INCL is handled apart, since its field has 64 bits and fits no DWORD
// member pointer.
const ParamKey kParamKeys[] = {
    {"DATABLOCK", &TariffParams::data_block},
    {"HOURLYRND", &TariffParams::hourly_rounding},
    {"DATAUNIT", &TariffParams::data_unit},
    {"DATAPRC", &TariffParams::peak_price_data},
    {"OFFPICKDATAPRC", &TariffParams::offpeak_price_data},
    {"TIMEUNIT", &TariffParams::time_unit},
    {"TIMEPRC", &TariffParams::peak_price_time},
    {"OFFPICKTIMEPRC", &TariffParams::offpeak_price_time},
    {"DAYHOUR", &TariffParams::day_start},
    {"NIGHTHOUR", &TariffParams::night_start},
    {"PEEKMASK", &TariffParams::peak_day_mask},
    {"MONTHLYPRC", &TariffParams::monthly_price},
};

// Sets the parameter the key names; false for a key that names none.
bool SetTariffParam(TariffParams& params, const std::string& key, const std::string& value)
{
    if (key == "INCL") {
        params.inclusive = static_cast<int64_t>(ScanNumber(value).value_or(0));
        return true;
    }
    for (const ParamKey& p : kParamKeys) {
        if (key == p.key) {
            params.*p.field = ScanDword(value);
            return true;
        }
    }
    return false;
}

// Writes the DWORD as a signed number: 0xFFFFFFFF becomes -1, which ScanDword turns back into
// 0xFFFFFFFF, so the round trip keeps every bit.
std::string SignedLine(const char* key, DWORD value)
{
    return std::string(key) + ":" + FormatSignedA(static_cast<int32_t>(value)) + "\r\n";
}

// The record in the file's text format.
std::string FormatTariffRecord(const TrfDbTariff& t)
{
    // Works on a copy of the name. A line break left in it would end the NAME line early, and the
    // rest could be read as a key of its own.
    std::wstring name = t.NAME;
    for (wchar_t& c : name)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    const TariffParams& p = t.params;
    std::string text;
    // TID has to come first: ScanTariffs skips name and parameter lines while the record's TID is
    // 0.
    text += "TID:" + FormatUnsignedA(t.TID) + "\r\n";
    text += "OID:" + FormatUnsignedA(t.OID) + "\r\n";
    text += "NAME:" + WideToUtf8(name) + "\r\n";
    text += SignedLine("DATABLOCK", p.data_block);
    text += "INCL:" + FormatSignedA(p.inclusive) + "\r\n";
    text += SignedLine("HOURLYRND", p.hourly_rounding);
    text += SignedLine("DATAPRC", p.peak_price_data);
    text += SignedLine("OFFPICKDATAPRC", p.offpeak_price_data);
    text += SignedLine("DATAUNIT", p.data_unit);
    text += SignedLine("TIMEUNIT", p.time_unit);
    text += SignedLine("TIMEPRC", p.peak_price_time);
    text += SignedLine("OFFPICKTIMEPRC", p.offpeak_price_time);
    text += SignedLine("DAYHOUR", p.day_start);
    text += SignedLine("NIGHTHOUR", p.night_start);
    text += SignedLine("PEEKMASK", p.peak_day_mask);
    text += SignedLine("MONTHLYPRC", p.monthly_price);
    // The colon is needed although no value follows, because SplitKeyValue passes over lines
    // without one and the record would then never end.
    text += "EOR:\r\n";
    return text;
}

} // namespace

std::wstring GetTrfDbName()
{
    return ReadProductString(L"TrfDb");
}

std::wstring GetCustomTrfDbName()
{
    return ReadProductString(L"CustomTrfDb");
}

std::wstring CTariffDb::GetFilePath() const
{
    // A path given through SetPath wins over the custom flag, which then only chooses between the
    // two registry names.
    if (!m_path.empty())
        return m_path;
    const std::wstring name = m_bCustom ? GetCustomTrfDbName() : GetTrfDbName();
    // Without this test a missing name would yield the bare folder path; the empty result tells
    // Open to give up instead.
    if (name.empty())
        return std::wstring();
    return GetAppPath() + L"\\" + name;
}

BOOL CTariffDb::Open()
{
    // Drops whatever an earlier Open left, so opening again leaks no handle and starts at the
    // first line.
    Close();
    const std::wstring path = GetFilePath();
    if (path.empty())
        return FALSE;
    // Sharing nothing keeps others from opening the file until Close, so its content and size hold
    // still while it is mapped. It also makes this call fail while another handle to the file is
    // open.
    m_hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD high = 0;
    // INVALID_FILE_SIZE can also be the low half of a real size, so the last error decides. Files
    // of 4 GB and more are refused, since m_size and m_pos have 32 bits.
    const DWORD size = GetFileSize(m_hFile, &high);
    if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0) {
        Close();
        return FALSE;
    }
    m_size = size;
    m_pos = 0;
    // A mapping of nothing cannot be made: an empty file is open and holds no lines.
    if (m_size == 0)
        return TRUE;
    m_hMapping = CreateFileMappingW(m_hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (m_hMapping)
        m_pView = static_cast<const BYTE*>(MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, 0));
    // Catches both a failed mapping and a failed view, as m_pView stays null either way; Close
    // then releases what was made.
    if (!m_pView) {
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CTariffDb::ReadLine(std::string& line)
{
    line.clear();
    // The view is null when the file is closed and also when it is open but empty, so neither
    // yields a line.
    if (!m_pView || m_pos >= m_size)
        return FALSE;
    // Bytes past the length limit are still consumed, so the next call starts at the next line and
    // not inside this one. "A", CR, LF, LF, "B" gives "A", an empty line and "B"; a final LF adds
    // no extra empty line.
    while (m_pos < m_size) {
        const BYTE b = m_pView[m_pos++];
        if (b == '\n')
            break;
        if (b != '\r' && line.size() < kMaxTariffDbLine)
            line.push_back(static_cast<char>(b));
    }
    return TRUE;
}

void CTariffDb::Close()
{
    // Releases in the reverse order of Open. The file handle is tested against
    // INVALID_HANDLE_VALUE and the mapping against null, the values their create calls fail with;
    // resetting both lets Close run twice, as it does when the destructor follows a query.
    if (m_pView)
        UnmapViewOfFile(m_pView);
    m_pView = nullptr;
    if (m_hMapping)
        CloseHandle(m_hMapping);
    m_hMapping = nullptr;
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_size = 0;
    m_pos = 0;
}

void CTariffDb::ReadDate(WORD& year, WORD& month, WORD& day)
{
    year = month = day = 0;
    if (!Open())
        return;
    std::string line, key, value;
    while (ReadLine(line)) {
        if (!SplitKeyValue(line, key, value))
            continue;
        if (key == "YEAR")
            year = static_cast<WORD>(ScanDword(value));
        else if (key == "MONTH")
            month = static_cast<WORD>(ScanDword(value));
        else if (key == "DAY")
            day = static_cast<WORD>(ScanDword(value));
        else if (key == "CID")
            break;
    }
    Close();
}

void CTariffDb::ReadCountries(std::vector<TrfDbCountry>& countries)
{
    countries.clear();
    if (!Open())
        return;
    TrfDbCountry record;
    std::string line, key, value;
    while (ReadLine(line)) {
        if (!SplitKeyValue(line, key, value))
            continue;
        if (key == "CID") {
            record.id = ScanDword(value);
        } else if (key == "NAME") {
            // Lines are taken only once a CID other than 0 has been seen in this record.
            if (record.id)
                record.name = AnsiToWide(value);
        } else if (key == "MCC") {
            if (record.id)
                record.codes.push_back(AnsiToWide(value));
        } else if (key == "EOR") {
            if (record.id)
                countries.push_back(record);
            // Starts afresh, otherwise the next country would inherit this one's codes.
            record = TrfDbCountry();
        } else if (key == "OID") {
            break;
        }
    }
    Close();
}

void CTariffDb::ReadOperators(DWORD countryId, std::vector<TrfDbOperator>& operators)
{
    operators.clear();
    if (!Open())
        return;
    TrfDbOperator record;
    std::string line, key, value;
    while (ReadLine(line)) {
        if (!SplitKeyValue(line, key, value))
            continue;
        // Country records passed on the way have no OID line, so their id stays 0 and their EOR
        // line discards them.
        if (key == "OID") {
            record.id = ScanDword(value);
        } else if (key == "CID") {
            const std::optional<uint64_t> country = ScanNumber(value);
            // Clearing the id rejects an operator of another country. This works only after the
            // OID line, as a later OID would set the id again.
            if (!country || static_cast<DWORD>(*country) != countryId)
                record.id = 0;
        } else if (key == "NAME") {
            if (record.id)
                record.name = AnsiToWide(value);
        } else if (key == "MCCMNC") {
            if (record.id)
                record.codes.push_back(AnsiToWide(value));
        } else if (key == "EOR") {
            if (record.id)
                operators.push_back(record);
            record = TrfDbOperator();
        } else if (key == "TID") {
            // The first tariff ends the operators, which spares reading the rest of the file.
            break;
        }
    }
    Close();
}

void CTariffDb::ReadTariffs(DWORD operatorId, std::vector<TrfDbTariff>& tariffs)
{
    ScanTariffs(false, operatorId, tariffs);
}

void CTariffDb::ReadAllTariffs(std::vector<TrfDbTariff>& tariffs)
{
    ScanTariffs(true, 0, tariffs);
}

void CTariffDb::ScanTariffs(bool anyOperator, DWORD operatorId, std::vector<TrfDbTariff>& tariffs)
{
    tariffs.clear();
    if (!Open())
        return;
    TrfDbTariff record;
    std::string line, key, value;
    while (ReadLine(line)) {
        if (!SplitKeyValue(line, key, value))
            continue;
        if (key == "TID") {
            record.TID = ScanDword(value);
        } else if (key == "OID") {
            const std::optional<uint64_t> oid = ScanNumber(value);
            // An unreadable OID must not fall back to 0, because 0 means any operator and the
            // tariff would then be offered to all of them.
            if (!oid) {
                record.TID = 0;
            } else {
                record.OID = static_cast<DWORD>(*oid);
                // With operatorId 7, tariffs of OID 7 and OID 0 stay and one of OID 9 is dropped.
                // The TID line must precede this one, or it would revive the record.
                if (!anyOperator && record.OID != 0 && record.OID != operatorId)
                    record.TID = record.OID = 0;
            }
        } else if (key == "EOR") {
            // A record dropped by its operator has no TID, even when its name came first.
            if (record.TID && !record.NAME.empty())
                tariffs.push_back(record);
            // Returns the parameters to their defaults, so a key absent from the next record does
            // not keep this record's value.
            record = TrfDbTariff();
        } else if (record.TID == 0) {
            // Stands after the TID, OID and EOR branches, which must work without a TID, and
            // shields the name and parameters from unwanted records.
            continue;
        } else if (key == "NAME") {
            record.NAME = Utf8ToTariffName(value);
        } else {
            // The result is ignored, so unknown keys are passed over without losing the record.
            SetTariffParam(record.params, key, value);
        }
    }
    Close();
}

BOOL WriteCustomTariffRecord(const TrfDbTariff& tariff, HANDLE file)
{
    // The record goes out in a single write, and a short write counts as a failure just as an
    // error does.
    const std::string text = FormatTariffRecord(tariff);
    DWORD written = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
           && written == text.size();
}

BOOL SaveCustomTariffs(const std::vector<TrfDbTariff>& tariffs)
{
    const std::wstring name = GetCustomTrfDbName();
    if (name.empty())
        return FALSE;
    const std::wstring path = GetAppPath() + L"\\" + name;
    // The temporary file lies in the same folder, so the move below is a rename within one volume.
    const std::wstring temp = path + L".new";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    bool ok = true;
    // After the first failure the remaining records are not written. An empty list leaves an empty
    // file, which Open accepts as one without lines.
    for (const TrfDbTariff& tariff : tariffs)
        ok = ok && WriteCustomTariffRecord(tariff, file);
    // The call stands left of the && so that it runs even after a failed write; the same order
    // below makes sure the handle is closed.
    ok = FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    // The handle must be closed by now, since it does not share deletion and would block the
    // rename.
    if (ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return TRUE;
    DeleteFileW(temp.c_str());
    return FALSE;
}
