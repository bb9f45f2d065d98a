// Tariff database and custom-tariff file: 8-bit text of "KEY:value" lines read by CTariffDb,
// and the writer that rewrites the custom-tariff file.
#pragma once
#include "TariffParams.h"
#include <windows.h>
#include <string>
#include <vector>

// Ids of custom tariffs start here; database tariffs lie below.
inline constexpr DWORD kFirstCustomTariffId = 0x8000000;
// The one test of a custom tariff id, for every list, page and store.
inline bool IsCustomTariffId(DWORD id) { return id >= kFirstCustomTariffId; }
// Longest line kept; the rest of a longer line is skipped.
inline constexpr size_t kMaxTariffDbLine = 1023;
// Longest tariff name, in UTF-16 characters; a longer one is not taken.
inline constexpr int kMaxTariffNameLength = 255;

struct TrfDbTariff {
    DWORD TID = 0;
    DWORD OID = 0; // 0 = any operator
    std::wstring NAME;
    TariffParams params; // billing day 1: no key of the files sets it
};

struct TrfDbCountry {
    DWORD id = 0; // 0 = none
    std::wstring name;
    std::vector<std::wstring> codes; // mobile country codes, in file order
};

struct TrfDbOperator {
    DWORD id = 0; // 0 = none
    std::wstring name;
    std::vector<std::wstring> codes; // mobile country and network codes, in file order
};

// File names of the database ("TrfDb") and of the custom tariffs ("CustomTrfDb") in the
// installation folder; a missing value reads as empty and is stored empty.
std::wstring GetTrfDbName();
std::wstring GetCustomTrfDbName();

// Reader of either file. The file is replaced by downloads, so everything in it is untrusted:
// lines are cut at kMaxTariffDbLine, numbers that do not parse read as 0. Each query opens the
// file, reads it from the start, closes it and empties its output first; a missing or locked
// file gives an empty result.
class CTariffDb {
public:
    explicit CTariffDb(BOOL custom = FALSE) : m_bCustom(custom) {}
    ~CTariffDb() { Close(); }
    CTariffDb(const CTariffDb&) = delete;
    CTariffDb& operator=(const CTariffDb&) = delete;

    // Read the custom-tariff file instead of the database.
    void SetCustom(BOOL custom) { m_bCustom = custom; }
    BOOL IsCustom() const { return m_bCustom; }
    // Read this file instead (a download to check before it replaces the database); empty: the
    // installed file again.
    void SetPath(const std::wstring& path) { m_path = path; }

    // Opens and maps the file (not shared); an empty file opens and holds no lines.
    BOOL Open();
    // The next line without its LF and with every CR dropped; FALSE at the end or when nothing
    // is open.
    BOOL ReadLine(std::string& line);
    // Safe at any time, also after an Open that failed half way.
    void Close();

    // The database date; each 0 when missing or not a number.
    void ReadDate(WORD& year, WORD& month, WORD& day);
    void ReadCountries(std::vector<TrfDbCountry>& countries);
    void ReadOperators(DWORD countryId, std::vector<TrfDbOperator>& operators);
    // Tariffs of the operator and those for any operator (OID 0).
    void ReadTariffs(DWORD operatorId, std::vector<TrfDbTariff>& tariffs);
    // Every tariff record whatever its operator, so the custom file can be rewritten whole.
    void ReadAllTariffs(std::vector<TrfDbTariff>& tariffs);

private:
    std::wstring GetFilePath() const;
    void ScanTariffs(bool anyOperator, DWORD operatorId, std::vector<TrfDbTariff>& tariffs);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    HANDLE m_hMapping = nullptr;
    const BYTE* m_pView = nullptr;
    DWORD m_size = 0;
    DWORD m_pos = 0;
    BOOL m_bCustom = FALSE;
    std::wstring m_path;
};

// Appends one record's lines (CR LF each; CR and LF in the name become spaces, the name is
// written as UTF-8). FALSE when a write failed.
BOOL WriteCustomTariffRecord(const TrfDbTariff& tariff, HANDLE file);

// Rewrites the custom-tariff file with all records: written to a temporary file beside it and
// put in its place only when every write succeeded, so a failure (FALSE) leaves the old file
// as it was.
BOOL SaveCustomTariffs(const std::vector<TrfDbTariff>& tariffs);
