// The application-id table "AppIdMathing.dat": ids by name, the file's layout and its checks.
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "DataStoreFixture.h"
#include "ResourceLibrary.h"

namespace {

// The base fixture empties the data folder and reloads the table before each test, so the first
// name asked for gets id 1 unless the test writes its own file.
class AppIdTableTest : public DataStoreTest {
protected:
    static constexpr wchar_t kFile[] = L"AppIdMathing.dat";

    // Reloads the table first, so the result shows what the file holds and not what earlier calls
    // left in memory. Ids come in the order of the entries.
    std::vector<DWORD> LoadedIds()
    {
        LoadAppIdTable();
        std::vector<DWORD> ids;
        for (const AppIdEntry& e : GetAppIdTable().Entries())
            ids.push_back(e.id);
        return ids;
    }
};

} // namespace

TEST_F(AppIdTableTest, IdsAreGivenByNameWithoutRegardToCase)
{
    EXPECT_EQ(1u, GetAppIdByName(L"tmail.exe"));
    EXPECT_EQ(1u, GetAppIdByName(L"TMAIL.EXE"));
    EXPECT_EQ(2u, GetAppIdByName(L"iexplore.exe"));
    // Three lookups make two entries: the upper-case spelling finds the first one and leaves its
    // stored spelling alone.
    EXPECT_EQ(Concat({Le({2}), AppIdEntryBytes(1, L"tmail.exe"), AppIdEntryBytes(2, L"iexplore.exe")}),
              ReadData(kFile));
}

TEST_F(AppIdTableTest, SystemEntryIs20Bytes)
{
    EXPECT_EQ(1u, GetAppIdByName(L"system"));
    // The words are count 1, id 1 and length 6. The length counts characters, not bytes, and the
    // name has no terminator, so the entry takes 4 + 4 + 12 = 20 bytes after the 4-byte count.
    EXPECT_EQ(Concat({Le({1, 1, 6}), Bytes{'s', 0, 'y', 0, 's', 0, 't', 0, 'e', 0, 'm', 0}}), ReadData(kFile));
}

TEST_F(AppIdTableTest, TableRoundTripsThroughItsFile)
{
    GetAppIdByName(L"\\Windows\\tmail.exe");
    GetAppIdByName(L"\\Windows\\iexplore.exe");
    GetAppIdByName(L"\\Program Files\\Tool\\mytool.exe");
    const Bytes written = ReadData(kFile);

    EXPECT_EQ((std::vector<DWORD>{1, 2, 3}), LoadedIds());
    // The reloaded table must still match without regard to case. A miss would give id 4 and
    // change the file compared below.
    EXPECT_EQ(3u, GetAppIdByName(L"\\program files\\tool\\MYTOOL.exe"));
    EXPECT_EQ(L"\\Windows\\iexplore.exe", GetAppNodeName(GetAppNodeById(2)));
    EXPECT_EQ(written, ReadData(kFile));
}

TEST_F(AppIdTableTest, NewIdFollowsTheLargest)
{
    // The largest id stands in the middle, so the count plus one and the last id plus one would
    // both give 4, a wrong answer. The next id is 9 + 1 = 10.
    WriteData(kFile, Concat({Le({3}), AppIdEntryBytes(5, L"a.exe"), AppIdEntryBytes(9, L"b.exe"),
                             AppIdEntryBytes(3, L"c.exe")}));
    LoadAppIdTable();
    EXPECT_EQ(10u, GetAppIdByName(L"d.exe"));
    EXPECT_EQ(Concat({Le({4}), AppIdEntryBytes(5, L"a.exe"), AppIdEntryBytes(9, L"b.exe"),
                      AppIdEntryBytes(3, L"c.exe"), AppIdEntryBytes(10, L"d.exe")}),
              ReadData(kFile));
}

TEST_F(AppIdTableTest, DamagedFileKeepsTheEntriesBeforeTheDamage)
{
    const Bytes two = Concat({AppIdEntryBytes(1, L"a.exe"), AppIdEntryBytes(2, L"b.exe")});
    const Bytes third = AppIdEntryBytes(3, L"c.exe");
    // Loading stops at the first entry that is incomplete or too long and keeps those before it.
    // The huge count shows that the bytes present decide, not the count. In the last case all 260
    // characters (520 bytes) are there, so it is the length limit that rejects the entry.
    struct Case {
        const char* what;
        Bytes file;
        size_t kept;
    } cases[] = {
        {"empty", Bytes{}, 0},
        {"count cut off", Bytes{3, 0}, 0},
        {"entry cut in its name", Concat({Le({3}), two, Bytes(third.begin(), third.end() - 3)}), 2},
        {"entry cut in its length", Concat({Le({3}), two, Le({3}), Bytes{5}}), 2},
        {"count beyond the entries", Concat({Le({0xFFFFFFFF}), two}), 2},
        {"name longer than 259", Concat({Le({3}), two, Le({3, 260}), Bytes(520, 'x')}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteData(kFile, c.file);
        EXPECT_EQ(c.kept, LoadedIds().size());
    }
}

TEST_F(AppIdTableTest, TruncatedFileNeverGivesALostIdAgain)
{
    // The first 10 bytes hold the id, the length and one character of the name, so the entry is
    // lost although the count still includes it.
    const Bytes third = AppIdEntryBytes(3, L"c.exe");
    const Bytes damaged = Concat({Le({3}), AppIdEntryBytes(1, L"a.exe"), AppIdEntryBytes(2, L"b.exe"),
                                  Bytes(third.begin(), third.begin() + 10)});
    WriteData(kFile, damaged);
    LoadAppIdTable();
    // Id 3 may already stand in traffic records, and giving it to another program would credit
    // that program with foreign traffic. The new name therefore gets 4.
    EXPECT_EQ(4u, GetAppIdByName(L"d.exe"));
    EXPECT_EQ(Concat({Le({3}), AppIdEntryBytes(1, L"a.exe"), AppIdEntryBytes(2, L"b.exe"),
                      AppIdEntryBytes(4, L"d.exe")}),
              ReadData(kFile));
    // The file is rewritten without the broken entry, and the damaged bytes are kept as a copy.
    EXPECT_EQ(damaged, ReadData(L"AppIdMathing.dat.bad"));
    EXPECT_EQ((std::vector<DWORD>{1, 2, 4}), LoadedIds());
}

TEST_F(AppIdTableTest, EntryLeftByACrashBeforeItsCountIsReplaced)
{
    // The entry is written before the count: a crash in between leaves an entry the count does
    // not cover, whose id was never handed out.
    WriteData(kFile, Concat({Le({1}), AppIdEntryBytes(1, L"a.exe"), AppIdEntryBytes(2, L"lost.exe")}));
    LoadAppIdTable();
    EXPECT_EQ(2u, GetAppIdByName(L"new.exe"));
    // The name new.exe is one character shorter than lost.exe, so the file must also end two bytes
    // earlier, with nothing left of the old entry.
    EXPECT_EQ(Concat({Le({2}), AppIdEntryBytes(1, L"a.exe"), AppIdEntryBytes(2, L"new.exe")}), ReadData(kFile));
}

TEST_F(AppIdTableTest, IdIsHandedOutOnlyOnceItsEntryIsInTheFile)
{
    // A folder in the file's place: the entry cannot be written.
    const std::wstring blocker = TestSupport::DevicePath(DataFile(kFile));
    ASSERT_TRUE(CreateDirectoryW(blocker.c_str(), nullptr));
    // The result 0 means no id. The entry must not stay in memory either, or the next call would
    // hand out an id that no file records.
    EXPECT_EQ(0u, GetAppIdByName(L"tmail.exe"));
    EXPECT_TRUE(GetAppIdTable().Entries().empty());
    RemoveDirectoryW(blocker.c_str());

    // The failed attempt used up no id, so the same name now gets 1.
    EXPECT_EQ(1u, GetAppIdByName(L"tmail.exe"));
    EXPECT_EQ((std::vector<DWORD>{1}), LoadedIds());
}

TEST_F(AppIdTableTest, SpecialAndUnknownIdsAlwaysHaveANode)
{
    ASSERT_TRUE(GetAppIdTable().Entries().empty());
    // This id resolves without a table entry and maps back to itself, so records that carry it
    // keep their meaning.
    const AppNameNode* older = GetAppNodeById(kOlderProductAppId);
    ASSERT_NE(nullptr, older);
    EXPECT_EQ(LoadResString(IDS_OLDER_PRODUCT_APP), GetAppNodeName(older));
    EXPECT_EQ(kOlderProductAppId, GetAppIdTable().GetAppIdByNode(older));

    const AppNameNode* unknown = GetAppNodeById(12345);
    EXPECT_EQ(GetUnknownAppNode(), unknown);
    EXPECT_EQ(unknown, GetAppNodeById(0));
    // Looking up an id, known or not, must not create the table file.
    EXPECT_FALSE(DataExists(kFile));
}

TEST_F(AppIdTableTest, LongNameIsStoredAsTheNodeStoresIt)
{
    const std::wstring name(300, L'n');
    EXPECT_EQ(1u, GetAppIdByName(name));
    // Storing the cut name keeps the entry within the 259 characters the loader accepts. With all
    // 300 written, the reload below would drop it.
    EXPECT_EQ(Concat({Le({1}), AppIdEntryBytes(1, name.substr(0, 259))}), ReadData(kFile));
    EXPECT_EQ(1u, LoadedIds().size());
    // Interning the full name leads to the node of the cut name, so both give the same id.
    EXPECT_EQ(1u, GetAppIdTable().GetAppIdByNode(InternAppName(name)));
}
