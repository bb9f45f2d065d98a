// The packet path through the logging entry points: which frames count, under which
// connection and port, and how many bytes.
#include "DriverTest.h"
#include "TestSupport.h"

using namespace NdisInjector;

namespace {

// Feeds hand-built frames into the driver and checks the traffic samples it reports. A test
// describes its input as FrameCase rows; RunCases injects each row, drains the samples and
// compares connection, port and byte counts before going on to the next. Draining per row keeps
// counts apart, but the driver's own state carries over, which the two-step receive tests rely on
// by listing an indication and its transfer as neighbouring rows. In the expectations connection 1
// is USB, 2 is Wi-Fi, 3 is Bluetooth and 4 is the cellular record added in set-up.
constexpr DWORD kCellularId = 4;
constexpr DWORD kNone = 0xFFFFFFFF;

struct FrameCase {
    const char* name;
    Call call;
    DWORD connectionId; // kNone: nothing is counted
    DWORD port;
    DWORD sent;
    DWORD received;
};

// Works on a copy and adds to the flags already set, so it can wrap a frame builder inside a table
// row.
Call WithFlags(Call call, DWORD flags)
{
    call.flags |= flags;
    return call;
}

// Replaces the whole packet list but keeps entry point, adapter and flags, so the same frame can
// be sent again cut into other buffers.
Call WithPacket(Call call, const Packet& packet)
{
    call.packets = {packet};
    return call;
}

DWORD Size(const Bytes& b)
{
    return static_cast<DWORD>(b.size());
}

class PacketPathTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        AddRecord(kCellularId, 1, 1);
        // USB frames are counted only while this switch is on; the serial link test turns it off
        // again to show the difference.
        ASSERT_TRUE(Control(IOCTL_PKT_USB_ON));
    }

    void RunCases(const std::vector<FrameCase>& cases)
    {
        for (const FrameCase& c : cases) {
            // Names the row in a failure message, since all rows share the same assertion lines.
            SCOPED_TRACE(c.name);
            // The result is the number of calls injected, here one per row.
            ASSERT_EQ(1u, m_session.Inject(c.call));
            const std::vector<TrafficSample> samples = WithBytes(Drain());
            // A row that expects nothing must leave no sample with bytes. It skips the checks
            // below, which would index an empty vector.
            if (c.connectionId == kNone) {
                EXPECT_TRUE(samples.empty());
                continue;
            }
            // Exactly one sample is required, so traffic split over two ports or connections fails
            // even when its bytes add up.
            ASSERT_EQ(1u, samples.size());
            EXPECT_EQ(c.connectionId, samples[0].connectionId);
            EXPECT_EQ(c.port, samples[0].port);
            EXPECT_EQ(c.sent, samples[0].sent);
            EXPECT_EQ(c.received, samples[0].received);
        }
    }
};

const MacAddress& kWifi = kDeviceWifiMac;
const MacAddress& kGw = kGatewayMac;

} // namespace

TEST_F(PacketPathTest, EthernetFramesCountTheirLocalPortBothWays)
{
    // The local port is the source port of a sent frame and the destination port of a received
    // one, so this pair, 5000 to 53 and 53 to 5000, counts under 5000 both ways. The count covers
    // the whole frame: 14 + 20 + 8 + 32 = 74 bytes here.
    const Bytes udpOut = Ethernet(kGw, kWifi, Ipv4(kUdp, 5000, 53));
    const Bytes udpIn = Ethernet(kWifi, kGw, Ipv4(kUdp, 53, 5000));
    const Bytes tcpOut = Ethernet(kGw, kWifi, Ipv4(kTcp, 49152, 80, 100));
    const Bytes tcpIn = Ethernet(kWifi, kGw, Ipv4(kTcp, 80, 49152, 1400));
    // The eight LLC/SNAP bytes move the IP header from offset 14 to 22, and the source port from
    // 34-35 to 42-43. They count as traffic too, making this frame 82 bytes.
    const Bytes snapOut = Snap(kGw, kWifi, Ipv4(kUdp, 5353, 5353));
    const Bytes snapIn = Snap(kWifi, kGw, Ipv4(kTcp, 443, 49200));
    RunCases({
        {"udp sent", TxFrame(ENTRY_TX_NDIS, L"WLAN1", udpOut), 2, 5000, Size(udpOut), 0},
        {"udp received", RxFrame(L"WLAN1", L"802.3", udpIn), 2, 5000, 0, Size(udpIn)},
        {"tcp sent", TxFrame(ENTRY_TX_NDIS, L"WLAN1", tcpOut), 2, 49152, Size(tcpOut), 0},
        {"tcp received", RxFrame(L"WLAN1", L"802.3", tcpIn), 2, 49152, 0, Size(tcpIn)},
        {"snap sent", TxFrame(ENTRY_TX_NDIS, L"WLAN1", snapOut), 2, 5353, Size(snapOut), 0},
        {"snap received", RxFrame(L"WLAN1", L"802.3", snapIn), 2, 49200, 0, Size(snapIn)},
        {"received packets", TxFrame(ENTRY_RECEIVE_PACKETS, L"", udpIn), 2, 5000, 0, Size(udpIn)},
        {"ndis send", TxFrame(ENTRY_NDIS_SEND, L"", udpOut), 2, 5000, Size(udpOut), 0},
        {"no adapter name", WithFlags(RxFrame(L"", L"802.3", udpIn), FLAG_NO_ADAPTER), 2, 5000, 0, Size(udpIn)},
        // The contiguous send path reads the port as raw IP unless cellular frames carry Ethernet.
        {"contiguous send", TxFrame(ENTRY_TX_CONTIG, L"WLAN1", udpOut), 2, 0, Size(udpOut), 0},
        {"stranger's frame", RxFrame(L"WLAN1", L"802.3", Ethernet(kStrangerMac, kGw, Ipv4(kUdp, 53, 5000))), kNone, 0, 0, 0},
    });
}

TEST_F(PacketPathTest, IcmpCountsWithPortZeroExceptOnTheReceivePacketsPath)
{
    // ICMP has no ports, so its bytes go under port 0: 14 + 20 + 8 + 56 = 98 for each ping.
    const Bytes pingIn = Ethernet(kWifi, kGw, Ipv4(kIcmp, 0, 0, 56));
    const Bytes pingOut = Ethernet(kGw, kWifi, Ipv4(kIcmp, 0, 0, 56));
    RunCases({
        {"received contiguous", RxFrame(L"WLAN1", L"802.3", pingIn), 2, 0, 0, Size(pingIn)},
        {"sent packet", TxFrame(ENTRY_TX_NDIS, L"WLAN1", pingOut), 2, 0, Size(pingOut), 0},
        {"two-step receive", [&] {
             Call c;
             c.entry = ENTRY_INDICATE_RECEIVE;
             c.owner = TestDevice::kDevice;
             // The first buffer is the Ethernet header, the next the look-ahead. As arg1 gives the
             // length without the header, 84 here, the look-ahead already holds the whole packet
             // and it is counted without a transfer.
             c.packets = {SplitPacket(pingIn, {14})};
             c.arg1 = Size(pingIn) - 14;
             return c;
         }(), 2, 0, 0, Size(pingIn)},
        {"received packets", TxFrame(ENTRY_RECEIVE_PACKETS, L"", pingIn), kNone, 0, 0, 0},
    });
}

TEST_F(PacketPathTest, CellularLineCountsOnlyAsWanPacketsUnderTheFirstActiveRecord)
{
    // The packet has 20 + 8 + 32 = 60 bytes; the PPP protocol byte in front of it is counted as
    // well, giving 61.
    const Bytes ip = Ipv4(kUdp, 6000, 53);
    const Bytes ipIn = Ipv4(kUdp, 53, 6001);
    const Bytes frame = Ethernet(kGw, kCellularMac, ip);
    RunCases({
        {"ndis packet", TxFrame(ENTRY_TX_NDIS, L"Cellular Line", frame), kNone, 0, 0, 0},
        {"wan packet", TxFrame(ENTRY_TX_NDIS_WAN, L"Cellular Line", Ppp(ip)), kCellularId, 6000, Size(ip) + 1, 0},
        {"received ppp", RxFrame(L"Cellular Line", L"PPP", Ppp(ipIn)), kCellularId, 6001, 0, Size(ipIn) + 1},
        {"received ip medium", RxFrame(L"Cellular Line", L"IP", Ppp(ipIn)), kNone, 0, 0, 0},
        // The kind test is case-sensitive: this one is an ordinary adapter.
        {"lower-case name", TxFrame(ENTRY_TX_NDIS_WAN, L"cellular line", Ppp(ip)), kNone, 0, 0, 0},
    });
    // With no active record cellular traffic is not counted.
    ASSERT_TRUE(Control(IOCTL_PKT_DEACTIVATE_CONNECTION, kCellularId));
    RunCases({{"inactive", TxFrame(ENTRY_TX_NDIS_WAN, L"Cellular Line", Ppp(ip)), kNone, 0, 0, 0}});
    // Reactivating the record brings the count back under the same connection, so deactivation
    // only suspends it.
    ASSERT_TRUE(Control(IOCTL_PKT_ACTIVATE_CONNECTION, kCellularId));
    RunCases({{"active again", TxFrame(ENTRY_TX_NDIS_WAN, L"Cellular Line", Ppp(ip)), kCellularId, 6000, Size(ip) + 1, 0}});
}

TEST_F(PacketPathTest, BluetoothNameRulesDifferBetweenSendAndReceive)
{
    // On receive the name must match as a whole, in either case, and the medium must be PPP. On
    // send a longer name and a lower-case one are both accepted. Each counted frame has 72 bytes
    // of IP and the PPP byte.
    const Bytes ip = Ipv4(kTcp, 50000, 80);
    const Bytes ipIn = Ipv4(kTcp, 80, 50001);
    RunCases({
        {"received whole name", RxFrame(L"BLUETOOTH", L"PPP", Ppp(ipIn)), 3, 50001, 0, Size(ipIn) + 1},
        {"received longer name", RxFrame(L"Bluetooth 2", L"PPP", Ppp(ipIn)), kNone, 0, 0, 0},
        {"received other medium", RxFrame(L"Bluetooth", L"802.3", Ppp(ipIn)), kNone, 0, 0, 0},
        {"sent longer name", TxFrame(ENTRY_TX_NDIS_WAN, L"Bluetooth 2", Ppp(ip)), 3, 50000, Size(ip) + 1, 0},
        {"sent lower case", TxFrame(ENTRY_TX_NDIS_WAN, L"bluetooth", Ppp(ip)), 3, 50000, Size(ip) + 1, 0},
    });
}

TEST_F(PacketPathTest, SerialLinksCountAsUsbWithRawIp)
{
    // These frames begin directly with the IP header, so nothing is added to their 60 bytes and
    // the source port lies at 20-21. The received rows also show that adapter and medium names
    // match in lower case.
    const Bytes out = Ipv4(kUdp, 7000, 53);
    const Bytes in = Ipv4(kUdp, 53, 7001);
    RunCases({
        {"sent on usb", TxFrame(ENTRY_TX_NDIS, L"Serial on USB", out), 1, 7000, Size(out), 0},
        {"received on usb cable", RxFrame(L"USB Cable:", L"IP", in), 1, 7001, 0, Size(in)},
        {"received over dma", RxFrame(L"serial over dma", L"ip", in), 1, 7001, 0, Size(in)},
        {"received other medium", RxFrame(L"Serial on USB", L"802.3", in), kNone, 0, 0, 0},
    });
    ASSERT_TRUE(Control(IOCTL_PKT_USB_OFF));
    RunCases({{"usb not counted", TxFrame(ENTRY_TX_NDIS, L"Serial on USB", out), kNone, 0, 0, 0}});
}

TEST_F(PacketPathTest, PortNeedsTheBytesItIsReadFrom)
{
    // Without payload the Ethernet frames are 42 bytes and the raw packet 28, so each cut below
    // falls inside the headers. A frame too short for its port still counts its bytes, under port
    // 0, as long as its addresses can be read; with 13 bytes the Ethernet header itself is
    // incomplete and nothing counts.
    const Bytes in = Ethernet(kWifi, kGw, Ipv4(kUdp, 53, 5000, 0));
    const Bytes out = Ethernet(kGw, kWifi, Ipv4(kUdp, 5000, 53, 0));
    const Bytes ip = Ipv4(kUdp, 53, 7001, 0);
    RunCases({
        // The destination port lies at 36-37 of a received Ethernet frame.
        {"received 37 bytes", RxFrame(L"WLAN1", L"802.3", Truncate(in, 37)), 2, 0, 0, 37},
        {"received 38 bytes", RxFrame(L"WLAN1", L"802.3", Truncate(in, 38)), 2, 5000, 0, 38},
        // A sent Ethernet packet needs 38 bytes for its port at 34-35.
        {"sent 37 bytes", TxFrame(ENTRY_TX_NDIS, L"WLAN1", Truncate(out, 37)), 2, 0, 37, 0},
        {"sent 38 bytes", TxFrame(ENTRY_TX_NDIS, L"WLAN1", Truncate(out, 38)), 2, 5000, 38, 0},
        // Raw IP: the destination port lies at 22-23.
        {"raw ip 23 bytes", RxFrame(L"USB Cable:", L"IP", Truncate(ip, 23)), 1, 0, 0, 23},
        {"raw ip 24 bytes", RxFrame(L"USB Cable:", L"IP", Truncate(ip, 24)), 1, 7001, 0, 24},
        {"header only", RxFrame(L"WLAN1", L"802.3", Truncate(in, 20)), 2, 0, 0, 20},
        {"no ethernet header", RxFrame(L"WLAN1", L"802.3", Truncate(in, 13)), kNone, 0, 0, 0},
    });
}

TEST_F(PacketPathTest, MultiBufferPacketsAreParsedAcrossTheirBuffers)
{
    // Cuts of 14 and 20 start the TCP header in a buffer of its own, at offset 34. Cuts of 6, 0,
    // 0, 30 and 0 put empty buffers in the way and end the last filled one at 36, just between the
    // source and destination ports.
    const Bytes out = Ethernet(kGw, kWifi, Ipv4(kTcp, 40000, 443, 200));
    // The cuts fall at 3, 22, 24 and 44: the first splits the destination address, the second ends
    // just before the IP header, and the last buffer listed ends with the source port at 42-43.
    const Bytes snapOut = Snap(kGw, kWifi, Ipv4(kUdp, 40001, 53, 10));
    // Cut at 14, 34 and 38, so the two ports sit alone in a four-byte buffer.
    const Bytes in = Ethernet(kWifi, kGw, Ipv4(kUdp, 53, 40002, 64));
    // Cut at 9, 10, 20 and 21: the protocol byte at offset 9 stands alone, and the two bytes of
    // the source port at 20-21 fall into different buffers.
    const Bytes raw = Ipv4(kUdp, 40003, 53, 10);
    RunCases({
        {"byte by byte", WithPacket(TxFrame(ENTRY_TX_NDIS, L"WLAN1", out), SplitPacket(out, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})), 2, 40000, Size(out), 0},
        {"header apart", WithPacket(TxFrame(ENTRY_TX_NDIS, L"WLAN1", out), SplitPacket(out, {14, 20})), 2, 40000, Size(out), 0},
        {"empty buffers between", WithPacket(TxFrame(ENTRY_TX_NDIS, L"WLAN1", out), SplitPacket(out, {6, 0, 0, 30, 0})), 2, 40000, Size(out), 0},
        {"snap in pieces", WithPacket(TxFrame(ENTRY_TX_NDIS, L"WLAN1", snapOut), SplitPacket(snapOut, {3, 19, 2, 20})), 2, 40001, Size(snapOut), 0},
        {"received array, pieces", WithPacket(TxFrame(ENTRY_RECEIVE_PACKETS, L"", in), SplitPacket(in, {14, 20, 4})), 2, 40002, 0, Size(in)},
        {"raw ip in pieces", WithPacket(TxFrame(ENTRY_TX_NDIS, L"Serial on USB", raw), SplitPacket(raw, {9, 1, 10, 1})), 1, 40003, Size(raw), 0},
    });
}

TEST_F(PacketPathTest, TruncatedAndGarbageInputCountsNothingAndCrashesNothing)
{
    Bytes garbage(1500);
    // A fixed pattern keeps the input the same on every run. It begins 07 8A 0D 90 13 96, which is
    // none of the addresses the tests use.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<BYTE>(i * 131 + 7);
    Call emptyPacket = TxFrame(ENTRY_TX_NDIS, L"WLAN1", {});
    // Emptiness comes in three forms here: a packet without buffers, a call without packets, and,
    // in the array below, a packet whose one buffer has no bytes.
    emptyPacket.packets = {Packet{}};
    Call noPacket = TxFrame(ENTRY_RECEIVE_PACKETS, L"", {});
    noPacket.packets.clear();
    Call emptyArray = TxFrame(ENTRY_RECEIVE_PACKETS, L"", {});
    emptyArray.packets = {Packet{}, Packet{{Bytes{}}}};
    // A transfer supplies the rest of a frame announced earlier; with no indication pending there
    // is nothing to complete, whatever length arg1 claims.
    Call transferWithoutIndication = TxFrame(ENTRY_TRANSFER_DATA, L"", garbage);
    transferWithoutIndication.arg1 = 1500;
    RunCases({
        {"garbage received", RxFrame(L"WLAN1", L"802.3", garbage), kNone, 0, 0, 0},
        {"garbage sent", TxFrame(ENTRY_TX_NDIS, L"WLAN1", garbage), kNone, 0, 0, 0},
        {"garbage wan", TxFrame(ENTRY_TX_NDIS_WAN, L"WLAN1", garbage), kNone, 0, 0, 0},
        {"empty frame", RxFrame(L"WLAN1", L"802.3", {}), kNone, 0, 0, 0},
        {"three bytes", RxFrame(L"WLAN1", L"802.3", {1, 2, 3}), kNone, 0, 0, 0},
        {"empty packet", emptyPacket, kNone, 0, 0, 0},
        {"no packets", noPacket, kNone, 0, 0, 0},
        {"empty packets", emptyArray, kNone, 0, 0, 0},
        {"no names", WithFlags(TxFrame(ENTRY_TX_NDIS_WAN, L"", garbage), FLAG_NO_ADAPTER | FLAG_NO_PROTOCOL), kNone, 0, 0, 0},
        {"transfer without indication", transferWithoutIndication, kNone, 0, 0, 0},
        {"three bytes of wan", TxFrame(ENTRY_TX_NDIS_WAN, L"Cellular Line", {0x21, 0x45, 0}), kCellularId, 0, 3, 0},
    });
}

TEST_F(PacketPathTest, EmptyPppFrameCountsWithPortZero)
{
    ASSERT_EQ(1u, m_session.Inject(TxFrame(ENTRY_TX_NDIS_WAN, L"Cellular Line", {})));
    // The samples are taken without the WithBytes filter used elsewhere, because the one expected
    // here carries no bytes. It shows that an empty frame is still attributed to the cellular
    // record.
    const std::vector<TrafficSample> samples = Drain();
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(kCellularId, samples[0].connectionId);
    EXPECT_EQ(0u, samples[0].port);
    EXPECT_EQ(0u, samples[0].sent + samples[0].received);
}

TEST_F(PacketPathTest, ReceivedArrayCountsOnlyItsFirstPacketWithData)
{
    const Bytes first = Ethernet(kWifi, kGw, Ipv4(kUdp, 53, 5000, 100));
    const Bytes second = Ethernet(kWifi, kGw, Ipv4(kUdp, 53, 5000, 900));
    const Bytes third = Ethernet(kWifi, kGw, Ipv4(kTcp, 80, 5001, 400));
    Call call = TxFrame(ENTRY_RECEIVE_PACKETS, L"", {});
    // The leading packet has only an empty buffer and is passed over. The next one, of 14 + 28 +
    // 100 = 142 bytes, is counted, and the two behind it are not, although one of them has the
    // same port.
    call.packets = {Packet{{Bytes{}}}, Packet{{first}}, Packet{{second}}, Packet{{third}}};
    RunCases({{"array", call, 2, 5000, 0, Size(first)}});
}

TEST_F(PacketPathTest, SendPacketsCountsEveryPacketOfTheArray)
{
    // The frames have 52 and 62 bytes. Sharing connection and port, they come back as a single
    // sample of 114 bytes.
    const Bytes a = Ethernet(kGw, kWifi, Ipv4(kUdp, 5000, 53, 10));
    const Bytes b = Ethernet(kGw, kWifi, Ipv4(kUdp, 5000, 53, 20));
    Call call = TxFrame(ENTRY_NDIS_SEND_PACKETS, L"", {});
    call.packets = {Packet{{a}}, Packet{{b}}};
    RunCases({{"array", call, 2, 5000, Size(a) + Size(b), 0}});
}

TEST_F(PacketPathTest, TwoStepReceiveJoinsHeaderLookAheadAndTransfer)
{
    const Bytes frame = Ethernet(kWifi, kGw, Ipv4(kTcp, 443, 49300, 400));
    Call indicate;
    indicate.entry = ENTRY_INDICATE_RECEIVE;
    indicate.owner = TestDevice::kDevice;
    // The frame has 454 bytes. The indication carries the 14-byte header and 46 bytes of
    // look-ahead, while arg1 announces all 440 bytes after the header, so the driver has to wait
    // for the transfer.
    indicate.packets = {Packet{{Bytes(frame.begin(), frame.begin() + 14), Bytes(frame.begin() + 14, frame.begin() + 60)}}};
    indicate.arg1 = Size(frame) - 14;
    Call transfer;
    transfer.entry = ENTRY_TRANSFER_DATA;
    transfer.owner = TestDevice::kDevice;
    // The transfer starts again right after the header, so its data overlaps the look-ahead. The
    // expected total is 454, which means the 46 shared bytes are counted once.
    transfer.packets = {SplitPacket(Bytes(frame.begin() + 14, frame.end()), {100, 100})};
    transfer.arg1 = Size(frame) - 14;
    ASSERT_EQ(2u, m_session.Inject(std::vector<Call>{indicate, transfer}));
    std::vector<TrafficSample> samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(49300u, samples[0].port);
    EXPECT_EQ(Size(frame), samples[0].received);

    // A frame left pending is counted, with what was kept of it, by the next indication.
    ASSERT_EQ(1u, m_session.Inject(indicate));
    EXPECT_TRUE(WithBytes(Drain()).empty());
    Call whole = indicate;
    // This look-ahead covers everything arg1 announces, so the new frame is complete at once. The
    // total is the 60 bytes kept of the pending frame plus the 454 of this one, 514 in all.
    whole.packets = {Packet{{Bytes(frame.begin(), frame.begin() + 14), Bytes(frame.begin() + 14, frame.end())}}};
    ASSERT_EQ(1u, m_session.Inject(whole));
    samples = WithBytes(Drain());
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(60u + Size(frame), samples[0].received);
}

TEST_F(PacketPathTest, TwoStepReceiveOf3000BytesCountsAs2048)
{
    // 14 bytes of Ethernet header and 28 of IP and UDP leave 2958 for the payload; 2986 below is
    // the frame without its Ethernet header.
    const Bytes frame = Ethernet(kWifi, kGw, Ipv4(kUdp, 53, 5000, 3000 - 14 - 28));
    ASSERT_EQ(3000u, frame.size());
    Call indicate;
    indicate.entry = ENTRY_INDICATE_RECEIVE;
    indicate.owner = TestDevice::kDevice;
    indicate.packets = {Packet{{Bytes(frame.begin(), frame.begin() + 14), Bytes(frame.begin() + 14, frame.begin() + 100)}}};
    indicate.arg1 = 2986;
    Call transfer;
    transfer.entry = ENTRY_TRANSFER_DATA;
    transfer.owner = TestDevice::kDevice;
    transfer.packets = {Packet{{Bytes(frame.begin() + 14, frame.end())}}};
    transfer.arg1 = 2986;
    // The order matters: the indication alone reports nothing and leaves the frame pending, and
    // the transfer then completes it with the count capped at 2048.
    RunCases({{"indicate", indicate, kNone, 0, 0, 0}, {"transfer", transfer, 2, 5000, 0, 2048}});

    // An offset beyond the buffer is clamped as well; the kept header and look-ahead still
    // give the port.
    Call distant = transfer;
    distant.arg2 = 100000;
    RunCases({{"indicate again", indicate, kNone, 0, 0, 0}, {"far offset", distant, 2, 5000, 0, 2048}});
}

TEST_F(PacketPathTest, LookAheadApartFromItsHeaderIsParsedFromACopy)
{
    const Bytes frame = Ethernet(kWifi, kGw, Ipv4(kUdp, 53, 5100, 500));
    Call whole;
    whole.entry = ENTRY_INDICATE_RECEIVE;
    whole.owner = TestDevice::kDevice;
    whole.flags = FLAG_LOOKAHEAD_APART;
    // The look-ahead holds all 528 bytes after the header, so no transfer is needed and the full
    // 542 bytes count, even though the two parts are not adjacent in memory.
    whole.packets = {Packet{{Bytes(frame.begin(), frame.begin() + 14), Bytes(frame.begin() + 14, frame.end())}}};
    whole.arg1 = Size(frame) - 14;
    RunCases({{"apart", whole, 2, 5100, 0, Size(frame)}});
}

TEST_F(PacketPathTest, BroadcastNeverStartsTheUsbDiscovery)
{
    TestDevice::AddRndisAdapter();
    const std::wstring usbKey = TestDevice::UsbKey();
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", Ethernet(kBroadcastMac, kStrangerMac, Ipv4(kUdp, 67, 68)))));
    // Discovery does not finish within the call, so the test gives it time before checking that no
    // address was stored.
    Sleep(300);
    EXPECT_FALSE(TestSupport::GetRegBinary(usbKey.c_str(), L"mac_address"));

    // An unclassified unicast frame does start it: the USB link's address is found and stored,
    // and its frames count as USB from then on.
    ASSERT_EQ(1u, m_session.Inject(RxFrame(L"WLAN1", L"802.3", Ethernet(kStrangerMac, kGw, Ipv4(kUdp, 53, 5000)))));
    // The stored address is the sign that discovery has finished; the frame sent to the USB link
    // below depends on it.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return TestSupport::GetRegBinary(usbKey.c_str(), L"mac_address").has_value(); }, 5000));
    EXPECT_EQ(std::vector<uint8_t>(kRndisMac.b, kRndisMac.b + 6), *TestSupport::GetRegBinary(usbKey.c_str(), L"mac_address"));
    const Bytes usbIn = Ethernet(kRndisMac, kGw, Ipv4(kTcp, 80, 5200));
    RunCases({{"usb link", RxFrame(L"rndis", L"802.3", usbIn), 1, 5200, 0, Size(usbIn)}});
}
