// Network adapters from the IP helper's adapter list.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include "Network.h"
#include "StringUtil.h"
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Room for 10 adapters at first; the call asks for more when the device has more.
constexpr ULONG kAdapterListFirstSize = 6400;
// The list can grow between two calls; a few rounds settle that, a list that keeps growing
// counts as unreadable.
constexpr int kAdapterListRounds = 4;

// The adapter list in a buffer of whole entries, so every entry the call writes is aligned.
bool ReadAdapterList(std::vector<IP_ADAPTER_INFO>& list)
{
    ULONG size = kAdapterListFirstSize;
    for (int round = 0; round < kAdapterListRounds; ++round) {
        list.assign((size + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO), IP_ADAPTER_INFO{});
        const ULONG capacity = static_cast<ULONG>(list.size() * sizeof(IP_ADAPTER_INFO));
        size = capacity;
        const ULONG result = GetAdaptersInfo(list.data(), &size);
        if (result == ERROR_SUCCESS)
            return true;
        if (result != ERROR_BUFFER_OVERFLOW || size <= capacity)
            return false;
    }
    return false;
}

// Follows the Next links; a link that leaves the buffer ends the walk.
const IP_ADAPTER_INFO* NextAdapter(const std::vector<IP_ADAPTER_INFO>& list, const IP_ADAPTER_INFO* adapter)
{
    const auto first = reinterpret_cast<uintptr_t>(list.data());
    const auto last = reinterpret_cast<uintptr_t>(list.data() + list.size()) - sizeof(IP_ADAPTER_INFO);
    const auto next = reinterpret_cast<uintptr_t>(adapter->Next);
    if (!adapter->Next || next < first || next > last)
        return nullptr;
    return adapter->Next;
}

std::wstring AdapterName(const IP_ADAPTER_INFO& adapter)
{
    const int length = static_cast<int>(strnlen(adapter.AdapterName, sizeof adapter.AdapterName));
    if (length == 0)
        return std::wstring();
    std::wstring name(static_cast<size_t>(length), L'\0');
    const int converted = MultiByteToWideChar(CP_ACP, 0, adapter.AdapterName, length, name.data(), length);
    name.resize(converted > 0 ? static_cast<size_t>(converted) : 0);
    return name;
}

} // namespace

DWORD GetConnectionType(const std::wstring& name)
{
    if (EqualsNoCase(name, L"usb"))
        return CONN_TYPE_USB;
    if (EqualsNoCase(name, L"wifi"))
        return CONN_TYPE_WIFI;
    if (EqualsNoCase(name, L"bluetooth"))
        return CONN_TYPE_BLUETOOTH;
    return CONN_TYPE_DIALUP;
}

void ProbeAdaptersInfo()
{
    std::vector<IP_ADAPTER_INFO> list;
    ReadAdapterList(list);
}

BOOL GetAdapterMacAddress(const std::wstring& adapterName, MacAddress& address)
{
    std::vector<IP_ADAPTER_INFO> list;
    if (!ReadAdapterList(list))
        return FALSE;
    // Links that run in a circle end after as many steps as the buffer holds entries.
    size_t walked = 0;
    for (const IP_ADAPTER_INFO* adapter = list.data(); adapter && walked < list.size();
         adapter = NextAdapter(list, adapter), ++walked) {
        if (adapter->AddressLength != kMacAddressLength || !EqualsNoCase(AdapterName(*adapter), adapterName))
            continue;
        memcpy(address, adapter->Address, kMacAddressLength);
        return TRUE;
    }
    return FALSE;
}

std::wstring GetGprsAdapterName(const std::wstring& apn)
{
    return L"WWAN1-" + apn + L"-1";
}

BOOL GetGprsAdapterMacAddress(const std::wstring& apn, MacAddress& address)
{
    return GetAdapterMacAddress(GetGprsAdapterName(apn), address);
}
