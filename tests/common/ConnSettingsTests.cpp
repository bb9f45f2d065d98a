// Connection settings store: the "wifi" and "present" rules, write-back of defaults, refused names.
#include "ConnSettings.h"
#include "RegistryKey.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

const std::wstring kConn = kConnSettingsKey;

// Joins by plain concatenation, so a name that holds a backslash addresses a deeper key. The
// refused-name tests use this to look below the "usb" subkey.
std::wstring ConnKey(const std::wstring& name)
{
    return kConn + L"\\" + name;
}

// The object is needed only for its constructor, which creates a missing key by default. The key
// is left without values, so the next read finds nothing but defaults.
void CreateKey(const std::wstring& path)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str());
}

// Compares with case, unlike the registry. The pointer points into the list and is valid only
// until the vector changes.
const ConnSetting* Find(const std::vector<ConnSetting>& list, const std::wstring& name)
{
    for (const ConnSetting& s : list)
        if (s.name == name)
            return &s;
    return nullptr;
}

class ConnSettingsTest : public testing::Test {
protected:
    void SetUp() override { ResetProductKey(); }
    void TearDown() override { ResetProductKey(); }
};

} // namespace

TEST_F(ConnSettingsTest, WifiIsListedOnlyWhilePresent)
{
    // Marks rows where no value is written, so 0xFFFFFFFF itself cannot be tested as a stored
    // number.
    constexpr DWORD kMissing = 0xFFFFFFFF;
    // The default of "present" depends on the name: 0 for "wifi" in either spelling, 1 for "usb".
    // Only a wifi subkey is hidden by 0; GPRS1 with a stored 0 stays listed.
    struct Case {
        const wchar_t* subkey;
        DWORD present; // kMissing: no value
        bool listed;
        DWORD presentAfter;
    } cases[] = {
        {L"wifi", kMissing, false, 0},
        {L"wifi", 0, false, 0},
        {L"wifi", 1, true, 1},
        {L"WiFi", kMissing, false, 0},
        {L"WiFi", 1, true, 1},
        {L"usb", kMissing, true, 1},
        {L"GPRS1", 0, true, 0},
    };
    for (const Case& c : cases) {
        // "wifi" and "WiFi" are one key to the registry. Without a reset in each round, a row with
        // a missing value would find the number left by an earlier row, and the key would keep its
        // first spelling.
        ResetProductKey();
        CreateKey(ConnKey(c.subkey));
        if (c.present != kMissing)
            SetRegDword(ConnKey(c.subkey).c_str(), L"present", c.present);
        std::vector<ConnSetting> list;
        ReadConnectionSettings(list);
        const ConnSetting* found = Find(list, c.subkey);
        EXPECT_EQ(c.listed, found != nullptr) << c.subkey << " present " << c.present;
        // Checked for unlisted rows too: a wifi subkey without the value is left out of the list,
        // yet the read still stores 0 in it.
        EXPECT_EQ(std::optional<DWORD>(c.presentAfter), GetRegDword(ConnKey(c.subkey).c_str(), L"present"))
            << c.subkey;
        if (found) {
            EXPECT_EQ(static_cast<BOOL>(c.presentAfter), found->present);
        }
    }
}

TEST_F(ConnSettingsTest, EmptySubkeyReadsDefaultsAndStoresTheNumbers)
{
    CreateKey(ConnKey(L"GPRS1"));
    std::vector<ConnSetting> list;
    ReadConnectionSettings(list);
    ASSERT_EQ(1u, list.size());
    const ConnSetting& s = list[0];
    EXPECT_EQ(L"GPRS1", s.name);
    EXPECT_EQ(L"", s.apn);
    EXPECT_EQ(0u, s.tariff_id);
    EXPECT_EQ(1, s.enabled);
    EXPECT_EQ(2u, s.today);
    EXPECT_EQ(1, s.show_today);
    EXPECT_EQ(1, s.present);
    const std::wstring key = ConnKey(L"GPRS1");
    const std::pair<const wchar_t*, DWORD> stored[] = {
        {L"tariff_id", 0}, {L"enabled", 1}, {L"today", 2}, {L"show_today", 1}, {L"present", 1}};
    for (const auto& [name, value] : stored)
        EXPECT_EQ(std::optional<DWORD>(value), GetRegDword(key.c_str(), name)) << name;
    // Only the numbers are written back. A missing access point name reads as empty and stays
    // missing.
    EXPECT_FALSE(GetRegType(key.c_str(), L"apn"));
}

TEST_F(ConnSettingsTest, StoredValuesAreRead)
{
    const std::wstring key = ConnKey(L"GPRS1");
    SetRegString(key.c_str(), L"apn", L"internet");
    SetRegDword(key.c_str(), L"tariff_id", 0x8000001);
    SetRegDword(key.c_str(), L"enabled", 0);
    SetRegDword(key.c_str(), L"today", 3);
    SetRegDword(key.c_str(), L"show_today", 0);
    ConnSetting s;
    // The key was created as "GPRS1". The lookup ignores case, and the result carries the spelling
    // that was asked for, not the stored one.
    ASSERT_TRUE(ReadConnectionSetting(L"gprs1", s));
    EXPECT_EQ(L"gprs1", s.name);
    EXPECT_EQ(L"internet", s.apn);
    EXPECT_EQ(0x8000001u, s.tariff_id);
    EXPECT_EQ(0, s.enabled);
    EXPECT_EQ(3u, s.today);
    EXPECT_EQ(0, s.show_today);
    // No "present" value was stored above, so this 1 is the default for a name other than wifi.
    EXPECT_EQ(1, s.present);
}

TEST_F(ConnSettingsTest, UnknownOrRefusedNameReadsNothingAndCreatesNothing)
{
    // Makes the nested key real, so its refusal below comes from the backslash in the name and not
    // from a missing key.
    CreateKey(ConnKey(L"usb\\Tariffs"));
    const wchar_t* names[] = {L"nosuch", L"", L"usb\\Tariffs", L"..\\..\\Alarms"};
    for (const wchar_t* name : names) {
        ConnSetting s;
        // A marker value: a failed read must leave the caller's structure as it was.
        s.apn = L"untouched";
        EXPECT_FALSE(ReadConnectionSetting(name, s)) << name;
        EXPECT_EQ(L"untouched", s.apn) << name;
    }
    EXPECT_FALSE(RegKeyExists(ConnKey(L"nosuch").c_str()));
    // A read stores missing numbers, so an "enabled" value here would show that a refused name had
    // been opened after all.
    EXPECT_FALSE(GetRegType(ConnKey(L"usb\\Tariffs").c_str(), L"enabled"));
    EXPECT_FALSE(GetRegType(kConn.c_str(), L"enabled"));
}

TEST_F(ConnSettingsTest, WriteStoresFourValuesAndLeavesTodayToTheNextRead)
{
    ConnSetting s;
    s.name = L"GPRS1";
    s.apn = L"internet";
    s.tariff_id = 7;
    s.enabled = TRUE;
    s.present = FALSE;
    // Differs from the default 2, so the read at the end can tell a stored value from a default.
    s.today = 1;
    s.show_today = FALSE;
    WriteConnectionSettings({s});
    const std::wstring key = ConnKey(L"GPRS1");
    EXPECT_EQ(std::optional<std::wstring>(L"internet"), GetRegString(key.c_str(), L"apn"));
    EXPECT_EQ(std::optional<DWORD>(7), GetRegDword(key.c_str(), L"tariff_id"));
    EXPECT_EQ(std::optional<DWORD>(1), GetRegDword(key.c_str(), L"enabled"));
    EXPECT_EQ(std::optional<DWORD>(0), GetRegDword(key.c_str(), L"present"));
    EXPECT_FALSE(GetRegType(key.c_str(), L"today"));
    EXPECT_FALSE(GetRegType(key.c_str(), L"show_today"));

    ConnSetting read;
    ASSERT_TRUE(ReadConnectionSetting(L"GPRS1", read));
    EXPECT_EQ(2u, read.today);
    EXPECT_EQ(std::optional<DWORD>(2), GetRegDword(key.c_str(), L"today"));
}

TEST_F(ConnSettingsTest, WriteSkipsRefusedNames)
{
    // The refused names come first, which shows that the writer skips them and goes on to "usb"
    // instead of stopping.
    std::vector<ConnSetting> list(3);
    list[0].name = L"";
    list[1].name = L"evil\\Tariffs";
    list[2].name = L"usb";
    list[2].enabled = TRUE;
    WriteConnectionSettings(list);
    EXPECT_FALSE(GetRegType(kConn.c_str(), L"apn"));
    EXPECT_FALSE(RegKeyExists(ConnKey(L"evil").c_str()));
    EXPECT_EQ(std::optional<DWORD>(1), GetRegDword(ConnKey(L"usb").c_str(), L"enabled"));
}
