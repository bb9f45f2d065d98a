// The replay's description of the device: its adapters' hardware addresses, its address on
// raw-IP captures, and which local ports belong to which simulated process.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <vector>

// A UTF-8 text of sections; ';' or '#' start a comment.
//   [adapters]  <adapter name> = <hardware address>   frames from it are sent, to it received
//   [rawip]     address = <a.b.c.d>                   the device's address on raw-IP captures
//               adapter = <adapter name>              default "Cellular Line"
//               framing = ip | ppp                    ppp adds the protocol field 0x21;
//                                                     default ppp for "Cellular..." and
//                                                     "Bluetooth..." adapters, else ip
//   [ports]     <local port> | default = <process image> [, <module image>]
struct PortOwner {
    std::wstring process;
    std::wstring module; // the module whose code started the thread; empty when none
};

struct DeviceDescription {
    struct Adapter {
        std::wstring name;
        BYTE mac[6];
    };
    std::vector<Adapter> adapters;
    DWORD rawAddress = 0; // host order
    std::wstring rawAdapter = L"Cellular Line";
    bool pppFraming = true;
    std::map<DWORD, PortOwner> ports;
    PortOwner defaultOwner;
};

bool ReadDeviceDescription(const std::wstring& path, DeviceDescription& description, std::wstring& error);
