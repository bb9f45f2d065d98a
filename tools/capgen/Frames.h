// Frames of the generated captures: IPv4 with TCP, UDP or ICMP, ARP, and Ethernet framing,
// every checksum filled in so capture viewers read them as sound.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

using ByteVector = std::vector<BYTE>;

enum : BYTE {
    IP_PROTOCOL_ICMP = 1,
    IP_PROTOCOL_TCP = 6,
    IP_PROTOCOL_UDP = 17,
};

enum : BYTE {
    TCP_FIN = 0x01,
    TCP_SYN = 0x02,
    TCP_PSH = 0x08,
    TCP_ACK = 0x10,
};

enum : WORD {
    ETHERTYPE_IPV4 = 0x0800,
    ETHERTYPE_ARP = 0x0806,
};

struct IpEnds {
    DWORD source = 0; // host order
    DWORD destination = 0;
    WORD id = 0;
    BYTE ttl = 64;
};

struct TcpHeader {
    WORD sourcePort = 0;
    WORD destinationPort = 0;
    DWORD seq = 0;
    DWORD ack = 0;
    BYTE flags = 0;
    WORD window = 0;
    WORD mssOption = 0; // non-zero: a SYN's maximum segment size option
};

// An IPv4 packet with a 20-byte header around a transport segment.
ByteVector Ipv4Packet(const IpEnds& ends, BYTE protocol, const ByteVector& segment);
ByteVector TcpSegment(const IpEnds& ends, const TcpHeader& header, const BYTE* payload, size_t length);
ByteVector UdpDatagram(const IpEnds& ends, WORD sourcePort, WORD destinationPort, const ByteVector& payload);
// An echo request (type 8) or reply (type 0).
ByteVector IcmpEcho(BYTE type, WORD id, WORD seq, const ByteVector& payload);
// An ARP request (1) or reply (2) for IPv4 over Ethernet.
ByteVector ArpPacket(WORD operation, const BYTE senderMac[6], DWORD senderIp, const BYTE targetMac[6], DWORD targetIp);
// Ethernet II; a padded frame is brought to the 60-byte minimum as a receiver sees it.
ByteVector EthernetFrame(const BYTE destination[6], const BYTE source[6], WORD etherType, const ByteVector& payload,
                         bool padded);
