// Packet-logging control, the service's side: the system's logging devices, the driver's
// control codes, the logging-on sequence and the copy of the driver's counters for a drain.
#pragma once
#include <windows.h>
#include "TrafficSample.h"
#include "../PktTap/PktTapIoctl.h"
#include <vector>

// "NDS0:" opened around one control call; nothing is reported.
void NdsIoControl(DWORD code);
// "RasIOControl" of "coredll.dll", looked up by name; skipped when either is missing.
void RasIoControl(DWORD code);
// One register-open-control-close-deregister cycle of "CTE0:" from "cxport.dll"; the control
// result, 0 when the device could not be opened.
BOOL CteIoControl(DWORD code, LPVOID input, DWORD inputLength, LPVOID output, DWORD outputLength);
// The same cycle on "PKT0:" of "pkttap.dll", without output.
BOOL PktIoControl(DWORD code, LPVOID input, DWORD inputLength);
// Gives the driver the service window (IOCTL_PKT_SET_WINDOW, the handle as the input pointer).
// 1 only when the device opened and the driver took the window.
BOOL RegisterPktWindow(HWND window);
// "NDS0:" 0x17004E, the remote access code 25, "CTE0:" 1000 and, when that succeeded,
// IOCTL_PKT_START. 1 when both of the last two succeeded.
BOOL StartPacketLogging();

// The driver's side of a drain: locks the driver's counters (code 23), copies every counter's
// first six words, and resets and unlocks them (code 24) with the flag "a copied sample has
// bytes". False, with nothing copied and nothing more sent, when the lock could not be taken.
// Every counter is checked to be readable memory before it is read, and the walk stops after
// kMaxTrafficCounters counters.
bool TakePktCounters(const TrafficCounterList* list, std::vector<TrafficSample>& samples);
// The counter list a driver notice's lParam names, or null unless the whole list lies inside the
// driver's counter heap (any program can send the notice).
const TrafficCounterList* DriverCounterList(LPARAM lParam);
