// Test frames.
#include "Frames.h"
#include <algorithm>

namespace {

// Network byte order, high byte first: port 5000 (0x1388) is stored as 0x13, 0x88. The buffer must
// already reach past the position.
void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<BYTE>(v >> 8);
    b[at + 1] = static_cast<BYTE>(v);
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

Bytes MacHeader(const MacAddress& destination, const MacAddress& source)
{
    Bytes b(destination.b, destination.b + 6);
    b.insert(b.end(), source.b, source.b + 6);
    return b;
}

} // namespace

// All bytes start at zero, and the checksums stay so. A UDP payload of 100 bytes gives a total
// length of 128 and a UDP length of 108. For ICMP the ports are ignored.
Bytes Ipv4(BYTE protocol, uint16_t sourcePort, uint16_t destinationPort, size_t payload, uint32_t sourceIp,
           uint32_t destinationIp)
{
    const size_t transport = protocol == kTcp ? 20 : 8;
    Bytes b(20 + transport + payload, 0);
    b[0] = 0x45;
    Put16(b, 2, static_cast<uint16_t>(b.size()));
    b[8] = 64;
    b[9] = protocol;
    Put32(b, 12, sourceIp);
    Put32(b, 16, destinationIp);
    if (protocol == kIcmp) {
        b[20] = 8; // echo request
    } else {
        Put16(b, 20, sourcePort);
        Put16(b, 22, destinationPort);
        if (protocol == kUdp)
            Put16(b, 24, static_cast<uint16_t>(8 + payload));
        else
            b[32] = 0x50;
    }
    for (size_t i = 0; i < payload; ++i)
        b[20 + transport + i] = static_cast<BYTE>(i * 7 + 1);
    return b;
}

Bytes Ethernet(const MacAddress& destination, const MacAddress& source, const Bytes& ip)
{
    Bytes b = MacHeader(destination, source);
    b.push_back(0x08);
    b.push_back(0x00);
    b.insert(b.end(), ip.begin(), ip.end());
    return b;
}

// The 802.3 length counts the 8 SNAP bytes and the IP packet, not the addresses: 128 bytes of IP
// give 136. It must stay below 0x0600, where the field would mean an EtherType.
Bytes Snap(const MacAddress& destination, const MacAddress& source, const Bytes& ip)
{
    Bytes b = MacHeader(destination, source);
    const size_t length = 8 + ip.size();
    b.push_back(static_cast<BYTE>(length >> 8));
    b.push_back(static_cast<BYTE>(length));
    const BYTE snap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    b.insert(b.end(), snap, snap + 8);
    b.insert(b.end(), ip.begin(), ip.end());
    return b;
}

// Uses the one-byte compressed form of the IPv4 protocol number, without address and control
// bytes, so IP starts at offset 1.
Bytes Ppp(const Bytes& ip)
{
    Bytes b(ip.size() + 1);
    b[0] = 0x21;
    std::copy(ip.begin(), ip.end(), b.begin() + 1);
    return b;
}

// Length fields inside the frame keep their old values, so they claim more bytes than remain.
Bytes Truncate(Bytes frame, size_t length)
{
    if (frame.size() > length)
        frame.resize(length);
    return frame;
}
