// The control codes of "PKT0:": their layouts, their checks, the window slots and the two locks.
#include "DriverTest.h"
#include "DeviceManager.h"
#include "KernelData.h"
#include "TestSupport.h"
#include <atomic>
#include <functional>
#include <thread>

using namespace NdisInjector;

namespace {

// Result of one control call. When the device could not be opened both fields stay zero, so a test
// for a refusal has to check the error code too, not just that ok is false.
struct ControlResult {
    BOOL ok;
    DWORD error;
};

// One control call with an output buffer, in a cycle of its own.
ControlResult CallDriver(DWORD code, void* input, DWORD inputLength, void* output = nullptr, DWORD outputLength = 0)
{
    HANDLE registration = RegisterDevice(L"PKT", 0, L"pkttap.dll", 0);
    HANDLE file = DevCreateFile(L"PKT0:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    ControlResult r = {FALSE, 0};
    if (file != INVALID_HANDLE_VALUE) {
        DWORD returned = 0;
        // Clears what an earlier call left behind, so a nonzero error belongs to this control
        // call.
        SetLastError(0);
        r.ok = DevDeviceIoControl(file, code, input, inputLength, output, outputLength, &returned, nullptr);
        // Read before DevCloseHandle and DeregisterDevice, which may set an error of their own.
        r.error = GetLastError();
        DevCloseHandle(file);
    }
    DeregisterDevice(registration);
    return r;
}

// Waits for the thread while answering the driver's notices to this thread's windows.
bool JoinPumping(std::thread& t, std::atomic<bool>& done, DWORD timeoutMs)
{
    // A thread that sends a message to a window of this thread waits until this thread handles it.
    // A plain join could therefore leave both waiting for each other; pumping until done is set
    // avoids that.
    const bool finished = TestSupport::WaitUntil(
        [&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            return done.load();
        },
        timeoutMs);
    if (finished)
        t.join();
    return finished;
}

// An inbound frame: the device's Wi-Fi address is the destination and the gateway the source. The
// tests here expect it to be counted under connection 2 while Wi-Fi counting is on.
const Bytes kUdpIn = Ethernet(kDeviceWifiMac, kGatewayMac, Ipv4(kUdp, 53, 5000));

} // namespace

using ControlCodeTest = DriverTest;

TEST_F(ControlCodeTest, UnknownAndReservedCodesFailWithInvalidParameter)
{
    // Every code is sent with no input through its own registration from CallDriver, so a refusal
    // can't come from state an earlier code left in the opened device.
    for (DWORD code : {0u, 3u, 4u, 5u, 6u, 7u, 8u, 26u, 0x17004Eu}) {
        SCOPED_TRACE(code);
        const ControlResult r = CallDriver(code, nullptr, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), r.error);
    }
}

TEST_F(ControlCodeTest, GetInfoGivesItsFourWordsOnlyForSixteenBytesAndLeavesTheLock)
{
    BYTE out[16] = {};
    ASSERT_TRUE(CallDriver(IOCTL_PKT_GET_INFO, nullptr, 0, out, 16).ok);
    // Four little-endian words: 3, 0, 1 and 0x203. The last is stored as 03 02 00 00.
    const BYTE expected[16] = {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x03, 0x02, 0, 0};
    EXPECT_EQ(0, memcmp(expected, out, 16));

    // The refused call runs on this thread. Had it kept the lock, the call from the other thread
    // below would block, done would stay false and JoinPumping would give up after 5 seconds.
    const ControlResult r = CallDriver(IOCTL_PKT_GET_INFO, nullptr, 0, out, 8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), r.error);
    // Another thread still gets the IOCTL lock (the lock is re-entrant for this one).
    std::atomic<bool> done{false};
    std::thread other([&] {
        DWORD value = 0;
        PktIoControl(IOCTL_PKT_NOP, &value, sizeof value);
        done = true;
    });
    EXPECT_TRUE(JoinPumping(other, done, 5000));
}

TEST_F(ControlCodeTest, CodesRejectInputShorterThanTheyRead)
{
    BYTE record[1040] = {};
    DWORD value = 4;
    // Lengths sit just under the limit where that matters: 1039 for a record of 1040 bytes, 3 for
    // a DWORD. The null rows give a full length, so the pointer check has to refuse them by
    // itself. The last row passes the window handle itself as the input pointer, with length 0.
    const struct {
        DWORD code;
        void* input;
        DWORD length;
    } cases[] = {
        {IOCTL_PKT_ADD_CONNECTION, record, 1039},  {IOCTL_PKT_ADD_CONNECTION, nullptr, 1040},
        {IOCTL_PKT_REMOVE_CONNECTION, &value, 3},  {IOCTL_PKT_ACTIVATE_CONNECTION, nullptr, 4},
        {IOCTL_PKT_DEACTIVATE_CONNECTION, &value, 0}, {IOCTL_PKT_NOP, &value, 2},
        {IOCTL_PKT_RESET_COUNTERS, nullptr, 4},    {IOCTL_PKT_SET_WINDOW, nullptr, 4},
        {IOCTL_PKT_SET_WINDOW, m_window.Handle(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const ControlResult r = CallDriver(c.code, c.input, c.length);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), r.error);
    }
}

TEST_F(ControlCodeTest, SameIdTwiceLeavesOneRecordWithTheSecondCopy)
{
    const MacAddress first = {{0x02, 0, 0, 0, 0, 1}};
    const MacAddress second = {{0x02, 0, 0, 0, 0, 2}};
    AddRecord(7, 1, 0, &first);
    AddRecord(7, 1, 0, &second);
    // Both frames pass through the driver, but their ports differ, so the sample shows which
    // address the record holds. Port 901 means the second copy won; 900 would mean the first one
    // survived.
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{RxFrame(L"NE2000", L"802.3", Ethernet(first, kGatewayMac, Ipv4(kUdp, 53, 900))),
                                                     RxFrame(L"NE2000", L"802.3", Ethernet(second, kGatewayMac, Ipv4(kUdp, 53, 901)))}));
    std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(7u, samples[0].connectionId);
    EXPECT_EQ(901u, samples[0].port);

    // Removing an id that is not held changes nothing.
    EXPECT_TRUE(Control(IOCTL_PKT_REMOVE_CONNECTION, 99));
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"NE2000", L"802.3", Ethernet(second, kGatewayMac, Ipv4(kUdp, 53, 901)))));
    EXPECT_EQ(1u, WithBytes(Drain()).size());
    EXPECT_TRUE(Control(IOCTL_PKT_REMOVE_CONNECTION, 7));
    // After the removal the packet still goes through, as the result 1 shows; it just leaves no
    // sample with bytes.
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"NE2000", L"802.3", Ethernet(second, kGatewayMac, Ipv4(kUdp, 53, 901)))));
    EXPECT_TRUE(WithBytes(Drain()).empty());
}

TEST_F(ControlCodeTest, WifiSwitchAndAddressReloadDecideWifiCounting)
{
    // Switching Wi-Fi off stops the counting, not the traffic: Inject still reports one packet
    // while the drain finds no bytes.
    ASSERT_TRUE(Control(IOCTL_PKT_WIFI_OFF));
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    EXPECT_TRUE(WithBytes(Drain()).empty());
    ASSERT_TRUE(Control(IOCTL_PKT_WIFI_ON));

    // A new address in the settings is used from code 19 on.
    const MacAddress moved = {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x99}};
    // Writing the setting has no effect by itself. The same frame is sent before and after the
    // reload, and only the second one may be counted, so the driver must be working from a loaded
    // copy of the address.
    TestSupport::SetRegBinary(TestDevice::WifiKey().c_str(), L"mac_address", std::vector<uint8_t>(moved.b, moved.b + 6));
    const Bytes toMoved = Ethernet(moved, kGatewayMac, Ipv4(kUdp, 53, 5001));
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", toMoved)));
    EXPECT_TRUE(WithBytes(Drain()).empty());
    ASSERT_TRUE(Control(IOCTL_PKT_RELOAD_WIFI_MAC));
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", toMoved)));
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(2u, samples[0].connectionId);
}

TEST_F(ControlCodeTest, SetWindowFillsSlotAThenBThenAAgain)
{
    // The fixture's window is in slot A.
    CNoticeWindow second, third;
    // The second window goes into slot B and the third takes slot A from the fixture's window. One
    // packet then notifies the third alone: the displaced window hears nothing, and slot B stays
    // silent while slot A holds a live window.
    ASSERT_TRUE(RegisterPktWindow(second.Handle()));
    ASSERT_TRUE(RegisterPktWindow(third.Handle()));
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    EXPECT_TRUE(m_window.notices.empty());
    EXPECT_TRUE(second.notices.empty());
    ASSERT_EQ(1u, third.notices.size());
    EXPECT_EQ(PKT_FIRST_COUNTER_MESSAGE, third.notices[0].message);
}

TEST_F(ControlCodeTest, WindowThatReplacesADestroyedOneIsNotified)
{
    // A restarted service registers again while slot A names its old window and slot B is empty.
    m_window.Destroy();
    CNoticeWindow restarted;
    ASSERT_TRUE(RegisterPktWindow(restarted.Handle()));
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    // The test doesn't care which slot the new window got. It requires that the dead handle
    // neither swallows the notice nor keeps it from the live window.
    ASSERT_EQ(1u, restarted.notices.size());
    EXPECT_EQ(PKT_FIRST_COUNTER_MESSAGE, restarted.notices[0].message);
}

TEST_F(ControlCodeTest, LockHoldsEveryPacketUntilTheReset)
{
    // Counted before the lock is taken, so there is something for the reset to clear.
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    ASSERT_TRUE(Control(IOCTL_PKT_LOCK_COUNTERS));
    std::atomic<bool> done{false};
    std::thread sender([&] {
        m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn));
        done = true;
    });
    // Gives the sender time to reach the lock. If packets were not held, done would normally be
    // set well within 300 ms.
    Sleep(300);
    EXPECT_FALSE(done.load());
    ASSERT_TRUE(Control(IOCTL_PKT_RESET_COUNTERS, 1));
    ASSERT_TRUE(JoinPumping(sender, done, 5000));
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    // One frame's size, not two: the reset cleared the first packet, and the held one was counted
    // after the release.
    EXPECT_EQ(kUdpIn.size(), samples[0].received);
}

TEST_F(ControlCodeTest, ResetWithoutTheLockReleasesNothingItDoesNotHold)
{
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn)));
    // Neither reset is preceded by IOCTL_PKT_LOCK_COUNTERS. Both must succeed without upsetting
    // the lock's state, which the sender and the drain below then put to use.
    EXPECT_TRUE(Control(IOCTL_PKT_RESET_COUNTERS, 1));
    EXPECT_TRUE(Control(IOCTL_PKT_RESET_COUNTERS, 1));
    // The counters lock still works for the packet path and for a drain.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        m_session.Inject(RxFrame(L"WLAN1", L"802.3", kUdpIn));
        done = true;
    });
    ASSERT_TRUE(JoinPumping(sender, done, 5000));
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    // The packet from before the resets is gone, so only the sender's frame is left in the total.
    EXPECT_EQ(kUdpIn.size(), samples[0].received);
}

TEST_F(ControlCodeTest, UnusedCodesAnswerTrue)
{
    DWORD value = 0;
    EXPECT_TRUE(Control(IOCTL_PKT_FLAG_ON));
    EXPECT_TRUE(Control(IOCTL_PKT_FLAG_OFF));
    EXPECT_TRUE(Control(IOCTL_PKT_SPAWN_THREAD));
    // This code still checks its input: a full DWORD is accepted here, while a length of 2 is
    // refused in CodesRejectInputShorterThanTheyRead.
    EXPECT_TRUE(PktIoControl(IOCTL_PKT_NOP, &value, sizeof value));
}

// A network thread answers a packet like its last one as before only while no control code
// changed what decides it: records, switches and addresses.
TEST_F(ControlCodeTest, EveryChangeReclassifiesTheNextPacketOfTheSameThread)
{
    // Takes the receive entry point from the already loaded driver DLL. Calling it directly keeps
    // all packets of the test on this one thread, which a remembered per-thread answer needs in
    // order to be hit.
    const auto rx = reinterpret_cast<DWORD(WINAPI*)(LPCWSTR, LPCWSTR, PUCHAR, UINT)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"PktTap.dll"), "LogRxContigPacket")));
    ASSERT_NE(nullptr, rx);
    const MacAddress lan = {{0x02, 0, 0, 0, 0, 7}};
    Bytes toLan = Ethernet(lan, kGatewayMac, Ipv4(kUdp, 53, 900));
    Bytes toWifi = kUdpIn;
    struct Step {
        const char* change;
        std::function<void()> apply;
        Bytes* frame;
        DWORD connectionId; // 0: not counted
    };
    // The steps build on each other, so their order matters. Record 7 is counted, then replaced by
    // a copy that is not. Record 8 has the same address but stands behind 7, so 7 still decides
    // and nothing is counted. Removing 7 lets 8 match. The Wi-Fi steps then switch to the other
    // frame.
    const Step steps[] = {
        {"a counted record", [&] { AddRecord(7, 1, 0, &lan); }, &toLan, 7},
        {"its copy, not counted", [&] { AddRecord(7, 0, 0, &lan); }, &toLan, 0},
        {"a second record behind it", [&] { AddRecord(8, 1, 0, &lan); }, &toLan, 0},
        {"the first removed", [&] { ASSERT_TRUE(Control(IOCTL_PKT_REMOVE_CONNECTION, 7)); }, &toLan, 8},
        {"Wi-Fi as loaded", [] {}, &toWifi, 2},
        {"Wi-Fi off", [&] { ASSERT_TRUE(Control(IOCTL_PKT_WIFI_OFF)); }, &toWifi, 0},
        {"Wi-Fi on", [&] { ASSERT_TRUE(Control(IOCTL_PKT_WIFI_ON)); }, &toWifi, 2},
    };
    // Direct calls need their calling process set by hand. It stays the same for all steps, so a
    // changed result comes from the step and not from a new owner.
    KernelSetCallContext(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(TestDevice::kBrowser)), nullptr, 0);
    for (const Step& step : steps) {
        step.apply();
        // The second packet is the one the thread may answer from its last.
        for (int i = 0; i < 2; ++i)
            rx(L"NE2000", L"802.3", step.frame->data(), static_cast<UINT>(step.frame->size()));
        // Draining after each step keeps its bytes out of the next one's total.
        const std::vector<TrafficSample> samples = WithBytes(Drain());
        if (step.connectionId == 0) {
            EXPECT_TRUE(samples.empty()) << step.change;
            continue;
        }
        ASSERT_EQ(1u, samples.size()) << step.change;
        EXPECT_EQ(step.connectionId, samples[0].connectionId) << step.change;
        // Both packets must be in the one sample. A stale answer for the first, or a second that
        // was answered but not counted, would leave the total short of two frames.
        EXPECT_EQ(2 * step.frame->size(), samples[0].received) << step.change;
    }
    KernelClearCallContext();
}
