// Network adapters: the connection type of a name and the hardware address of an adapter.
#pragma once
#include <windows.h>
#include <string>

// Connection types; also the service's ids of the fixed connections.
enum : DWORD {
    CONN_TYPE_USB = 1,
    CONN_TYPE_WIFI = 2,
    CONN_TYPE_BLUETOOTH = 3,
    CONN_TYPE_DIALUP = 4, // every connection entry of the device
};

inline constexpr size_t kMacAddressLength = 6;
using MacAddress = BYTE[kMacAddressLength];

// "usb" 1, "wifi" 2, "bluetooth" 3 (any letter case), any other name 4.
DWORD GetConnectionType(const std::wstring& name);

// Reads the adapter list and drops it: asking once more lets the system bring a cellular
// adapter that has just come up into the list.
void ProbeAdaptersInfo();

// Hardware address of the adapter of that name (any letter case); only adapters with 6-byte
// addresses count. FALSE, with the output untouched, when there is none or the list cannot be
// read.
BOOL GetAdapterMacAddress(const std::wstring& adapterName, MacAddress& address);

// The adapter that carries a cellular connection: "WWAN1-<access point name>-1".
std::wstring GetGprsAdapterName(const std::wstring& apn);
BOOL GetGprsAdapterMacAddress(const std::wstring& apn, MacAddress& address);
