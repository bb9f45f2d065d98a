// The simulated device's network adapters: what the adapter list (GetAdaptersInfo) answers.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace SimNet {

// HKLM "Software\LinktallySim\Adapters\<key>", listed in key-name order:
//   "Name" REG_SZ          adapter name (8-bit text in the adapter list)
//   "Description" REG_SZ
//   "Address" REG_BINARY   hardware address, 0 to 8 bytes (longer values are cut at 8)
//   "IpAddresses" REG_SZ   addresses separated by blanks or commas, each optionally "/mask"
//   "Gateway" REG_SZ
//   "Type" REG_DWORD       interface type, 6 (Ethernet) when missing
//   "Index" REG_DWORD      interface index, the position + 1 when missing
inline constexpr wchar_t kAdaptersKey[] = L"Software\\LinktallySim\\Adapters";

struct Adapter {
    std::wstring name;
    std::wstring description;
    std::vector<BYTE> address;
    std::vector<std::wstring> ipAddresses; // "a.b.c.d" or "a.b.c.d/mask"
    std::wstring gateway;
    DWORD type = 6;
    DWORD index = 0; // 0: the position + 1
};

std::vector<Adapter> ReadAdapters();
// Replaces the whole list.
bool WriteAdapters(const std::vector<Adapter>& adapters);
void ClearAdapters();

} // namespace SimNet
