// The simulated device's side of the main job: its cellular connection brought up and down as
// the system would list it, and the device description of a capture nobody described.
#pragma once
#include <windows.h>
#include <string>

// Lists the connection as connected ("descriptions") and tells the service at once, as the
// shell's notice would a moment later; empty name: the device's first cellular entry. An empty
// list takes every cellular connection down. 0 on success, 1 when no entry or no service.
int SetCellularConnected(const std::wstring& name, bool up);

// Guesses the device of a capture: for Ethernet the hardware address most frames carry (it
// becomes the simulated Wi-Fi adapter's address), for raw IP the address most packets carry;
// local ports go to the browser, the mail program or the system by their well-known remote
// ports. Writes the description pcapreplay reads. 0 on success, 2 when the capture is unusable.
int DescribeCapture(const std::wstring& capture, const std::wstring& description);
