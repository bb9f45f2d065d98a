// The history stage: the older product's history files and pending counters become traffic
// records in the monthly data files of each profile's connection, each exactly once.
#include "MigrateHistory.h"
#include "MigrateSettings.h"
#include "MigrationFixture.h"
#include "MigrationState.h"
#include "TrafficFile.h"

using namespace TestSupport;

namespace {

// The data files of the fixture's connections, by month and year.
std::wstring VodoFile(const wchar_t* monthYear)
{
    // monthYear is two digits of month and four of year: 022009 is February 2009.
    return DataFile(std::wstring(L"gprs_Vodo Internet_web.vodo.net_") + monthYear + L".dat");
}

std::wstring TeleFile(const wchar_t* monthYear)
{
    return DataFile(std::wstring(L"gprs_Tele Data_data.tele.com_") + monthYear + L".dat");
}

std::wstring OldModemFile(const wchar_t* monthYear)
{
    // This connection has nothing between its name and the month, hence the two underscores in a
    // row.
    return DataFile(std::wstring(L"gprs_Old Modem__") + monthYear + L".dat");
}

// Value names are parameters because they depend on the profile: the first uses received and sent,
// the second received2 and sent2, while lastTime is shared. A failed ASSERT leaves this helper
// only; the calling test goes on.
void SetPending(DWORD lastTime, const wchar_t* received, DWORD receivedCount, const wchar_t* sent, DWORD sentCount)
{
    ASSERT_TRUE(SetRegDword(kOldProductKey, L"lastTime", lastTime));
    ASSERT_TRUE(SetRegDword(kOldProductKey, received, receivedCount));
    ASSERT_TRUE(SetRegDword(kOldProductKey, sent, sentCount));
}

} // namespace

TEST_F(MigrationTest, HistoryRecordsAndPendingCountersBecomeTrafficRecordsOfTheirMonth)
{
    SetProfile(1, kVodo);
    // The times sit close to the month's edges: b is half an hour into March and must not fall
    // into the February file with a.
    const DWORD a = T(2009, 2, 10, 8, 0), b = T(2009, 3, 1, 0, 30);
    const DWORD c = T(2009, 3, 20, 23, 59), d = T(2009, 3, 25, 12, 0);
    // A trailing remainder of five bytes is no record.
    WriteProfileHistory(1, Concat({HistoryBytes({{a, 100, 10}, {b, 200, 20}, {c, 300, 30}}), Bytes{1, 2, 3, 4, 5}}));
    // The pending counters carry no record of their own in the history file. They become one more
    // record stamped with lastTime, here d with 5 received and 0 sent, so one non-zero counter is
    // enough.
    SetPending(d, L"received", 5, L"sent", 0);

    ConvertHistory(nullptr);

    EXPECT_EQ(ReadFileBytes(VodoFile(L"022009")), MigratedRecordBytes(a, 100, 10));
    EXPECT_EQ(ReadFileBytes(VodoFile(L"032009")),
              Concat({MigratedRecordBytes(b, 200, 20), MigratedRecordBytes(c, 300, 30), MigratedRecordBytes(d, 5, 0)}));
    EXPECT_EQ(DataFiles().size(), 2u);
    // Three records from the file and the one made from the counters.
    EXPECT_EQ(GetMigratedHistoryRecords(1), 4u);
}

// Both profiles lack a history file name and therefore read the same default file, so record a
// appears in both connections' data. Counters are not shared: 7 and 8 belong to profile 2 alone.
TEST_F(MigrationTest, ProfilesWithoutAFileNameShareTheDefaultHistoryAndKeepTheirOwnCounters)
{
    SetProfile(2, kTele);
    SetProfile(3, kOldModem);
    ASSERT_TRUE(SetRegString(kOldProductKey, L"languagedir", kHistoryFolder));
    const DWORD a = T(2009, 3, 2, 10, 0), b = T(2009, 3, 3, 10, 0);
    ASSERT_TRUE(WriteFileBytes(std::wstring(kHistoryFolder) + L"\\Celltally.dat", HistoryBytes({{a, 1, 2}})));
    SetPending(b, L"received2", 7, L"sent2", 8);
    // The name without a number is profile 1's counter. That profile is not set up, so 99 must
    // turn up in neither file.
    ASSERT_TRUE(SetRegDword(kOldProductKey, L"received", 99));

    ConvertHistory(nullptr);

    EXPECT_EQ(ReadFileBytes(TeleFile(L"032009")), Concat({MigratedRecordBytes(a, 1, 2), MigratedRecordBytes(b, 7, 8)}));
    EXPECT_EQ(ReadFileBytes(OldModemFile(L"032009")), MigratedRecordBytes(a, 1, 2)) << "no counters of profile 3";
    EXPECT_EQ(DataFiles().size(), 2u);
}

TEST_F(MigrationTest, ProfileWithoutHistoryOrCountersWritesNothing)
{
    // Without this, a default history file left in place would supply records to a profile that
    // names none.
    DeleteFileW(DevicePath(L"\\Celltally.dat").c_str());
    SetProfile(1, kVodo);
    // The three ways in which counters are no record: nothing set, a time without traffic, and
    // traffic without a time. The last could not be assigned to a month.
    const struct {
        DWORD lastTime, received, sent;
    } counters[] = {{0, 0, 0}, {T(2009, 3, 1, 0, 0), 0, 0}, {0, 5, 5}};
    for (const auto& c : counters) {
        SetPending(c.lastTime, L"received", c.received, L"sent", c.sent);
        ConvertHistory(nullptr);
        EXPECT_TRUE(DataFiles().empty()) << c.lastTime << " " << c.received;
    }
}

// The offset in seconds is added to the UTC time, and the sum decides the month and is also what
// the record stores. 28 February 23:30 plus 7200 is 1 March 01:30 and goes to March; 1 April 00:30
// minus 3600 is 31 March 23:30 and goes there too.
TEST_F(MigrationTest, RecordLandsInTheFileOfItsLocalMonth)
{
    const struct {
        LONG offset;
        DWORD utc;
        DWORD local;
        const wchar_t* monthYear;
    } cases[] = {
        {7200, T(2009, 3, 1, 0, 30), T(2009, 3, 1, 2, 30), L"032009"},
        {7200, T(2009, 2, 28, 23, 30), T(2009, 3, 1, 1, 30), L"032009"},
        {-3600, T(2009, 4, 1, 0, 30), T(2009, 3, 31, 23, 30), L"032009"},
        {0, T(2009, 4, 1, 0, 30), T(2009, 4, 1, 0, 30), L"042009"},
    };
    for (const auto& c : cases) {
        // Prepares the fixture anew for each row, so that the count of one data file below speaks
        // for this row only.
        SetUp();
        SetProfile(1, kVodo);
        WriteProfileHistory(1, HistoryBytes({{c.utc, 10, 20}}));
        SetUtcOffsetForTesting(c.offset);

        ConvertHistory(nullptr);

        EXPECT_EQ(ReadFileBytes(VodoFile(c.monthYear)), MigratedRecordBytes(c.local, 10, 20)) << c.offset;
        EXPECT_EQ(DataFiles().size(), 1u) << c.offset;
    }
    // The platform's own zone: the tests run in UTC.
    SetUtcOffsetForTesting(std::nullopt);
    EXPECT_EQ(OldHistoryTimeToLocal(T(2009, 7, 1, 12, 0)), T(2009, 7, 1, 12, 0));
}

TEST_F(MigrationTest, ManyRecordsArriveInOrderAcrossMonths)
{
    SetProfile(1, kVodo);
    Bytes history, february, march;
    const DWORD start = T(2009, 2, 20, 0, 0), firstOfMarch = T(2009, 3, 1, 0, 0);
    // Hourly records from 20 February 00:00: the first 216 fill the nine days up to the end of the
    // month, the other 384 run to 16 March 23:00. The counts i and 2 * i make each record
    // different, so a swapped, lost or repeated one shows up.
    for (DWORD i = 0; i < 600; ++i) {
        const DWORD t = start + i * 3600;
        // Record 0 has both counts at zero and is still expected in the output. Zero counts drop
        // pending counters, not records of a history file.
        const Bytes one = HistoryBytes({{t, i, 2 * i}});
        history.insert(history.end(), one.begin(), one.end());
        const Bytes record = MigratedRecordBytes(t, i, 2 * i);
        Bytes& month = t < firstOfMarch ? february : march;
        month.insert(month.end(), record.begin(), record.end());
    }
    WriteProfileHistory(1, history);

    ConvertHistory(nullptr);

    EXPECT_EQ(ReadFileBytes(VodoFile(L"022009")), february);
    EXPECT_EQ(ReadFileBytes(VodoFile(L"032009")), march);
    EXPECT_EQ(GetMigratedHistoryRecords(1), 600u);
}

TEST_F(MigrationTest, SecondHistoryRunAppendsNothingAndAnEarlierRunIsContinued)
{
    SetProfile(1, kVodo);
    const DWORD a = T(2009, 3, 2, 10, 0), b = T(2009, 3, 3, 10, 0), c = T(2009, 3, 4, 10, 0);
    WriteProfileHistory(1, HistoryBytes({{a, 1, 1}, {b, 2, 2}, {c, 3, 3}}));
    // An earlier run took the first two records.
    SetMigratedHistoryRecords(1, 2);

    ConvertHistory(nullptr);
    EXPECT_EQ(ReadFileBytes(VodoFile(L"032009")), MigratedRecordBytes(c, 3, 3));

    // The count has reached 3, the length of the file, so this run finds nothing left to append.
    ConvertHistory(nullptr);
    EXPECT_EQ(ReadFileBytes(VodoFile(L"032009")), MigratedRecordBytes(c, 3, 3));
    EXPECT_EQ(GetMigratedHistoryRecords(1), 3u);
}

// The count moves on only with records that were written, which is what lets a later run resume
// without gaps or repeats.
TEST_F(MigrationTest, FailedWriteIsTakenUpByTheNextRun)
{
    SetProfile(1, kVodo);
    SetProfile(2, kTele);
    const DWORD a = T(2009, 2, 2, 10, 0), b = T(2009, 3, 3, 10, 0);
    WriteProfileHistory(1, HistoryBytes({{a, 1, 1}, {b, 2, 2}}));
    WriteProfileHistory(2, HistoryBytes({{b, 5, 5}}));
    // Room for the first record only, as on a full disk.
    SetRecordWriteLimitForTesting(kMigratedRecordBytes);

    ConvertHistory(nullptr);

    EXPECT_EQ(ReadFileBytes(VodoFile(L"022009")), MigratedRecordBytes(a, 1, 1));
    EXPECT_TRUE(ReadFileBytes(VodoFile(L"032009")).empty());
    // a used up the room, so b failed and the count stays at 1. Profile 2 found no room either,
    // and its only record waits as well.
    EXPECT_EQ(GetMigratedHistoryRecords(1), 1u);
    EXPECT_TRUE(ReadFileBytes(TeleFile(L"032009")).empty());

    SetRecordWriteLimitForTesting(-1);
    ConvertHistory(nullptr);

    // The resumed run starts at b; a second copy of a here would mean it had begun again from the
    // first record.
    EXPECT_EQ(ReadFileBytes(VodoFile(L"022009")), MigratedRecordBytes(a, 1, 1));
    EXPECT_EQ(ReadFileBytes(VodoFile(L"032009")), MigratedRecordBytes(b, 2, 2));
    EXPECT_EQ(ReadFileBytes(TeleFile(L"032009")), MigratedRecordBytes(b, 5, 5));
}

// The expected positions follow 20 + 20 * profile * k / d, rounded down: record 9 of 10 gives 20 +
// 18 = 38 for profile 1 and 20 + 90 = 110 for profile 5. In the last row k * 100 is far beyond 32
// bits, so the product needs a wider type to arrive at 119.
TEST(HistoryProgress, FollowsTheRecordsOfEachProfile)
{
    const struct {
        DWORD k, d;
        int profile;
        int position;
    } cases[] = {
        {0, 10, 1, 20}, {5, 10, 1, 30}, {9, 10, 1, 38}, {1, 3, 1, 26},
        {2, 3, 1, 33},  {9, 10, 5, 110}, {0, 1, 3, 20}, {4000000000u, 4000000001u, 5, 119},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetHistoryProgress(c.k, c.d, c.profile), c.position) << c.k << "/" << c.d << " p" << c.profile;
}
