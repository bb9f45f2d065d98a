// Wi-Fi and USB connection settings ("WiFi" and "USB" subkeys of the connection settings) and
// the Wi-Fi adapter's detection. Compiled into the service and into the packet-logging driver.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// The readers never create a key. A missing "Present" or "enabled" is written back as 1.
// Without the "WiFi" subkey: enabled := 0, present untouched, result 0.
BOOL ReadWifiSettings(DWORD& present, DWORD& enabled);
// Without the "USB" subkey: enabled := 0, result 0.
BOOL ReadUsbSettings(DWORD& enabled);

// "mac_address": exactly 6 bytes of REG_BINARY; anything else reads as missing (result 0,
// the output untouched). The Wi-Fi address is written by the service, the USB address by the
// driver; the writers create their subkey when it is missing.
BOOL ReadWifiMacAddress(BYTE mac[6]);
BOOL WriteWifiMacAddress(const BYTE mac[6]);
BOOL ReadUsbMacAddress(BYTE mac[6]);
BOOL WriteUsbMacAddress(const BYTE mac[6]);

// The Wi-Fi adapter's name from the wireless interfaces key, else the first driver key under
// "Comm" with "Wireless" = 1 (each driver key read gets "Wireless" = 0 written when missing);
// empty when none is found.
std::wstring FindWifiAdapterName();
// The 6-byte hardware address of the adapter FindWifiAdapterName names (exact name match).
BOOL GetWifiAdapterAddress(BYTE mac[6]);

// One entry of the system's adapter list.
struct AdapterAddress {
    std::wstring name;          // the adapter name, widened from its 8-bit text
    std::vector<BYTE> address;  // the hardware address, as long as the entry says
};
// The whole adapter list, read with the size the system asks for and walked by its links.
// False when the list cannot be read (an empty list included).
bool ReadAdapterAddresses(std::vector<AdapterAddress>& adapters);
