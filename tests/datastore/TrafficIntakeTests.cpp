// Traffic sample intake: which samples count, the Bluetooth link, the watchers and the drain.
#include "ConnSettings.h"
#include "DataStoreFixture.h"
#include "RegistryKey.h"
#include "TrafficIntake.h"
#include "TrafficStore.h"
#include "TrafficWatcher.h"

using namespace TestSupport;

namespace {

// GetId returns this number and TearDown passes it to Remove, so the two have to agree.
constexpr DWORD kRecorderId = 0x5EE0;

// Samples and events go into separate lists, so the order of calls can be checked among the events
// but not between a sample and an event.
class CRecordingWatcher : public CTrafficWatcher {
public:
    BOOL OnSample(const TrafficSample& sample) override
    {
        samples.push_back(sample);
        return TRUE;
    }
    void OnDrainEnd() override { events.push_back("drain end"); }
    void Notify() override { events.push_back("notify"); }
    DWORD GetId() override { return kRecorderId; }

    std::vector<TrafficSample> samples;
    std::vector<std::string> events;
};

// Tests call m_dispatcher directly, yet the watcher sits in the list from GetWatcherList, which
// CountSamplePayload and CountDrainedSamples report to as well.
class TrafficIntakeTest : public DataStoreTest {
protected:
    void SetUp() override
    {
        DataStoreTest::SetUp();
        DeleteRegistryTree(kModemStateKey);
        m_store.RegisterFixedConnections();
        // The fixed connections take ids 1 to 3, so these two records get 4 and 5; the tests use
        // the bare numbers and rest on this order.
        ASSERT_EQ(4u, m_store.AddConnectionRecord(L"GPRS1", L"internet", 1, 1));
        ASSERT_EQ(5u, m_store.AddConnectionRecord(L"BT Dialup", L"", 1, 1));
        m_watcher = std::make_shared<CRecordingWatcher>();
        GetWatcherList().Add(m_watcher);
    }
    void TearDown() override
    {
        // The list is no member of the fixture, so the watcher must be taken out here or it would
        // still be listed afterwards.
        GetWatcherList().Remove(kRecorderId);
        DeleteRegistryTree(kModemStateKey);
        DataStoreTest::TearDown();
    }

    static TrafficSample Sample(DWORD connection, DWORD sent, DWORD received)
    {
        // Fields are set by position, sent before received; swapped numbers would still compile.
        return {sent, received, connection, 0, 443, T(2009, 3, 10, 10, 17, 5)};
    }
    static void SetModem(const std::wstring& description)
    {
        SetRegString(kModemStateKey, kModemDescriptionsValue, description);
    }
    static void SetEnabled(const std::wstring& connection, DWORD enabled)
    {
        SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + connection).c_str(), L"enabled", enabled);
    }

    CTrafficStore m_store;
    // Takes m_store, which has to stay declared above it because members are initialised in
    // declaration order.
    CTrafficDispatcher m_dispatcher{m_store};
    std::shared_ptr<CRecordingWatcher> m_watcher;
};

} // namespace

TEST_F(TrafficIntakeTest, SampleCountsWhenItSentOrReceivedAnything)
{
    struct Case {
        DWORD sent, received;
        BOOL counted;
    } cases[] = {
        {0, 0, FALSE},
        {0, 5, TRUE},
        {5, 0, TRUE},
        {0xFFFFFFFF, 1, TRUE}, // a 32-bit sum would be 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        m_watcher->samples.clear();
        EXPECT_EQ(c.counted, m_dispatcher.CountSample(Sample(1, c.sent, c.received)));
        EXPECT_EQ(c.counted ? 1u : 0u, m_watcher->samples.size());
    }
    EXPECT_NE(nullptr, m_store.FindEntry(1));
}

TEST_F(TrafficIntakeTest, SampleOfAConnectionWithoutARecordIsDropped)
{
    // Records exist for ids 1 to 5, so 0 and 6 lie just outside either end.
    EXPECT_FALSE(m_dispatcher.CountSample(Sample(0, 1, 1)));
    EXPECT_FALSE(m_dispatcher.CountSample(Sample(6, 1, 1)));
    EXPECT_TRUE(m_store.GetEntries().empty());
    EXPECT_TRUE(m_watcher->samples.empty());
    EXPECT_TRUE(m_dispatcher.CountSample(Sample(4, 1, 1)));
    EXPECT_NE(nullptr, m_store.FindEntry(4));
}

// A sample on link 3 is counted under the connection that the modem description names, matched
// without regard to letter case, and only if that connection's settings enable it.
TEST_F(TrafficIntakeTest, BluetoothLinkCountsUnderTheModemConnectionWhileItIsEnabled)
{
    struct Case {
        const char* what;
        const wchar_t* description;
        int enabled; // -1: the connection has no settings key
        BOOL counted;
    } cases[] = {
        {"enabled, other letter case", L"bt DIALUP", 1, TRUE},
        {"disabled", L"BT Dialup", 0, FALSE},
        {"no settings key", L"BT Dialup", -1, FALSE},
        {"unknown connection", L"Other modem", 1, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the case with no settings key would still find the 0 written by the case
        // before it and pass for the wrong reason.
        DeleteRegistryTree(kConnSettingsKey);
        if (c.enabled >= 0)
            SetEnabled(L"BT Dialup", static_cast<DWORD>(c.enabled));
        SetModem(c.description);
        m_watcher->samples.clear();
        EXPECT_EQ(c.counted, m_dispatcher.CountSample(Sample(3, 10, 20)));
        if (c.counted) {
            ASSERT_EQ(1u, m_watcher->samples.size());
            EXPECT_EQ(5u, m_watcher->samples[0].connectionId);
        } else {
            EXPECT_TRUE(m_watcher->samples.empty());
        }
    }
    // Even the counted sample leaves no entry under the link's own id; it went to record 5, under
    // the name as the record spells it.
    EXPECT_EQ(nullptr, m_store.FindEntry(3));
    ASSERT_NE(nullptr, m_store.FindEntry(5));
    EXPECT_EQ(L"BT Dialup", m_store.FindEntry(5)->GetConnectionName());
}

TEST_F(TrafficIntakeTest, MissingModemDescriptionIsWrittenBackEmpty)
{
    EXPECT_FALSE(m_dispatcher.CountSample(Sample(3, 10, 20)));
    // An optional holding an empty string differs from an empty optional, so this shows that the
    // value now exists.
    EXPECT_EQ(std::optional<std::wstring>(L""), GetRegString(kModemStateKey, kModemDescriptionsValue));
}

TEST_F(TrafficIntakeTest, PayloadShorterThanASampleCountsNothing)
{
    // Seven 32-bit words make 28 bytes, while a sample is the first six, 24 bytes; a length of 23
    // is therefore one byte short.
    const Bytes payload = Le({10, 20, 1, 0, 80, T(2009, 3, 10, 10, 17, 5), 0xABCDEF});
    EXPECT_FALSE(CountSamplePayload(nullptr, 24));
    EXPECT_FALSE(CountSamplePayload(payload.data(), 23));
    EXPECT_TRUE(m_watcher->samples.empty());
}

TEST_F(TrafficIntakeTest, DrainCountsItsSamplesThenEndsWithWatchersAndPendingFiles)
{
    // The process's own store and dispatcher, as the service window uses them.
    CTrafficStore& store = GetTrafficStore();
    // This store is not the fixture's fresh one and may hold its records already.
    if (store.GetConnectionRecords().empty())
        store.RegisterFixedConnections();

    EXPECT_FALSE(CountDrainedSamples({Sample(1, 0, 0), Sample(2, 0, 0)}));
    EXPECT_FALSE(CountDrainedSamples({}));
    EXPECT_TRUE(m_watcher->samples.empty());

    // One counted sample is enough for TRUE, although the other has no bytes.
    EXPECT_TRUE(CountDrainedSamples({Sample(1, 0, 0), Sample(2, 7, 9)}));
    const Bytes payload = Le({10, 20, 2, 0, 80, T(2009, 3, 10, 10, 17, 5), 0xABCDEF});
    // All 28 bytes are passed: a payload longer than a sample counts, and its last word is
    // ignored.
    EXPECT_TRUE(CountSamplePayload(payload.data(), static_cast<DWORD>(payload.size())));
    ASSERT_EQ(2u, m_watcher->samples.size());
    EXPECT_EQ(20u, m_watcher->samples[1].received);
    EXPECT_FALSE(DataExists(L"wifi.dat"));

    EndDrain();
    EXPECT_EQ((std::vector<std::string>{"drain end", "notify"}), m_watcher->events);
    const DWORD t = T(2009, 3, 10, 10, 17, 5);
    // The record is 12 bytes of header and one 20-byte group. Received is 9 + 20 = 29 and sent 7 +
    // 10 = 17, with received stored first.
    EXPECT_EQ(Le({32, t, FrozenNow(), 20, t, 1, 29, 17}), ReadData(L"wifi.dat"));
}

// The allowance is inclusive: a stamp exactly that far ahead is kept, and one second more is
// replaced by now. Past times go through unchanged, except zero.
TEST(SampleTime, ZeroAndTimesPastTheAllowanceCountAtNow)
{
    const DWORD now = T(2009, 3, 15, 12, 0, 0);
    const struct {
        DWORD time;
        DWORD counted;
    } cases[] = {
        {0, now},
        {now, now},
        {now + kSampleTimeAllowance, now + kSampleTimeAllowance},
        {now + kSampleTimeAllowance + 1, now},
        {0xF0000000, now},
        {0xFFFFFFFF, now},
        {T(2001, 1, 1), T(2001, 1, 1)}, // far in the past: the store's rule places it
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.counted, AdmitSampleTime(c.time, now)) << c.time;
}
