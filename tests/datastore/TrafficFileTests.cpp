// Traffic record files: the byte layout, the writer's guarantees and the reader's checks.
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "DataStoreFixture.h"
#include "ResourceLibrary.h"
#include "TrafficFile.h"

namespace {

// The tests build records in memory, pass them through AppendRecord or SerializeRecord, and
// compare the result with bytes spelled out by hand or with what CTrafficFileReader gives back.
// Program ids follow the order in which names first need one, so the expected bytes depend on
// which App is written first.
class TrafficFileTest : public DataStoreTest {
protected:
    const AppNameNode* App(int i) { return InternAppName(L"\\Windows\\app" + std::to_wstring(i) + L".exe"); }

    // A record of one group holding n applications, entry i with received 100 + i, sent 200 + i.
    TrafficRecordData HalfHour(DWORD key, int n)
    {
        TrafficRecordData record;
        record.firstSample = key;
        record.saveTime = key + 60;
        // All n entries go into one group, even above the limit of 49. Dividing them is left to
        // the writer, which is what the group tests rely on.
        record.groups.push_back({key, {}});
        for (int i = 0; i < n; ++i)
            record.groups[0].entries.push_back({App(i), static_cast<DWORD>(100 + i), static_cast<DWORD>(200 + i)});
        return record;
    }

    // Stops at the first read that fails. A missing file, an empty one and one whose first record
    // is rejected all give an empty list.
    std::vector<TrafficRecordData> ReadAll(const std::wstring& name)
    {
        std::vector<TrafficRecordData> records;
        CTrafficFileReader reader(DataFile(name));
        TrafficRecordData record;
        for (BOOL ok = reader.ReadFirstRecord(record); ok; ok = reader.ReadNextRecord(record))
            records.push_back(record);
        return records;
    }

    Bytes Serialized(const TrafficRecordData& record)
    {
        // The buffer has exactly the announced size, so GetRecordSize must already count the extra
        // group headers that SerializeRecord adds when it divides a large group.
        Bytes bytes(GetRecordSize(record));
        EXPECT_TRUE(SerializeRecord(record, bytes.data(), static_cast<DWORD>(bytes.size())));
        return bytes;
    }
};

// Adds up over all groups, because a half hour written as one group can come back as several.
size_t EntryCount(const TrafficRecordData& record)
{
    size_t n = 0;
    for (const TrafficGroup& g : record.groups)
        n += g.entries.size();
    return n;
}

} // namespace

TEST_F(TrafficFileTest, OneEntryRecordIs32Bytes)
{
    const DWORD a = T(2009, 3, 10, 10, 17, 5);
    TrafficRecordData record = HalfHour(a, 1);
    ASSERT_TRUE(AppendRecord(DataFile(L"usb.dat"), record, TRUE));
    // The record header is 12 bytes (size, first sample, save time), the group header 8 (size,
    // key) and an entry 12 (id, received, sent). Both sizes include their own header: 8 + 12 = 20
    // for the group and 12 + 20 = 32 for the record. The id is 1 because the table was empty.
    EXPECT_EQ(Le({32, a, a + 60, 20, a, 1, 100, 200}), ReadData(L"usb.dat"));

    const auto back = ReadAll(L"usb.dat");
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(a, back[0].firstSample);
    EXPECT_EQ(a + 60, back[0].saveTime);
    ASSERT_EQ(1u, back[0].groups.size());
    ASSERT_EQ(1u, back[0].groups[0].entries.size());
    EXPECT_EQ(App(0), back[0].groups[0].entries[0].app);
    EXPECT_EQ(100u, back[0].groups[0].entries[0].received);
    EXPECT_EQ(200u, back[0].groups[0].entries[0].sent);
}

TEST_F(TrafficFileTest, HalfHourOfMoreThan49EntriesIsWrittenAsGroupsWithTheSameKey)
{
    const DWORD key = T(2009, 3, 10, 10, 30, 0);
    // A full group takes 8 + 49 * 12 = 596 bytes. The 50th entry opens a second group of 8 + 12 =
    // 20 bytes, and 99 entries make 49 + 49 + 1.
    struct Case {
        int entries;
        std::vector<DWORD> groupSizes;
    } cases[] = {
        {49, {596}},
        {50, {596, 20}},
        {99, {596, 596, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        const TrafficRecordData record = HalfHour(key, c.entries);
        const Bytes bytes = Serialized(record);
        // The first group starts right after the 12-byte record header, and each group size leads
        // to the next group.
        DWORD at = 12;
        for (DWORD size : c.groupSizes) {
            // Stops the test before the iterators below could run past the end of the bytes.
            ASSERT_LE(at + 8, bytes.size());
            EXPECT_EQ(Le({size, key}), Bytes(bytes.begin() + at, bytes.begin() + at + 8));
            at += size;
        }
        EXPECT_EQ(at, bytes.size());

        // TRUE replaces the file's content, so each case reads back one record although all of
        // them use the same name.
        ASSERT_TRUE(AppendRecord(DataFile(L"half.dat"), record, TRUE));
        const auto back = ReadAll(L"half.dat");
        ASSERT_EQ(1u, back.size());
        ASSERT_EQ(c.groupSizes.size(), back[0].groups.size());
        ASSERT_EQ(static_cast<size_t>(c.entries), EntryCount(back[0]));
        // Runs on across the groups, which proves that dividing neither reorders, repeats nor
        // drops entries.
        size_t i = 0;
        for (const TrafficGroup& g : back[0].groups) {
            EXPECT_EQ(key, g.key);
            for (const TrafficEntry& e : g.entries) {
                EXPECT_EQ(App(static_cast<int>(i)), e.app);
                EXPECT_EQ(100 + i, e.received);
                ++i;
            }
        }
    }
}

TEST_F(TrafficFileTest, ReaderRejectsAGroupOf50Entries)
{
    // The sizes agree with each other, 8 + 50 * 12 = 608 and 12 + 608 = 620, so the limit of 49
    // entries is the one thing that rejects the record.
    Bytes group = Le({608, 1000});
    for (DWORD i = 0; i < 50; ++i)
        group = Concat({group, Le({1, i, i})});
    WriteData(L"big.dat", Concat({Le({12 + 608, 1000, 1100}), group}));
    EXPECT_TRUE(ReadAll(L"big.dat").empty());
}

TEST_F(TrafficFileTest, GroupOfOddSizeKeepsItsKeyAndTheNextGroupFollowsIt)
{
    // Gives the name id 1, which the second group below refers to.
    GetAppIdByName(L"\\Windows\\tmail.exe");
    // After the 8-byte header 17 bytes remain, not a multiple of 12. The group then yields no
    // entries at all, not even the one that would fit, but its size still leads to the next group,
    // at offset 12 + 25 = 37.
    const Bytes odd = Concat({Le({25, 1000}), Bytes(17, 0xAB)});
    const Bytes next = Le({20, 2800, 1, 7, 8});
    WriteData(L"odd.dat", Concat({Le({12 + 25 + 20, 1000, 3000}), odd, next}));

    const auto back = ReadAll(L"odd.dat");
    ASSERT_EQ(1u, back.size());
    ASSERT_EQ(2u, back[0].groups.size());
    EXPECT_EQ(1000u, back[0].groups[0].key);
    EXPECT_TRUE(back[0].groups[0].entries.empty());
    EXPECT_EQ(2800u, back[0].groups[1].key);
    ASSERT_EQ(1u, back[0].groups[1].entries.size());
    EXPECT_EQ(L"\\Windows\\tmail.exe", GetAppNodeName(back[0].groups[1].entries[0].app));
}

TEST_F(TrafficFileTest, RecordsAreCheckedAgainstTheBytesReallyThere)
{
    const Bytes good = Le({32, 1000, 1100, 20, 1000, 1, 5, 6});
    // Each tail breaks one size rule. The first claims 44 bytes where 32 exist. In "group past the
    // record" the group claims 20 bytes while 28 - 12 = 16 remain. In "group size word cut off"
    // the 4 bytes left hold a size but no key.
    struct Case {
        const char* what;
        Bytes tail;
    } cases[] = {
        {"size beyond the file", Le({44, 1000, 1100, 20, 1000, 1, 5, 6})},
        {"size 0", Le({0, 0, 0})},
        {"size below the header", Le({8, 1000})},
        {"group below 8 bytes", Le({20, 1000, 1100, 4, 0})},
        {"group past the record", Le({28, 1000, 1100, 20, 1000, 1, 5})},
        {"group size word cut off", Concat({Le({16, 1000, 1100}), Bytes{20, 0, 0, 0}})},
        {"a size word alone", Bytes{40, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Alone, the bad bytes must give no record. Behind a good record they must end the reading
        // without costing that record.
        WriteData(L"bad.dat", c.tail);
        EXPECT_TRUE(ReadAll(L"bad.dat").empty());
        WriteData(L"bad.dat", Concat({good, c.tail}));
        EXPECT_EQ(1u, ReadAll(L"bad.dat").size());
    }
}

TEST_F(TrafficFileTest, TwoRecordsAreReadInOrderThenNothing)
{
    // FALSE adds to the end of the file, so both records remain.
    ASSERT_TRUE(AppendRecord(DataFile(L"usb_032009.dat"), HalfHour(1000, 1), FALSE));
    ASSERT_TRUE(AppendRecord(DataFile(L"usb_032009.dat"), HalfHour(5000, 2), FALSE));
    const auto back = ReadAll(L"usb_032009.dat");
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(1000u, back[0].firstSample);
    EXPECT_EQ(5000u, back[1].firstSample);
    EXPECT_EQ(2u, EntryCount(back[1]));
    TrafficRecordData none;
    // A missing file reads like an empty one: the first read fails.
    EXPECT_FALSE(CTrafficFileReader(DataFile(L"missing.dat")).ReadFirstRecord(none));
}

TEST_F(TrafficFileTest, TornTailAfterACrashDoesNotHideLaterRecords)
{
    const Bytes first = Serialized(HalfHour(1000, 1));
    const Bytes whole = Serialized(HalfHour(2000, 3));
    // The whole record has 12 + 8 + 3 * 12 = 56 bytes and its size word still says so after the
    // cut to 30. Were the next record simply added behind it, the reader would take 26 of its
    // bytes as the rest of this one.
    const Bytes torn(whole.begin(), whole.begin() + 30);
    WriteData(L"usb_032009.dat", Concat({first, torn}));

    ASSERT_TRUE(AppendRecord(DataFile(L"usb_032009.dat"), HalfHour(3000, 2), FALSE));
    const auto back = ReadAll(L"usb_032009.dat");
    // The append removes the torn bytes first, so the new record directly follows the first one.
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(1000u, back[0].firstSample);
    EXPECT_EQ(3000u, back[1].firstSample);
    // The unfinished bytes are kept beside the file, not thrown away.
    EXPECT_EQ(torn, ReadData(L"usb_032009.dat.torn"));
}

TEST_F(TrafficFileTest, ShortAppendIsCutBackToTheOldEnd)
{
    ASSERT_TRUE(AppendRecord(DataFile(L"usb_032009.dat"), HalfHour(1000, 1), FALSE));
    const Bytes before = ReadData(L"usb_032009.dat");
    // The limit is below the 68 bytes of the record, so the write stops part of the way and the
    // append has to undo it.
    SetRecordWriteLimitForTesting(10);
    EXPECT_FALSE(AppendRecord(DataFile(L"usb_032009.dat"), HalfHour(2000, 4), FALSE));
    // The limit is shared state and would hit later writes too; -1 lifts it.
    SetRecordWriteLimitForTesting(-1);
    EXPECT_EQ(before, ReadData(L"usb_032009.dat"));
}

TEST_F(TrafficFileTest, FailedRewriteKeepsTheOldPendingFile)
{
    ASSERT_TRUE(AppendRecord(DataFile(L"usb.dat"), HalfHour(1000, 1), TRUE));
    const Bytes before = ReadData(L"usb.dat");
    // The new record needs 56 bytes, so the rewrite fails midway. The old content may be given up
    // only once the new one is complete.
    SetRecordWriteLimitForTesting(20);
    EXPECT_FALSE(AppendRecord(DataFile(L"usb.dat"), HalfHour(1000, 3), TRUE));
    SetRecordWriteLimitForTesting(-1);
    EXPECT_EQ(before, ReadData(L"usb.dat"));
    // The failed attempt must clean up its temporary file too.
    EXPECT_FALSE(DataExists(L"usb.dat.tmp"));
}

TEST_F(TrafficFileTest, OlderProductIdIsReadAsItsNodeAndWrittenBackUnchanged)
{
    // This id has a fixed meaning outside the id table, so it must survive reading and writing.
    const Bytes stored = Le({32, 1000, 4600, 20, 1000, kOlderProductAppId, 5, 6});
    WriteData(L"gprs.dat", stored);
    auto back = ReadAll(L"gprs.dat");
    ASSERT_EQ(1u, back.size());
    const AppNameNode* app = back[0].groups[0].entries[0].app;
    EXPECT_EQ(GetOlderProductAppNode(), app);
    EXPECT_EQ(LoadResString(IDS_OLDER_PRODUCT_APP), GetAppNodeName(app));
    EXPECT_FALSE(GetAppNodeName(app).empty());

    // Serializing the node gives the same id back. Treating its name as a new program would
    // instead assign a table id and add an entry, which the last check rules out.
    EXPECT_EQ(stored, Serialized(back[0]));
    EXPECT_TRUE(GetAppIdTable().Entries().empty());
}

TEST_F(TrafficFileTest, IdOutsideTheTableReadsAsTheUnknownNode)
{
    // The group has 8 + 2 * 12 = 32 bytes. Ids 77 and 78 are not in the table, but their entries
    // are kept, so the traffic still counts. Both lead to the same node, which no longer tells the
    // two ids apart.
    WriteData(L"usb.dat", Le({44, 1000, 1100, 32, 1000, 77, 5, 6, 78, 1, 2}));
    const auto back = ReadAll(L"usb.dat");
    ASSERT_EQ(1u, back.size());
    ASSERT_EQ(2u, back[0].groups[0].entries.size());
    EXPECT_EQ(GetUnknownAppNode(), back[0].groups[0].entries[0].app);
    EXPECT_EQ(GetUnknownAppNode(), back[0].groups[0].entries[1].app);
    EXPECT_EQ(L"unknown", GetAppNodeName(GetUnknownAppNode()));
}

TEST_F(TrafficFileTest, ReaderAndWriterShareTheFile)
{
    ASSERT_TRUE(AppendRecord(DataFile(L"wifi_032009.dat"), HalfHour(1000, 1), FALSE));
    CTrafficFileReader reader(DataFile(L"wifi_032009.dat"));
    TrafficRecordData record;
    ASSERT_TRUE(reader.ReadFirstRecord(record));
    // Reaching the end does not finish the reader: it keeps its place, and the next call finds the
    // record appended meanwhile.
    EXPECT_FALSE(reader.ReadNextRecord(record));

    // The reader still has the file in use here, so the append must be able to write to it all the
    // same.
    ASSERT_TRUE(AppendRecord(DataFile(L"wifi_032009.dat"), HalfHour(2000, 1), FALSE));
    ASSERT_TRUE(reader.ReadNextRecord(record));
    EXPECT_EQ(2000u, record.firstSample);
}

TEST_F(TrafficFileTest, RecordIsSplitAtCalendarMonths)
{
    TrafficRecordData record;
    record.firstSample = T(2009, 3, 31, 23, 40, 12);
    record.saveTime = T(2009, 4, 2, 8, 0, 0);
    // The group keys decide the split: the first group lies in March, the other two in April.
    record.groups = {{record.firstSample, {{App(1), 1, 2}}},
                     {T(2009, 4, 1, 0, 0, 0), {{App(1), 3, 4}}},
                     {T(2009, 4, 2, 7, 30, 0), {{App(2), 5, 6}}}};
    const auto parts = SplitRecordAtMonths(Serialized(record));
    ASSERT_EQ(2u, parts.size());
    // The first part keeps the first sample and also the save time, although that lies in April.
    EXPECT_EQ(Le({32, record.firstSample, record.saveTime, 20, record.firstSample, 1, 1, 2}), parts[0]);
    // The second part takes the key of its first group as its first sample. Its size is made anew:
    // 12 + 20 + 20 = 52.
    EXPECT_EQ(Le({52, T(2009, 4, 1, 0, 0, 0), record.saveTime, 20, T(2009, 4, 1, 0, 0, 0), 1, 3, 4, 20,
                  T(2009, 4, 2, 7, 30, 0), 2, 5, 6}),
              parts[1]);

    // With only the March group left, the save time still lies in April. That alone must not cause
    // a split, so the bytes come back unchanged as a single part.
    record.groups.pop_back();
    record.groups.pop_back();
    const Bytes one = Serialized(record);
    EXPECT_EQ(std::vector<Bytes>{one}, SplitRecordAtMonths(one));
}
