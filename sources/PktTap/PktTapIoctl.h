// The packet-logging driver's interface to the service: the control codes of "PKT0:", the two
// window messages and the counter list that the service reads in place (32-bit little-endian).
#pragma once
#include <windows.h>
#include <cstddef>

// Raw control codes, not built with CTL_CODE.
enum PktIoctlCode : DWORD {
    IOCTL_PKT_START = 1,
    IOCTL_PKT_STOP = 2,
    IOCTL_PKT_SET_WINDOW = 9,
    IOCTL_PKT_SPAWN_THREAD = 10,
    IOCTL_PKT_FLAG_ON = 11,
    IOCTL_PKT_FLAG_OFF = 12,
    IOCTL_PKT_ADD_CONNECTION = 13,
    IOCTL_PKT_REMOVE_CONNECTION = 14,
    IOCTL_PKT_USB_ON = 15,
    IOCTL_PKT_USB_OFF = 16,
    IOCTL_PKT_WIFI_ON = 17,
    IOCTL_PKT_WIFI_OFF = 18,
    IOCTL_PKT_RELOAD_WIFI_MAC = 19,
    IOCTL_PKT_ACTIVATE_CONNECTION = 20,
    IOCTL_PKT_DEACTIVATE_CONNECTION = 21,
    IOCTL_PKT_NOP = 22,
    IOCTL_PKT_LOCK_COUNTERS = 23,
    IOCTL_PKT_RESET_COUNTERS = 24,
    IOCTL_PKT_GET_INFO = 25,
};

// PKT_FIRST_COUNTER_MESSAGE and PKT_COUNTER_UPDATE_MESSAGE, sent to the window registered
// first (slot A), wParam 0, lParam the TrafficCounterList. An answer of 1 tells the driver that
// the service will drain, so it sends no further update notice until the service's next reset
// stores 0.
#include "SrvProtocol.h"

// The driver's counter heap: a mapping of the driver's process alone at a fixed base below 4 GB,
// so the list's 32-bit words hold the counters' addresses. The service accepts a list address
// only inside it.
inline constexpr UINT_PTR kPktCounterHeapBase = 0x5B000000;
inline constexpr DWORD kPktCounterHeapSize = 0x100000;

// Made on the first counted packet and never freed; `first` is the address of the first
// counter, 0 while the list is empty.
struct TrafficCounterList {
    DWORD unused;
    DWORD first;
};
static_assert(sizeof(TrafficCounterList) == 8, "read in place by the service");
static_assert(offsetof(TrafficCounterList, first) == 4);

// One (connection, owner, port) since the last reset. The first six words are a TrafficSample.
struct TrafficCounter {
    DWORD sent;         // bytes sent since the last reset
    DWORD received;     // bytes received since the last reset
    DWORD connectionId;
    DWORD owner;        // process handle, or for the system processes the module handle
    DWORD port;         // local port, 0 when none was found
    DWORD time;         // time value of the last update
    DWORD next;         // address of the next counter, 0 at the end
    DWORD previous;     // address of the previous counter, 0 for the first
};
static_assert(sizeof(TrafficCounter) == 32, "read in place by the service");
static_assert(offsetof(TrafficCounter, connectionId) == 8 && offsetof(TrafficCounter, owner) == 12
              && offsetof(TrafficCounter, port) == 16 && offsetof(TrafficCounter, time) == 20);
static_assert(offsetof(TrafficCounter, next) == 24 && offsetof(TrafficCounter, previous) == 28,
              "the list's links follow the sample's six words");

// The most counters a list can hold in the driver's counter heap.
inline constexpr DWORD kMaxTrafficCounters = kPktCounterHeapSize / sizeof(TrafficCounter);
