// The scan of the connection-entry answer and the connection-entries thread following the
// simulated device's entries.
#include "CfgMgr.h"
#include "ConnEntriesThread.h"
#include "ConnectionList.h"
#include "SrvProtocol.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

// Reduces the entries to plain pairs that compare with ==. The order is kept, so every comparison
// also checks the order in which entries were listed.
Entries Pairs(const std::vector<ConnectionEntry>& entries)
{
    Entries pairs;
    for (const ConnectionEntry& e : entries)
        pairs.emplace_back(e.name, e.apn);
    return pairs;
}

// Answers in the device's form: type and name of an entry before its device-specific part.
std::wstring Parm(const std::wstring& name, const std::wstring& value)
{
    // Nothing is escaped here. Callers pass text as it stands in XML, such as "&amp;bc" in the
    // test of long values.
    return L"<parm name=\"" + name + L"\" value=\"" + value + L"\"/>";
}

// The Enabled parameter comes before the parts under test, so the scan has to look past a
// parameter it is not searching for.
std::wstring Entry(const std::wstring& name, const std::wstring& inner)
{
    return L"<characteristic type=\"" + name + L"\">" + Parm(L"Enabled", L"1") + inner + L"</characteristic>";
}

// GPRSInfoValid precedes the access point, as a further parameter the scan must pass over.
std::wstring CellularPart(const std::wstring& apn)
{
    return L"<characteristic type=\"DevSpecificCellular\">" + Parm(L"GPRSInfoValid", L"1")
           + Parm(L"GPRSInfoAccessPointName", apn) + L"</characteristic>";
}

const std::wstring kModemPart = L"<characteristic type=\"DevSpecificUnimodem\">" + Parm(L"DeviceConfig", L"")
                                + L"</characteristic>";

// With a device type other than "modem" the entry is still well formed, but the scan skips it and
// goes on. An entry lacking a part ends the scan instead.
std::wstring Cellular(const std::wstring& name, const std::wstring& apn, const std::wstring& deviceType = L"modem")
{
    return Entry(name, Parm(L"DeviceType", deviceType) + Parm(L"DeviceName", L"Cellular Line") + CellularPart(apn));
}

// The device name decides whether a modem is listed: names beginning with "Bluetooth" in any case
// are taken in these tests, infrared and serial ones are not. Such an entry has no access point.
std::wstring Modem(const std::wstring& name, const std::wstring& deviceName)
{
    return Entry(name, Parm(L"DeviceType", L"modem") + Parm(L"DeviceName", deviceName) + kModemPart);
}

// The cellular section comes first, so expected lists name the cellular entries before the modems.
std::wstring Answer(const std::wstring& gprs, const std::wstring& ppp)
{
    return L"<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\">" + gprs
           + L"</characteristic><characteristic type=\"CM_PPPEntries\">" + ppp
           + L"</characteristic></wap-provisioningdoc>";
}

std::wstring ReadFixture(const std::wstring& name)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(BinPath(L"testdata\\" + name));
    std::wstring text(bytes.size(), L'\0');
    // One wide character per byte is enough room, since UTF-8 never decodes to more UTF-16 units
    // than it has bytes: one to three bytes give one unit, four bytes give two. No separate call
    // to measure the length is needed.
    const int n = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()));
    // Cuts off the unused tail, which would otherwise stay in the text as null characters. A
    // failed conversion returns 0 and leaves an empty text.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Both parts are kept because a scan that ends early still delivers the entries it found before
// the break.
struct ScanResult {
    BOOL complete;
    Entries entries;
};

ScanResult Scan(const std::wstring& answer)
{
    std::vector<ConnectionEntry> entries;
    const BOOL complete = ParseConnectionEntries(answer, entries);
    return {complete, Pairs(entries)};
}

} // namespace

TEST(ConnEntriesScanTest, DeviceAnswerListsCellularAndBluetoothModemsOnly)
{
    const std::wstring answer = ReadFixture(L"connentries_device.xml");
    // Stops here if the fixture could not be read or converted, so that the failure does not look
    // like one of the scan.
    ASSERT_FALSE(answer.empty());
    const ScanResult r = Scan(answer);
    EXPECT_TRUE(r.complete);
    // Skipped: a GPRS entry that is no modem, an infrared and a serial modem.
    const Entries expected = {{L"Orn Web", L"web.orn.example"}, {L"Orn MMS", L"mms.orn.example"},
                              {L"Tom & Jerry's", L"a&b<c>\""}, {L"BT Dial-up", L""}, {L"Phone BT", L""}};
    // The names and access points are compared in decoded form, with real ampersands, quotes and
    // angle brackets.
    EXPECT_EQ(expected, r.entries);
}

TEST(ConnEntriesScanTest, AnswerWithOnlyThePppSectionListsItsModems)
{
    // There is no cellular section at all, yet the scan counts as complete: one of the two
    // sections is enough.
    const std::wstring answer = L"<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\">"
                                + Modem(L"BT1", L"Bluetooth Modem") + Modem(L"Dial", L"Hayes Compatible on COM1:")
                                + Modem(L"bt2", L"bluetoothX") + L"</characteristic></wap-provisioningdoc>";
    const ScanResult r = Scan(answer);
    EXPECT_TRUE(r.complete);
    // "Dial" is skipped for its serial device name. "bluetoothX" passes, so neither the case nor
    // what follows the word matters.
    EXPECT_EQ((Entries{{L"BT1", L""}, {L"bt2", L""}}), r.entries);
}

TEST(ConnEntriesScanTest, EachEntryGetsItsOwnAccessPoint)
{
    // A Bluetooth modem after a cellular entry has none; a skipped entry lends nothing.
    const ScanResult r = Scan(Answer(Cellular(L"GPRS", L"internet") + Cellular(L"Other", L"vpn.apn", L"vpn")
                                         + Cellular(L"MMS", L"mms"),
                                     Modem(L"BT", L"Bluetooth") + Modem(L"IR", L"Infrared Port")));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ((Entries{{L"GPRS", L"internet"}, {L"MMS", L"mms"}, {L"BT", L""}}), r.entries);
}

TEST(ConnEntriesScanTest, LongNamesAndAccessPointsAreCutToTheirFirstHundredCharacters)
{
    const std::wstring name(120, L'n');
    // Decoded, this is 99 + 3 = 102 characters, and the hundredth is the ampersand. The result
    // must end in a plain "&" and lose "bc".
    const std::wstring apn = std::wstring(99, L'a') + L"&amp;bc";
    const ScanResult r = Scan(Answer(Cellular(name, apn), Modem(L"x" + name, L"BLUETOOTH")));
    EXPECT_TRUE(r.complete);
    // The modem's name has 121 characters and keeps the "x" and the first 99 of the others.
    EXPECT_EQ((Entries{{name.substr(0, 100), std::wstring(99, L'a') + L"&"}, {(L"x" + name).substr(0, 100), L""}}),
              r.entries);
}

TEST(ConnEntriesScanTest, AnEntryLackingAPartEndsTheScanAsIncomplete)
{
    const std::wstring good = Cellular(L"Good", L"good.apn");
    // This entry is sound but stands behind the broken one. Its absence from the result shows that
    // the scan stops at the fault and does not resume at the next entry.
    const std::wstring after = Cellular(L"After", L"after.apn");
    // In each case where another entry follows the broken one, that entry has the missing part. A
    // search running past the end of "Bad" would find it there and list "Bad" with a neighbour's
    // device type, name or access point. In "no cellular part" the broken entry is the last of its
    // section, so the search must not carry on into the modems either.
    const struct {
        const char* what;
        std::wstring gprs;
        std::wstring ppp;
    } cases[] = {
        {"no device type", good + Entry(L"Bad", Parm(L"DeviceName", L"Cellular Line") + CellularPart(L"bad")) + after,
         L""},
        {"no device name", good + Entry(L"Bad", Parm(L"DeviceType", L"modem") + CellularPart(L"bad")) + after, L""},
        {"no cellular part", good + Entry(L"Bad", Parm(L"DeviceType", L"modem") + Parm(L"DeviceName", L"Cellular Line")),
         Modem(L"BT", L"Bluetooth")},
        {"no access point",
         good
             + Entry(L"Bad", Parm(L"DeviceType", L"modem") + Parm(L"DeviceName", L"Cellular Line")
                                 + L"<characteristic type=\"DevSpecificCellular\"></characteristic>")
             + after,
         L""},
        {"no modem part", good, Entry(L"Bad", Parm(L"DeviceType", L"modem") + Parm(L"DeviceName", L"Bluetooth"))
                                    + Modem(L"BT", L"Bluetooth")},
    };
    for (const auto& c : cases) {
        const ScanResult r = Scan(Answer(c.gprs, c.ppp));
        EXPECT_FALSE(r.complete) << c.what;
        // The entries before the fault are kept, while FALSE tells the caller that the list may be
        // short.
        EXPECT_EQ((Entries{{L"Good", L"good.apn"}}), r.entries) << c.what;
    }
}

TEST(ConnEntriesScanTest, AnswerWithoutASectionIsIncompleteEmptySectionsAreNot)
{
    // FALSE separates an unusable answer from that of a device without entries, which is complete
    // and empty.
    EXPECT_FALSE(Scan(L"<wap-provisioningdoc></wap-provisioningdoc>").complete);
    EXPECT_FALSE(Scan(L"").complete);
    const ScanResult empty = Scan(Answer(L"", L""));
    EXPECT_TRUE(empty.complete);
    EXPECT_TRUE(empty.entries.empty());
}

namespace {

// Ties together a list, the thread that fills it and a window that is told about changes. The
// tests change the registry from outside, then wait for the thread to catch up, so they poll with
// a time limit instead of checking at once.
class ConnEntriesThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        DeleteRegistryTree(kConnMgrEntriesKey);
        DeleteRegistryTree(kConfigManagerKey);
        HKEY key;
        // The thread watches this key, so it must exist before the thread starts. Only its
        // existence matters, hence the handle is closed at once.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConnProviderKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        RegCloseKey(key);
        // A message-only window is never shown but still receives posted messages. It has to be
        // created on the test's own thread, because PeekMessageW only sees messages for windows of
        // the calling thread.
        m_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, m_window);
        m_list = std::make_unique<CConnectionList>();
        m_list->SetNotifyWindow(m_window);
    }

    void TearDown() override
    {
        // The list is missing if SetUp stopped at a failed assertion. Otherwise the thread has to
        // end first, since it uses the list and the window released below. Stopping must also
        // succeed when no thread was started or it has already ended.
        if (m_list) {
            EXPECT_TRUE(m_list->StopFilling(10000));
        }
        m_list.reset();
        if (m_window)
            DestroyWindow(m_window);
        DeleteRegistryTree(kConnMgrEntriesKey);
        DeleteRegistryTree(kConfigManagerKey);
    }

    // The first value creates the subkey, which can wake the thread before the access point is
    // written. Tests that add entries while the thread runs therefore call TouchProviderKey
    // afterwards.
    static void AddEntry(const std::wstring& name, const std::wstring& apn)
    {
        const std::wstring key = std::wstring(kConnMgrEntriesKey) + L"\\" + name;
        SetRegString(key.c_str(), L"Section", L"GPRS");
        SetRegString(key.c_str(), L"Apn", apn);
    }

    // Removing a subkey is itself a change the thread follows, so no touch is needed after it.
    static void RemoveEntry(const std::wstring& name)
    {
        DeleteRegistryTree((std::wstring(kConnMgrEntriesKey) + L"\\" + name).c_str());
    }

    // The thread follows subkeys only: a value written after its key was made is read at the
    // next change, which this makes.
    static void TouchProviderKey()
    {
        // A read between the two calls can list "~touch" for a moment. The removal triggers
        // another read, and WaitForEntries keeps polling until the list matches.
        AddEntry(L"~touch", L"");
        RemoveEntry(L"~touch");
    }

    static void SetConfigManagerFails(bool fails) { SetRegDword(kConfigManagerKey, L"Fail", fails ? 1 : 0); }

    // Removes the pending notices as it counts them, so it also serves to discard old ones before
    // a step whose own notice matters. The filter leaves other messages in the queue.
    int TakeNotices()
    {
        int count = 0;
        MSG msg;
        while (PeekMessageW(&msg, m_window, SRV_CONN_ENTRIES_CHANGED_MESSAGE, SRV_CONN_ENTRIES_CHANGED_MESSAGE,
                            PM_REMOVE))
            ++count;
        return count;
    }

    // Uses up every notice pending at that moment. Several changes may thus be covered by one
    // successful wait, and the next call needs a new notice.
    bool WaitForNotice() { return WaitUntil([this] { return TakeNotices() > 0; }, 10000); }

    bool WaitForEntries(const Entries& expected)
    {
        return WaitUntil(
            [&] {
                std::vector<ConnectionEntry> entries;
                // A limit of 0 makes each attempt return at once and leaves the waiting to
                // WaitUntil. An incomplete list never matches, even if its entries are the
                // expected ones.
                return m_list->GetEntries(entries, 0) && Pairs(entries) == expected;
            },
            10000);
    }

    // Waits up to five seconds for a first fill. The entries are returned even when complete is
    // FALSE, which lets the tests look at a list kept after a failed read.
    Entries CurrentEntries(BOOL& complete)
    {
        std::vector<ConnectionEntry> entries;
        complete = m_list->GetEntries(entries, 5000);
        return Pairs(entries);
    }

    HWND m_window = nullptr;
    std::unique_ptr<CConnectionList> m_list;
};

} // namespace

TEST_F(ConnEntriesThreadTest, EntriesAppearAndVanishWithTheProviderKeysSubkeys)
{
    // Written before the thread starts, so the first read finds the entry whole and needs no
    // touch.
    AddEntry(L"Net1", L"apn1");
    ASSERT_NE(nullptr, StartConnectionEntriesThread(*m_list));
    EXPECT_EQ(nullptr, StartConnectionEntriesThread(*m_list)) << "one filling thread per list";
    BOOL complete = FALSE;
    EXPECT_EQ((Entries{{L"Net1", L"apn1"}}), CurrentEntries(complete));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(WaitForNotice());
    EXPECT_TRUE(m_list->IsRunning());

    AddEntry(L"Net2", L"apn2");
    TouchProviderKey();
    EXPECT_TRUE(WaitForEntries({{L"Net1", L"apn1"}, {L"Net2", L"apn2"}}));
    EXPECT_TRUE(WaitForNotice());

    RemoveEntry(L"Net1");
    EXPECT_TRUE(WaitForEntries({{L"Net2", L"apn2"}}));

    EXPECT_TRUE(m_list->StopFilling(10000));
    EXPECT_FALSE(m_list->IsRunning());
}

TEST_F(ConnEntriesThreadTest, RefusingConfigurationManagerKeepsThePreviousList)
{
    AddEntry(L"Net1", L"apn1");
    AddEntry(L"Net2", L"apn2");
    ASSERT_NE(nullptr, StartConnectionEntriesThread(*m_list));
    ASSERT_TRUE(WaitForEntries({{L"Net1", L"apn1"}, {L"Net2", L"apn2"}}));
    // Discards the notices of the first fill, which would otherwise satisfy the wait for the
    // failed read below.
    TakeNotices();

    // The failure must be in force before the entry is removed, because the removal is what
    // triggers the read.
    SetConfigManagerFails(true);
    RemoveEntry(L"Net1");
    ASSERT_TRUE(WaitForNotice()) << "a failed read still tells the window";
    BOOL complete = TRUE;
    // "Net1" is still listed although its subkey is gone. The FALSE marks the list as possibly out
    // of date.
    EXPECT_EQ((Entries{{L"Net1", L"apn1"}, {L"Net2", L"apn2"}}), CurrentEntries(complete));
    EXPECT_FALSE(complete);

    SetConfigManagerFails(false);
    // Lifting the failure does not wake the thread; the touch causes the read that finally drops
    // "Net1".
    TouchProviderKey();
    EXPECT_TRUE(WaitForEntries({{L"Net2", L"apn2"}}));
}

TEST_F(ConnEntriesThreadTest, FailedFirstReadFillsAnIncompleteEmptyList)
{
    AddEntry(L"Net1", L"apn1");
    SetConfigManagerFails(true);
    ASSERT_NE(nullptr, StartConnectionEntriesThread(*m_list));
    BOOL complete = TRUE;
    // A failed first read still counts as a fill, so this returns without using up its waiting
    // time.
    EXPECT_TRUE(CurrentEntries(complete).empty());
    EXPECT_FALSE(complete);
    EXPECT_TRUE(WaitForNotice());
}

TEST_F(ConnEntriesThreadTest, WithoutTheProviderKeyTheEntriesAreReadOnceAndTheThreadEnds)
{
    DeleteRegistryTree(kConnProviderKey);
    const HANDLE thread = StartConnectionEntriesThread(*m_list);
    ASSERT_NE(nullptr, thread);
    // A thread handle becomes signalled when the thread ends, so this shows that the thread left
    // by itself and was not stopped.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    EXPECT_FALSE(m_list->IsRunning());
    BOOL complete = FALSE;
    EXPECT_TRUE(CurrentEntries(complete).empty());
    // The read succeeded and found nothing, hence complete. After a refused read the list would be
    // just as empty but marked incomplete.
    EXPECT_TRUE(complete);
    EXPECT_TRUE(WaitForNotice());
}

TEST_F(ConnEntriesThreadTest, GetEntriesGivesUpWhenTheListWasNeverFilled)
{
    // The old content shows that GetEntries empties the vector even when it gives up.
    std::vector<ConnectionEntry> entries = {{L"stale", L""}};
    EXPECT_FALSE(m_list->GetEntries(entries)) << "no filling started: no wait at all";
    EXPECT_TRUE(entries.empty());

    // Announces a filling without starting a thread, so the next call has something to wait for
    // and runs into its 200 ms limit.
    ASSERT_TRUE(m_list->PrepareFilling());
    entries = {{L"stale", L""}};
    EXPECT_FALSE(m_list->GetEntries(entries, 200));
    EXPECT_TRUE(entries.empty());
    m_list->SetFilled();
    // Marking the list as filled ends the waiting but does not make it complete; that takes a
    // successful read.
    EXPECT_TRUE(m_list->GetEntries(entries, 0) == FALSE && entries.empty()) << "filled without a read";
}
