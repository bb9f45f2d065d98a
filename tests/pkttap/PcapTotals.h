// Byte totals of a pcap capture per local port, computed from the capture alone: what a replay
// of it must count.
#pragma once
#include <windows.h>
#include "Frames.h"
#include <map>
#include <string>

struct Totals {
    DWORD sent = 0;
    DWORD received = 0;
};

struct CaptureTotals {
    std::map<DWORD, Totals> byPort; // local TCP or UDP port, 0 for other traffic
    Totals all;
    size_t frames = 0;              // frames of the device
};

// An Ethernet capture: frames from `mac` are sent, frames to it received, others are not the
// device's.
bool ReadEthernetCaptureTotals(const std::wstring& path, const MacAddress& mac, CaptureTotals& totals);
// A raw-IP capture: packets from `address` are sent, all others received; each counts
// `framing` bytes more (the PPP protocol field).
bool ReadRawCaptureTotals(const std::wstring& path, DWORD address, DWORD framing, CaptureTotals& totals);
