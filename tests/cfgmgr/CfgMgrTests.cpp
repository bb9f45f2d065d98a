// Configuration manager and registry change notification stand-ins.
#include "CfgMgr.h"
#include "RegChange.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace TestSupport;

namespace {

// The uneven blanks between the elements are part of the test: the parser has to accept white
// space there.
const wchar_t kEntriesQuery[] =
    L"<wap-provisioningdoc>    <characteristic-query type=\"CM_GPRSEntries\" />    "
    L"<characteristic-query type=\"CM_PPPEntries\" /> </wap-provisioningdoc> ";

// A null apn leaves the Apn value out altogether, as for the PPP entry, instead of storing an
// empty one.
void AddEntry(const std::wstring& name, const wchar_t* section, const wchar_t* deviceName, const wchar_t* apn)
{
    const std::wstring key = std::wstring(kConnMgrEntriesKey) + L"\\" + name;
    SetRegString(key.c_str(), L"Section", section);
    SetRegString(key.c_str(), L"DeviceName", deviceName);
    if (apn)
        SetRegString(key.c_str(), L"Apn", apn);
}

struct Result {
    HRESULT hr;
    std::wstring xml;
};

// Copies the answer before freeing it, because the caller owns the buffer and must release it with
// delete[]. A null answer becomes an empty string, since a std::wstring must not be built from a
// null pointer.
Result Process(const std::wstring& doc)
{
    LPWSTR out = nullptr;
    const HRESULT hr = DMProcessConfigXML(doc.c_str(), CFGFLAG_PROCESS, &out);
    Result r{hr, out ? out : L""};
    delete[] out;
    return r;
}

// Clears both keys before and after each test. The configuration manager key holds the uninstall
// counts and the Fail switch, so leftovers would change the results of later tests.
class CfgMgrTest : public testing::Test {
protected:
    void SetUp() override
    {
        DeleteRegistryTree(kConnMgrEntriesKey);
        DeleteRegistryTree(kConfigManagerKey);
    }
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(CfgMgrTest, ListsEntriesWithDeviceTypeAndNameBeforeTheirAccessPoint)
{
    AddEntry(L"GPRS1", L"GPRS", L"Cellular Line", L"internet");
    AddEntry(L"BT Dialup", L"PPP", L"Bluetooth Modem 1", nullptr);
    const Result r = Process(kEntriesQuery);
    ASSERT_EQ(S_OK, r.hr);
    const size_t gprs = r.xml.find(L"<characteristic type=\"CM_GPRSEntries\">");
    const size_t ppp = r.xml.find(L"<characteristic type=\"CM_PPPEntries\">");
    ASSERT_NE(std::wstring::npos, gprs);
    ASSERT_NE(std::wstring::npos, ppp);
    // Each search starts at the previous hit, which ties the order of elements together. A miss
    // gives npos, and searching from npos misses again, so one missing element makes a comparison
    // below fail.
    const size_t entry = r.xml.find(L"<characteristic type=\"GPRS1\">", gprs);
    const size_t type = r.xml.find(L"<parm name=\"DeviceType\" value=\"modem\"", entry);
    const size_t name = r.xml.find(L"<parm name=\"DeviceName\" value=\"Cellular Line\"", type);
    const size_t part = r.xml.find(L"<characteristic type=\"DevSpecificCellular\">", name);
    const size_t apn = r.xml.find(L"<parm name=\"GPRSInfoAccessPointName\" value=\"internet\"", part);
    EXPECT_LT(entry, type);
    EXPECT_LT(part, apn);
    // The access point comes before the PPP section, so it belongs to the GPRS entry.
    EXPECT_LT(apn, ppp);
    EXPECT_NE(std::wstring::npos, r.xml.find(L"<characteristic type=\"DevSpecificUnimodem\">", ppp));
}

TEST_F(CfgMgrTest, AnswersOneEntrysAccessPointAndFailsForUnknownEntries)
{
    // The registry holds the plain name while query and answer carry it as "A&amp;B". The lookup
    // must unescape it and the answer must escape it again.
    AddEntry(L"A&B", L"GPRS", L"Cellular Line", L"apn.example");
    const std::wstring query =
        L"<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\"><characteristic type=\"A&amp;B\">"
        L"<characteristic type=\"DevSpecificCellular\"><parm-query name=\"GPRSInfoAccessPointName\"/>"
        L"</characteristic></characteristic></characteristic></wap-provisioningdoc>";
    const Result r = Process(query);
    ASSERT_EQ(S_OK, r.hr);
    EXPECT_NE(std::wstring::npos, r.xml.find(L"<parm name=\"GPRSInfoAccessPointName\" value=\"apn.example\""));
    EXPECT_NE(std::wstring::npos, r.xml.find(L"type=\"A&amp;B\""));
    std::wstring unknown = query;
    // 7 is the length of the escaped name "A&amp;B", so the whole name is swapped and the document
    // stays well formed.
    unknown.replace(unknown.find(L"A&amp;B"), 7, L"Other");
    EXPECT_EQ(E_FAIL, Process(unknown).hr);
}

TEST_F(CfgMgrTest, RecordsUninstallDocuments)
{
    const wchar_t doc[] = L"<wap-provisioningdoc><characteristic type=\"UnInstall\"><characteristic type=\"Old App\">"
                          L"<parm name=\"uninstall\" value=\"1\"/></characteristic></characteristic></wap-provisioningdoc>";
    EXPECT_EQ(S_OK, Process(doc).hr);
    // The same document again: each run adds one to the count kept under the application's name,
    // which makes 2.
    EXPECT_EQ(S_OK, Process(doc).hr);
    EXPECT_EQ(std::optional<DWORD>(2), GetRegDword((std::wstring(kConfigManagerKey) + L"\\Uninstalled").c_str(), L"Old App"));
}

TEST_F(CfgMgrTest, MalformedDocumentsAndARefusingDeviceFail)
{
    EXPECT_EQ(E_INVALIDARG, Process(L"<wap-provisioningdoc><characteristic type=\"x\">").hr);
    EXPECT_EQ(E_INVALIDARG, Process(L"not xml").hr);
    // Starts as a non-null dummy, so the null seen afterwards proves that the call clears the
    // output even when it refuses its input.
    LPWSTR out = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(E_INVALIDARG, DMProcessConfigXML(nullptr, CFGFLAG_PROCESS, &out));
    EXPECT_EQ(nullptr, out);
    // With this value set, a query that is otherwise answered fails with E_FAIL, distinct from the
    // E_INVALIDARG given for bad documents.
    SetRegDword(kConfigManagerKey, L"Fail", 1);
    EXPECT_EQ(E_FAIL, Process(kEntriesQuery).hr);
}

TEST(RegChange, SignalsOnceASubkeyIsAddedAndAfterRearming)
{
    const wchar_t kWatched[] = L"Software\\LinktallySim\\RegChangeTest";
    // A key left from an earlier run could already contain "a", and then writing below it would
    // add no name and signal nothing.
    DeleteRegistryTree(kWatched);
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWatched, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // Watches the whole subtree, but only for keys being added or removed; value changes are not
    // asked for.
    HANDLE change = CeFindFirstRegChange(key, TRUE, REG_NOTIFY_CHANGE_NAME);
    RegCloseKey(key); // the watch keeps a key of its own
    ASSERT_NE(INVALID_HANDLE_VALUE, change);
    // Nothing has changed yet, so the wait has to run out; otherwise the next one could pass on an
    // early signal.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(change, 100));
    // The signal comes from the new key "a", not from the value written into it.
    SetRegDword((std::wstring(kWatched) + L"\\a").c_str(), L"v", 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 2000));
    // Rearms the watch before the next change, so the second wait answers to that change and not
    // to the first.
    ASSERT_TRUE(CeFindNextRegChange(change));
    // Two levels down, which relies on the subtree flag given at the start.
    SetRegDword((std::wstring(kWatched) + L"\\b\\c").c_str(), L"v", 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 2000));
    EXPECT_TRUE(CeFindCloseRegChange(change));
    // Once closed, the handle no longer names a watch and rearming it is refused.
    EXPECT_FALSE(CeFindNextRegChange(change));
    DeleteRegistryTree(kWatched);
}
