// The network stack's packet-logging entry points: for each frame or packet, its adapter kind,
// addresses, connection, length and local port, handed to the counters. Damaged input counts
// nothing and reads nothing beyond the lengths given.
#include "PktTap.h"
#include "Classify.h"
#include "DriverState.h"
#include "FrameParser.h"
#include "KernelData.h"
#include "ThreadSlots.h"
#include "TrafficCounters.h"
#include <cstring>
#include <cwchar>

namespace {

// Turns each frame or packet the network stack reports into at most one count. An entry point
// picks the adapter kind from the adapter's name or fixes it, ClassifyAdapter uses the MAC
// addresses and the kind to find the connection or reject the frame, a parser chosen by kind finds
// the local port, and Count passes the result on. Receives indicated in two steps share g_receive:
// LogMiniportIndicateReceive stores the incomplete frame and LogNdisTransferData completes it,
// both under its lock. While g_bLoggingOff is set, nothing is counted.
constexpr size_t kReceiveBufferBytes = 2048;
constexpr size_t kMaxNameChars = 256;
// Starts with "s", so it passes MayHaveKind, but it equals no known name and ends as
// ADAPTER_OTHER. CountReceivedFrame therefore parses these frames as Ethernet and does not look at
// the medium.
constexpr wchar_t kStreamAdapter[] = L"Stream Type";
constexpr wchar_t kStreamMedium[] = L"802.3";

// A frame indicated in two steps, joined here. It has a lock of its own: the stack indicates
// on several threads at once.
struct ReceiveAssembly {
    // Guards all the fields below. It is held only for copying: counting is done from a local copy
    // after it is released.
    CRITICAL_SECTION lock;
    // Header bytes at the start of buffer. Transferred data is placed relative to this point, and
    // headerKept <= totalKept <= kReceiveBufferBytes holds whenever a frame is stored.
    size_t headerKept = 0;
    size_t totalKept = 0;
    bool pending = false;
    BYTE buffer[kReceiveBufferBytes];

    ReceiveAssembly() { InitializeCriticalSection(&lock); }
    ~ReceiveAssembly() { DeleteCriticalSection(&lock); }
    ReceiveAssembly(const ReceiveAssembly&) = delete;
    ReceiveAssembly& operator=(const ReceiveAssembly&) = delete;
} g_receive;

// Names are compared with their ASCII letters folded: every name tested here is ASCII, and the
// runtime's locale-aware comparison costs more than the rest of a packet's path.
wchar_t FoldAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

// Compares at most `count` characters, or up to the end of `text` when count is 0.
bool NameMatches(LPCWSTR name, const wchar_t* text, bool ignoreCase, bool prefixOnly)
{
    if (!name)
        return false;
    size_t i = 0;
    for (; text[i]; ++i) {
        // A name shorter than the text fails at its own terminator, so nothing behind it is read.
        if (i >= kMaxNameChars || !name[i])
            return false;
        if (ignoreCase ? FoldAscii(name[i]) != FoldAscii(text[i]) : name[i] != text[i])
            return false;
    }
    // Here i stands just past the matched text. "Bluetooth X" matches "Bluetooth" as a prefix, but
    // as a whole name it fails because name[9] is a space and not the terminator.
    return prefixOnly || !name[i];
}

bool NameEquals(LPCWSTR name, const wchar_t* text)
{
    return NameMatches(name, text, true, false);
}

bool NameStartsWith(LPCWSTR name, const wchar_t* prefix, bool ignoreCase)
{
    return NameMatches(name, prefix, ignoreCase, true);
}

// Every name of a kind of its own starts with one of these letters (either case): the others
// are told apart by their first character.
bool MayHaveKind(LPCWSTR adapter)
{
    if (!adapter)
        return false;
    const wchar_t c = FoldAscii(adapter[0]);
    // The letters stand for the Serial, USB, Cellular and Bluetooth names tested below. A new name
    // with another first letter must be added here too, or its test is never reached. An empty
    // name fails as well.
    return c == L's' || c == L'u' || c == L'c' || c == L'b';
}

DWORD SerialKind(LPCWSTR adapter)
{
    if (NameEquals(adapter, L"Serial on USB") || NameEquals(adapter, L"USB Cable:"))
        return ADAPTER_USB_SERIAL;
    if (NameEquals(adapter, L"Serial over DMA"))
        return ADAPTER_SERIAL_DMA;
    return ADAPTER_OTHER;
}

bool IsCellular(LPCWSTR adapter)
{
    // Case counts here, unlike in the other name tests: "cellular" passes MayHaveKind but ends as
    // ADAPTER_OTHER.
    return NameStartsWith(adapter, L"Cellular", false);
}

// Sent WAN packets: Bluetooth by its first 9 characters, before every other kind.
DWORD WanKind(LPCWSTR adapter)
{
    if (!MayHaveKind(adapter))
        return ADAPTER_OTHER;
    if (NameStartsWith(adapter, L"Bluetooth", true))
        return ADAPTER_BLUETOOTH;
    // Relies on ADAPTER_OTHER being zero: only then does a name that is not serial fall through to
    // the cellular test.
    if (const DWORD serial = SerialKind(adapter))
        return serial;
    return IsCellular(adapter) ? ADAPTER_CELLULAR : ADAPTER_OTHER;
}

// Received frames: Bluetooth only as the whole name, after every other kind.
DWORD ReceiveKind(LPCWSTR adapter)
{
    if (!MayHaveKind(adapter))
        return ADAPTER_OTHER;
    if (const DWORD serial = SerialKind(adapter))
        return serial;
    if (IsCellular(adapter))
        return ADAPTER_CELLULAR;
    return NameEquals(adapter, L"Bluetooth") ? ADAPTER_BLUETOOTH : ADAPTER_OTHER;
}

void Count(ThreadSlot* slot, DWORD direction, DWORD length, DWORD port, DWORD connectionId)
{
    CountTraffic(slot, direction, length, port, connectionId);
}

// A received contiguous frame: `parse` holds at least the frame's first bytes (all of them, or
// the gathered head), `length` is what it counts.
void CountReceivedFrame(LPCWSTR adapter, LPCWSTR medium, const BYTE* parse, size_t parseLength, UINT length)
{
    const DWORD kind = ReceiveKind(adapter);
    FrameMacs macs;
    GetFrameMacs(parse, parseLength, DIRECTION_RECEIVED, macs);
    DWORD connectionId = 0;
    ThreadSlot* const slot = FindThreadSlot();
    // Must come before the parser is chosen, because it fills connectionId, which the serial
    // branch tests.
    if (!ClassifyAdapter(macs.local, macs.remote, connectionId, kind, slot))
        return;
    DWORD port = 0;
    if (kind == ADAPTER_CELLULAR || kind == ADAPTER_BLUETOOTH) {
        // Cellular and Bluetooth frames are counted only on the "PPP" medium. A null medium name
        // matches nothing, so such a frame is dropped.
        if (!NameEquals(medium, L"PPP"))
            return;
        port = ParsePppFrame(parse, parseLength, DIRECTION_RECEIVED);
    } else if (kind == ADAPTER_SERIAL_DMA || kind == ADAPTER_USB_SERIAL) {
        // Serial links carry bare IP unless g_bCellularEthernet is set and the connection id is 3
        // or more. With the flag set, id 2 still needs the medium "IP", while id 3 is parsed as
        // Ethernet whatever the medium.
        if (!g_bCellularEthernet || connectionId < 3) {
            if (!NameEquals(medium, L"IP"))
                return;
            port = ParseIpLocalEndpoint(parse, parseLength, DIRECTION_RECEIVED);
        } else {
            port = ParseEthernetFrame(parse, parseLength, DIRECTION_RECEIVED);
        }
    } else {
        port = ParseEthernetFrame(parse, parseLength, DIRECTION_RECEIVED);
    }
    // Adds the frame's full length, which can exceed parseLength when only a gathered head was
    // parsed. A port of 0 does not stop the count.
    Count(slot, DIRECTION_RECEIVED, length, port, connectionId);
}

void CountReceivedBuffer(const BYTE* data, size_t length)
{
    CountReceivedFrame(kStreamAdapter, kStreamMedium, data, length, static_cast<UINT>(length));
}

// Takes a pending frame out of the assembly; returns its length (0 when none was pending).
size_t TakePendingLocked(BYTE* out)
{
    // The caller must hold g_receive.lock and pass a buffer of at least kReceiveBufferBytes.
    // Clearing the flag here ensures that one stored frame is handed out only once.
    if (!g_receive.pending)
        return 0;
    g_receive.pending = false;
    if (g_receive.totalKept)
        memcpy(out, g_receive.buffer, g_receive.totalKept);
    return g_receive.totalKept;
}

DWORD TxNdisPacket(LPCWSTR adapter, PNDIS_PACKET packet)
{
    const bool named = MayHaveKind(adapter);
    // Cellular adapters are not counted on this path; LogTxNdisWanPacket has a kind for them.
    if (named && IsCellular(adapter))
        return 1;
    const DWORD kind = named ? SerialKind(adapter) : ADAPTER_OTHER;
    PacketHead head;
    if (!GatherPacketHead(packet, head))
        return 1;
    FrameMacs macs;
    DWORD port = 0;
    // The Ethernet parser also receives macs to fill, so the port is looked up before
    // ClassifyAdapter. Serial packets leave macs as constructed and are classified with that.
    if (kind == ADAPTER_SERIAL_DMA || kind == ADAPTER_USB_SERIAL)
        port = GetPacketPortRaw(head, DIRECTION_SENT);
    else
        port = GetPacketPortEthernet(head, DIRECTION_SENT, macs);
    DWORD connectionId = 0;
    ThreadSlot* const slot = FindThreadSlot();
    if (ClassifyAdapter(macs.local, macs.remote, connectionId, kind, slot))
        Count(slot, DIRECTION_SENT, head.totalLength, port, connectionId);
    return 1;
}

} // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI LogTxContigPacket(LPCWSTR /*adapterName*/, LPCWSTR /*mediumName*/, PUCHAR frame,
                                                     UINT length)
{
    if (g_bLoggingOff || !frame)
        return 1;
    FrameMacs macs;
    GetFrameMacs(frame, length, DIRECTION_SENT, macs);
    DWORD connectionId = 0;
    ThreadSlot* const slot = FindThreadSlot();
    if (!ClassifyAdapter(macs.local, macs.remote, connectionId, ADAPTER_OTHER, slot))
        return 1;
    // The kind is always ADAPTER_OTHER here and both names are ignored, so this flag alone decides
    // whether the frame is read as Ethernet or as bare IP.
    const DWORD port = g_bCellularEthernet ? ParseEthernetFrame(frame, length, DIRECTION_SENT)
                                           : ParseIpLocalEndpoint(frame, length, DIRECTION_SENT);
    Count(slot, DIRECTION_SENT, length, port, connectionId);
    return 1;
}

__declspec(dllexport) DWORD WINAPI LogRxContigPacket(LPCWSTR adapterName, LPCWSTR mediumName, PUCHAR frame, UINT length)
{
    if (g_bLoggingOff || !frame)
        return 1;
    CountReceivedFrame(adapterName, mediumName, frame, length, length);
    return 1;
}

__declspec(dllexport) DWORD WINAPI LogTxNdisPacket(LPCWSTR adapterName, LPCWSTR /*protocolName*/, LPCWSTR /*mediumName*/,
                                                   PNDIS_PACKET packet)
{
    if (g_bLoggingOff)
        return 1;
    return TxNdisPacket(adapterName, packet);
}

__declspec(dllexport) DWORD WINAPI LogTxNdisWanPacket(LPCWSTR adapterName, LPCWSTR protocolName, PNDIS_WAN_PACKET packet)
{
    // A null buffer is refused only if it claims a length. Null with length 0 goes on as an empty
    // frame.
    if (g_bLoggingOff || !packet || (!packet->CurrentBuffer && packet->CurrentLength))
        return 1;
    const BYTE* frame = packet->CurrentBuffer;
    const size_t length = frame ? packet->CurrentLength : 0;
    const DWORD kind = WanKind(adapterName);
    FrameMacs macs;
    GetFrameMacs(frame, length, DIRECTION_SENT, macs);
    DWORD connectionId = 0;
    ThreadSlot* const slot = FindThreadSlot();
    if (!ClassifyAdapter(macs.local, macs.remote, connectionId, kind, slot))
        return 1;
    // Ethernet parsing needs both the flag and a protocol other than "PPP". A null protocol name
    // does not equal "PPP", so with the flag set it is parsed as Ethernet.
    const DWORD port = g_bCellularEthernet && !NameEquals(protocolName, L"PPP")
                           ? ParseEthernetFrame(frame, length, DIRECTION_SENT)
                           : ParsePppFrame(frame, length, DIRECTION_SENT);
    Count(slot, DIRECTION_SENT, static_cast<DWORD>(length), port, connectionId);
    return 1;
}

__declspec(dllexport) NDIS_STATUS WINAPI LogMiniportIndicateReceive(NDIS_STATUS status, PUCHAR header, UINT headerLength,
                                                                    PUCHAR lookAhead, UINT lookAheadLength, UINT packetSize)
{
    if (g_bLoggingOff)
        return status;
    const bool damaged = (!header && headerLength) || (!lookAhead && lookAheadLength);
    // The look-ahead holds the entire packet, so no transfer has to follow and the frame can be
    // counted at once.
    const bool whole = lookAheadLength == packetSize;
    BYTE pending[kReceiveBufferBytes];
    EnterCriticalSection(&g_receive.lock);
    // Done for every indication, even a damaged one: an earlier frame whose transfer never came is
    // counted with the bytes it had, and the buffer is free for the next.
    const size_t pendingLength = TakePendingLocked(pending);
    if (!damaged && !whole) {
        // Kept for the transfer that completes it, or counted as it stands by the next indication.
        const size_t headerKept = headerLength < kReceiveBufferBytes ? headerLength : kReceiveBufferBytes;
        if (headerKept)
            memcpy(g_receive.buffer, header, headerKept);
        // Header and look-ahead together never pass the buffer's end. A 14-byte header leaves room
        // for 2034 bytes, so a look-ahead of 3000 is cut to 2034 and totalKept becomes 2048.
        const size_t room = kReceiveBufferBytes - headerKept;
        const size_t lookAheadKept = lookAheadLength < room ? lookAheadLength : room;
        if (lookAheadKept)
            memcpy(g_receive.buffer + headerKept, lookAhead, lookAheadKept);
        g_receive.headerKept = headerKept;
        g_receive.totalKept = headerKept + lookAheadKept;
        g_receive.pending = true;
    }
    LeaveCriticalSection(&g_receive.lock);
    if (pendingLength)
        CountReceivedBuffer(pending, pendingLength);
    if (damaged || !whole)
        return status;
    const UINT length = headerLength + lookAheadLength;
    // The pieces are adjacent in memory, so the whole frame can be parsed in place without a copy.
    if (lookAhead == header + headerLength) {
        CountReceivedFrame(kStreamAdapter, kStreamMedium, header, length, length);
    } else {
        // The look-ahead lies elsewhere: parse a joined copy of the first bytes.
        PacketHead head;
        GatherPieces(header, headerLength, lookAhead, lookAheadLength, head);
        CountReceivedFrame(kStreamAdapter, kStreamMedium, head.data, head.length, length);
    }
    return status;
}

__declspec(dllexport) void WINAPI LogNdisTransferData(PNDIS_PACKET packet, UINT bytesTransferred, UINT byteOffset)
{
    if (g_bLoggingOff)
        return;
    BYTE frame[kReceiveBufferBytes];
    size_t length = 0;
    EnterCriticalSection(&g_receive.lock);
    // Without a stored frame there is nothing to complete; another indication may already have
    // taken and counted it.
    if (!g_receive.pending) {
        LeaveCriticalSection(&g_receive.lock);
        return;
    }
    g_receive.pending = false;
    // The offset counts from the end of the header. With 14 header bytes, offset 0 and 1000 bytes
    // transferred, the data overwrites the look-ahead from position 14 and the frame is 1014 bytes
    // long.
    const size_t start = g_receive.headerKept + byteOffset;
    size_t copied = 0;
    PNDIS_BUFFER buffer = nullptr;
    UINT buffers = 0;
    NdisQueryPacket(packet, nullptr, &buffers, &buffer, nullptr);
    for (UINT n = 0; buffer && n < buffers && copied < bytesTransferred; ++n) {
        PVOID data = nullptr;
        UINT size = 0;
        NdisQueryBuffer(buffer, &data, &size);
        size_t take = bytesTransferred - copied < size ? bytesTransferred - copied : size;
        // A buffer without an address adds nothing, but the walk goes on to the next one.
        if (!data)
            take = 0;
        const size_t at = start + copied;
        // Compares with the space left instead of adding take to at, so a large size cannot wrap
        // around. With at 1514 and take 1000, only 534 bytes fit and the loop ends.
        if (at >= kReceiveBufferBytes || take > kReceiveBufferBytes - at) {
            const size_t fits = at < kReceiveBufferBytes ? kReceiveBufferBytes - at : 0;
            if (data && fits)
                memcpy(g_receive.buffer + at, data, fits);
            copied += fits;
            NKDbgPrintfW(L"PKTTAP:LogNdisTransferData Packet too large, truncating at %d\r\n", static_cast<int>(copied));
            break;
        }
        if (take)
            memcpy(g_receive.buffer + at, data, take);
        copied += take;
        NdisGetNextBuffer(buffer, &buffer);
    }
    const size_t end = start + copied;
    length = end < kReceiveBufferBytes ? end : kReceiveBufferBytes;
    // Copied out so that parsing and counting run without the lock, while other threads can store
    // new frames.
    memcpy(frame, g_receive.buffer, length);
    LeaveCriticalSection(&g_receive.lock);
    CountReceivedBuffer(frame, length);
}

__declspec(dllexport) void WINAPI LogMiniportIndicateReceivePackets(PNDIS_PACKET* packets, UINT count)
{
    if (g_bLoggingOff)
        return;
    ReceivedScan scan;
    // Unlike the other paths, a batch without a local port is not counted at all.
    if (!ScanReceivedPackets(packets, count, scan) || !scan.port)
        return;
    DWORD connectionId = 0;
    ThreadSlot* const slot = FindThreadSlot();
    // The whole batch makes one count: the scan's addresses and port stand for all of its packets,
    // with their total length.
    if (ClassifyAdapter(scan.macs.local, scan.macs.remote, connectionId, ADAPTER_OTHER, slot))
        Count(slot, DIRECTION_RECEIVED, scan.totalLength, scan.port, connectionId);
}

__declspec(dllexport) NDIS_STATUS WINAPI LogNdisSend(NDIS_STATUS status, PNDIS_PACKET packet)
{
    if (g_bLoggingOff)
        return status;
    // "STREAM" passes the first-letter test but names no kind, so the packet is parsed as
    // Ethernet.
    return static_cast<NDIS_STATUS>(LogTxNdisPacket(L"STREAM", L"Protocol", L"802.3", packet));
}

__declspec(dllexport) NDIS_STATUS WINAPI LogNdisSendPackets(NDIS_STATUS status, PNDIS_PACKET* packets, UINT count)
{
    if (g_bLoggingOff || !packets)
        return status;
    NDIS_STATUS result = status;
    for (UINT i = 0; i < count; ++i)
        result = static_cast<NDIS_STATUS>(LogTxNdisPacket(L"STREAM", L"Protocol", L"802.3", packets[i]));
    return result;
}

__declspec(dllexport) DWORD WINAPI LogEvent(DWORD value)
{
    // Hands its argument back and counts nothing.
    return value;
}

} // extern "C"
