// The network stand-in: logging on and off, the injector's wire form and refusals, the network
// threads' calls of the logging library with their call context, and the packet queries.
#include "KernelData.h"
#include "NdisLogging.h"
#include "NdisProbe.h"
#include "PacketInjector.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <thread>

using namespace NdisInjector;

namespace {

using Bytes = std::vector<BYTE>;

// Sends batches of calls to the injector window and compares what a loaded logging library
// recorded with what was sent. The fixture loads that library through Probe, switches logging on,
// finds the injector in this same process and empties the record; its tests then send batches and
// read the record back by index. The wire form and the packet queries are tested on plain memory,
// without the library. Probe keeps the module handle and five functions looked up by name, and
// these pointers hold only while something keeps the library loaded.
struct Probe {
    HMODULE module = nullptr;
    PFN_PROBE_CONTROL start = nullptr;
    PFN_PROBE_CONTROL stop = nullptr;
    PFN_PROBE_CONTROL clear = nullptr;
    PFN_PROBE_COUNT count = nullptr;
    PFN_PROBE_GET get = nullptr;

    bool Load()
    {
        // Probe has no destructor, so this reference to the module lasts until the test calls
        // FreeLibrary itself, as TearDown does.
        module = LoadLibraryW(L"ndisprobe.dll");
        if (!module)
            return false;
        start = Export<PFN_PROBE_CONTROL>("ProbeStartLogging");
        stop = Export<PFN_PROBE_CONTROL>("ProbeStopLogging");
        clear = Export<PFN_PROBE_CONTROL>("ProbeClear");
        count = Export<PFN_PROBE_COUNT>("ProbeCallCount");
        get = Export<PFN_PROBE_GET>("ProbeGetCall");
        // One name that is not exported gives a null pointer and fails the whole load, so after a
        // successful Load all five pointers can be called unchecked.
        return start && stop && clear && count && get;
    }
    std::vector<ProbeCall> Calls() const
    {
        // The count is taken once and the entries start zeroed. A call recorded while the loop
        // runs is left out, so read the record after SendBatch has returned.
        std::vector<ProbeCall> calls(count());
        for (DWORD i = 0; i < calls.size(); ++i)
            get(i, &calls[i]);
        return calls;
    }
    template <class T>
    T Export(const char* name)
    {
        // GetProcAddress returns a generic function pointer; going through void* avoids the
        // warning some compilers give for a cast between unrelated function types.
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

// The bytes count up from the seed and wrap after 255, so Pattern(3, 254) would be 254, 255, 0.
// Different seeds make bytes from the wrong buffer show up in a comparison.
Bytes Pattern(size_t n, BYTE seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<BYTE>(seed + i);
    return b;
}

// Sends bytes as they are, past the encoder, so that a test can hand the injector a damaged batch
// or a wrong kind.
LRESULT SendRaw(HWND injector, ULONG_PTR kind, const Bytes& wire)
{
    COPYDATASTRUCT cds = {kind, static_cast<DWORD>(wire.size()), const_cast<BYTE*>(wire.data())};
    // SendMessageW returns only after the injector's window procedure has answered, so the bytes
    // behind the structure need to live no longer than this call.
    return SendMessageW(injector, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

class NdisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_probe.Load());
        ASSERT_TRUE(m_probe.start());
        m_injector = FindInjectorWindow(GetCurrentProcessId());
        ASSERT_NE(nullptr, m_injector);
        // Empties the record so that index 0 is the test's own first call.
        m_probe.clear();
    }
    void TearDown() override
    {
        // Logging goes off while the fixture still holds its own reference. The other way round,
        // the stack's reference would be the last one and would be given up while stop, which is
        // code inside the library, is still running.
        m_probe.stop();
        FreeLibrary(m_probe.module);
        // Also proves that the stack gave its reference back: one left over would keep the library
        // loaded into the next test.
        EXPECT_EQ(nullptr, GetModuleHandleW(L"ndisprobe.dll"));
    }

    Probe m_probe;
    HWND m_injector = nullptr;
};

} // namespace

TEST(NdisLogging, StackHoldsTheLoggingLibraryWhileLoggingIsOn)
{
    Probe probe;
    ASSERT_TRUE(probe.Load());
    ASSERT_TRUE(probe.start());
    // From here on the pointers in probe work only because the stack took a reference of its own
    // when logging started.
    FreeLibrary(probe.module);
    EXPECT_NE(nullptr, GetModuleHandleW(L"ndisprobe.dll"));
    HWND injector = FindInjectorWindow(GetCurrentProcessId());
    ASSERT_NE(nullptr, injector);
    EXPECT_EQ(1u, SendBatch(injector, {MakeFrameCall(ENTRY_EVENT, L"", L"", {})}));
    EXPECT_EQ(1u, probe.count());
    // The caller of logging off holds the library for the call, as the device manager does.
    HMODULE again = LoadLibraryW(L"ndisprobe.dll");
    probe.stop();
    FreeLibrary(again);
    EXPECT_EQ(nullptr, GetModuleHandleW(L"ndisprobe.dll"));
    // With logging off the injector refuses every batch.
    EXPECT_EQ(0u, SendBatch(injector, {MakeFrameCall(ENTRY_EVENT, L"", L"", {})}));
}

// All ten calls go out in one batch, so index i of the record belongs to the i-th call pushed. A
// call added in the middle shifts every index checked behind it.
TEST_F(NdisTest, EveryEntryPointGetsTheCallsArguments)
{
    const Bytes frame = Pattern(60, 1);
    std::vector<Call> calls;
    calls.push_back(MakeFrameCall(ENTRY_TX_CONTIG, L"WLAN1", L"802.3", frame));
    Call rx = MakeFrameCall(ENTRY_RX_CONTIG, L"BLUETOOTH", L"PPP", frame);
    // The same 60 bytes split into 20 and 40, which the contiguous entry point must receive joined
    // again.
    rx.packets = {Packet{{Bytes(frame.begin(), frame.begin() + 20), Bytes(frame.begin() + 20, frame.end())}}};
    calls.push_back(rx);
    Call txNdis = MakeFrameCall(ENTRY_TX_NDIS, L"Serial on USB", L"802.3", {});
    txNdis.protocol = L"TCP/IP";
    // The empty buffer in the middle still counts as a buffer: three of them, with 14 + 0 + 30 =
    // 44 bytes.
    txNdis.packets = {Packet{{Pattern(14, 9), Pattern(0, 0), Pattern(30, 50)}}};
    calls.push_back(txNdis);
    Call wan = MakeFrameCall(ENTRY_TX_NDIS_WAN, L"Cellular Line", L"", frame);
    wan.protocol = L"PPP";
    calls.push_back(wan);
    Call indicate;
    indicate.entry = ENTRY_INDICATE_RECEIVE;
    indicate.status = 0xC0000001;
    indicate.arg1 = 1500;
    // For this entry point the first buffer arrives as the header (14 bytes) and the second as the
    // look-ahead (40 bytes).
    indicate.packets = {Packet{{Pattern(14, 3), Pattern(40, 17)}}};
    calls.push_back(indicate);
    Call apart = indicate;
    // The same call with its look-ahead placed elsewhere in memory; lookAheadFollows is the one
    // field expected to differ.
    apart.flags = FLAG_LOOKAHEAD_APART;
    calls.push_back(apart);
    Call transfer;
    transfer.entry = ENTRY_TRANSFER_DATA;
    transfer.arg1 = 1446;
    transfer.arg2 = 40;
    // 1000 + 446 bytes make up the 1446 given in arg1, so the record must show 1446 both as the
    // argument and as the packet's total.
    transfer.packets = {Packet{{Pattern(1000, 0), Pattern(446, 0)}}};
    calls.push_back(transfer);
    Call array;
    array.entry = ENTRY_RECEIVE_PACKETS;
    // Packets with one, two and no buffers. The empty one must still be passed on, so three
    // packets are counted.
    array.packets = {Packet{{frame}}, Packet{{frame, frame}}, Packet{}};
    calls.push_back(array);
    Call send = array;
    send.entry = ENTRY_NDIS_SEND_PACKETS;
    send.status = 7;
    calls.push_back(send);
    Call event;
    event.entry = ENTRY_EVENT;
    event.status = 42;
    event.flags = FLAG_NO_ADAPTER | FLAG_NO_MEDIUM;
    calls.push_back(event);

    ASSERT_EQ(calls.size(), SendBatch(m_injector, calls));
    const std::vector<ProbeCall> seen = m_probe.Calls();
    ASSERT_EQ(calls.size(), seen.size());
    EXPECT_STREQ("LogTxContigPacket", seen[0].entry);
    EXPECT_STREQ(L"WLAN1", seen[0].adapter);
    EXPECT_STREQ(L"802.3", seen[0].medium);
    EXPECT_EQ(60u, seen[0].totalLength);
    // The whole frame can be compared because its 60 bytes fit into the 64 the record keeps.
    EXPECT_EQ(0, memcmp(frame.data(), seen[0].firstBytes, 60));
    // A contiguous frame is the bytes of all its buffers.
    EXPECT_STREQ("LogRxContigPacket", seen[1].entry);
    EXPECT_EQ(60u, seen[1].totalLength);
    EXPECT_EQ(0, memcmp(frame.data(), seen[1].firstBytes, 60));
    EXPECT_STREQ("LogTxNdisPacket", seen[2].entry);
    EXPECT_STREQ(L"TCP/IP", seen[2].protocol);
    EXPECT_EQ(3u, seen[2].bufferCounts[0]);
    EXPECT_EQ(44u, seen[2].totalLength);
    EXPECT_STREQ("LogTxNdisWanPacket", seen[3].entry);
    EXPECT_STREQ(L"PPP", seen[3].protocol);
    EXPECT_EQ(60u, seen[3].totalLength);
    EXPECT_STREQ("LogMiniportIndicateReceive", seen[4].entry);
    EXPECT_EQ(0xC0000001u, seen[4].status);
    EXPECT_EQ(1500u, seen[4].arg1);
    EXPECT_EQ(14u, seen[4].headerLength);
    EXPECT_EQ(40u, seen[4].lookAheadLength);
    EXPECT_TRUE(seen[4].lookAheadFollows);
    EXPECT_FALSE(seen[5].lookAheadFollows);
    EXPECT_STREQ("LogNdisTransferData", seen[6].entry);
    EXPECT_EQ(1446u, seen[6].arg1);
    EXPECT_EQ(40u, seen[6].arg2);
    EXPECT_EQ(1446u, seen[6].totalLength);
    EXPECT_STREQ("LogMiniportIndicateReceivePackets", seen[7].entry);
    EXPECT_EQ(3u, seen[7].packetCount);
    EXPECT_EQ(1u, seen[7].bufferCounts[0]);
    EXPECT_EQ(2u, seen[7].bufferCounts[1]);
    EXPECT_EQ(0u, seen[7].bufferCounts[2]);
    EXPECT_STREQ("LogNdisSendPackets", seen[8].entry);
    EXPECT_EQ(7u, seen[8].status);
    EXPECT_STREQ("LogEvent", seen[9].entry);
    EXPECT_EQ(42u, seen[9].status);
}

TEST_F(NdisTest, CallsRunOnNetworkThreadsInTheirCallContext)
{
    KernelRefreshDataPage();
    Call a = MakeFrameCall(ENTRY_RX_CONTIG, L"WLAN1", L"802.3", Pattern(20, 0));
    a.owner = 0x11000030;
    a.caller = 0;
    a.threadStart = 0x03F00010;
    // Three contexts in one batch: a has a thread start but no caller, b the reverse, and c is a
    // without its adapter. Since b follows a, a thread start left over from a would show as a
    // non-zero value in b.
    Call b = a;
    b.owner = 0x11000040;
    b.caller = 0x11000040;
    b.threadStart = 0;
    Call c = a;
    c.flags = FLAG_NO_ADAPTER;
    ASSERT_EQ(3u, SendBatch(m_injector, {a, b, c}));
    const std::vector<ProbeCall> seen = m_probe.Calls();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(0x11000030u, seen[0].owner);
    EXPECT_EQ(0u, seen[0].caller);
    EXPECT_EQ(0x03F00010u, seen[0].threadStart);
    EXPECT_EQ(0x11000040u, seen[1].owner);
    EXPECT_EQ(0x11000040u, seen[1].caller);
    EXPECT_EQ(0u, seen[1].threadStart);
    EXPECT_TRUE(seen[1].hasAdapter);
    // The call still carries the name WLAN1; the flag decides that no adapter is passed.
    EXPECT_FALSE(seen[2].hasAdapter);
    // The batch arrives by a sent message, so calls made straight from the window procedure would
    // carry this thread's id.
    const DWORD injectorThread = GetWindowThreadProcessId(m_injector, nullptr);
    for (const ProbeCall& call : seen) {
        EXPECT_NE(GetCurrentThreadId(), call.threadId);
        EXPECT_NE(injectorThread, call.threadId);
    }
    // One batch runs in order on one thread.
    EXPECT_EQ(seen[0].threadId, seen[2].threadId);
}

TEST_F(NdisTest, MalformedBatchesAreRefusedWhole)
{
    const Bytes wire = EncodeBatch({MakeFrameCall(ENTRY_RX_CONTIG, L"WLAN1", L"802.3", Pattern(100, 0))});
    // The undamaged batch is accepted first, so each refusal below comes from the change made to
    // it. Its one recorded call is then cleared away.
    EXPECT_EQ(1, SendRaw(m_injector, kCopyDataKind, wire));
    m_probe.clear();
    Bytes cut(wire.begin(), wire.end() - 1);
    Bytes longer = wire;
    longer.push_back(0);
    Bytes unknownEntry = wire;
    // The first call's record starts at wire byte 12, so this puts an entry number that does not
    // exist into byte 16.
    unknownEntry[12 + 4] = 99;
    Bytes unterminated = wire;
    for (size_t i = 0; i < 128; ++i)
        unterminated[12 + 40 + i] = 'A';
    Bytes hugePackets = wire;
    // Makes the record announce far more packets than the bytes behind it can hold.
    hugePackets[12 + 36] = 0xFF;
    for (const Bytes* bad : {&cut, &longer, &unknownEntry, &unterminated, &hugePackets})
        EXPECT_EQ(0, SendRaw(m_injector, kCopyDataKind, *bad));
    // Here the bytes are good and only the message's kind is wrong.
    EXPECT_EQ(0, SendRaw(m_injector, kCopyDataKind + 1, wire));
    EXPECT_EQ(0, SendRaw(m_injector, kCopyDataKind, Bytes{1, 2, 3}));
    EXPECT_EQ(0, SendRaw(m_injector, kCopyDataKind, Bytes{}));
    // Nothing was recorded, so no call ran before its batch was refused.
    EXPECT_EQ(0u, m_probe.count());
}

TEST_F(NdisTest, ConcurrentSendersAreAllServed)
{
    std::atomic<DWORD> made{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int b = 0; b < 20; ++b) {
                std::vector<Call> calls(10, MakeFrameCall(ENTRY_TX_CONTIG, L"WLAN1", L"802.3", Pattern(64, static_cast<BYTE>(t))));
                // Four threads add to this total, hence the atomic. It must reach 4 threads x 20
                // batches x 10 calls = 800.
                made += SendBatch(m_injector, calls);
            }
        });
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(800u, made.load());
    EXPECT_EQ(800u, m_probe.count());
}

TEST(NdisInjectorWire, BatchesSurviveTheirWireForm)
{
    Call a = MakeFrameCall(ENTRY_TX_NDIS, L"Serial on USB", L"802.3", Pattern(10, 1));
    a.protocol = L"PPP";
    a.owner = 1;
    a.caller = 2;
    a.threadStart = 3;
    a.status = 4;
    a.arg1 = 5;
    a.arg2 = 6;
    a.flags = FLAG_NO_MEDIUM;
    // This becomes packet 1, behind the one MakeFrameCall built from the ten bytes. Its empty
    // buffer must come back as a buffer and not vanish.
    a.packets.push_back(Packet{{Pattern(3, 0), Bytes{}, Pattern(7, 9)}});
    Call b;
    b.entry = ENTRY_EVENT;
    std::vector<Call> decoded;
    const Bytes wire = EncodeBatch({a, b});
    ASSERT_TRUE(DecodeBatch(wire.data(), wire.size(), decoded));
    ASSERT_EQ(2u, decoded.size());
    EXPECT_EQ(a.adapter, decoded[0].adapter);
    EXPECT_EQ(a.protocol, decoded[0].protocol);
    EXPECT_EQ(a.medium, decoded[0].medium);
    EXPECT_EQ(a.owner + a.caller + a.threadStart + a.status + a.arg1 + a.arg2,
              decoded[0].owner + decoded[0].caller + decoded[0].threadStart + decoded[0].status + decoded[0].arg1 + decoded[0].arg2);
    EXPECT_EQ(a.flags, decoded[0].flags);
    ASSERT_EQ(2u, decoded[0].packets.size());
    EXPECT_EQ(a.packets[1].buffers, decoded[0].packets[1].buffers);
    EXPECT_EQ(ENTRY_EVENT, decoded[1].entry);
    EXPECT_TRUE(decoded[1].packets.empty());
    // Names longer than the wire's 63 characters are cut.
    Call longName = b;
    longName.adapter = std::wstring(100, L'x');
    const Bytes wire2 = EncodeBatch({longName});
    // decoded still holds the two calls from before; finding the long name at index 0 shows that
    // decoding replaces the old contents.
    ASSERT_TRUE(DecodeBatch(wire2.data(), wire2.size(), decoded));
    EXPECT_EQ(63u, decoded[0].adapter.size());
}

TEST(NdisPacketQueries, PacketQueriesWalkTheBufferChain)
{
    BYTE a[5] = {}, b[7] = {};
    NDIS_BUFFER second = {nullptr, b, sizeof b};
    NDIS_BUFFER first = {&second, a, sizeof a};
    // Two buffers and 5 + 7 = 12 bytes, the figures the query must give back.
    NDIS_PACKET packet = {&first, 2, 12, 0};
    UINT physical = 0, count = 0, total = 0;
    PNDIS_BUFFER head = nullptr;
    NdisQueryPacket(&packet, &physical, &count, &head, &total);
    EXPECT_EQ(2u, physical);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(&first, head);
    EXPECT_EQ(12u, total);
    PVOID data = nullptr;
    UINT length = 0;
    NdisQueryBuffer(head, &data, &length);
    EXPECT_EQ(a, data);
    EXPECT_EQ(5u, length);
    // The same variable is input and output, so the walk steps in place until the last buffer
    // yields null.
    NdisGetNextBuffer(head, &head);
    EXPECT_EQ(&second, head);
    NdisGetNextBuffer(head, &head);
    EXPECT_EQ(nullptr, head);
    // count and total still hold 2 and 12 from the first query, so zeros here prove that a null
    // packet resets them.
    NdisQueryPacket(nullptr, &physical, &count, &head, &total);
    EXPECT_EQ(0u, count + total);
    EXPECT_EQ(nullptr, head);
}
