// One traffic sample: bytes of one connection, owner and local port since the driver's last
// reset. The driver's counters begin with the same six words, and CD_TRAFFIC_SAMPLE carries it.
#pragma once
#include <windows.h>
#include <cstddef>

struct TrafficSample {
    DWORD sent;         // bytes sent
    DWORD received;     // bytes received
    DWORD connectionId; // 1 USB, 2 Wi-Fi, 3 the Bluetooth link, above 3 a connection record
    DWORD owner;        // process handle, or for the system processes the module handle
    DWORD port;         // local TCP or UDP port, 0 when unknown
    DWORD time;         // time value of the last update
};
static_assert(sizeof(TrafficSample) == 24, "six 32-bit words, as the driver and clients send them");
static_assert(offsetof(TrafficSample, connectionId) == 8 && offsetof(TrafficSample, owner) == 12
              && offsetof(TrafficSample, port) == 16 && offsetof(TrafficSample, time) == 20);
