// Frame parsers.
#include "FrameParser.h"
#include "TrafficCounters.h"
#include <cstring>

namespace {

constexpr BYTE kProtocolTcp = 6;
constexpr BYTE kProtocolUdp = 17;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kSnapShift = 8;

DWORD ReadPort(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) << 8 | p[1];
}

bool IsTcpOrUdp(BYTE protocol)
{
    return protocol == kProtocolTcp || protocol == kProtocolUdp;
}

void TakeMacs(const BYTE* frame, DWORD direction, FrameMacs& macs)
{
    const bool sent = direction == DIRECTION_SENT;
    memcpy(macs.local, frame + (sent ? 6 : 0), 6);
    memcpy(macs.remote, frame + (sent ? 0 : 6), 6);
}

// The addresses are written once, field by field: a zeroed copy assigned first costs the packet
// path a stalled reload.
void ClearMacs(FrameMacs& macs)
{
    memset(macs.local, 0, sizeof macs.local);
    memset(macs.remote, 0, sizeof macs.remote);
}

void Append(PacketHead& head, const BYTE* data, size_t length)
{
    if (!data)
        return;
    const size_t room = kPacketHeadBytes - head.length;
    const size_t n = length < room ? length : room;
    memcpy(head.bytes + head.length, data, n);
    head.length += n;
}

void ClearHead(PacketHead& head)
{
    head.data = head.bytes;
    head.length = 0;
    head.totalLength = 0;
    head.bufferCount = 0;
    head.firstBufferLength = 0;
}

} // namespace

void GetFrameMacs(const BYTE* frame, size_t length, DWORD direction, FrameMacs& macs)
{
    if (frame && length >= kEthernetHeader)
        TakeMacs(frame, direction, macs);
    else
        ClearMacs(macs);
}

DWORD ParseIpLocalEndpoint(const BYTE* ip, size_t length, DWORD direction)
{
    if (!ip || length <= 22 || !IsTcpOrUdp(ip[9]))
        return 0;
    const size_t offset = direction == DIRECTION_SENT ? 20 : 22;
    return length >= offset + 2 ? ReadPort(ip + offset) : 0;
}

DWORD ParseEthernetFrame(const BYTE* frame, size_t length, DWORD direction)
{
    if (!frame || length <= 36)
        return 0;
    if (frame[12] == 0x08 && frame[13] == 0x00)
        return ParseIpLocalEndpoint(frame + 14, length - 14, direction);
    if (frame[14] == 0xAA && frame[15] == 0xAA && frame[16] == 0x03 && frame[17] == 0x00)
        return ParseIpLocalEndpoint(frame + 22, length - 22, direction);
    return 0;
}

DWORD ParsePppFrame(const BYTE* frame, size_t length, DWORD direction)
{
    if (!frame || length == 0)
        return 0;
    return ParseIpLocalEndpoint(frame + 1, length - 1, direction);
}

bool GatherPacketHead(PNDIS_PACKET packet, PacketHead& head)
{
    ClearHead(head);
    if (!packet)
        return false;
    PNDIS_BUFFER buffer = nullptr;
    NdisQueryPacket(packet, nullptr, &head.bufferCount, &buffer, &head.totalLength);
    // The usual packet: its first buffer holds every header byte read, and is read in place.
    if (buffer) {
        PVOID data = nullptr;
        UINT length = 0;
        NdisQueryBuffer(buffer, &data, &length);
        if (data && (length >= kPacketHeadBytes || head.bufferCount == 1)) {
            head.data = static_cast<const BYTE*>(data);
            head.length = length < kPacketHeadBytes ? length : kPacketHeadBytes;
            head.firstBufferLength = length;
            return true;
        }
    }
    for (UINT n = 0; buffer && n < head.bufferCount && head.length < kPacketHeadBytes; ++n) {
        PVOID data = nullptr;
        UINT length = 0;
        NdisQueryBuffer(buffer, &data, &length);
        if (n == 0)
            head.firstBufferLength = data ? length : 0;
        Append(head, static_cast<const BYTE*>(data), length);
        NdisGetNextBuffer(buffer, &buffer);
    }
    return true;
}

void GatherPieces(const BYTE* first, size_t firstLength, const BYTE* second, size_t secondLength, PacketHead& head)
{
    ClearHead(head);
    Append(head, first, firstLength);
    Append(head, second, secondLength);
    head.totalLength = static_cast<UINT>(firstLength + secondLength);
    head.bufferCount = 2;
    head.firstBufferLength = first ? firstLength : 0;
}

DWORD GetPacketPortRaw(const PacketHead& head, DWORD direction)
{
    if (head.length > 9 && !IsTcpOrUdp(head.data[9]))
        return 0;
    const bool sent = direction == DIRECTION_SENT;
    if (head.length < (sent ? 24u : 26u))
        return 0;
    return ReadPort(head.data + (sent ? 20 : 22));
}

DWORD GetPacketPortEthernet(const PacketHead& head, DWORD direction, FrameMacs& macs)
{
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

bool ScanReceivedPackets(PNDIS_PACKET* packets, UINT count, ReceivedScan& scan)
{
    scan = ReceivedScan();
    if (!packets)
        return false;
    for (UINT i = 0; i < count; ++i) {
        PacketHead head;
        if (!GatherPacketHead(packets[i], head) || head.firstBufferLength == 0)
            continue;
        scan.totalLength = head.totalLength;
        if (head.bufferCount > 1) {
            scan.port = GetPacketPortEthernet(head, DIRECTION_RECEIVED, scan.macs);
        } else if (head.length >= kEthernetHeader) {
            GetFrameMacs(head.data, head.length, DIRECTION_RECEIVED, scan.macs);
            scan.port = ParseEthernetFrame(head.data, head.length, DIRECTION_RECEIVED);
        }
        return true;
    }
    return false;
}
