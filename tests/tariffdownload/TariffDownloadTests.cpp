// Tariff database download against a local HTTP server: only a whole, valid file replaces the
// installed database; every failure keeps it byte for byte and leaves no temporary file.
#include "TariffDownload.h"
#include "ResourceLibrary.h"
#include "SimConnMgr.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>

using namespace TestSupport;

namespace {

// The folder and file paths below carry no drive; the file helpers put them on C: through
// DevicePath.
constexpr wchar_t kProduct[] = L"Software\\Orn Labs\\Orn Linktally";
constexpr wchar_t kAppPath[] = L"\\Program Files\\Orn Linktally";
constexpr wchar_t kDbPath[] = L"\\Program Files\\Orn Linktally\\tariffs.txt";
constexpr wchar_t kTmpPath[] = L"\\Program Files\\Orn Linktally\\tariffs.txt.tmp";
constexpr wchar_t kHardwareState[] = L"System\\State\\Hardware";

// The server's state folder as a path of the Linux root (drive Z:).
std::wstring ServerState()
{
    return TestServerState();
}

// Bytes become chars one for one, without any conversion of encoding or line ends.
std::string ReadText(const std::wstring& path)
{
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::wstring ServerAddress()
{
    return TestServerHost();
}

// A port where nothing listens on this machine (the discard service is not run here).
std::wstring ClosedAddress()
{
    return L"127.0.0.1:9";
}

int CountRequests(const std::string& path)
{
    std::istringstream log(ReadText(ServerState() + L"\\requests.log"));
    int n = 0;
    // The match must start the line and end with a space, so a longer path beginning with the same
    // text is not counted.
    for (std::string line; std::getline(log, line);)
        if (line.find("GET " + path + " ") == 0)
            ++n;
    return n;
}

// Each test starts from an empty product key and a known installed database, so whether the file
// was replaced or kept is a plain comparison of bytes. The simulated connection manager leaves its
// counters and requests in the registry, where the tests read them.
class TariffDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetProductKey();
        DeleteRegistryTree(SimConnMgr::kConnMgrKey);
        SetRegDword(kHardwareState, L"wifi", 0x10);
        // Also clears a temporary file left by an earlier test, which would upset the checks on
        // kTmpPath.
        RecreateFolder(kAppPath);
        m_installed = ReadFileBytes(BinPath(L"testdata\\tariffdownload\\installed.txt"));
        m_new = ReadFileBytes(BinPath(L"testdata\\tariffdownload\\new.txt"));
        // ReadFileBytes gives an empty result for a missing file, so without these checks absent
        // test data could make comparisons pass as empty against empty.
        ASSERT_FALSE(m_installed.empty());
        ASSERT_FALSE(m_new.empty());
        ASSERT_TRUE(WriteFileBytes(kDbPath, m_installed));
        // AppPath and TrfDb together name the file at kDbPath.
        SetRegString(kProduct, L"AppPath", kAppPath);
        SetRegString(kProduct, L"TrfDb", L"tariffs.txt");
        SetRegString(kProduct, L"updatetariffsserver", ServerAddress());
        ASSERT_TRUE(LoadResourceLibrary());
    }
    void TearDown() override
    {
        DeleteRegistryTree(kHardwareState);
        DeleteRegistryTree(SimConnMgr::kConnMgrKey);
        ResetProductKey();
    }

    // The counters are absent until something is recorded, as after SetUp, and then read as 0.
    DWORD Requests() { return GetRegDword(SimConnMgr::kConnMgrKey, L"RequestCount").value_or(0); }
    DWORD Releases() { return GetRegDword(SimConnMgr::kConnMgrKey, L"ReleaseCount").value_or(0); }

    Bytes m_installed, m_new;
};

} // namespace

TEST_F(TariffDownload, GoodFileReplacesTheDatabaseAndReleasesTheConnection)
{
    SetRegString(kProduct, L"updatetariffsurl", L"/file/new.txt");
    TariffDownloadResult result;
    ASSERT_TRUE(DownloadTariffDatabase(&result)) << static_cast<int>(result.error);
    EXPECT_EQ(ReadFileBytes(kDbPath), m_new);
    EXPECT_FALSE(FileExists(kTmpPath));
    // The log is not cleared between the tests here. The count stays at 1 because the other cases
    // with this URL are expected to fail before a request reaches the test server.
    EXPECT_EQ(CountRequests("/file/new.txt"), 1);

    // Stops the test on a mismatch, since the checks below read the details under the number of
    // the first request.
    ASSERT_EQ(Requests(), 1u);
    const std::wstring request = std::wstring(SimConnMgr::kRequestsKey) + L"\\1";
    EXPECT_EQ(GetRegString(request.c_str(), L"Destination"), L"{436EF144-B4FB-4863-A041-8F905A62C572}");
    EXPECT_EQ(GetRegDword(request.c_str(), L"Params"), 1u);
    EXPECT_EQ(GetRegDword(request.c_str(), L"Flags"), 0xFu);
    EXPECT_EQ(GetRegDword(request.c_str(), L"Priority"), 0x8000u);
    EXPECT_EQ(GetRegDword(request.c_str(), L"Timeout"), 120000u);
    ASSERT_EQ(Releases(), 1u);
    const std::wstring release = std::wstring(SimConnMgr::kReleasesKey) + L"\\1";
    EXPECT_EQ(GetRegDword(release.c_str(), L"Cache"), 1u);
}

TEST_F(TariffDownload, StaleTemporaryFileAndMissingLengthStillSucceed)
{
    // A left-over temporary file must neither stop the download, nor end up in the database, nor
    // survive.
    ASSERT_TRUE(WriteFileBytes(kTmpPath, {'o', 'l', 'd'}));
    SetRegString(kProduct, L"updatetariffsurl", L"/nolength/new.txt");
    EXPECT_TRUE(DownloadTariffDatabase());
    EXPECT_EQ(ReadFileBytes(kDbPath), m_new);
    EXPECT_FALSE(FileExists(kTmpPath));
}

// The cases run one after another on the same installed file, without restoring it, so damage done
// by one case also shows in those after it.
TEST_F(TariffDownload, EveryFailureKeepsTheInstalledDatabase)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* server; // nullptr: the test server
        const wchar_t* answer; // connection manager override, nullptr: none
        TariffDownloadError error;
        bool connects;         // a connection is handed out (and must be released)
    };
    // Kept in a variable because the table stores only a pointer to its characters.
    const std::wstring closed = ClosedAddress();
    // The expected error shows which step refuses. "/cut" arrives in full but fails the content
    // check, while "/short" counts as incomplete. With "not connected" a connection was handed out
    // and must be released; with "fail" there is none. Port 99999 is above the highest port,
    // 65535, so it is refused as a server address before a connection is asked for.
    const Case cases[] = {
        {L"/status/404", nullptr, nullptr, TariffDownloadError::HttpStatus, true},
        {L"/status/500", nullptr, nullptr, TariffDownloadError::HttpStatus, true},
        {L"/short/new.txt", nullptr, nullptr, TariffDownloadError::Incomplete, true},
        {L"/cut/new.txt", nullptr, nullptr, TariffDownloadError::NotADatabase, true},
        {L"/html", nullptr, nullptr, TariffDownloadError::NotADatabase, true},
        {L"/empty", nullptr, nullptr, TariffDownloadError::NotADatabase, true},
        {L"/big", nullptr, nullptr, TariffDownloadError::TooLarge, true},
        {L"/bignolength", nullptr, nullptr, TariffDownloadError::TooLarge, true},
        {L"/file/new.txt", closed.c_str(), nullptr, TariffDownloadError::Unreachable, true},
        {L"/file/new.txt", nullptr, L"not connected", TariffDownloadError::NoConnection, true},
        {L"/file/new.txt", nullptr, L"fail", TariffDownloadError::NoConnection, false},
        {L"/file/new.txt", L"", nullptr, TariffDownloadError::NoServer, false},
        {L"/file/new.txt", L"127.0.0.1:99999", nullptr, TariffDownloadError::NoServer, false},
    };
    const std::wstring good = ServerAddress();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + std::wstring(L" ") + (c.server ? c.server : L"server") + L" " +
                     (c.answer ? c.answer : L""));
        // Sets the counters back to nothing and removes the previous case's Answer, so that the
        // release count below belongs to this case alone.
        DeleteRegistryTree(SimConnMgr::kConnMgrKey);
        if (c.answer)
            SetRegString(SimConnMgr::kConnMgrKey, L"Answer", c.answer);
        SetRegString(kProduct, L"updatetariffsserver", c.server ? c.server : good);
        SetRegString(kProduct, L"updatetariffsurl", c.url);
        TariffDownloadResult result;
        EXPECT_FALSE(DownloadTariffDatabase(&result));
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(ReadFileBytes(kDbPath), m_installed);
        EXPECT_FALSE(FileExists(kTmpPath));
        EXPECT_EQ(Releases(), c.connects ? 1u : 0u);
        EXPECT_FALSE(DescribeDownloadError(result).empty());
    }
    // The HTTP status is named in the reason.
    SetRegString(kProduct, L"updatetariffsserver", good);
    SetRegString(kProduct, L"updatetariffsurl", L"/status/404");
    TariffDownloadResult result;
    // The return value is not needed; this run only fills in the result whose description is
    // checked.
    DownloadTariffDatabase(&result);
    EXPECT_NE(DescribeDownloadError(result).find(L"404"), std::wstring::npos);
}

TEST_F(TariffDownload, MissingSettingsAreWrittenBackEmptyAndNoConnectionIsAsked)
{
    // Removing the whole key and restoring only two values leaves the server and URL missing,
    // which is different from empty.
    DeleteRegistryTree(kProduct);
    SetRegString(kProduct, L"AppPath", kAppPath);
    SetRegString(kProduct, L"TrfDb", L"tariffs.txt");
    EXPECT_FALSE(DownloadTariffDatabase());
    // GetRegString returns nullopt for a missing value, so equality with an empty string proves
    // that the value was written.
    EXPECT_EQ(GetRegString(kProduct, L"updatetariffsserver"), L"");
    EXPECT_EQ(GetRegString(kProduct, L"updatetariffsurl"), L"");
    // The refusal must come before the connection manager is asked, not after.
    EXPECT_EQ(Requests(), 0u);
    EXPECT_EQ(ReadFileBytes(kDbPath), m_installed);
}

TEST(TariffDatabaseCheck, NeedsCountryOperatorTariffAndAWholeLastRecord)
{
    // The checker gets the path with its drive, while WriteFileBytes below adds the drive itself;
    // both mean the same file.
    const std::wstring path = DevicePath(L"\\check.txt");
    struct Case {
        const char* text;
        bool valid;
    };
    // The first text is complete, with one country, one operator and one tariff, each closed by
    // EOR. The second adds a comment and a blank line after the last record, which is allowed. The
    // others lack, in turn, the last EOR, the tariff, the operator, the country and everything.
    const Case cases[] = {
        {"CID:1\nNAME:A\nEOR:\nOID:2\nCID:1\nNAME:B\nEOR:\nTID:3\nOID:2\nNAME:C\nEOR:\n", true},
        {"CID:1\nNAME:A\nEOR:\nOID:2\nCID:1\nNAME:B\nEOR:\nTID:3\nOID:2\nNAME:C\nEOR:\n; end\n\n", true},
        {"CID:1\nNAME:A\nEOR:\nOID:2\nCID:1\nNAME:B\nEOR:\nTID:3\nOID:2\nNAME:C\n", false},
        {"CID:1\nNAME:A\nEOR:\nOID:2\nCID:1\nNAME:B\nEOR:\n", false},
        {"CID:1\nNAME:A\nEOR:\nTID:3\nOID:2\nNAME:C\nEOR:\n", false},
        {"OID:2\nCID:1\nNAME:B\nEOR:\nTID:3\nOID:2\nNAME:C\nEOR:\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        ASSERT_TRUE(WriteFileBytes(L"\\check.txt", Bytes(text.begin(), text.end())));
        EXPECT_EQ(IsValidTariffDatabaseFile(path), c.valid);
    }
    DeleteFileW(path.c_str());
}
