// The replay and inject tools against the driver in this process: a capture replayed gives the
// per-port totals computed from the capture itself, under the owners the description names.
#include "DriverTest.h"
#include "KernelData.h"
#include "PcapTotals.h"
#include "SimProcesses.h"
#include "TestSupport.h"
#include <map>

using namespace TestSupport;

namespace {

// Runs a tool and waits for it, answering the driver's notices to this thread meanwhile.
DWORD RunTool(const std::wstring& exe, const std::wstring& args)
{
    CProgram program;
    // A tool that cannot start gives a value distinct from the exit codes 0 and 2 that the tests
    // expect.
    if (!program.Start(exe, args))
        return 0xFFFFFFFF;
    HANDLE process = program.Handle();
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps, so the limit is one minute in
    // any case.
    while (GetTickCount() - start < 60000) {
        // Wakes when the process ends, when a message arrives or after 200 ms; only the first
        // leaves the loop, the others go on to empty the message queue.
        const DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, 200, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    return program.Wait(0);
}

std::wstring Quoted(const std::wstring& s)
{
    return L"\"" + s + L"\"";
}

std::wstring Replay(const wchar_t* capture, const wchar_t* device)
{
    // The process id points the tool at the driver loaded in this test process, and the quotes
    // keep paths with spaces in one argument.
    return L"--pid " + std::to_wstring(GetCurrentProcessId()) + L" --batch 5 " + Quoted(BinPath(L"testdata\\") + capture)
           + L" " + Quoted(BinPath(L"testdata\\") + device);
}

// Adds up the samples of a port, since a replay sent in batches may report the same port more than
// once.
std::map<DWORD, Totals> ByPort(const std::vector<TrafficSample>& samples)
{
    std::map<DWORD, Totals> byPort;
    for (const TrafficSample& s : samples) {
        byPort[s.port].sent += s.sent;
        byPort[s.port].received += s.received;
    }
    return byPort;
}

std::map<DWORD, DWORD> OwnerByPort(const std::vector<TrafficSample>& samples)
{
    std::map<DWORD, DWORD> owners;
    for (const TrafficSample& s : samples)
        owners[s.port] = s.owner;
    return owners;
}

void ExpectSameTotals(const CaptureTotals& expected, const std::vector<TrafficSample>& samples)
{
    const std::map<DWORD, Totals> got = ByPort(samples);
    // Comparing the sizes first catches ports that were counted but do not occur in the capture,
    // which the loop over the expected ports would miss.
    ASSERT_EQ(expected.byPort.size(), got.size());
    for (const auto& [port, totals] : expected.byPort) {
        SCOPED_TRACE(port);
        // Stops before at(), which throws for a missing port.
        ASSERT_TRUE(got.count(port));
        EXPECT_EQ(totals.sent, got.at(port).sent);
        EXPECT_EQ(totals.received, got.at(port).received);
    }
}

std::wstring ModuleName(DWORD handle)
{
    // The zeroed buffer yields an empty name if the lookup writes nothing.
    wchar_t name[MAX_PATH] = {};
    PlatformGetModuleFileName(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(handle)), name, MAX_PATH);
    return name;
}

} // namespace

using ReplayTest = DriverTest;

TEST_F(ReplayTest, WifiCaptureCountsWhatTheCaptureHoldsPerPortAndOwner)
{
    CaptureTotals expected;
    ASSERT_TRUE(ReadEthernetCaptureTotals(BinPath(L"testdata\\pkttap_wifi.pcap"), kDeviceWifiMac, expected));
    // Pins the number of the device's frames, so that a capture read as empty cannot agree with a
    // replay that counted nothing.
    ASSERT_EQ(17u, expected.frames);
    ASSERT_EQ(0u, RunTool(L"pcapreplay.exe", Replay(L"pkttap_wifi.pcap", L"pkttap_wifi.device")));
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    ExpectSameTotals(expected, samples);
    for (const TrafficSample& s : samples)
        EXPECT_EQ(2u, s.connectionId);
    const std::map<DWORD, DWORD> owners = OwnerByPort(samples);
    EXPECT_EQ(TestDevice::kBrowser, owners.at(49152));
    EXPECT_EQ(TestDevice::kMail, owners.at(50000));
    EXPECT_EQ(TestDevice::kDevice, owners.at(49153));
    EXPECT_EQ(TestDevice::kDevice, owners.at(0));
    EXPECT_EQ(TestDevice::kNetworkModule, ModuleName(owners.at(5353)));
}

TEST_F(ReplayTest, RawIpCaptureOverTheUsbLinkCountsAsUsb)
{
    // Must come before the replay, because USB frames are not counted while the switch is off.
    ASSERT_TRUE(Control(IOCTL_PKT_USB_ON));
    CaptureTotals expected;
    // The framing is 0 because these packets carry no PPP protocol byte.
    ASSERT_TRUE(ReadRawCaptureTotals(BinPath(L"testdata\\pkttap_usb.pcap"), 0xC0A83765, 0, expected));
    ASSERT_EQ(11u, expected.frames);
    ASSERT_EQ(0u, RunTool(L"pcapreplay.exe", Replay(L"pkttap_usb.pcap", L"pkttap_usb.device")));
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    ExpectSameTotals(expected, samples);
    for (const TrafficSample& s : samples)
        EXPECT_EQ(1u, s.connectionId);
    EXPECT_EQ(TestDevice::kBrowser, OwnerByPort(samples).at(990));
}

TEST_F(ReplayTest, InjectToolHandsOneFrameWithItsOwner)
{
    const Bytes frame = Ethernet(kGatewayMac, kDeviceWifiMac, Ipv4(kUdp, 4321, 53));
    std::wstring hex;
    for (BYTE b : frame) {
        // Room for two digits and the terminator; the leading zero is kept, so 0x0A becomes 0a and
        // every byte takes two characters.
        wchar_t two[3];
        swprintf(two, 3, L"%02x", b);
        hex += two;
    }
    // The split puts the Ethernet header, the IP header and the rest into separate buffers, and
    // the sample must still show port 4321 and the whole frame.
    const std::wstring args = L"--pid " + std::to_wstring(GetCurrentProcessId())
                              + L" --entry tx-ndis --adapter WLAN1 --owner iexplore.exe --split 14,20 --frame " + hex;
    ASSERT_EQ(0u, RunTool(L"pktinject.exe", args));
    const std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(2u, samples[0].connectionId);
    EXPECT_EQ(4321u, samples[0].port);
    EXPECT_EQ(frame.size(), samples[0].sent);
    EXPECT_EQ(TestDevice::kBrowser, samples[0].owner);
    // Unknown processes and bad frames are refused before anything is sent.
    EXPECT_EQ(2u, RunTool(L"pktinject.exe", L"--owner nosuch.exe --frame 00"));
    EXPECT_EQ(2u, RunTool(L"pktinject.exe", L"--frame xyz"));
}
