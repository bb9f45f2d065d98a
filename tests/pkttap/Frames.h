// Frames for the driver's tests: Ethernet, SNAP and PPP framing of IPv4 TCP, UDP and ICMP.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<BYTE>;

struct MacAddress {
    BYTE b[6];
};

inline constexpr MacAddress kDeviceWifiMac = {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
inline constexpr MacAddress kGatewayMac = {{0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}};
inline constexpr MacAddress kCellularMac = {{0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}};
inline constexpr MacAddress kRndisMac = {{0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00}};
inline constexpr MacAddress kBroadcastMac = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
inline constexpr MacAddress kStrangerMac = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

inline constexpr BYTE kTcp = 6;
inline constexpr BYTE kUdp = 17;
inline constexpr BYTE kIcmp = 1;

// IPv4 with a 20-byte header and a TCP (20-byte), UDP (8-byte) or ICMP (8-byte) header, then
// payload bytes.
Bytes Ipv4(BYTE protocol, uint16_t sourcePort, uint16_t destinationPort, size_t payload = 32,
           uint32_t sourceIp = 0x0A000002, uint32_t destinationIp = 0x5DB8D822);
// Ethernet II (ethertype 08 00) around an IPv4 packet.
Bytes Ethernet(const MacAddress& destination, const MacAddress& source, const Bytes& ip);
// 802.3 with an LLC/SNAP header (AA AA 03 00 00 00 08 00) around an IPv4 packet.
Bytes Snap(const MacAddress& destination, const MacAddress& source, const Bytes& ip);
// A PPP frame: the one-byte protocol field 0x21 and the packet.
Bytes Ppp(const Bytes& ip);
Bytes Truncate(Bytes frame, size_t length);
