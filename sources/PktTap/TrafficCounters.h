// The driver's traffic counters: one per (connection, owner, local port) in a list in the
// driver's heap that the service reads in place, and the notices that wake the service.
#pragma once
#include <windows.h>
#include "PktTapIoctl.h"

enum PacketDirection : DWORD {
    DIRECTION_RECEIVED = 0,
    DIRECTION_SENT = 1,
};

// Adds the packet's length to its counter, creating the counter (and the list) when needed,
// then notifies the window in slot A outside the counters lock. With `reset` set, zeroes the
// counters instead and keeps the first 11 (the rest leave the list, kept spare for new ones).
void UpdateTrafficCounters(DWORD direction, DWORD length, DWORD port, DWORD connectionId, BOOL reset);

struct ThreadSlot;
// The packet path's count (UpdateTrafficCounters without reset) from a thread whose own slot it
// has looked up (null when the thread has none).
void CountTraffic(ThreadSlot* slot, DWORD direction, DWORD length, DWORD port, DWORD connectionId);

// The service's drain result (code 24): whether it took any data. Called under the counters
// lock that code 23 took.
void SetNotifiedFlag(BOOL notified);

// Code 23 takes these with the counters lock, the code 24 that follows lets them go: while the
// service copies the counters out and resets them, no packet adds to any of them.
void HoldCountersForDrain();
void ReleaseCountersAfterDrain();

// The list root, null before the first counted packet.
const TrafficCounterList* GetTrafficCounterList();
