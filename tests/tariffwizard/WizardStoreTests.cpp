// What the wizard's Finish stores: the period "0" of the connection and, for a custom tariff, the
// custom tariffs file (other operators' records kept, ids never shared, same name same tariff),
// and the guesses of the country and operator page.
#include "ConnSettings.h"
#include "CountryOperatorPage.h"
#include "TariffPeriods.h"
#include "TariffWizard.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

// Calls the wizard's saving and guessing code directly, with no window. Each WizardStore test
// starts from an empty product key and folder, writes a custom file where it needs one, reads the
// operator's records as the selection page would and passes them with the highest known id to
// SaveWizardTariff. Checks then read the file and registry afresh. The guess tests use small lists
// built in memory.
CAppModule _Module;

namespace {

constexpr wchar_t kProduct[] = L"Software\\Orn Labs\\Orn Linktally";
constexpr wchar_t kAppPath[] = L"\\Program Files\\Orn Linktally";
constexpr wchar_t kCustomPath[] = L"\\Program Files\\Orn Linktally\\customtariffs.txt";
constexpr wchar_t kConnection[] = L"Internet";

TrfDbTariff Record(DWORD id, DWORD oid, const std::wstring& name, DWORD price)
{
    TrfDbTariff t;
    t.TID = id;
    t.OID = oid;
    t.NAME = name;
    t.params.peak_price_data = price;
    t.params.data_unit = 1024;
    return t;
}

// TRUE selects the custom file instead of the database. Reading it anew shows what was really
// written, not what the array in memory holds.
std::vector<TrfDbTariff> ReadCustomFile()
{
    std::vector<TrfDbTariff> records;
    CTariffDb db(TRUE);
    db.ReadAllTariffs(records);
    return records;
}

std::vector<TariffPeriod> Periods()
{
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kConnection, periods);
    return periods;
}

class WizardStore : public ::testing::Test {
protected:
    // No database file is created, so a database tariff has to be saved from the values handed
    // over alone. NewCustomIdLiesAboveEveryIdOfTheFile also calls this to start each case afresh.
    void SetUp() override
    {
        ResetProductKey();
        RecreateFolder(kAppPath);
        SetRegString(kProduct, L"AppPath", kAppPath);
        SetRegString(kProduct, L"TrfDb", L"tariffs.txt");
        SetRegString(kProduct, L"CustomTrfDb", L"customtariffs.txt");
    }

    // The file as the records' writer makes it.
    static void WriteCustomFile(const std::vector<TrfDbTariff>& records) { ASSERT_TRUE(SaveCustomTariffs(records)); }

    // A tariff of the wizard for operator 10 of country 1.
    static WizardTariff Tariff(DWORD id, const std::wstring& name, DWORD price)
    {
        WizardTariff t;
        t.connection = kConnection;
        t.countryId = 1;
        t.operatorId = 10;
        t.tariffId = id;
        t.name = name;
        t.params.peak_price_data = price;
        t.params.data_unit = 1024;
        t.params.billing_month_start = 15;
        return t;
    }

    // The custom array as the selection page reads it for the operator.
    static std::vector<TrfDbTariff> OperatorArray(DWORD oid)
    {
        std::vector<TrfDbTariff> records;
        CTariffDb db(TRUE);
        db.ReadTariffs(oid, records);
        return records;
    }
};

TEST_F(WizardStore, DatabaseTariffWritesOnlyThePeriod)
{
    WriteCustomFile({Record(0x80000003, 10, L"Mine", 5)});
    const Bytes before = ReadFileBytes(kCustomPath);
    WizardTariff t = Tariff(100, L"Surf 500", 49);
    std::vector<TrfDbTariff> array = OperatorArray(10);
    DWORD next = kWizardCustomIdBase;
    ASSERT_EQ(WizardSaveResult::Saved, SaveWizardTariff(t, array, next));
    EXPECT_EQ(before, ReadFileBytes(kCustomPath));
    const auto periods = Periods();
    ASSERT_EQ(1u, periods.size());
    EXPECT_EQ(0u, periods[0].time_start);
    EXPECT_EQ(1, periods[0].trf_cid);
    EXPECT_EQ(10, periods[0].trf_oid);
    EXPECT_EQ(100u, periods[0].trf_tid);
    // The period holds the tariff's name and prices beside its ids.
    EXPECT_EQ(L"Surf 500", periods[0].trf_name);
    EXPECT_EQ(49u, periods[0].params.peak_price_data);
    EXPECT_EQ(15u, periods[0].params.billing_month_start);
}

TEST_F(WizardStore, NewCustomIdLiesAboveEveryIdOfTheFile)
{
    struct Case {
        const char* what;
        std::vector<TrfDbTariff> file;
        DWORD expected;
    };
    // The new id is one above the largest found or the base. In the second case operator 10 has
    // only 0x80000002, but operator 20's 0x80000005 lies in the same file, so 0x80000006 follows.
    // In the third, 0x8000001 has one digit less and lies below the base, so the base decides and
    // the result is 0x80000001.
    const Case cases[] = {
        {"no file", {}, 0x80000001},
        {"largest of another operator", {Record(0x80000002, 10, L"A", 1), Record(0x80000005, 20, L"B", 2)}, 0x80000006},
        {"only migrated ids below the wizard's range", {Record(0x8000001, 10, L"Old", 1)}, 0x80000001},
    };
    for (const Case& c : cases) {
        // Removes the file and period of the previous case, which would otherwise raise the next
        // id.
        SetUp();
        if (!c.file.empty())
            WriteCustomFile(c.file);
        std::vector<TrfDbTariff> array = OperatorArray(10);
        DWORD next = kWizardCustomIdBase;
        // Takes the largest id the operator can see, which may be below the largest in the file.
        for (const auto& r : array)
            next = std::max(next, r.TID);
        WizardTariff t = Tariff(0, L"New one", 7);
        ASSERT_EQ(WizardSaveResult::Saved, SaveWizardTariff(t, array, next)) << c.what;
        // The chosen id is written back into the caller's tariff.
        EXPECT_EQ(c.expected, t.tariffId) << c.what;
        const auto records = ReadCustomFile();
        ASSERT_EQ(c.file.size() + 1, records.size()) << c.what;
        EXPECT_EQ(c.expected, records.back().TID) << c.what;
        EXPECT_EQ(10u, records.back().OID) << c.what;
        EXPECT_EQ(L"New one", records.back().NAME) << c.what;
        ASSERT_EQ(1u, Periods().size()) << c.what;
        EXPECT_EQ(c.expected, Periods()[0].trf_tid) << c.what;
    }
}

TEST_F(WizardStore, OtherOperatorsAndAnyOperatorRecordsSurviveOnceEach)
{
    WriteCustomFile({Record(0x80000001, 20, L"B first", 1), Record(0x80000002, 0, L"Anyone", 2),
                     Record(0x80000003, 10, L"A own", 3), Record(0x80000004, 20, L"B second", 4)});
    std::vector<TrfDbTariff> array = OperatorArray(10);
    ASSERT_EQ(2u, array.size()); // the any-operator record and A's own
    DWORD next = 0x80000004;
    WizardTariff t = Tariff(0x80000003, L"A own", 99);
    ASSERT_EQ(WizardSaveResult::Saved, SaveWizardTariff(t, array, next));
    const auto records = ReadCustomFile();
    ASSERT_EQ(4u, records.size());
    // Saving puts the records outside the array first, in file order, and the array after them.
    // The operators 20, 0, 10, 20 therefore become 20, 20, 0, 10, and the any-operator record,
    // which is in the array, must not also be kept as a foreign one.
    EXPECT_EQ(L"B first", records[0].NAME);
    EXPECT_EQ(L"B second", records[1].NAME);
    EXPECT_EQ(1u, records[0].params.peak_price_data);
    EXPECT_EQ(4u, records[1].params.peak_price_data);
    EXPECT_EQ(L"Anyone", records[2].NAME);
    EXPECT_EQ(L"A own", records[3].NAME);
    EXPECT_EQ(99u, records[3].params.peak_price_data);
    EXPECT_EQ(0x80000003u, t.tariffId);
}

TEST_F(WizardStore, SameNameIgnoringCaseIsTheSameTariff)
{
    WriteCustomFile({Record(0x80000004, 10, L"Flat", 1)});
    std::vector<TrfDbTariff> array = OperatorArray(10);
    DWORD next = 0x80000004;
    // Id 0 marks a new tariff, yet the name finds "Flat": its id and spelling stay, and only the
    // price changes from 1 to 55.
    WizardTariff t = Tariff(0, L"flat", 55);
    ASSERT_EQ(WizardSaveResult::Saved, SaveWizardTariff(t, array, next));
    const auto records = ReadCustomFile();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(L"Flat", records[0].NAME);
    EXPECT_EQ(0x80000004u, records[0].TID);
    EXPECT_EQ(55u, records[0].params.peak_price_data);
    EXPECT_EQ(0x80000004u, Periods().at(0).trf_tid);
}

TEST_F(WizardStore, RenamedCustomTariffGetsAFreshIdAndKeepsTheOldRecord)
{
    WriteCustomFile({Record(0x80000002, 10, L"Old name", 1)});
    std::vector<TrfDbTariff> array = OperatorArray(10);
    DWORD next = 0x80000002;
    // The id of the old record comes with another name. The name decides, so a second record with
    // id 0x80000003 is added and the old one stays as it was.
    WizardTariff t = Tariff(0x80000002, L"New name", 8);
    ASSERT_EQ(WizardSaveResult::Saved, SaveWizardTariff(t, array, next));
    const auto records = ReadCustomFile();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(0x80000002u, records[0].TID);
    EXPECT_EQ(L"Old name", records[0].NAME);
    EXPECT_EQ(0x80000003u, records[1].TID);
    EXPECT_EQ(0x80000003u, t.tariffId);
}

TEST_F(WizardStore, UnreadableCustomFileStopsBeforeAnyWrite)
{
    WriteCustomFile({Record(0x80000001, 20, L"B", 1)});
    const Bytes before = ReadFileBytes(kCustomPath);
    // Share mode 0 blocks the file for others until the handle is closed, so its records cannot be
    // read.
    HANDLE held = CreateFileW(DevicePath(kCustomPath).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::vector<TrfDbTariff> array;
    DWORD next = kWizardCustomIdBase;
    WizardTariff t = Tariff(0, L"Mine", 3);
    // Writing on without the old records would lose operator 20's tariff, so the save must end
    // before both the file and the period.
    EXPECT_EQ(WizardSaveResult::CustomFileFailed, SaveWizardTariff(t, array, next));
    CloseHandle(held);
    EXPECT_EQ(before, ReadFileBytes(kCustomPath));
    EXPECT_TRUE(Periods().empty());
    EXPECT_FALSE(RegKeyExists((GetConnSettingsKeyPath(kConnection) + L"\\Tariffs").c_str()));
}

TEST_F(WizardStore, SecondFinishReplacesPeriodZeroAndKeepsLaterPeriods)
{
    TariffPeriod later;
    // A period that starts at 86400 is a different one from the period 0 that Finish writes, and
    // has to survive both saves.
    later.time_start = 86400;
    later.trf_tid = 101;
    ASSERT_TRUE(SaveConnectionTariff(kConnection, later));
    std::vector<TrfDbTariff> array;
    DWORD next = kWizardCustomIdBase;
    WizardTariff first = Tariff(100, L"Surf 500", 49);
    ASSERT_EQ(WizardSaveResult::Saved, SaveWizardTariff(first, array, next));
    WizardTariff second = Tariff(101, L"Surf Flex", 199);
    ASSERT_EQ(WizardSaveResult::Saved, SaveWizardTariff(second, array, next));
    const auto periods = Periods();
    ASSERT_EQ(2u, periods.size());
    // The order in which the periods are read is left open, so each is recognised by its start.
    for (const TariffPeriod& p : periods) {
        if (p.time_start == 0) {
            EXPECT_EQ(101u, p.trf_tid);
            EXPECT_EQ(199u, p.params.peak_price_data);
        } else {
            EXPECT_EQ(86400u, p.time_start);
        }
    }
}

TEST(CountryOperatorGuess, LanguagesCodesAndCandidates)
{
    // Austrian German also gives 262, the code used for Germany below, not one for Austria.
    EXPECT_EQ(L"262", CountryCodeForLanguage(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_AUSTRIAN)));
    EXPECT_EQ(L"208", CountryCodeForLanguage(MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT)));
    EXPECT_EQ(L"520", CountryCodeForLanguage(MAKELANGID(LANG_THAI, SUBLANG_DEFAULT)));
    EXPECT_EQ(L"", CountryCodeForLanguage(MAKELANGID(LANG_FINNISH, SUBLANG_DEFAULT)));

    std::vector<TrfDbCountry> countries(3);
    countries[0] = {1, L"Germany", {L"262"}};
    countries[1] = {2, L"Empty code", {L""}};
    countries[2] = {3, L"Also 26", {L"26"}};
    // The result is an index, not an id. "262" and "26" both begin the number, and the later one
    // wins although it is shorter.
    EXPECT_EQ(2, FindCountryCandidate(countries, L"262981234567890")); // a later match replaces
    EXPECT_EQ(-1, FindCountryCandidate(countries, L"")); // an empty code never matches
    EXPECT_EQ(-1, FindCountryCandidate(countries, L"310"));

    std::vector<TrfDbOperator> operators(2);
    operators[0] = {10, L"Nordwind Mobil", {L"26298"}};
    operators[1] = {11, L"Rheinfunk", {L"26297", L""}};
    // The code "26298" begins the subscriber number, so operator 0 is found without a name.
    EXPECT_EQ(0, FindOperatorCandidate(operators, L"", L"262981234567890"));
    // The name matches without regard to case, although no code fits here.
    EXPECT_EQ(1, FindOperatorCandidate(operators, L"RHEINFUNK", L"262"));
    EXPECT_EQ(-1, FindOperatorCandidate(operators, L"Unknown", L"26298")); // a name excludes codes
    // A code must be the beginning of the number and not the other way round, so "26298" does not
    // fit "262"; the empty code of the second operator matches nothing either.
    EXPECT_EQ(-1, FindOperatorCandidate(operators, L"", L"262"));
}

TEST(CountryOperatorGuess, TwoKeepFileOrderThreeAreSorted)
{
    // Two entries keep their order although "A" would sort before "b".
    std::vector<TrfDbCountry> two = {{2, L"b", {}}, {1, L"A", {}}};
    SortCountries(two);
    EXPECT_EQ(2u, two[0].id);
    // From three entries on they are sorted without regard to case: a, b, C. By character codes
    // "C" would come first.
    std::vector<TrfDbCountry> three = {{2, L"b", {}}, {1, L"C", {}}, {3, L"a", {}}};
    SortCountries(three);
    EXPECT_EQ(3u, three[0].id);
    EXPECT_EQ(2u, three[1].id);
    EXPECT_EQ(1u, three[2].id);
}

} // namespace
