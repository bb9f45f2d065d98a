// Tariff database reader and custom-tariff writer: line format, filters, record reset, hostile
// input, and the safe rewrite of the custom file.
#include "RegistryKey.h"
#include "TariffDb.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// A folder of the tests' own, because the fixture recreates it before and after each test.
const wchar_t kAppPath[] = L"\\Program Files\\Orn Linktally Test";

std::wstring AppFile(const std::wstring& name)
{
    return std::wstring(kAppPath) + L"\\" + name;
}

// Writes the characters as they are, with no line-end translation, so a test controls each CR and
// LF. A failed assertion leaves only this helper; the calling test goes on.
void WriteText(const std::wstring& name, const std::string& text)
{
    ASSERT_TRUE(WriteFileBytes(AppFile(name), std::vector<uint8_t>(text.begin(), text.end())));
}

std::string ReadText(const std::wstring& name)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(AppFile(name));
    return std::string(bytes.begin(), bytes.end());
}

// Keeps the list order, so comparing ids also checks that records come back in file order.
std::vector<DWORD> Ids(const std::vector<TrfDbTariff>& tariffs)
{
    std::vector<DWORD> ids;
    for (const TrfDbTariff& t : tariffs)
        ids.push_back(t.TID);
    return ids;
}

// The reader and the writer find their files through three registry values: the folder and the two
// file names. Each test therefore starts with known names and an empty folder, and puts a database
// there only if it needs one.
class TariffDbTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetProductKey();
        SetRegString(kProductKey, L"AppPath", kAppPath);
        SetRegString(kProductKey, L"TrfDb", L"trfdb.txt");
        SetRegString(kProductKey, L"CustomTrfDb", L"custom.txt");
        RecreateFolder(kAppPath);
    }
    void TearDown() override
    {
        RecreateFolder(kAppPath);
        ResetProductKey();
    }

    // Works on a copy in the test folder. The check for an empty sample makes a missing test file
    // show up as such and not as a database without records.
    void UseSample()
    {
        const std::vector<uint8_t> sample = ReadFileBytes(BinPath(L"testdata\\trfdb_sample.txt"));
        ASSERT_FALSE(sample.empty());
        ASSERT_TRUE(WriteFileBytes(AppFile(L"trfdb.txt"), sample));
    }

    // Each call replaces the whole database and reads it with a temporary reader. That reader is
    // gone before the next call, so it cannot hold the file when the next text is written.
    std::vector<TrfDbTariff> Tariffs(const std::string& text, DWORD operatorId = 10)
    {
        WriteText(L"trfdb.txt", text);
        std::vector<TrfDbTariff> tariffs;
        CTariffDb().ReadTariffs(operatorId, tariffs);
        return tariffs;
    }
};

} // namespace

TEST_F(TariffDbTest, FileNamesComeFromTheProductKey)
{
    EXPECT_EQ(L"trfdb.txt", GetTrfDbName());
    EXPECT_EQ(L"custom.txt", GetCustomTrfDbName());
    ResetProductKey();
    // After the reset the name reads as empty, and that empty text is stored, as for the other
    // product settings.
    EXPECT_EQ(L"", GetTrfDbName());
    EXPECT_EQ(std::optional<std::wstring>(L""), GetRegString(kProductKey, L"TrfDb"));
}

TEST_F(TariffDbTest, SampleDateCountriesAndOperators)
{
    UseSample();
    CTariffDb db;
    // Starts from values that differ from the sample's, so a field left unset would show.
    WORD year = 1, month = 1, day = 1;
    db.ReadDate(year, month, day);
    EXPECT_EQ(2009, year);
    EXPECT_EQ(3, month);
    EXPECT_EQ(15, day);

    // Countries stop at the first operator: the country record behind it is not listed.
    std::vector<TrfDbCountry> countries;
    db.ReadCountries(countries);
    ASSERT_EQ(2u, countries.size());
    EXPECT_EQ(1u, countries[0].id);
    EXPECT_EQ(L"Testland", countries[0].name);
    EXPECT_EQ((std::vector<std::wstring>{L"901", L"902"}), countries[0].codes);
    EXPECT_EQ(L"Otherland", countries[1].name);

    std::vector<TrfDbOperator> operators;
    // The same reader has already read the date and the countries. Each of these calls must give
    // the same result whatever was read before it, so none may carry on from the last file
    // position.
    db.ReadOperators(1, operators);
    ASSERT_EQ(2u, operators.size());
    EXPECT_EQ(10u, operators[0].id);
    EXPECT_EQ(L"Alpha Mobile", operators[0].name);
    EXPECT_EQ((std::vector<std::wstring>{L"90101", L"90102"}), operators[0].codes);
    EXPECT_EQ(12u, operators[1].id);
    // A semicolon inside a value is plain text; only at the start of a line does it make a
    // comment.
    EXPECT_EQ(L"Gamma; Net", operators[1].name);
    // The vector still holds the operators of country 1. Each read replaces the old content, and a
    // country without operators leaves the list empty.
    db.ReadOperators(2, operators);
    ASSERT_EQ(1u, operators.size());
    EXPECT_EQ(L"Beta Tel", operators[0].name);
    db.ReadOperators(9, operators);
    EXPECT_TRUE(operators.empty());
}

TEST_F(TariffDbTest, TariffsAreFilteredByOperator)
{
    UseSample();
    CTariffDb db;
    struct Case {
        DWORD operatorId;
        std::vector<DWORD> ids;
    } cases[] = {
        {10, {100, 101, 104, 105}},
        {11, {101, 102}},
        {99, {101}},
    };
    std::vector<TrfDbTariff> tariffs;
    for (const Case& c : cases) {
        db.ReadTariffs(c.operatorId, tariffs);
        EXPECT_EQ(c.ids, Ids(tariffs)) << c.operatorId;
    }
    db.ReadAllTariffs(tariffs);
    EXPECT_EQ((std::vector<DWORD>{100, 101, 102, 104, 105}), Ids(tariffs));
    EXPECT_EQ(11u, tariffs[2].OID);
}

TEST_F(TariffDbTest, TariffParametersAndRecordReset)
{
    UseSample();
    std::vector<TrfDbTariff> tariffs;
    CTariffDb().ReadTariffs(10, tariffs);
    ASSERT_EQ(4u, tariffs.size());
    const TrfDbTariff& a = tariffs[0];
    EXPECT_EQ(L"Alpha Basic", a.NAME);
    EXPECT_EQ(10u, a.OID);
    EXPECT_EQ(1024u, a.params.data_block);
    // Inclusive traffic is signed, and -1 must survive as such.
    EXPECT_EQ(-1, a.params.inclusive);
    EXPECT_EQ(1u, a.params.hourly_rounding);
    EXPECT_EQ(1048576u, a.params.data_unit);
    EXPECT_EQ(150u, a.params.peak_price_data);
    EXPECT_EQ(75u, a.params.offpeak_price_data);
    EXPECT_EQ(60u, a.params.time_unit);
    EXPECT_EQ(10u, a.params.peak_price_time);
    EXPECT_EQ(4u, a.params.offpeak_price_time);
    EXPECT_EQ(8u, a.params.day_start);
    EXPECT_EQ(20u, a.params.night_start);
    EXPECT_EQ(127u, a.params.peak_day_mask);
    EXPECT_EQ(990u, a.params.monthly_price);
    EXPECT_EQ(1u, a.params.billing_month_start);
    // A later record starts again from the defaults.
    const TrfDbTariff& flat = tariffs[1];
    EXPECT_EQ(L"Any operator; flat", flat.NAME);
    // The first record set this to 1048576 and the inclusive amount to -1. Those numbers would
    // still be here if the fields were not reset between records.
    EXPECT_EQ(1u, flat.params.data_unit);
    EXPECT_EQ(0, flat.params.inclusive);
    EXPECT_EQ(500u, flat.params.monthly_price);
    // Lower-case keys are ignored, a value that does not parse is 0, INCL is 64-bit.
    const TrfDbTariff& odd = tariffs[2];
    EXPECT_EQ(0u, odd.params.peak_price_data);
    // Larger than 2^32, so reading it through a 32-bit number would lose the upper part.
    EXPECT_EQ(5000000000LL, odd.params.inclusive);
}

TEST_F(TariffDbTest, LineFormatRules)
{
    // A complete record apart from its EOR line. Operator 0 makes it visible to operator 10, which
    // Tariffs asks for by default.
    const std::string head = "TID:1\nOID:0\nNAME:T\n";
    // A price of 0 in a listed record means that the DATAPRC line was ignored. A record counts
    // only when EOR is reached with a usable TID, OID and NAME. The foreign-operator row puts NAME
    // before OID 11: accepting the name early must not let the record through once the operator
    // turns out to be wrong.
    struct Case {
        const char* what;
        std::string text;
        size_t count;
        DWORD dataPrice;
    } cases[] = {
        {"last line without LF ends its record", head + "DATAPRC:3\nEOR:", 1, 3},
        {"CR LF line ends", "TID:1\r\nOID:0\r\nNAME:T\r\nDATAPRC:4\r\nEOR:\r\n", 1, 4},
        {"CR inside a line is dropped", head + "DATAPRC:1\r2\nEOR:\n", 1, 12},
        {"comment line with a key", head + ";DATAPRC:9\nEOR:\n", 1, 0},
        {"line without colon", head + "DATAPRC 9\nEOR:\n", 1, 0},
        {"empty lines", "\n\n" + head + "\nDATAPRC:5\n\nEOR:\n\n", 1, 5},
        {"value with leading blanks and trailing text", head + "DATAPRC:  42abc\nEOR:\n", 1, 42},
        {"no NAME, not listed", "TID:1\nOID:0\nDATAPRC:1\nEOR:\n", 0, 0},
        {"TID that does not parse", "TID:x\nOID:0\nNAME:T\nEOR:\n", 0, 0},
        {"OID that does not parse", "TID:1\nOID:?\nNAME:T\nEOR:\n", 0, 0},
        {"name before a foreign operator", "TID:1\nNAME:T\nOID:11\nEOR:\n", 0, 0},
        {"record without EOR", head + "DATAPRC:1\n", 0, 0},
        {"empty file", "", 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<TrfDbTariff> tariffs = Tariffs(c.text);
        // Stops the test on a wrong count, since the price check below reads the first element.
        ASSERT_EQ(c.count, tariffs.size()) << c.what;
        if (c.count) {
            EXPECT_EQ(c.dataPrice, tariffs[0].params.peak_price_data) << c.what;
        }
    }
}

TEST_F(TariffDbTest, OverlongLineIsCutAndItsRestSkipped)
{
    // The text at position 1023 of the long line looks like a key: it must not be read as one.
    const std::string longLine = std::string(1023, 'A') + "DATAPRC:9" + std::string(5000 - 1032, 'B');
    // If the rest of the long line were handed out as a new line, it would start with "DATAPRC:9"
    // and replace the 42. The monthly price behind it shows that reading resumes at the next real
    // line.
    const std::string text = "TID:1\nOID:0\nNAME:T\nDATAPRC:42\n" + longLine + "\nMONTHLYPRC:7\nEOR:\n";
    const std::vector<TrfDbTariff> tariffs = Tariffs(text);
    ASSERT_EQ(1u, tariffs.size());
    EXPECT_EQ(42u, tariffs[0].params.peak_price_data);
    EXPECT_EQ(7u, tariffs[0].params.monthly_price);

    CTariffDb db;
    ASSERT_TRUE(db.Open());
    std::string line;
    // Four short lines come first, so after five reads the variable holds the cut line.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(db.ReadLine(line));
    // The limit counts the characters kept, 1023 here, without the line end.
    EXPECT_EQ(kMaxTariffDbLine, line.size());
    EXPECT_TRUE(line == std::string(1023, 'A'));
    ASSERT_TRUE(db.ReadLine(line));
    EXPECT_EQ("MONTHLYPRC:7", line);
    db.Close();
}

TEST_F(TariffDbTest, OverlongOrBrokenNameDropsTheRecord)
{
    // 255 characters are the longest name that is accepted. One more drops the whole record
    // instead of shortening the name, and an empty name does the same.
    const std::string fits(255, 'n');
    const std::string tooLong(256, 'n');
    EXPECT_EQ(1u, Tariffs("TID:1\nOID:0\nNAME:" + fits + "\nEOR:\n").size());
    EXPECT_EQ(0u, Tariffs("TID:1\nOID:0\nNAME:" + tooLong + "\nEOR:\n").size());
    EXPECT_EQ(0u, Tariffs("TID:1\nOID:0\nNAME:\nEOR:\n").size());
}

TEST_F(TariffDbTest, DateFieldsParseIndependently)
{
    // Order does not matter, and a field that does not parse becomes 0 without affecting the
    // others. A CID line ends the date block, so in the third row the year behind it is not read
    // and stays 0.
    struct Case {
        std::string text;
        WORD year, month, day;
    } cases[] = {
        {"MONTH:12\nDAY:31\nYEAR:2010\n", 2010, 12, 31},
        {"YEAR:2010\nMONTH:x\nDAY:7\n", 2010, 0, 7},
        {"DAY:7\nCID:1\nYEAR:2010\n", 0, 0, 7},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        WriteText(L"trfdb.txt", c.text);
        // Adjacent fields: a wider write into one would show in its neighbour.
        WORD date[4] = {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD};
        CTariffDb().ReadDate(date[0], date[1], date[2]);
        EXPECT_EQ(c.year, date[0]) << c.text;
        EXPECT_EQ(c.month, date[1]) << c.text;
        EXPECT_EQ(c.day, date[2]) << c.text;
        // The fourth word is never passed to the reader and must keep its pattern.
        EXPECT_EQ(0xDDDD, date[3]) << c.text;
    }
}

TEST_F(TariffDbTest, MissingLockedOrEmptyFileReadsAsNoRecords)
{
    CTariffDb db;
    EXPECT_FALSE(db.Open());
    // Closing a reader that never opened, and closing it again, must leave it usable: the same
    // object reads the sample further down.
    db.Close();
    db.Close();
    std::string line = "x";
    // Reading without an open file fails and also clears the old text in the variable.
    EXPECT_FALSE(db.ReadLine(line));
    EXPECT_EQ("", line);

    UseSample();
    {
        // An open reader keeps a second one from opening the file. The end of this block destroys
        // the holder and so releases the file for the read that follows.
        CTariffDb holder;
        ASSERT_TRUE(holder.Open());
        // Starts with one entry, so an empty list afterwards proves that the failed read cleared
        // it.
        std::vector<TrfDbCountry> countries(1);
        db.ReadCountries(countries);
        EXPECT_TRUE(countries.empty());
    }
    std::vector<TrfDbCountry> countries;
    db.ReadCountries(countries);
    EXPECT_EQ(2u, countries.size());

    WriteText(L"trfdb.txt", "");
    // An empty file can be opened, unlike a missing one; the first line read is what fails.
    EXPECT_TRUE(db.Open());
    EXPECT_FALSE(db.ReadLine(line));
    db.Close();
    db.ReadCountries(countries);
    EXPECT_TRUE(countries.empty());
}

TEST_F(TariffDbTest, CustomRecordIsWrittenInTheFileFormat)
{
    TrfDbTariff t;
    // Has the top bit set, which tells signed from unsigned output: the id is written as
    // 2147483649, while the data block 0xFFFFFFFF is written as -1.
    t.TID = 0x80000001;
    t.OID = 10;
    t.NAME = L"Mine";
    t.params.data_block = 0xFFFFFFFF;
    t.params.inclusive = -2;
    t.params.peak_price_data = 150;
    t.params.day_start = 8;
    ASSERT_TRUE(SaveCustomTariffs({t}));
    // Fields still at their defaults are written too, such as DATAUNIT:1, in a fixed order and
    // with CR LF line ends. The key spellings are part of the format and must match what the
    // reader looks for.
    EXPECT_EQ("TID:2147483649\r\nOID:10\r\nNAME:Mine\r\nDATABLOCK:-1\r\nINCL:-2\r\nHOURLYRND:0\r\n"
              "DATAPRC:150\r\nOFFPICKDATAPRC:0\r\nDATAUNIT:1\r\nTIMEUNIT:0\r\nTIMEPRC:0\r\n"
              "OFFPICKTIMEPRC:0\r\nDAYHOUR:8\r\nNIGHTHOUR:0\r\nPEEKMASK:0\r\nMONTHLYPRC:0\r\nEOR:\r\n",
              ReadText(L"custom.txt"));
}

TEST_F(TariffDbTest, CustomTariffsRoundTrip)
{
    TrfDbTariff a;
    a.TID = 0x8000000;
    a.OID = 0;
    // Mixes Latin, Greek and Japanese letters so that a conversion through a single code page
    // would lose some of them.
    a.NAME = L"Tarif \u00DCnlimited \u03A9\u03BC\u03AD\u03B3\u03B1 \u65E5\u672C";
    a.params.data_block = 10240;
    a.params.inclusive = 0x7FFFFFFFFFFFFFFFLL;
    a.params.hourly_rounding = 1;
    a.params.data_unit = 1024;
    a.params.peak_price_data = 3;
    a.params.offpeak_price_data = 2;
    a.params.time_unit = 60;
    a.params.peak_price_time = 5;
    a.params.offpeak_price_time = 1;
    a.params.day_start = 7;
    a.params.night_start = 21;
    a.params.peak_day_mask = 65;
    a.params.monthly_price = 1999;
    a.params.billing_month_start = 15; // not written: reads back as 1
    TrfDbTariff b;
    b.TID = 0x8000001;
    b.OID = 11;
    // CR and LF each become a blank, which is why two blanks are expected below. Written as they
    // are, they would start a line "TID:5 injected" and change the record's id.
    b.NAME = L"Line\r\nTID:5 injected";
    ASSERT_TRUE(SaveCustomTariffs({a, b}));
    // Checks the bytes in the file and not just the round trip: U+00DC is C3 9C and U+03A9 is CE
    // A9 in UTF-8.
    EXPECT_NE(std::string::npos, ReadText(L"custom.txt").find("Tarif \xC3\x9Cnlimited \xCE\xA9"));

    // TRUE selects the custom file instead of the main database; the line format and the filters
    // are the same.
    CTariffDb db(TRUE);
    std::vector<TrfDbTariff> read;
    db.ReadAllTariffs(read);
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ(a.TID, read[0].TID);
    EXPECT_EQ(a.NAME, read[0].NAME);
    EXPECT_EQ(a.params.data_block, read[0].params.data_block);
    EXPECT_EQ(a.params.inclusive, read[0].params.inclusive);
    EXPECT_EQ(a.params.hourly_rounding, read[0].params.hourly_rounding);
    EXPECT_EQ(a.params.data_unit, read[0].params.data_unit);
    EXPECT_EQ(a.params.peak_price_data, read[0].params.peak_price_data);
    EXPECT_EQ(a.params.offpeak_price_data, read[0].params.offpeak_price_data);
    EXPECT_EQ(a.params.time_unit, read[0].params.time_unit);
    EXPECT_EQ(a.params.peak_price_time, read[0].params.peak_price_time);
    EXPECT_EQ(a.params.offpeak_price_time, read[0].params.offpeak_price_time);
    EXPECT_EQ(a.params.day_start, read[0].params.day_start);
    EXPECT_EQ(a.params.night_start, read[0].params.night_start);
    EXPECT_EQ(a.params.peak_day_mask, read[0].params.peak_day_mask);
    EXPECT_EQ(a.params.monthly_price, read[0].params.monthly_price);
    // The writer has no line for this field, so the 15 set above is lost and the reader's default
    // takes its place.
    EXPECT_EQ(1u, read[0].params.billing_month_start);
    // Line breaks in a name cannot start a line of their own.
    EXPECT_EQ(b.TID, read[1].TID);
    EXPECT_EQ(L"Line  TID:5 injected", read[1].NAME);

    // Operator 0 is read back for any operator, operator 11 only for itself.
    db.ReadTariffs(12345, read);
    EXPECT_EQ((std::vector<DWORD>{0x8000000}), Ids(read));
    db.ReadTariffs(11, read);
    EXPECT_EQ((std::vector<DWORD>{0x8000000, 0x8000001}), Ids(read));
}

TEST_F(TariffDbTest, FailedSaveKeepsTheOldFile)
{
    const std::string old = "TID:1\nOID:0\nNAME:Old\nEOR:\n";
    WriteText(L"custom.txt", old);
    TrfDbTariff t;
    t.TID = 2;
    t.NAME = L"New";
    // The temporary file cannot be made where a folder of its name stands.
    ASSERT_TRUE(CreateDirectoryW(DevicePath(AppFile(L"custom.txt.new")).c_str(), nullptr));
    // The new content goes to "custom.txt.new" first and replaces the real file only afterwards,
    // so a failure in the first step leaves the old records untouched.
    EXPECT_FALSE(SaveCustomTariffs({t}));
    EXPECT_EQ(old, ReadText(L"custom.txt"));
    // Clears the obstacle, so that the next failure can come only from the replacement step.
    RemoveDirectoryW(DevicePath(AppFile(L"custom.txt.new")).c_str());

    // Nor can the file be replaced while a reader holds it.
    {
        // Here the temporary file can be written, but the open reader blocks the replacement. The
        // holder must be gone before the file is read below.
        CTariffDb holder(TRUE);
        ASSERT_TRUE(holder.Open());
        EXPECT_FALSE(SaveCustomTariffs({t}));
    }
    EXPECT_EQ(old, ReadText(L"custom.txt"));
    // A failed replacement also has to remove the temporary file it leaves behind.
    EXPECT_FALSE(FileExists(AppFile(L"custom.txt.new")));

    // With an empty file name there is nothing to write to, and the save reports failure.
    SetRegString(kProductKey, L"CustomTrfDb", L"");
    EXPECT_FALSE(SaveCustomTariffs({t}));

    SetRegString(kProductKey, L"CustomTrfDb", L"custom.txt");
    // The same list now saves, which shows that none of the failures before it left anything in
    // the way.
    EXPECT_TRUE(SaveCustomTariffs({t}));
    EXPECT_NE(std::string::npos, ReadText(L"custom.txt").find("NAME:New\r\n"));
}

TEST_F(TariffDbTest, EmptyListLeavesAnEmptyCustomFile)
{
    WriteText(L"custom.txt", "TID:1\nOID:0\nNAME:Old\nEOR:\n");
    // An empty list is a valid save: it succeeds and removes the old records, but leaves a file of
    // zero bytes and does not delete it.
    ASSERT_TRUE(SaveCustomTariffs({}));
    EXPECT_TRUE(FileExists(AppFile(L"custom.txt")));
    EXPECT_EQ("", ReadText(L"custom.txt"));
}

TEST_F(TariffDbTest, WriteFailureIsReported)
{
    WriteText(L"ro.txt", "");
    // The handle is opened for reading only, so Windows refuses each write to it. This forces a
    // write error without filling a disk.
    HANDLE f = CreateFileW(DevicePath(AppFile(L"ro.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    // The record writer must pass the error on. The file is opened and closed by the caller, so
    // the handle is still closed here after the failure.
    EXPECT_FALSE(WriteCustomTariffRecord(TrfDbTariff(), f));
    CloseHandle(f);
}
