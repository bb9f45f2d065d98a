// Frame parsers of the packet path: hardware addresses and the local TCP or UDP port of
// Ethernet, SNAP, PPP and raw IPv4 frames and of NDIS packets. Every read is checked against
// the length given (a port at offset k needs at least k + 2 bytes).
#pragma once
#include <windows.h>
#include "NdisLogging.h"

// Hardware addresses of a frame: the local one is the source of a sent frame and the
// destination of a received one.
struct FrameMacs {
    BYTE local[6] = {};
    BYTE remote[6] = {};
};

// With at least 14 bytes, the addresses from the Ethernet header; else both stay zero.
void GetFrameMacs(const BYTE* frame, size_t length, DWORD direction, FrameMacs& macs);
// IPv4 with a 20-byte header: TCP or UDP gives the source (sent) or destination port.
DWORD ParseIpLocalEndpoint(const BYTE* ip, size_t length, DWORD direction);
// Ethertype 08 00, or a SNAP header (AA AA 03 00) after an 802.3 length; longer than 36 bytes.
DWORD ParseEthernetFrame(const BYTE* frame, size_t length, DWORD direction);
// IPv4 after a one-byte protocol field; an empty frame has no port.
DWORD ParsePppFrame(const BYTE* frame, size_t length, DWORD direction);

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
// False when the packet is missing.
bool GatherPacketHead(PNDIS_PACKET packet, PacketHead& head);
// Gathers the first bytes of two pieces (a header and its look-ahead) into one head.
void GatherPieces(const BYTE* first, size_t firstLength, const BYTE* second, size_t secondLength, PacketHead& head);

// A raw IPv4 packet: the port when the protocol is TCP or UDP and the head holds it.
DWORD GetPacketPortRaw(const PacketHead& head, DWORD direction);
// An Ethernet packet (ethertype 08 00 or SNAP with 08 00): addresses when the head holds 12
// bytes, and the port of TCP or UDP.
DWORD GetPacketPortEthernet(const PacketHead& head, DWORD direction, FrameMacs& macs);

// The first packet of the array with data decides: its total length, addresses and port.
// False when no packet has data.
struct ReceivedScan {
    UINT totalLength = 0;
    DWORD port = 0;
    FrameMacs macs;
};
bool ScanReceivedPackets(PNDIS_PACKET* packets, UINT count, ReceivedScan& scan);
