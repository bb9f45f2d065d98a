// Access point names by connection name: fixed connections, settings, the configuration
// manager and the per-process cache; XML text of the provisioning documents.
#include "CfgMgr.h"
#include "ConnSettings.h"
#include "ConnectionList.h"
#include "TestSupport.h"
#include "XmlText.h"
#include <gtest/gtest.h>
#include <string>

using namespace TestSupport;

namespace {

// Writes an entry for the simulated device as a subkey named after the connection. Calling it
// again with the same name replaces the access point in place, which the cache test relies on to
// make the device's answer differ from the cached one.
void AddGprsEntry(const std::wstring& name, const std::wstring& apn)
{
    const std::wstring key = std::wstring(kConnMgrEntriesKey) + L"\\" + name;
    SetRegString(key.c_str(), L"Section", L"GPRS");
    SetRegString(key.c_str(), L"Apn", apn);
}

// While this is on, a query yields no access point. A test that still gets one has therefore shown
// that the answer came from somewhere else.
void SetConfigManagerFails(bool fails)
{
    SetRegDword(kConfigManagerKey, L"Fail", fails ? 1 : 0);
}

// The access point cache lives as long as the process: every test uses names of its own.
class AccessPointTest : public testing::Test {
protected:
    // The failure switch is a value under the configuration manager's key, so deleting that key
    // also switches it off. The cache cannot be cleared here.
    void SetUp() override
    {
        ResetProductKey();
        DeleteRegistryTree(kConnMgrEntriesKey);
        DeleteRegistryTree(kConfigManagerKey);
    }
    void TearDown() override { SetUp(); }
};

} // namespace

TEST(XmlTextTest, EscapesAndUnescapesThePredefinedEntities)
{
    EXPECT_EQ(L"Tom &amp; &lt;Jerry&gt; &quot;x&quot; &apos;y&apos;", EscapeXml(L"Tom & <Jerry> \"x\" 'y'"));
    // The text is decoded in one pass: "&amp;amp;" gives "&amp;", not "&". Unknown entities and
    // lone ampersands stay as they are.
    const struct {
        const wchar_t* escaped;
        const wchar_t* plain;
    } cases[] = {
        {L"a&amp;b", L"a&b"},       {L"&lt;&gt;&quot;&apos;", L"<>\"'"}, {L"&amp;amp;", L"&amp;"},
        {L"AT&T", L"AT&T"},         {L"&unknown; &", L"&unknown; &"},  {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.plain), UnescapeXml(c.escaped));
    // The tail already looks like an entity. It has to become "&amp;amp;" when escaped, or
    // decoding would shorten it to "&".
    const std::wstring odd = L"a&b<c>\"d\"'e'&amp;";
    EXPECT_EQ(odd, UnescapeXml(EscapeXml(odd)));
}

TEST_F(AccessPointTest, FixedConnectionsGiveTheirWordInLowerCase)
{
    // With queries refused, the words below can only come from the name itself.
    SetConfigManagerFails(true);
    EXPECT_EQ(L"wifi", GetApnByConnectionName(L"WIFI"));
    EXPECT_EQ(L"usb", GetApnByConnectionName(L"Usb"));
    EXPECT_EQ(L"bluetooth", GetApnByConnectionName(L"BlueTooth"));
    EXPECT_EQ(L"", GetApnByConnectionName(L""));
}

TEST_F(AccessPointTest, SettingsApnAnswersWithoutAQueryAndIsNotCached)
{
    // The setting and the device entry hold different access points, so the result tells which
    // source answered.
    ConnSetting setting;
    setting.name = L"Settings Web";
    setting.apn = L"stored.apn";
    WriteConnectionSettings({setting});
    AddGprsEntry(L"Settings Web", L"device.apn");
    SetConfigManagerFails(true);
    EXPECT_EQ(L"stored.apn", GetApnByConnectionName(L"Settings Web"));

    // Without the setting the next call asks the configuration manager.
    DeleteRegistryTree(kConnSettingsKey);
    SetConfigManagerFails(false);
    // Had the first call cached "stored.apn", it would come back here although the setting is
    // gone.
    EXPECT_EQ(L"device.apn", GetApnByConnectionName(L"Settings Web"));
}

TEST_F(AccessPointTest, ConfigurationManagerAnswerIsCachedForTheProcess)
{
    AddGprsEntry(L"Cached Web", L"first.apn");
    EXPECT_EQ(L"first.apn", GetApnByConnectionName(L"Cached Web"));
    // A second query would see the new access point, or fail.
    AddGprsEntry(L"Cached Web", L"second.apn");
    SetConfigManagerFails(true);
    EXPECT_EQ(L"first.apn", GetApnByConnectionName(L"Cached Web"));
}

TEST_F(AccessPointTest, UnknownConnectionStaysEmptyFromTheCache)
{
    // An empty answer is cached as well, so an entry added later under this name stays unseen
    // until the process ends.
    EXPECT_EQ(L"", GetApnByConnectionName(L"Not There"));
    AddGprsEntry(L"Not There", L"late.apn");
    EXPECT_EQ(L"", GetApnByConnectionName(L"Not There"));

    // This part needs a new name, because "Not There" would be answered from the cache without
    // reaching the refusal.
    SetConfigManagerFails(true);
    AddGprsEntry(L"Refused", L"refused.apn");
    EXPECT_EQ(L"", GetApnByConnectionName(L"Refused"));
}

TEST_F(AccessPointTest, NamesWithMarkupCharactersRoundTrip)
{
    AddGprsEntry(L"Tom & \"Jerry\" <1>", L"a&b.example");
    EXPECT_EQ(L"a&b.example", GetApnByConnectionName(L"Tom & \"Jerry\" <1>"));
    // The name stands inside a quoted attribute. An unescaped quote would end the attribute early
    // and the rest would be read as markup.
    EXPECT_NE(std::wstring::npos, BuildApnQuery(L"x\"/><y").find(L"type=\"x&quot;/&gt;&lt;y\""));
}

TEST_F(AccessPointTest, LongNamesAreQueriedWholeAndAccessPointsCutToAHundred)
{
    // A key name can hold 255 characters; escaped, the query is far beyond 512 characters.
    const std::wstring name = std::wstring(200, L'&') + std::wstring(55, L'n');
    // Each of the 200 ampersands becomes five characters, so the escaped name alone has 1000 + 55
    // = 1055. If the query were cut, the name would match no entry and the result would be empty.
    const std::wstring apn = std::wstring(150, L'a');
    AddGprsEntry(name, apn);
    EXPECT_EQ(apn.substr(0, kMaxEntryValueLength), GetApnByConnectionName(name));
}

TEST(ApnAnswerTest, AccessPointIsTakenFromTheFirstParameterUpToItsQuote)
{
    // The text between the parameter's name and its value must match exactly, so a second blank
    // already means no access point. A value without a closing quote gives an empty result, not
    // the rest of the answer.
    const struct {
        const wchar_t* answer;
        const wchar_t* apn;
    } cases[] = {
        {L"<parm name=\"GPRSInfoAccessPointName\" value=\"internet\"/>", L"internet"},
        {L"<parm name=\"GPRSInfoAccessPointName\" value=\"one\"/><parm name=\"GPRSInfoAccessPointName\" value=\"two\"/>",
         L"one"},
        {L"<parm name=\"GPRSInfoAccessPointName\" value=\"\"/>", L""},
        {L"<parm name=\"GPRSInfoAccessPointName\" value=\"no closing quote", L""},
        {L"<parm name=\"GPRSInfoAccessPointName\"  value=\"two blanks\"/>", L""},
        {L"<parm name=\"Other\" value=\"x\"/>", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.apn), FindApnInAnswer(c.answer));
}
