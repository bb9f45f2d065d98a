// The driver's counters: list layout, matching, the reset, owners, notices and a full heap.
#include "DriverTest.h"
#include "DeviceManager.h"
#include "KernelHeap.h"
#include "KernelData.h"
#include "SimProcesses.h"
#include "TestSupport.h"
#include "TimeLib.h"
#include <atomic>
#include <map>
#include <thread>

using namespace NdisInjector;

namespace {

const Bytes kUdpIn = Ethernet(kDeviceWifiMac, kGatewayMac, Ipv4(kUdp, 53, 5000));

Call Received(uint16_t port, DWORD owner)
{
    return RxFrame(L"WLAN1", L"802.3", Ethernet(kDeviceWifiMac, kGatewayMac, Ipv4(kUdp, 53, port)), owner);
}

Call Sent(uint16_t port, DWORD owner, DWORD caller, DWORD threadStart = 0)
{
    Call call = TxFrame(ENTRY_TX_NDIS, L"WLAN1", Ethernet(kGatewayMac, kDeviceWifiMac, Ipv4(kUdp, port, 53)), owner);
    call.caller = caller;
    call.threadStart = threadStart;
    return call;
}

using RxEntry = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, PUCHAR, UINT);

RxEntry RxContigEntry()
{
    return reinterpret_cast<RxEntry>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"PktTap.dll"), "LogRxContigPacket")));
}

size_t CountersIn(const TrafficCounterList* list)
{
    size_t n = 0;
    for (DWORD a = list->first; a; a = reinterpret_cast<const TrafficCounter*>(static_cast<UINT_PTR>(a))->next)
        ++n;
    return n;
}

} // namespace

using CounterTest = DriverTest;

TEST_F(CounterTest, FirstPacketMakesTheListAndOneNoticeThatTheAnswerSilences)
{
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    ASSERT_EQ(1u, m_window.notices.size());
    EXPECT_EQ(PKT_FIRST_COUNTER_MESSAGE, m_window.notices[0].message);
    // The list and its counters lie in the driver's counter heap, so their words hold them.
    const auto* list = DriverCounterList(m_window.notices[0].list);
    ASSERT_NE(nullptr, list) << std::hex << m_window.notices[0].list;
    ASSERT_NE(0u, list->first);
    const auto* counter = static_cast<const TrafficCounter*>(
        KWordToAddress(list->first, sizeof(TrafficCounter), kPktCounterHeapBase, kPktCounterHeapSize));
    ASSERT_NE(nullptr, counter);
    EXPECT_EQ(kUdpIn.size(), counter->received);
    EXPECT_EQ(2u, counter->connectionId);
    EXPECT_EQ(5000u, counter->port);
    EXPECT_EQ(0u, counter->next);
    EXPECT_EQ(0u, counter->previous);
    EXPECT_NEAR(static_cast<double>(GetLocalTimeSeconds()), static_cast<double>(counter->time), 1.0);

    // The answer 1 stands until a drain that took nothing resets the flag to 0.
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    EXPECT_EQ(1u, m_window.notices.size());
    EXPECT_EQ(1u, WithBytes(Drain()).size());
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    EXPECT_EQ(1u, m_window.notices.size());
    EXPECT_EQ(1u, WithBytes(Drain()).size());
    EXPECT_TRUE(WithBytes(Drain()).empty()); // nothing new: the reset stores 0
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{RxFrame(L"WLAN1", L"802.3", kUdpIn), RxFrame(L"WLAN1", L"802.3", kUdpIn)}));
    ASSERT_EQ(2u, m_window.notices.size());
    EXPECT_EQ(PKT_COUNTER_UPDATE_MESSAGE, m_window.notices[1].message);
    EXPECT_EQ(m_window.notices[0].list, m_window.notices[1].list);
}

TEST_F(CounterTest, UnansweredNoticesAreSentAgainOnEveryPacket)
{
    m_window.answer = 0;
    ASSERT_EQ(3u, m_session.Inject(std::vector<Call>{Received(1, TestDevice::kDevice), Received(1, TestDevice::kDevice),
                                                     Received(2, TestDevice::kDevice)}));
    ASSERT_EQ(4u, m_window.notices.size());
    EXPECT_EQ(PKT_FIRST_COUNTER_MESSAGE, m_window.notices[0].message);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(PKT_COUNTER_UPDATE_MESSAGE, m_window.notices[i].message);
}

TEST_F(CounterTest, ResetKeepsTheFirstElevenCountersWithNoBytes)
{
    std::vector<Call> calls;
    for (uint16_t port = 1; port <= 15; ++port)
        calls.push_back(Received(port, TestDevice::kDevice));
    ASSERT_EQ(15u, m_session.Inject(calls));
    const auto* list = reinterpret_cast<const TrafficCounterList*>(m_window.notices.at(0).list);
    ASSERT_EQ(15u, CountersIn(list));
    // Newest first.
    EXPECT_EQ(15u, reinterpret_cast<const TrafficCounter*>(static_cast<UINT_PTR>(list->first))->port);
    EXPECT_EQ(15u, WithBytes(Drain()).size());
    const std::vector<TrafficSample> kept = Drain();
    ASSERT_EQ(11u, kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(0u, kept[i].sent + kept[i].received);
        EXPECT_EQ(15u - i, kept[i].port);
    }
}

TEST_F(CounterTest, OwnersMatchAsReceivedSentAndCalledDecide)
{
    // Received packets on one connection and port share a counter, whoever owns them.
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{Received(6000, TestDevice::kBrowser), Received(6000, TestDevice::kMail)}));
    std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(TestDevice::kBrowser, samples[0].owner);

    // Sent in calls of two processes: two counters.
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{Sent(6001, TestDevice::kBrowser, TestDevice::kBrowser),
                                                     Sent(6001, TestDevice::kMail, TestDevice::kMail)}));
    samples = WithBytes(Drain());
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(TestDevice::kMail, samples[0].owner); // the newest first
    EXPECT_EQ(TestDevice::kBrowser, samples[1].owner);

    // Sent outside any process's call: the first counter of the connection and port takes it.
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{Sent(6002, TestDevice::kBrowser, 0), Sent(6002, TestDevice::kMail, 0)}));
    samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(TestDevice::kBrowser, samples[0].owner);
}

TEST_F(CounterTest, CalledCounterMovesToTheFront)
{
    ASSERT_EQ(3u, m_session.Inject(std::vector<Call>{Sent(1, TestDevice::kBrowser, TestDevice::kBrowser),
                                                     Sent(2, TestDevice::kBrowser, TestDevice::kBrowser),
                                                     Sent(1, TestDevice::kBrowser, TestDevice::kBrowser)}));
    const std::vector<TrafficSample> samples = Drain();
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(1u, samples[0].port);
    EXPECT_EQ(2u, samples[1].port);
    const auto* list = reinterpret_cast<const TrafficCounterList*>(m_window.notices.at(0).list);
    const auto* first = reinterpret_cast<const TrafficCounter*>(static_cast<UINT_PTR>(list->first));
    const auto* second = reinterpret_cast<const TrafficCounter*>(static_cast<UINT_PTR>(first->next));
    EXPECT_EQ(0u, first->previous);
    EXPECT_EQ(list->first, second->previous);
    EXPECT_EQ(0u, second->next);
}

TEST_F(CounterTest, SystemProcessThreadCountsUnderTheModuleThatStartedIt)
{
    const DWORD start = KernelGetModuleStartAddress(TestDevice::kNetworkModule);
    ASSERT_NE(0u, start);
    // Two packets of the device process's network thread, the second in a call of the device
    // process itself: both go to the one counter stored under the module.
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{Sent(7000, TestDevice::kDevice, 0, start),
                                                     Sent(7000, TestDevice::kDevice, TestDevice::kDevice, start)}));
    std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_NE(TestDevice::kDevice, samples[0].owner);
    wchar_t name[MAX_PATH];
    ASSERT_NE(0u, PlatformGetModuleFileName(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(samples[0].owner)), name, MAX_PATH));
    EXPECT_STREQ(TestDevice::kNetworkModule, name);

    // A thread whose start lies in no module counts under the process; other processes never
    // look at modules.
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{Sent(7001, TestDevice::kDevice, TestDevice::kDevice, 0x100),
                                                     Sent(7002, TestDevice::kBrowser, TestDevice::kBrowser, start)}));
    samples = WithBytes(Drain());
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(TestDevice::kBrowser, samples[0].owner);
    EXPECT_EQ(TestDevice::kDevice, samples[1].owner);
}

TEST_F(CounterTest, NoticeIsSentOutsideTheCountersLock)
{
    // A window that drains from another thread while it handles the notice: that thread gets
    // the counters lock at once, because the network thread waits for the answer without it.
    bool drainedInside = false;
    m_window.onNotice = [&] {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread drain([&] {
            std::vector<TrafficSample> samples;
            TakePktCounters(reinterpret_cast<const TrafficCounterList*>(m_window.notices.back().list), samples);
            SetEvent(done);
        });
        drainedInside = WaitForSingleObject(done, 3000) == WAIT_OBJECT_0;
        drain.join();
        CloseHandle(done);
    };
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    EXPECT_TRUE(drainedInside);
}

TEST_F(CounterTest, FullCounterHeapDropsBytesAndRecoversAfterTheReset)
{
    // Every port makes a counter of its own until the driver's 1 MB heap is full.
    constexpr DWORD kPorts = 30000;
    for (DWORD from = 1; from <= kPorts; from += 3000) {
        std::vector<Call> calls;
        for (DWORD port = from; port < from + 3000; ++port)
            calls.push_back(Received(static_cast<uint16_t>(port), TestDevice::kDevice));
        ASSERT_EQ(calls.size(), m_session.Inject(calls));
    }
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    EXPECT_GT(samples.size(), 10000u);
    EXPECT_LT(samples.size(), static_cast<size_t>(kPorts));
    // After the reset only 11 counters remain, so new ones can be made again.
    ASSERT_EQ(1u, m_session.Inject(Received(40000, TestDevice::kDevice)));
    const std::vector<TrafficSample> after = WithBytes(Drain());
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(40000u, after[0].port);
}

TEST_F(CounterTest, CountersOutliveEveryRegistrationCycle)
{
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    EXPECT_EQ(0u, DevMgrRegistrationCount());
    EXPECT_EQ(0u, DevMgrOpenHandleCount());
    EXPECT_NE(nullptr, GetModuleHandleW(L"PktTap.dll"));
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(2 * kUdpIn.size(), samples[0].received);
}

TEST_F(CounterTest, BytesOfSeveralThreadsReachTheDrainsExactlyOnce)
{
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    const auto* list = reinterpret_cast<const TrafficCounterList*>(m_window.notices.at(0).list);
    const auto rx = reinterpret_cast<DWORD(WINAPI*)(LPCWSTR, LPCWSTR, PUCHAR, UINT)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"PktTap.dll"), "LogRxContigPacket")));
    ASSERT_NE(nullptr, rx);
    // More flows than a reset keeps counters: resets cut counters away while threads count.
    constexpr int kThreads = 4, kPackets = 20000, kFlows = 16;
    std::vector<Bytes> frames;
    for (int f = 0; f < kFlows; ++f)
        frames.push_back(Ethernet(kDeviceWifiMac, kGatewayMac, Ipv4(kUdp, 53, static_cast<uint16_t>(7000 + f))));
    uint64_t expected = kUdpIn.size();
    for (int i = 0; i < kPackets; ++i)
        expected += frames[static_cast<size_t>(i % kFlows)].size() * kThreads;

    // The network threads count outside any call, the fast way, while drains reset the counters.
    // Each thread waits for one more drain every kStride packets, so resets fall among the
    // packets however fast the counting is.
    constexpr int kStride = 2000;
    std::atomic<int> running{kThreads};
    std::atomic<size_t> drains{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            KernelSetCallContext(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(TestDevice::kBrowser)), nullptr, 0);
            for (int i = 0; i < kPackets; ++i) {
                if (i % kStride == 0)
                    while (drains < static_cast<size_t>(i / kStride))
                        std::this_thread::yield();
                Bytes& frame = frames[static_cast<size_t>(i % kFlows)];
                rx(L"WLAN1", L"802.3", frame.data(), static_cast<UINT>(frame.size()));
            }
            KernelClearCallContext();
            --running;
        });
    uint64_t drained = 0;
    auto drain = [&] {
        std::vector<TrafficSample> samples;
        ASSERT_TRUE(TakePktCounters(list, samples));
        for (const TrafficSample& s : samples)
            drained += s.received;
        ++drains;
    };
    while (running > 0) {
        drain();
        // Notices after a drain that took nothing reach the window of this thread.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    for (std::thread& t : threads)
        t.join();
    drain();
    EXPECT_EQ(expected, drained) << "over " << drains << " drains";
    EXPECT_GE(drains, static_cast<size_t>(kPackets / kStride));
}

// Bytes a network thread counts between a drain's lock and its reset come after the reset: they
// reach their own flows, even when the reset gave those flows' counters to other flows.
TEST_F(CounterTest, BytesCountedDuringADrainReachTheirOwnFlowsAfterTheReset)
{
    const RxEntry rx = RxContigEntry();
    ASSERT_NE(nullptr, rx);
    // This thread is a network thread counting outside any call, as the stack's are.
    KernelSetCallContext(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(TestDevice::kBrowser)), nullptr, 0);
    auto send = [&](uint16_t port, int times) {
        Bytes frame = Ethernet(kDeviceWifiMac, kGatewayMac, Ipv4(kUdp, 53, port, 100 + port));
        for (int i = 0; i < times; ++i)
            rx(L"WLAN1", L"802.3", frame.data(), static_cast<UINT>(frame.size()));
        return static_cast<DWORD>(frame.size() * times);
    };
    for (uint16_t port = 3; port <= 13; ++port)
        send(port, 1);
    ASSERT_EQ(11u, WithBytes(Drain()).size());
    // Two new counters go first: ports 3 and 4 now have the last two of 13, which the next reset
    // cuts away.
    send(60, 1);
    send(61, 1);
    // Counted before the lock: the drain's copy holds them, so the reset ends them. The first
    // round takes both flows for this thread as the list now stands, so that its packets below
    // pass the lock this thread then holds.
    for (int round = 0; round < 2; ++round) {
        send(3, 1);
        send(4, 1);
    }
    ASSERT_TRUE(Control(IOCTL_PKT_LOCK_COUNTERS));
    const DWORD late3 = send(3, 1);
    const DWORD late4 = send(4, 3);
    ASSERT_TRUE(Control(IOCTL_PKT_RESET_COUNTERS, 1));
    // New flows take the places of the cut counters.
    const DWORD new50 = send(50, 1);
    const DWORD new51 = send(51, 2);
    std::map<DWORD, DWORD> byPort;
    for (const TrafficSample& sample : WithBytes(Drain()))
        byPort[sample.port] += sample.received;
    KernelClearCallContext();
    const std::map<DWORD, DWORD> expected = {{3, late3}, {4, late4}, {50, new50}, {51, new51}};
    EXPECT_EQ(expected, byPort);
}
