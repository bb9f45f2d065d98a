// The data store: half-hour groups, pending files, their move into the monthly files, and the
// connection records.
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "Clock.h"
#include "DataStoreFixture.h"
#include "SimProcesses.h"
#include "TrafficFile.h"
#include "TimeLib.h"
#include "TrafficStore.h"

namespace {

// Samples carry such a handle as their owner; SetUp ties each to an image path, from which the
// store gets the application.
constexpr DWORD kTmailHandle = 0x7A110001;
constexpr DWORD kIexploreHandle = 0x7A110002;

// The frozen clock moved to another time for the life of the object.
class CClockAt {
public:
    // Both times are widened to 64 bits before the subtraction, because an earlier t would wrap
    // around in DWORDs.
    explicit CClockAt(DWORD t) : m_jump(static_cast<int64_t>(t) - static_cast<int64_t>(GetLocalTimeSeconds()))
    {
        ClockJump(m_jump);
    }
    // The jump is relative, so its negative undoes it. A copy would undo it a second time, which
    // is why copying is deleted.
    ~CClockAt() { ClockJump(-m_jump); }
    CClockAt(const CClockAt&) = delete;
    CClockAt& operator=(const CClockAt&) = delete;

private:
    int64_t m_jump;
};

class TrafficStoreTest : public DataStoreTest {
protected:
    void SetUp() override
    {
        DataStoreTest::SetUp();
        SimDevice::RegisterModuleHandle(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(kTmailHandle)),
                                        L"\\Windows\\tmail.exe");
        SimDevice::RegisterModuleHandle(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(kIexploreHandle)),
                                        L"\\Windows\\iexplore.exe");
    }

    static TrafficSample Sample(DWORD connection, DWORD time, DWORD sent, DWORD received,
                                DWORD owner = kTmailHandle)
    {
        return {sent, received, connection, owner, 80, time};
    }
    // Interned names give the same node for the same path, so tests can compare applications by
    // pointer.
    static const AppNameNode* Tmail() { return InternAppName(L"\\Windows\\tmail.exe"); }
    static const AppNameNode* Iexplore() { return InternAppName(L"\\Windows\\iexplore.exe"); }

    // A store as the service has it after its start: the fixed records and one cellular record.
    void StartStore(CTrafficStore& store)
    {
        // A failed assertion in here ends only this helper, and the calling test would go on.
        store.RegisterFixedConnections();
        ASSERT_EQ(4u, store.AddConnectionRecord(L"GPRS1", L"internet", 1, 1));
    }
};

} // namespace

// The first group is keyed at the exact time of its first sample, 10:17:05, and later groups at
// the start of their half hour. So 10:29:59 still joins the first group and 10:30:00 opens the
// second.
TEST_F(TrafficStoreTest, FirstSampleKeysItsGroupAndLaterOnesJoinTheirHalfHour)
{
    CConnectionTraffic entry(1, L"USB", L"", DataFile(L"usb.dat"));
    // AddTraffic takes received before sent, the reverse of a TrafficSample, hence 1 + 10 = 11
    // received and 2 + 20 = 22 sent below.
    entry.AddTraffic(Tmail(), T(2009, 3, 10, 10, 17, 5), 1, 2);
    entry.AddTraffic(Tmail(), T(2009, 3, 10, 10, 29, 59), 10, 20);
    entry.AddTraffic(Iexplore(), T(2009, 3, 10, 10, 29, 59), 5, 6);
    entry.AddTraffic(Tmail(), T(2009, 3, 10, 10, 30, 0), 100, 200);

    const TrafficRecordData& r = entry.GetRecord();
    EXPECT_EQ(T(2009, 3, 10, 10, 17, 5), r.firstSample);
    ASSERT_EQ(2u, r.groups.size());
    EXPECT_EQ(T(2009, 3, 10, 10, 17, 5), r.groups[0].key);
    ASSERT_EQ(2u, r.groups[0].entries.size());
    EXPECT_EQ(Tmail(), r.groups[0].entries[0].app);
    EXPECT_EQ(11u, r.groups[0].entries[0].received);
    EXPECT_EQ(22u, r.groups[0].entries[0].sent);
    EXPECT_EQ(T(2009, 3, 10, 10, 30, 0), r.groups[1].key);
    EXPECT_TRUE(entry.IsDirty());
}

// Groups are only added at the end. The 10:20 sample falls into the first group's half hour, yet
// it is added to the last group, giving 1 + 7 = 8 received and 2 + 8 = 10 sent.
TEST_F(TrafficStoreTest, SampleOlderThanTheLastGroupJoinsTheLastGroup)
{
    CConnectionTraffic entry(1, L"USB", L"", DataFile(L"usb.dat"));
    entry.AddTraffic(Tmail(), T(2009, 3, 10, 10, 17, 5), 1, 2);
    entry.AddTraffic(Tmail(), T(2009, 3, 10, 11, 5, 0), 1, 2);
    ASSERT_TRUE(entry.Save());
    // A successful save clears the changed mark, so the check after the next sample shows that
    // joining an existing group sets it again.
    ASSERT_FALSE(entry.IsDirty());

    entry.AddTraffic(Tmail(), T(2009, 3, 10, 10, 20, 0), 7, 8);
    EXPECT_TRUE(entry.IsDirty());
    const TrafficRecordData& r = entry.GetRecord();
    ASSERT_EQ(2u, r.groups.size());
    EXPECT_EQ(8u, r.groups[1].entries[0].received);
    EXPECT_EQ(10u, r.groups[1].entries[0].sent);
}

// 0xFFFFFFF0 + 0x20 does not fit in 32 bits, so the whole sample, including its 5 sent bytes that
// would have fitted, goes into a second group with the key t. The third sample then joins that
// last group: 0x20 + 1 = 0x21 received and 5 + 1 = 6 sent.
TEST_F(TrafficStoreTest, CountThatWouldPass32BitsStartsAGroupWithTheSameKey)
{
    CConnectionTraffic entry(1, L"USB", L"", DataFile(L"usb.dat"));
    const DWORD t = T(2009, 3, 10, 10, 17, 5);
    entry.AddTraffic(Tmail(), t, 0xFFFFFFF0, 0);
    entry.AddTraffic(Tmail(), t + 60, 0x20, 5);
    entry.AddTraffic(Tmail(), t + 120, 1, 1);
    const TrafficRecordData& r = entry.GetRecord();
    ASSERT_EQ(2u, r.groups.size());
    EXPECT_EQ(t, r.groups[1].key);
    EXPECT_EQ(0xFFFFFFF0u, r.groups[0].entries[0].received);
    EXPECT_EQ(0x21u, r.groups[1].entries[0].received);
    EXPECT_EQ(6u, r.groups[1].entries[0].sent);
}

// The first word is the size of the whole record: 12 bytes of header, a 32-byte group with two
// applications and a 20-byte group with one make 64. Each group starts with its own size and key,
// followed by id, received and sent for each application.
TEST_F(TrafficStoreTest, PendingFileHoldsTheEntryAsOneRecordWithReceivedBeforeSent)
{
    CTrafficStore store;
    StartStore(store);
    const DWORD t = T(2009, 3, 10, 10, 17, 5);
    // Sent comes first here: these two samples add up to 3 + 30 = 33 sent and 4 + 40 = 44
    // received, which the file holds as 44, 33.
    store.AddSample(Sample(1, t, 3, 4));
    store.AddSample(Sample(1, t + 10, 30, 40));
    store.AddSample(Sample(1, t + 10, 1, 2, kIexploreHandle));
    store.AddSample(Sample(1, T(2009, 3, 10, 10, 45, 0), 5, 6));
    store.AddSample(Sample(4, t, 7, 8));
    store.Flush();

    // Ids in the order the writer met the applications.
    EXPECT_EQ(Le({64, t, FrozenNow(), 32, t, 1, 44, 33, 2, 2, 1, 20, T(2009, 3, 10, 10, 30, 0), 1, 6, 5}),
              ReadData(L"usb.dat"));
    EXPECT_EQ(Le({32, t, FrozenNow(), 20, t, 1, 8, 7}), ReadData(L"GPRS1_internet.dat"));
    EXPECT_FALSE(store.FindEntry(1)->IsDirty());
}

TEST_F(TrafficStoreTest, FailedSaveKeepsTheEntryChangedUntilItIsWritten)
{
    CTrafficStore store;
    StartStore(store);
    store.AddSample(Sample(2, T(2009, 3, 10, 10, 17, 5), 3, 4));
    // A folder under the temporary name keeps the store from creating its file there, so the save
    // fails before anything appears under the real name.
    const std::wstring blocker = TestSupport::DevicePath(DataFile(L"wifi.dat.tmp"));
    ASSERT_TRUE(CreateDirectoryW(blocker.c_str(), nullptr));
    store.Flush();
    EXPECT_FALSE(DataExists(L"wifi.dat"));
    EXPECT_TRUE(store.FindEntry(2)->IsDirty());

    RemoveDirectoryW(blocker.c_str());
    // No new sample is needed for the retry; the entry that is still marked as changed is enough.
    store.Flush();
    EXPECT_TRUE(DataExists(L"wifi.dat"));
    EXPECT_FALSE(store.FindEntry(2)->IsDirty());
}

TEST_F(TrafficStoreTest, ClosedConnectionMovesItsTrafficOnceIntoItsMonthlyFile)
{
    CTrafficStore store;
    StartStore(store);
    const DWORD t = T(2009, 3, 10, 10, 17, 5);
    store.AddSample(Sample(4, t, 7, 8));
    store.Flush();
    // Connection names are compared with their letter case, so this call matches nothing and the
    // pending file stays.
    store.CloseConnection(L"gprs1");
    EXPECT_TRUE(DataExists(L"GPRS1_internet.dat"));

    // The record moves unchanged into a file named after the month and year of its traffic, here
    // 032009, and the entry leaves the store.
    store.CloseConnection(L"GPRS1");
    const std::wstring monthly = L"gprs_GPRS1_internet_032009.dat";
    EXPECT_EQ(Le({32, t, FrozenNow(), 20, t, 1, 8, 7}), ReadData(monthly));
    EXPECT_FALSE(DataExists(L"GPRS1_internet.dat"));
    EXPECT_EQ(nullptr, store.FindEntry(4));

    // With entry and pending file gone there is nothing left to move; a second append would make
    // the monthly file 64 bytes long.
    store.CloseConnection(L"GPRS1");
    EXPECT_FALSE(DataExists(L"GPRS1_internet.dat"));
    EXPECT_EQ(32u, ReadData(monthly).size());
}

TEST_F(TrafficStoreTest, StartMovesThePendingFilesOfAnEarlierRun)
{
    const DWORD t = T(2009, 3, 10, 10, 17, 5);
    // Declared outside the block because the expected bytes must outlive the earlier store.
    Bytes usb;
    {
        CTrafficStore earlier;
        StartStore(earlier);
        earlier.AddSample(Sample(1, t, 3, 4));
        earlier.AddSample(Sample(2, t, 5, 6));
        earlier.Flush();
        usb = ReadData(L"usb.dat");
    }
    CTrafficStore store;
    // Registering the fixed connections is what moves their pending files, and it appends the
    // bytes as they are.
    store.RegisterFixedConnections();
    EXPECT_EQ(usb, ReadData(L"usb_032009.dat"));
    EXPECT_EQ(Le({32, t, FrozenNow(), 20, t, 1, 6, 5}), ReadData(L"wifi_032009.dat"));
    EXPECT_FALSE(DataExists(L"usb.dat"));
    EXPECT_FALSE(DataExists(L"wifi.dat"));
    // The moved traffic is not loaded into memory, so it cannot be saved and moved again.
    EXPECT_TRUE(store.GetEntries().empty());
}

TEST_F(TrafficStoreTest, RecordAcrossAMonthBoundaryLandsInBothMonths)
{
    // The store opens no group after now.
    const DWORD now = T(2009, 4, 1, 0, 20, 0);
    // Has to come before the store, so that the store is created and destroyed under the moved
    // clock.
    const CClockAt clock(now);
    CTrafficStore store;
    StartStore(store);
    const DWORD march = T(2009, 3, 31, 23, 50, 0);
    store.AddSample(Sample(1, march, 1, 2));
    store.AddSample(Sample(1, T(2009, 4, 1, 0, 10, 0), 3, 4));
    // The record is split by month, and each part gets a header of its own. In the April part the
    // first-sample time is the group's key, 00:00, not the sample's 00:10.
    store.FlushConnection(1);

    EXPECT_EQ(Le({32, march, now, 20, march, 1, 2, 1}), ReadData(L"usb_032009.dat"));
    const DWORD april = T(2009, 4, 1, 0, 0, 0);
    EXPECT_EQ(Le({32, april, now, 20, april, 1, 4, 3}), ReadData(L"usb_042009.dat"));
    EXPECT_FALSE(DataExists(L"usb.dat"));
}

// A pending file that cannot be read as a record must neither reach the monthly file nor block the
// start. One with bytes in it is renamed with its content intact; an empty one is simply removed.
TEST_F(TrafficStoreTest, BadPendingFileLosesNoMonthlyData)
{
    const Bytes monthly = Le({32, 1000, 1100, 20, 1000, 1, 5, 6});
    const Bytes valid = Le({32, T(2009, 3, 10, 10, 0, 0), 1100, 20, T(2009, 3, 10, 10, 0, 0), 1, 5, 6});
    // The truncated case keeps a size word of 32 with only 20 bytes there. A size word of zero
    // matters because a reader stepping by it would not move on.
    struct Case {
        const char* what;
        Bytes pending;
        bool keptAside;
    } cases[] = {
        {"empty", Bytes{}, false},
        {"truncated", Bytes(valid.begin(), valid.begin() + 20), true},
        {"garbage", Bytes{0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, true},
        {"size word of zero", Le({0, 0, 0, 0}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, or a .bad file from the case before would be taken for
        // this one's.
        TestSupport::RecreateFolder(kTestDataFolder);
        WriteData(L"usb_032009.dat", monthly);
        WriteData(L"usb.dat", c.pending);
        CTrafficStore store;
        store.RegisterFixedConnections();
        EXPECT_EQ(monthly, ReadData(L"usb_032009.dat"));
        EXPECT_FALSE(DataExists(L"usb.dat"));
        EXPECT_EQ(c.keptAside, DataExists(L"usb.dat.bad"));
        if (c.keptAside) {
            EXPECT_EQ(c.pending, ReadData(L"usb.dat.bad"));
        }
    }
}

// The pending file is the only saved copy of its traffic until the append is complete, so a failed
// append has to leave both files as they were.
TEST_F(TrafficStoreTest, PendingFileStaysUntilItsRecordIsAppendedWhole)
{
    const DWORD t = T(2009, 3, 10, 10, 17, 5);
    const Bytes monthly = Le({32, 1000, 1100, 20, 1000, 1, 5, 6});
    WriteData(L"usb_032009.dat", monthly);
    CTrafficStore store;
    StartStore(store);
    store.AddSample(Sample(1, t, 3, 4));
    store.Flush();
    const Bytes pending = ReadData(L"usb.dat");

    // One byte less than the record lets the append start but not finish; the monthly file must
    // then be back at its old content.
    SetRecordWriteLimitForTesting(static_cast<long long>(pending.size()) - 1);
    store.FlushConnection(1);
    SetRecordWriteLimitForTesting(-1);
    EXPECT_EQ(monthly, ReadData(L"usb_032009.dat"));
    EXPECT_EQ(pending, ReadData(L"usb.dat"));

    // While the monthly file stays closed to the store, the next traffic takes the kept record
    // over, so no later save overwrites it.
    const HANDLE blocker = CreateFileW(TestSupport::DevicePath(DataFile(L"usb_032009.dat")).c_str(), GENERIC_READ, 0,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle was opened with share mode 0, so no other open of the monthly file succeeds until
    // CloseHandle.
    ASSERT_NE(INVALID_HANDLE_VALUE, blocker);
    // Stamped 60 seconds later, in the same half hour, so it merges into the kept group: 4 + 20 =
    // 24 received and 3 + 10 = 13 sent.
    store.AddSample(Sample(1, t + 60, 10, 20));
    store.Flush();
    CloseHandle(blocker);
    const Bytes merged = Le({32, t, FrozenNow(), 20, t, 1, 24, 13});
    EXPECT_EQ(merged, ReadData(L"usb.dat"));

    store.FlushConnection(1);
    // The first sample's 4 and 3 appear only inside the merged sums, so nothing was counted twice.
    EXPECT_EQ(Concat({monthly, merged}), ReadData(L"usb_032009.dat"));
    EXPECT_FALSE(DataExists(L"usb.dat"));
}

// Ids start at 1 and are positions in the record list, so 0 and the first id past the end have no
// record and give an empty name.
TEST_F(TrafficStoreTest, ConnectionRecordsHaveTheirPositionAsId)
{
    CTrafficStore store;
    StartStore(store);
    EXPECT_EQ(L"usb", store.GetConnectionNameById(1));
    EXPECT_EQ(L"wifi", store.GetConnectionNameById(2));
    EXPECT_EQ(L"bluetooth", store.GetConnectionNameById(3));
    EXPECT_EQ(L"GPRS1", store.GetConnectionNameById(4));
    EXPECT_EQ(L"", store.GetConnectionNameById(0));
    EXPECT_EQ(L"", store.GetConnectionNameById(5));
    for (DWORD id = 1; id <= 4; ++id)
        EXPECT_EQ(id, store.GetConnectionRecord(id)->id);
    const ConnectionRecord& usb = *store.GetConnectionRecord(1);
    EXPECT_EQ(L"usb", std::wstring(usb.apn));
    EXPECT_EQ(0u, usb.counted);
    EXPECT_EQ(0u, usb.active);

    // Name and access point are each cut to 254 characters, and the record is still added.
    const DWORD id = store.AddConnectionRecord(std::wstring(300, L'c'), std::wstring(300, L'a'), 1, 0);
    EXPECT_EQ(5u, id);
    EXPECT_EQ(std::wstring(254, L'c'), store.GetConnectionNameById(id));
    EXPECT_EQ(std::wstring(254, L'a'), std::wstring(store.GetConnectionRecord(id)->apn));
}

// AddSample checks the id itself, so the rule also holds for samples that do not come through a
// dispatcher.
TEST_F(TrafficStoreTest, SampleOfAConnectionWithoutARecordMakesNoEntry)
{
    CTrafficStore store;
    StartStore(store);
    store.AddSample(Sample(9, T(2009, 3, 10, 10, 17, 5), 3, 4));
    store.AddSample(Sample(0, T(2009, 3, 10, 10, 17, 5), 3, 4));
    EXPECT_TRUE(store.GetEntries().empty());
}

// Backslash and colon each become an underscore, while dots stay. The two parts are joined by
// another underscore, so the pending name ends in the two dots of web_.. and the one of .dat.
TEST_F(TrafficStoreTest, ConnectionNamesAreSanitisedInPendingAndMonthlyFiles)
{
    CTrafficStore store;
    StartStore(store);
    const DWORD id = store.AddConnectionRecord(L"My\\ISP", L"web:..", 1, 1);
    const DWORD t = T(2009, 3, 10, 10, 17, 5);
    store.AddSample(Sample(id, t, 1, 1));
    store.Flush();
    EXPECT_TRUE(DataExists(L"My_ISP_web_...dat"));
    // The connection is still looked up by its original name; only file names use the changed
    // form.
    store.CloseConnection(L"My\\ISP");
    EXPECT_TRUE(DataExists(L"gprs_My_ISP_web_.._032009.dat"));
}

// The display key is itself an interned node, so applications with the same display name share one
// pointer. A name without a special display text falls back to the file name of its path.
TEST_F(TrafficStoreTest, DisplayKeyIsTheInternedDisplayName)
{
    const AppNameNode* device = InternAppName(L"\\Windows\\DEVICE.EXE");
    const AppNameNode* display = GetAppDisplayKey(device);
    EXPECT_EQ(InternAppName(L"system"), display);
    EXPECT_EQ(display, GetAppDisplayKey(device));
    EXPECT_EQ(L"mytool.exe", GetAppNodeName(GetAppDisplayKey(InternAppName(L"\\Program Files\\Tool\\mytool.exe"))));
}

// A stamp ahead of the clock is pulled back to now before it becomes a key. A stored group from
// the future is exempt from the rule that older samples join the last group, or it would take in
// all new traffic.
TEST_F(TrafficStoreTest, NoGroupIsOpenedAfterNowAndAStoredFutureGroupStaysAsItIs)
{
    const DWORD now = FrozenNow();
    CConnectionTraffic fresh(1, L"USB", L"", DataFile(L"usb.dat"));
    // Within the intake's allowance, yet the group is keyed at now.
    fresh.AddTraffic(Tmail(), now + 3, 1, 2);
    ASSERT_EQ(1u, fresh.GetRecord().groups.size());
    EXPECT_EQ(now, fresh.GetRecord().groups[0].key);
    EXPECT_EQ(now, fresh.GetRecord().firstSample);

    // An earlier run's record whose last group lies in 2097.
    const DWORD future = T(2097, 8, 5, 9, 0, 0);
    // The record is filled in by hand, since AddTraffic would not open a group this far ahead.
    CConnectionTraffic entry(2, L"WIFI", L"", DataFile(L"wifi.dat"));
    entry.GetRecord().firstSample = future;
    entry.GetRecord().groups.push_back({future, {{Tmail(), 500, 600}}});
    // Opens the second group, keyed at the start of now's half hour; the two samples after it join
    // that group, giving 1 + 100 = 101 received and 2 + 200 = 202 sent for the first application.
    entry.AddTraffic(Tmail(), now - 60, 1, 2);
    entry.AddTraffic(Iexplore(), now, 10, 20);
    entry.AddTraffic(Tmail(), now + 3, 100, 200);

    const TrafficRecordData& r = entry.GetRecord();
    ASSERT_EQ(2u, r.groups.size());
    EXPECT_EQ(future, r.groups[0].key);
    ASSERT_EQ(1u, r.groups[0].entries.size());
    EXPECT_EQ(500u, r.groups[0].entries[0].received);
    EXPECT_EQ(GetPeriodStart(now, AGGREGATION_HALF_HOUR), r.groups[1].key);
    ASSERT_EQ(2u, r.groups[1].entries.size());
    EXPECT_EQ(101u, r.groups[1].entries[0].received);
    EXPECT_EQ(202u, r.groups[1].entries[0].sent);
    EXPECT_EQ(10u, r.groups[1].entries[1].received);
}
