// The service's packet-logging control: the start sequence over the four devices, the window
// registration and the failure paths of "CTE0:".
#include "DriverSession.h"
#include "DeviceManager.h"
#include "DeviceRecord.h"
#include "SimDevice.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

namespace {

// Runs the packet-logging start against simulated devices and compares the device calls it makes,
// as pairs of device name and control code, with an expected list. Set-up seeds the device and
// clears both the call log and the recorded remote access requests, so a test sees its own
// traffic. Failures are switched on through values under the key below. Tear-down then demands
// that the driver library unloads and that no registration or open handle is left.
constexpr wchar_t kCxportKey[] = L"Software\\LinktallySim\\Cxport";

class PacketLoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestDevice::Seed();
        DevMgrClearCallLog();
        SimRecord::ClearRequests(SimRecord::kRasArea);
    }
    void TearDown() override
    {
        // The failure switches go first, so that none is in force for the stop call or the next
        // test. The stop must precede the wait, because running logging keeps the library loaded.
        SimDevice::DeleteTree(kCxportKey);
        PktIoControl(IOCTL_PKT_STOP, nullptr, 0);
        EXPECT_TRUE(TestSupport::WaitUntil([] { return GetModuleHandleW(L"PktTap.dll") == nullptr; }, 5000));
        EXPECT_EQ(0u, DevMgrRegistrationCount());
        EXPECT_EQ(0u, DevMgrOpenHandleCount());
    }

    static std::vector<std::pair<std::wstring, DWORD>> Calls()
    {
        std::vector<std::pair<std::wstring, DWORD>> calls;
        // The tear-down's stop to PKT0: is left out of the list; the same code sent to another
        // device would still show.
        for (const DeviceCall& c : DevMgrGetCallLog())
            if (c.device != L"PKT0:" || c.code != IOCTL_PKT_STOP)
                calls.emplace_back(c.device, c.code);
        return calls;
    }
};

using CallList = std::vector<std::pair<std::wstring, DWORD>>;

} // namespace

TEST_F(PacketLoggingTest, StartSendsTheLoggingDevicesTheirCodesInOrder)
{
    ASSERT_TRUE(StartPacketLogging());
    EXPECT_EQ((CallList{{L"NDS0:", 0x17004E}, {L"CTE0:", 1000}, {L"PKT0:", IOCTL_PKT_START}}), Calls());
    EXPECT_EQ(1u, SimRecord::GetRequestCount(SimRecord::kRasArea, L"Code25"));
    EXPECT_EQ(0u, DevMgrRegistrationCount());
    // Logging holds the driver library beyond its registration.
    EXPECT_NE(nullptr, GetModuleHandleW(L"PktTap.dll"));
}

TEST_F(PacketLoggingTest, WithoutCteTheDriverIsNotStarted)
{
    for (const wchar_t* failure : {L"FailInit", L"FailOpen"}) {
        SCOPED_TRACE(failure);
        // Deleting the key clears the switch of the previous round, so each round has a single
        // cause of failure.
        SimDevice::DeleteTree(kCxportKey);
        SimDevice::WriteDword(kCxportKey, failure, 1);
        DevMgrClearCallLog();
        SimRecord::ClearRequests(SimRecord::kRasArea);
        EXPECT_FALSE(StartPacketLogging());
        // The system's own logging and the remote access code were switched on all the same.
        EXPECT_EQ((CallList{{L"NDS0:", 0x17004E}}), Calls());
        EXPECT_EQ(1u, SimRecord::GetRequestCount(SimRecord::kRasArea, L"Code25"));
        EXPECT_EQ(0u, DevMgrRegistrationCount());
        EXPECT_EQ(nullptr, GetModuleHandleW(L"PktTap.dll"));
    }
}

TEST_F(PacketLoggingTest, FailedCteCallIsClosedAndDeregisteredAllTheSame)
{
    SimDevice::WriteDword(kCxportKey, L"FailIoControl", 1);
    EXPECT_FALSE(CteIoControl(1000, nullptr, 0, nullptr, 0));
    EXPECT_EQ(0u, DevMgrRegistrationCount());
    EXPECT_EQ(0u, DevMgrOpenHandleCount());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"cxport.dll"));
    EXPECT_FALSE(StartPacketLogging());
    // The log is not cleared between the two attempts: the first pair comes from the direct call,
    // the other two from the start. A failed call is logged too, and PKT0: is absent because the
    // start gives up after CTE0:.
    EXPECT_EQ((CallList{{L"CTE0:", 1000}, {L"NDS0:", 0x17004E}, {L"CTE0:", 1000}}), Calls());
}

TEST_F(PacketLoggingTest, WindowRegistrationReportsTheDriversAnswer)
{
    CNoticeWindow window;
    EXPECT_TRUE(RegisterPktWindow(window.Handle()));
    EXPECT_FALSE(RegisterPktWindow(nullptr));
}
