// Frame parsers.
#include "FrameParser.h"
#include "TrafficCounters.h"
#include <cstring>

using namespace FrameBytes;

namespace {

// Needs `head.length` at 64 or less, else `room` would wrap. What does not fit is dropped: after a
// 14-byte header, a 60-byte piece adds 50 bytes.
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

// Relies on `bufferCount` and `totalLength` already set by the packet query and leaves both alone.
// The walk ends at the chain's end, at that count or with a full head.
void GatherBuffers(PNDIS_BUFFER buffer, PacketHead& head)
{
    head.data = head.bytes;
    head.length = 0;
    head.firstBufferLength = 0;
    for (UINT n = 0; buffer && n < head.bufferCount && head.length < kPacketHeadBytes; ++n) {
        PVOID data = nullptr;
        UINT length = 0;
        NdisQueryBuffer(buffer, &data, &length);
        // A first buffer without data counts as 0, which makes ScanReceivedPackets skip the packet
        // even if later buffers hold bytes.
        if (n == 0)
            head.firstBufferLength = data ? length : 0;
        Append(head, static_cast<const BYTE*>(data), length);
        NdisGetNextBuffer(buffer, &buffer);
    }
}

void GatherPieces(const BYTE* first, size_t firstLength, const BYTE* second, size_t secondLength, PacketHead& head)
{
    ClearHead(head);
    Append(head, first, firstLength);
    Append(head, second, secondLength);
    // The full sum, not capped at the 64 bytes gathered.
    head.totalLength = static_cast<UINT>(firstLength + secondLength);
    head.bufferCount = 2;
    head.firstBufferLength = first ? firstLength : 0;
}

DWORD GetPacketPortRaw(const PacketHead& head, DWORD direction)
{
    if (head.length > 9 && !IsTcpOrUdp(head.data[9]))
        return 0;
    const bool sent = direction == DIRECTION_SENT;
    // Ports follow a 20-byte IPv4 header, source at 20 and destination at 22. A sent packet with
    // 23 bytes in the head gives 0, as does one too short to show its protocol byte.
    if (head.length < (sent ? 24u : 26u))
        return 0;
    return ReadPort(head.data + (sent ? 20 : 22));
}


bool ScanReceivedPackets(PNDIS_PACKET* packets, UINT count, ReceivedScan& scan)
{
    scan = ReceivedScan();
    if (!packets)
        return false;
    for (UINT i = 0; i < count; ++i) {
        PacketHead head;
        // A missing or empty packet only moves the scan on to the next one.
        if (!GatherPacketHead(packets[i], head) || head.firstBufferLength == 0)
            continue;
        scan.totalLength = head.totalLength;
        // Either branch ends the scan, even with port 0. A single buffer under 14 bytes still
        // returns true, with zero addresses.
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
