// The written traffic plan of a day: links, owners and flows, as the generator reads it.
#pragma once
#include <windows.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class LinkFraming {
    Ethernet, // Ethernet frames between the device and its gateway
    Ppp,      // raw IPv4 packets, replayed over the cellular line with the PPP protocol field
};

struct PlanLink {
    std::wstring name;
    std::wstring capture;     // output file names, relative to the plan's output folder
    std::wstring description;
    LinkFraming framing = LinkFraming::Ethernet;
    std::wstring adapter;
    BYTE deviceMac[6] = {};
    DWORD deviceIp = 0; // host order
    BYTE gatewayMac[6] = {};
    DWORD gatewayIp = 0;
    DWORD mss = 1460;
    DWORD rttMs = 30;
    DWORD segmentMs = 1; // time between two segments of an answer
};

struct PlanOwner {
    std::wstring process; // image path
    std::wstring module;  // the module whose code started the thread, empty when none
};

enum class FlowKind { Tcp, Udp, Ping, Pinged, Arp, Dhcp, Noise, NoiseArp };

struct PlanFlow {
    int line = 0;
    DWORD start = 0; // seconds since 1970 on the plan's day
    size_t link = 0; // index into TrafficPlan::links
    std::wstring owner; // name in TrafficPlan::owners, empty for noise
    FlowKind kind = FlowKind::Tcp;
    DWORD localPort = 0;
    DWORD fromIp = 0;   // noise only: the other host
    DWORD remoteIp = 0;
    DWORD remotePort = 0;
    DWORD up = 0;   // payload bytes up, or the count of echo requests
    DWORD down = 0; // payload bytes down, or the echo payload size
    DWORD repeat = 1;
    DWORD repeatMinutes = 0;
};

struct TrafficPlan {
    DWORD day = 0; // 00:00 of the plan's day
    uint64_t seed = 1;
    std::wstring totals; // output file of the totals
    std::vector<PlanLink> links;
    std::map<std::wstring, PlanOwner> owners;
    std::wstring defaultOwner; // owner of the traffic without a port
    std::vector<PlanFlow> flows;
};

// False with a message naming the line for a plan that cannot be generated.
bool ParseTrafficPlan(const std::string& text, TrafficPlan& plan, std::wstring& error);
bool ReadTrafficPlan(const std::wstring& path, TrafficPlan& plan, std::wstring& error);

// "a.b.c.d" to host order.
bool ParseIpv4(const std::wstring& text, DWORD& address);
// "00:1A:2B:3C:4D:5E" (or with dashes).
bool ParseMac(const std::wstring& text, BYTE mac[6]);
std::wstring FormatMac(const BYTE mac[6]);
std::wstring FormatIpv4(DWORD address);
