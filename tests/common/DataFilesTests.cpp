// Data-file names, the name-part sanitiser, path helpers and application display names.
#include "AppNames.h"
#include "DataFiles.h"
#include "RegistryKey.h"
#include "SimProcesses.h"
#include "StringUtil.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// The expected paths below all start from this DataPath. A test that needs it missing resets the
// key again in its own body.
class DataFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetProductKey();
        SetRegString(kProductKey, L"DataPath", L"\\Storage\\Data");
    }
    void TearDown() override { ResetProductKey(); }
};

} // namespace

TEST_F(DataFilesTest, MonthlyFileNames)
{
    // Types 1 and 2 ignore both parts, while 3, 4 and 7 include them; 7 takes the "gprs" prefix
    // like 4. The month is padded to two digits. An empty part keeps its separators, hence the
    // double underscore after BLUETOOTH. In the last row "a/b:c" becomes "a_b_c" and ".." becomes
    // "__", which with the two separators gives four underscores before the month.
    struct Case {
        DWORD type;
        const wchar_t* part1;
        const wchar_t* part2;
        int month, year;
        const wchar_t* name;
    } cases[] = {
        {2, L"", L"", 12, 2010, L"\\Storage\\Data\\wifi_122010.dat"},
        {1, L"ignored", L"x", 3, 2009, L"\\Storage\\Data\\usb_032009.dat"},
        {4, L"GPRS1", L"internet", 1, 2009, L"\\Storage\\Data\\gprs_GPRS1_internet_012009.dat"},
        {3, L"BLUETOOTH", L"", 5, 2009, L"\\Storage\\Data\\bth_BLUETOOTH__052009.dat"},
        {7, L"a/b:c", L"..", 6, 2009, L"\\Storage\\Data\\gprs_a_b_c____062009.dat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, GetDataFileName(c.type, c.part1, c.part2, c.month, c.year));
    // The prefix equals the start of the monthly name and ends before the underscore that precedes
    // the month.
    EXPECT_EQ(L"\\Storage\\Data\\gprs_GPRS1_internet", GetGprsDataFilePrefix(L"GPRS1", L"internet"));
}

TEST_F(DataFilesTest, SanitiserChangesOnlyWhatNoFileNameMayHold)
{
    EXPECT_EQ(L"My Provider (EU) 3G.net", SanitizeFileNamePart(L"My Provider (EU) 3G.net"));
    EXPECT_EQ(L"_________", SanitizeFileNamePart(L"\\/:*?\"<>|"));
    // A part made of one or two dots would name the current or parent folder, so its dots are
    // replaced. Three dots, or a dot inside a name as in "3G.net", are kept.
    EXPECT_EQ(L"_", SanitizeFileNamePart(L"."));
    EXPECT_EQ(L"__", SanitizeFileNamePart(L".."));
    EXPECT_EQ(L"...", SanitizeFileNamePart(L"..."));
    EXPECT_EQ(L"a_b", SanitizeFileNamePart(std::wstring(L"a\tb")));
}

TEST_F(DataFilesTest, MonthOfATimeValueAndLongNamePartsWhole)
{
    // 2009-01-31 23:59:59 and 2009-02-01 00:00:00
    EXPECT_EQ(L"\\Storage\\Data\\usb_012009.dat", GetMonthDataFileName(1, L"", L"", 1233446399));
    // One second later than the value above, which is enough to move to the next month's file. The
    // time value is used without a time zone shift.
    EXPECT_EQ(L"\\Storage\\Data\\usb_022009.dat", GetMonthDataFileName(1, L"", L"", 1233446400));
    // Two parts of 300 characters make a name well beyond MAX_PATH (260), so a fixed buffer of
    // that size would cut it.
    const std::wstring longPart(300, L'x');
    EXPECT_EQ(L"\\Storage\\Data\\gprs_" + longPart + L"_" + longPart + L"_072011.dat",
              GetDataFileName(4, longPart, longPart, 7, 2011));
    EXPECT_EQ(L"\\Storage\\Data\\gprs_" + longPart + L"_a_b", GetGprsDataFilePrefix(longPart, L"a:b"));
}

TEST_F(DataFilesTest, InstallationFolderIsReadAndAMissingOneStoredEmpty)
{
    SetRegString(kProductKey, L"AppPath", L"\\Program Files\\Orn Linktally");
    EXPECT_EQ(L"\\Program Files\\Orn Linktally", GetAppPath());
    ResetProductKey();
    // The read of a missing folder answers an empty text and also creates the value, as the next
    // check shows.
    EXPECT_EQ(L"", GetAppPath());
    EXPECT_EQ(std::optional<std::wstring>(L""), GetRegString(kProductKey, L"AppPath"));
}

TEST_F(DataFilesTest, MissingDataPathIsStoredEmpty)
{
    ResetProductKey();
    // The separator is added even when the folder is empty, so the name then starts at the root.
    EXPECT_EQ(L"\\usb_032009.dat", GetDataFileName(1, L"", L"", 3, 2009));
    EXPECT_EQ(std::optional<std::wstring>(L""), GetRegString(kProductKey, L"DataPath"));
}

TEST(StringUtil, SplitString)
{
    using V = std::vector<std::wstring>;
    EXPECT_EQ((V{L"a", L"b"}), SplitString(L"a;b", L';', L'\\'));
    // An escaped separator does not split, and the escape character stays in the part: the caller
    // gets "a\;b" with the backslash still there.
    EXPECT_EQ((V{L"a\\;b", L"c"}), SplitString(L"a\\;b;c", L';', L'\\'));
    EXPECT_EQ((V{L"", L"a"}), SplitString(L";a", L';', L'\\'));
    EXPECT_EQ((V{L"a", L""}), SplitString(L"a;", L';', L'\\'));
    // Each unescaped separator adds one part to the first, so an empty text gives one empty part
    // and not an empty list.
    EXPECT_EQ((V{L""}), SplitString(L"", L';', L'\\'));
}

TEST(StringUtil, PathParts)
{
    // Without a backslash, both the directory and the file name are the whole text.
    EXPECT_EQ(L"plain", GetPathDirectory(L"plain"));
    EXPECT_EQ(L"\\Windows", GetPathDirectory(L"\\Windows\\"));
    EXPECT_EQ(L"\\Windows", GetPathDirectory(L"\\Windows\\x.exe"));
    EXPECT_EQ(L"x.exe", GetPathFileName(L"\\Windows\\x.exe"));
    EXPECT_EQ(L"x.exe", GetPathFileName(L"x.exe"));
}

TEST(AppNames, DisplayNames)
{
    // An unlisted program is shown by its file name without the folder, as with mytool.exe. An
    // empty image name gives "system".
    struct Case {
        const wchar_t* image;
        const wchar_t* display;
    } cases[] = {
        {L"\\Windows\\DEVICE.EXE", L"system"},
        {L"\\Windows\\IExplore.exe", L"Internet Explorer"},
        {L"\\Program Files\\Tool\\mytool.exe", L"mytool.exe"},
        {L"", L"system"},
        {L"\\Windows\\udp2tcp.exe", L"system"},
        {L"\\Windows\\connmgr.exe", L"system"},
        {L"\\Windows\\rndisfn.dll", L"RNDIS driver"},
        {L"\\Windows\\repllog.exe", L"ActiveSync"},
        {L"\\Windows\\wlmmailplugin.dll", L"Windows Live"},
        {L"\\Program Files\\Orn Linktally\\OrnLinktally.exe", L"Orn Linktally"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.display, GetAppDisplayName(c.image)) << c.image;
}

TEST(AppNames, HandlesOfSimulatedProcesses)
{
    const wchar_t key[] = L"Software\\LinktallySim\\Processes\\mail";
    SetRegString(key, L"Image", L"\\Windows\\tmail.exe");
    SetRegDword(key, L"Handle", 0x4A001002);
    // Without the wait, a description loaded by an earlier lookup could still be in use and would
    // lack this process.
    Sleep(600); // a lookup reloads the description at most twice a second
    EXPECT_EQ(L"\\Windows\\tmail.exe", GetAppNameByHandle(reinterpret_cast<HANDLE>(0x4A001002)));
    // A handle that names nothing gives "system".
    EXPECT_EQ(L"system", GetAppNameByHandle(reinterpret_cast<HANDLE>(0x4A00FFF0)));
    EXPECT_EQ(L"system", GetAppNameByHandle(nullptr));
    // The program's own modules are named by the system.
    const std::wstring own = GetAppNameByHandle(GetModuleHandleW(L"kernel32.dll"));
    // The path comes from Windows with its own spelling, so only the file name is compared, and
    // without case.
    EXPECT_TRUE(EqualsNoCase(L"kernel32.dll", GetPathFileName(own))) << own;
    // This test has no fixture to clean up, so it must remove the simulated process itself.
    DeleteRegistryTree(L"Software\\LinktallySim\\Processes");
}
