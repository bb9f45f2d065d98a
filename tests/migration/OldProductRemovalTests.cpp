// The removal stage: the older product's setup library moved out of the new one's way, and its
// uninstall documents handed to the configuration manager.
#include "CfgMgr.h"
#include "MigrationFixture.h"
#include "OldProductRemoval.h"

using namespace TestSupport;

namespace {

// Runs RemoveOldProduct against two small installations, one per folder, and checks the files,
// install keys and uninstall counters afterwards. Install plants for each side a library, an
// uninstall text and the registry value that points to that text. The tests then vary the library
// names or block one step, and compare file contents to see whether library and text still agree.
// The two text helpers and the document builder are also tested on their own, without any
// installation.
constexpr wchar_t kOldFolder[] = L"\\LtlyTest\\migration\\old";
constexpr wchar_t kNewFolder[] = L"\\LtlyTest\\migration\\new";
const std::wstring kUninstalledKey = std::wstring(kConfigManagerKey) + L"\\Uninstalled";

// Writes the low byte first, so 'a' becomes 61 00 and the mark 0xFEFF becomes FF FE. Building the
// bytes by hand leaves the text free to end in half a character.
Bytes Utf16(const std::wstring& text)
{
    Bytes bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

std::wstring OldFile(const wchar_t* name)
{
    return std::wstring(kOldFolder) + L"\\" + name;
}

std::wstring NewFile(const wchar_t* name)
{
    return std::wstring(kNewFolder) + L"\\" + name;
}

// The uninstall text names the library twice; the odd last byte is part of no character.
Bytes UninstallText(const wchar_t* library)
{
    const std::wstring path = OldFile(library);
    return Concat({Utf16(L"\xFEFF[files]\r\n" + path + L"\r\nregister " + path + L"\r\n"), Bytes{0x7A}});
}

class OldProductRemoval : public MigrationTest {
protected:
    // The base fixture does not clear these two folders. A NEW1.dll left by an earlier test would
    // block the move that later tests expect.
    void SetUp() override
    {
        MigrationTest::SetUp();
        RecreateFolder(kOldFolder);
        RecreateFolder(kNewFolder);
    }

    // The registry receives just the paths of the uninstall texts; the old library is named inside
    // its text. The contents "old" and "new" tell the two libraries apart after a move, whatever
    // their file names.
    void Install(const wchar_t* oldKey, const wchar_t* oldLibrary, const wchar_t* newLibrary)
    {
        ASSERT_TRUE(SetRegString(oldKey, L"Uninstall", OldFile(L"uninst.txt")));
        ASSERT_TRUE(SetRegString(kNewInstallKey, L"Uninstall", NewFile(L"uninst.txt")));
        ASSERT_TRUE(WriteFileBytes(OldFile(L"uninst.txt"), UninstallText(oldLibrary)));
        ASSERT_TRUE(WriteFileBytes(NewFile(L"uninst.txt"), Utf16(L"new")));
        ASSERT_TRUE(WriteFileBytes(OldFile(oldLibrary), Bytes{'o', 'l', 'd'}));
        ASSERT_TRUE(WriteFileBytes(NewFile(newLibrary), Bytes{'n', 'e', 'w'}));
    }
};

} // namespace

TEST(UninstallDocument, IsOneLineWithTheNameEscaped)
{
    EXPECT_EQ(BuildUninstallDocument(L"Orn Celltally"),
              L"<wap-provisioningdoc><characteristic type=\"UnInstall\"><characteristic type=\"Orn Celltally\">"
              L"<parm name=\"uninstall\" value=\"1\"/></characteristic></characteristic></wap-provisioningdoc>");
    // The ampersand has to be escaped before the other characters. In the reverse order the quote
    // would first become &quot; and then &amp;quot;.
    EXPECT_NE(BuildUninstallDocument(L"A\"&<B>").find(L"type=\"A&quot;&amp;&lt;B&gt;\""), std::wstring::npos);
}

TEST(UninstallText, ReplacesEveryOccurrenceAndKeepsAnOddLastByte)
{
    EXPECT_EQ(ReplaceAll(L"STPSTP1.dll", L"STP", L"NEW"), L"NEWNEW1.dll");
    // Text just inserted must not be searched again: "aa" contains "a", so a search restarting at
    // the same place would not end.
    EXPECT_EQ(ReplaceAll(L"aXa", L"a", L"aa"), L"aaXaa");
    // The replacement works on whole characters, and the single 9 behind them is carried over
    // unchanged.
    EXPECT_EQ(ReplaceInUtf16Bytes(Concat({Utf16(L"x\\a\\b x"), Bytes{9}}), L"\\a", L"\\c"),
              Concat({Utf16(L"x\\c\\b x"), Bytes{9}}));
    // One byte is less than a character, so there is nothing to search and it comes back as it
    // was.
    EXPECT_EQ(ReplaceInUtf16Bytes(Bytes{1}, L"a", L"b"), Bytes{1});
}

// No install key exists here, yet the documents are still processed. The counters start from
// nothing because the fixture's SetUp deletes the configuration manager's key.
TEST_F(OldProductRemoval, UninstallDocumentsAreProcessedWithoutUninstallValues)
{
    RemoveOldProduct(nullptr);

    // Value names are case-insensitive: "orn Celltally" counts with "Orn Celltally".
    EXPECT_EQ(GetRegDword(kUninstalledKey.c_str(), L"Orn Celltally"), 2u);
    EXPECT_EQ(GetRegDword(kUninstalledKey.c_str(), L"Vek Celltally"), 1u);
    EXPECT_FALSE(RegKeyExists(kOldInstallKey)) << "the install keys are only read";
    EXPECT_FALSE(RegKeyExists(kNewInstallKey));
}

TEST_F(OldProductRemoval, SetupLibraryOfTheSameNameIsMovedAndNamedInTheUninstallFile)
{
    for (const wchar_t* oldKey : {kOldInstallKey, kOldInstallKeyAlt}) {
        SCOPED_TRACE(oldKey);
        // The framework calls SetUp once per test, so the second key needs this call to get fresh
        // folders and counters. Without it the NEW1.dll of the first round would be in the way.
        SetUp();
        DeleteRegistryTree(kOldInstallKey);
        DeleteRegistryTree(kOldInstallKeyAlt);
        // The names differ in case only and must count as the same. The old library is then
        // renamed by replacing STP with NEW, which gives NEW1.dll.
        Install(oldKey, L"STP1.dll", L"stp1.DLL");

        RemoveOldProduct(nullptr);

        EXPECT_FALSE(FileExists(OldFile(L"STP1.dll")));
        EXPECT_EQ(ReadFileBytes(OldFile(L"NEW1.dll")), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(ReadFileBytes(OldFile(L"uninst.txt")), UninstallText(L"NEW1.dll"));
        EXPECT_FALSE(FileExists(OldFile(L"uninst.txt.tmp")));
        EXPECT_EQ(ReadFileBytes(NewFile(L"stp1.DLL")), (Bytes{'n', 'e', 'w'}));
        EXPECT_EQ(GetRegDword(kUninstalledKey.c_str(), L"Vek Celltally"), 1u);
    }
}

TEST_F(OldProductRemoval, LibrariesOfDifferentNamesStayWhereTheyAre)
{
    Install(kOldInstallKey, L"STP1.dll", L"STP2.dll");

    RemoveOldProduct(nullptr);

    EXPECT_EQ(ReadFileBytes(OldFile(L"STP1.dll")), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(FileExists(OldFile(L"NEW1.dll")));
    EXPECT_EQ(ReadFileBytes(OldFile(L"uninst.txt")), UninstallText(L"STP1.dll"));
}

TEST_F(OldProductRemoval, UninstallFileIsPutBackWhenTheLibraryCannotBeMoved)
{
    Install(kOldInstallKey, L"STP1.dll", L"STP1.dll");
    // The target name is already taken, so the move fails. The text must then name STP1.dll again,
    // or it would point to a file that is not the old library.
    ASSERT_TRUE(WriteFileBytes(OldFile(L"NEW1.dll"), Bytes{'x'}));

    RemoveOldProduct(nullptr);

    EXPECT_EQ(ReadFileBytes(OldFile(L"STP1.dll")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ReadFileBytes(OldFile(L"NEW1.dll")), Bytes{'x'});
    EXPECT_EQ(ReadFileBytes(OldFile(L"uninst.txt")), UninstallText(L"STP1.dll"));
}

TEST_F(OldProductRemoval, UninstallFileHeldOpenIsLeftWhole)
{
    Install(kOldInstallKey, L"STP1.dll", L"STP1.dll");
    // Readable by others, but nobody may replace it.
    HANDLE held = CreateFileW(DevicePath(OldFile(L"uninst.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    // The library has to stay as well: moving it while the text cannot be changed would leave the
    // text naming a file that is gone.
    RemoveOldProduct(nullptr);
    CloseHandle(held);

    EXPECT_EQ(ReadFileBytes(OldFile(L"uninst.txt")), UninstallText(L"STP1.dll"));
    EXPECT_EQ(ReadFileBytes(OldFile(L"STP1.dll")), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(FileExists(OldFile(L"uninst.txt.tmp")));
}
