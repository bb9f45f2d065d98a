// Frames of the generated captures.
#include "Frames.h"
#include <algorithm>

namespace {

// Builds packets from the inside out: the transport segment first, then the IPv4 header around it,
// then the Ethernet frame. Checksum fields are written as zero and filled in once the bytes they
// cover are in place. Numbers go out high byte first, as the network protocols require. TcpSegment
// and UdpDatagram return whole IPv4 packets, while IcmpEcho returns the bare message, which still
// needs Ipv4Packet around it.
constexpr size_t kEthernetMinimum = 60;

void PutHalf(ByteVector& out, WORD v)
{
    out.push_back(static_cast<BYTE>(v >> 8));
    out.push_back(static_cast<BYTE>(v));
}

void PutWord(ByteVector& out, DWORD v)
{
    PutHalf(out, static_cast<WORD>(v >> 16));
    PutHalf(out, static_cast<WORD>(v));
}

// Overwrites two bytes that must already exist; the builders use it to fill in a checksum field.
void SetHalf(ByteVector& out, size_t at, WORD v)
{
    out[at] = static_cast<BYTE>(v >> 8);
    out[at + 1] = static_cast<BYTE>(v);
}

// The Internet checksum: the one's complement of the one's complement sum of 16-bit words.
uint32_t SumWords(const BYTE* data, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word with a zero behind it: 01 02 03 gives
    // 0x0102 + 0x0300 = 0x0402.
    if (length % 2)
        sum += static_cast<uint32_t>(data[length - 1]) << 8;
    return sum;
}

WORD FoldChecksum(uint32_t sum)
{
    // Folding can carry again, hence the loop: 0x1FFFF gives 0x10000, then 0x0001, and the result
    // is 0xFFFE.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<WORD>(~sum);
}

WORD TransportChecksum(const IpEnds& ends, BYTE protocol, const ByteVector& segment)
{
    // The sum starts with the pseudo header: both addresses, the protocol and the segment length.
    // The segment's own checksum field must still be zero here.
    uint32_t sum = (ends.source >> 16) + (ends.source & 0xFFFF) + (ends.destination >> 16)
                   + (ends.destination & 0xFFFF) + protocol + static_cast<uint32_t>(segment.size());
    const WORD checksum = FoldChecksum(SumWords(segment.data(), segment.size(), sum));
    // UDP sends a computed 0 as all ones, since 0 means "no checksum".
    return protocol == IP_PROTOCOL_UDP && checksum == 0 ? 0xFFFF : checksum;
}

} // namespace

ByteVector Ipv4Packet(const IpEnds& ends, BYTE protocol, const ByteVector& segment)
{
    ByteVector p;
    p.reserve(20 + segment.size());
    // Version 4 and a header of five 32-bit words, which is 20 bytes.
    p.push_back(0x45);
    p.push_back(0);
    // The total length is a 16-bit field, so a segment may have at most 65515 bytes.
    PutHalf(p, static_cast<WORD>(20 + segment.size()));
    PutHalf(p, ends.id);
    PutHalf(p, 0x4000); // don't fragment
    p.push_back(ends.ttl);
    p.push_back(protocol);
    PutHalf(p, 0);
    PutWord(p, ends.source);
    PutWord(p, ends.destination);
    // Covers the header alone, so it is done after the addresses are in and needs nothing of the
    // segment.
    SetHalf(p, 10, FoldChecksum(SumWords(p.data(), 20)));
    p.insert(p.end(), segment.begin(), segment.end());
    return p;
}

ByteVector TcpSegment(const IpEnds& ends, const TcpHeader& header, const BYTE* payload, size_t length)
{
    ByteVector s;
    const size_t headerSize = header.mssOption ? 24 : 20;
    s.reserve(headerSize + length);
    PutHalf(s, header.sourcePort);
    PutHalf(s, header.destinationPort);
    PutWord(s, header.seq);
    PutWord(s, header.ack);
    // The header length in 32-bit words sits in the high four bits: 20 bytes give 0x50, 24 give
    // 0x60.
    s.push_back(static_cast<BYTE>(headerSize / 4 << 4));
    s.push_back(header.flags);
    PutHalf(s, header.window);
    PutHalf(s, 0);
    PutHalf(s, 0);
    if (header.mssOption) {
        // Option kind 2 with length 4, counting these two bytes and the value, so the header stays
        // a multiple of four.
        s.push_back(2);
        s.push_back(4);
        PutHalf(s, header.mssOption);
    }
    s.insert(s.end(), payload, payload + length);
    SetHalf(s, 16, TransportChecksum(ends, IP_PROTOCOL_TCP, s));
    return Ipv4Packet(ends, IP_PROTOCOL_TCP, s);
}

ByteVector UdpDatagram(const IpEnds& ends, WORD sourcePort, WORD destinationPort, const ByteVector& payload)
{
    ByteVector s;
    PutHalf(s, sourcePort);
    PutHalf(s, destinationPort);
    // The UDP length includes its own 8-byte header.
    PutHalf(s, static_cast<WORD>(8 + payload.size()));
    PutHalf(s, 0);
    s.insert(s.end(), payload.begin(), payload.end());
    SetHalf(s, 6, TransportChecksum(ends, IP_PROTOCOL_UDP, s));
    return Ipv4Packet(ends, IP_PROTOCOL_UDP, s);
}

ByteVector IcmpEcho(BYTE type, WORD id, WORD seq, const ByteVector& payload)
{
    ByteVector m;
    m.push_back(type);
    m.push_back(0);
    PutHalf(m, 0);
    PutHalf(m, id);
    PutHalf(m, seq);
    m.insert(m.end(), payload.begin(), payload.end());
    // ICMP over IPv4 has no pseudo header, so the addresses are not needed.
    SetHalf(m, 2, FoldChecksum(SumWords(m.data(), m.size())));
    return m;
}

// The packet is 28 bytes. With the 14-byte Ethernet header that makes 42, so a padded frame gets
// 18 zeros.
ByteVector ArpPacket(WORD operation, const BYTE senderMac[6], DWORD senderIp, const BYTE targetMac[6], DWORD targetIp)
{
    ByteVector a;
    PutHalf(a, 1); // Ethernet
    PutHalf(a, ETHERTYPE_IPV4);
    a.push_back(6);
    a.push_back(4);
    PutHalf(a, operation);
    a.insert(a.end(), senderMac, senderMac + 6);
    PutWord(a, senderIp);
    a.insert(a.end(), targetMac, targetMac + 6);
    PutWord(a, targetIp);
    return a;
}

ByteVector EthernetFrame(const BYTE destination[6], const BYTE source[6], WORD etherType, const ByteVector& payload,
                         bool padded)
{
    // The first 12 bytes are room for the two addresses, destination first; the rest is appended.
    ByteVector f(12);
    f.reserve(std::max<size_t>(14 + payload.size(), kEthernetMinimum));
    std::copy(destination, destination + 6, f.begin());
    std::copy(source, source + 6, f.begin() + 6);
    PutHalf(f, etherType);
    f.insert(f.end(), payload.begin(), payload.end());
    if (padded && f.size() < kEthernetMinimum)
        f.resize(kEthernetMinimum, 0);
    return f;
}
