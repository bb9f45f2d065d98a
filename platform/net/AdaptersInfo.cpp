// The adapter list of the IP helper, answered from the simulated device's adapters. mingw's
// header declares GetAdaptersInfo without dllimport, so this definition is the one the programs
// link; the host's adapters are never asked.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include "SimAdapters.h"
#include <cstring>

// Fills the caller's buffer with a linked list of adapters in one block: the fixed-size adapter
// entries come first, the entries for further addresses behind them. A caller normally asks for
// the size, then calls again with enough room; the adapters are read anew each time, so the needed
// size can change in between. The links point into the caller's own buffer, so the list cannot be
// copied elsewhere byte by byte and still be followed there.
static_assert(sizeof(IP_ADAPTER_INFO) == (sizeof(void*) == 4 ? 640 : 704), "entries of the device's adapter list");

namespace {

void CopyNarrow(char* target, size_t capacity, const std::wstring& text)
{
    // With an explicit text length the conversion writes no terminator, so the zeros set here
    // supply it.
    memset(target, 0, capacity);
    if (!text.empty())
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), target,
                            static_cast<int>(capacity - 1), nullptr, nullptr);
    target[capacity - 1] = '\0';
}

void SetAddressString(IP_ADDR_STRING& entry, const std::wstring& item)
{
    // Without a slash, find gives npos, so the whole item becomes the address and the mask is
    // 255.255.255.0. The mask text is copied unconverted, so it has to be in dotted form, not a
    // prefix length.
    const size_t slash = item.find(L'/');
    CopyNarrow(entry.IpAddress.String, sizeof entry.IpAddress.String, item.substr(0, slash));
    CopyNarrow(entry.IpMask.String, sizeof entry.IpMask.String,
               slash == std::wstring::npos ? L"255.255.255.0" : item.substr(slash + 1));
}

} // namespace

ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer)
{
    if (!SizePointer)
        return ERROR_INVALID_PARAMETER;
    const std::vector<SimNet::Adapter> adapters = SimNet::ReadAdapters();
    if (adapters.empty())
        return ERROR_NO_DATA;

    // Every address beyond an adapter's first one takes an address entry behind the adapters.
    size_t extra = 0;
    for (const SimNet::Adapter& a : adapters)
        if (a.ipAddresses.size() > 1)
            extra += a.ipAddresses.size() - 1;
    // Two adapters, one of them with three addresses, make extra 2; with 64-bit pointers that is 2
    // * 704 + 2 * 48 = 1504 bytes.
    const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING));
    if (!AdapterInfo || *SizePointer < needed) {
        *SizePointer = needed;
        return ERROR_BUFFER_OVERFLOW;
    }

    memset(AdapterInfo, 0, needed);
    auto* more = reinterpret_cast<IP_ADDR_STRING*>(AdapterInfo + adapters.size());
    for (size_t i = 0; i < adapters.size(); ++i) {
        const SimNet::Adapter& a = adapters[i];
        IP_ADAPTER_INFO& entry = AdapterInfo[i];
        entry.Next = i + 1 < adapters.size() ? &AdapterInfo[i + 1] : nullptr;
        entry.ComboIndex = a.index;
        CopyNarrow(entry.AdapterName, sizeof entry.AdapterName, a.name);
        CopyNarrow(entry.Description, sizeof entry.Description, a.description);
        entry.AddressLength = static_cast<UINT>(a.address.size() < MAX_ADAPTER_ADDRESS_LENGTH ? a.address.size()
                                                                                            : MAX_ADAPTER_ADDRESS_LENGTH);
        memcpy(entry.Address, a.address.data(), entry.AddressLength);
        entry.Index = a.index;
        entry.Type = a.type;
        SetAddressString(entry.IpAddressList, a.ipAddresses.empty() ? L"0.0.0.0/0.0.0.0" : a.ipAddresses[0]);
        IP_ADDR_STRING* last = &entry.IpAddressList;
        for (size_t k = 1; k < a.ipAddresses.size(); ++k) {
            SetAddressString(*more, a.ipAddresses[k]);
            last->Next = more;
            // last stays on the entry just filled while more moves to the next free one. The final
            // Next is null from the memset above.
            last = more++;
        }
        SetAddressString(entry.GatewayList, a.gateway.empty() ? L"0.0.0.0/0.0.0.0" : a.gateway);
    }
    return ERROR_SUCCESS;
}
