// Frame parsers of the packet path: hardware addresses and the local TCP or UDP port of
// Ethernet, SNAP, PPP and raw IPv4 frames and of NDIS packets. Every read is checked against
// the length given (a port at offset k needs at least k + 2 bytes).
#pragma once
#include <windows.h>
#include "NdisLogging.h"
#include "TrafficCounters.h"
#include <cstring>

// Hardware addresses of a frame: the local one is the source of a sent frame and the
// destination of a received one.
struct FrameMacs {
    BYTE local[6] = {};
    BYTE remote[6] = {};
};

// The parsers of contiguous frames are inline: every packet passes through them.
namespace FrameBytes {

inline constexpr BYTE kProtocolTcp = 6;
inline constexpr BYTE kProtocolUdp = 17;
inline constexpr size_t kEthernetHeader = 14;
inline constexpr size_t kSnapShift = 8;

inline DWORD ReadPort(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) << 8 | p[1];
}

inline bool IsTcpOrUdp(BYTE protocol)
{
    return protocol == kProtocolTcp || protocol == kProtocolUdp;
}

inline void TakeMacs(const BYTE* frame, DWORD direction, FrameMacs& macs)
{
    const bool sent = direction == DIRECTION_SENT;
    memcpy(macs.local, frame + (sent ? 6 : 0), 6);
    memcpy(macs.remote, frame + (sent ? 0 : 6), 6);
}

// The addresses are written once, field by field: a zeroed copy assigned first costs the packet
// path a stalled reload.
inline void ClearMacs(FrameMacs& macs)
{
    memset(macs.local, 0, sizeof macs.local);
    memset(macs.remote, 0, sizeof macs.remote);
}

} // namespace FrameBytes

// With at least 14 bytes, the addresses from the Ethernet header; else both stay zero.
inline void GetFrameMacs(const BYTE* frame, size_t length, DWORD direction, FrameMacs& macs)
{
    if (frame && length >= FrameBytes::kEthernetHeader)
        FrameBytes::TakeMacs(frame, direction, macs);
    else
        FrameBytes::ClearMacs(macs);
}

// IPv4 with a 20-byte header: TCP or UDP gives the source (sent) or destination port.
inline DWORD ParseIpLocalEndpoint(const BYTE* ip, size_t length, DWORD direction)
{
    if (!ip || length <= 22 || !FrameBytes::IsTcpOrUdp(ip[9]))
        return 0;
    const size_t offset = direction == DIRECTION_SENT ? 20 : 22;
    return length >= offset + 2 ? FrameBytes::ReadPort(ip + offset) : 0;
}

// Ethertype 08 00, or a SNAP header (AA AA 03 00) after an 802.3 length; longer than 36 bytes.
inline DWORD ParseEthernetFrame(const BYTE* frame, size_t length, DWORD direction)
{
    if (!frame || length <= 36)
        return 0;
    if (frame[12] == 0x08 && frame[13] == 0x00)
        return ParseIpLocalEndpoint(frame + 14, length - 14, direction);
    if (frame[14] == 0xAA && frame[15] == 0xAA && frame[16] == 0x03 && frame[17] == 0x00)
        return ParseIpLocalEndpoint(frame + 22, length - 22, direction);
    return 0;
}

// IPv4 after a one-byte protocol field; an empty frame has no port.
inline DWORD ParsePppFrame(const BYTE* frame, size_t length, DWORD direction)
{
    if (!frame || length == 0)
        return 0;
    return ParseIpLocalEndpoint(frame + 1, length - 1, direction);
}

// The first bytes of an NDIS packet gathered across its buffers (enough for every header the
// parsers read), with its totals.
inline constexpr size_t kPacketHeadBytes = 64;
struct PacketHead {
    // The head's bytes: the packet's first buffer itself when that holds them all, else `bytes`.
    // Only the first `length` of them are read.
    const BYTE* data = bytes;
    size_t length = 0;      // bytes in the head
    // Gathered here when they span buffers; only the first `length` bytes are written (zeroing
    // the rest would cost the packet path more than the gathering).
    BYTE bytes[kPacketHeadBytes];
    UINT totalLength = 0;   // the packet's length, all buffers
    UINT bufferCount = 0;
    size_t firstBufferLength = 0;

    PacketHead() = default;
    PacketHead(const PacketHead&) = delete; // `data` may point into the object itself
    PacketHead& operator=(const PacketHead&) = delete;
};
// The head of a packet whose first buffer does not hold it all, gathered across its buffers.
void GatherBuffers(PNDIS_BUFFER first, PacketHead& head);
// False when the packet is missing. Inline, as the parsers below: every sent packet passes here.
inline bool GatherPacketHead(PNDIS_PACKET packet, PacketHead& head)
{
    head.data = head.bytes;
    head.length = 0;
    head.totalLength = 0;
    head.bufferCount = 0;
    head.firstBufferLength = 0;
    if (!packet)
        return false;
    PNDIS_BUFFER buffer = nullptr;
    NdisQueryPacket(packet, nullptr, &head.bufferCount, &buffer, &head.totalLength);
    if (!buffer)
        return true;
    // The usual packet: its first buffer holds every header byte read, and is read in place.
    PVOID data = nullptr;
    UINT length = 0;
    NdisQueryBuffer(buffer, &data, &length);
    if (data && (length >= kPacketHeadBytes || head.bufferCount == 1)) {
        head.data = static_cast<const BYTE*>(data);
        head.length = length < kPacketHeadBytes ? length : kPacketHeadBytes;
        head.firstBufferLength = length;
        return true;
    }
    GatherBuffers(buffer, head);
    return true;
}
// Gathers the first bytes of two pieces (a header and its look-ahead) into one head.
void GatherPieces(const BYTE* first, size_t firstLength, const BYTE* second, size_t secondLength, PacketHead& head);

// A raw IPv4 packet: the port when the protocol is TCP or UDP and the head holds it.
DWORD GetPacketPortRaw(const PacketHead& head, DWORD direction);
// An Ethernet packet (ethertype 08 00 or SNAP with 08 00): addresses when the head holds 12
// bytes, and the port of TCP or UDP.
inline DWORD GetPacketPortEthernet(const PacketHead& head, DWORD direction, FrameMacs& macs)
{
    using namespace FrameBytes;
    const BYTE* b = head.data;
    if (head.length >= 12)
        TakeMacs(b, direction, macs);
    else
        ClearMacs(macs);
    if (head.length < kEthernetHeader)
        return 0;
    size_t shift = 0;
    if (!(b[12] == 0x08 && b[13] == 0x00)) {
        if (head.length < 22 || b[14] != 0xAA || b[15] != 0xAA || b[16] != 0x03 || b[17] != 0x00 || b[20] != 0x08
            || b[21] != 0x00)
            return 0;
        shift = kSnapShift;
    }
    if (head.length < 24 + shift || !IsTcpOrUdp(b[23 + shift]))
        return 0;
    const bool sent = direction == DIRECTION_SENT;
    if (head.length < (sent ? 38 : 40) + shift)
        return 0;
    return ReadPort(b + (sent ? 34 : 36) + shift);
}

// The first packet of the array with data decides: its total length, addresses and port.
// False when no packet has data.
struct ReceivedScan {
    UINT totalLength = 0;
    DWORD port = 0;
    FrameMacs macs;
};
bool ScanReceivedPackets(PNDIS_PACKET* packets, UINT count, ReceivedScan& scan);
