// Wi-Fi and USB settings readers and writers, and the Wi-Fi adapter's detection.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include "WifiSettings.h"
#include "RegistryKey.h"
#include <cstring>

namespace {

// Keeps the Wi-Fi and USB settings under the product's registry key and finds the hardware address
// of the Wi-Fi adapter. Detection takes two steps: the registry yields the adapter's name, and the
// IP Helper adapter list yields the address that belongs to it. The stored address and the
// detected one are separate, and nothing here copies one to the other.
constexpr wchar_t kMacAddressValue[] = L"mac_address";
constexpr wchar_t kWirelessInterfacesKey[] = L"SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces";
constexpr wchar_t kDriversKey[] = L"Comm";
// Bounds of the adapter list walk: a list that keeps growing, or one bigger than any device's,
// is not read.
constexpr int kAdapterListAttempts = 4;
constexpr ULONG kAdapterListMaxBytes = 0x100000;

std::wstring SettingsKey(const wchar_t* subkey)
{
    return std::wstring(kProductKey) + L"\\ConnSettings\\" + subkey;
}

BOOL ReadMacAddress(const wchar_t* subkey, BYTE mac[6])
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, SettingsKey(subkey).c_str(), FALSE);
    if (!key.GetHandle() || !mac)
        return FALSE;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query fetches only type and size, so a value that is not exactly 6 binary bytes is
    // refused before any data is read.
    if (RegQueryValueExW(key.GetHandle(), kMacAddressValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS
        || type != REG_BINARY || size != 6)
        return FALSE;
    // The bytes go through a local buffer, so the caller's array is unchanged on failure.
    BYTE read[6] = {};
    size = sizeof read;
    if (!key.QueryBinary(kMacAddressValue, read, &size) || size != 6)
        return FALSE;
    memcpy(mac, read, 6);
    return TRUE;
}

BOOL WriteMacAddress(const wchar_t* subkey, const BYTE mac[6])
{
    if (!mac)
        return FALSE;
    CRegistryKey key(HKEY_LOCAL_MACHINE, SettingsKey(subkey).c_str(), TRUE);
    if (!key.GetHandle())
        return FALSE;
    return key.SetBinary(kMacAddressValue, mac, 6);
}

bool HasRegistryValue(HKEY key, const wchar_t* name)
{
    return key && RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::wstring Widen(const char* text, size_t capacity)
{
    // The search for the terminator stops at the field's size, so a name that fills the whole
    // field is not read past its end.
    const size_t length = strnlen(text, capacity);
    if (!length)
        return std::wstring();
    // The first call only counts the characters. As the length is given explicitly, no terminator
    // is included in the count or the string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), n);
    return wide;
}

std::wstring FindWirelessInterface(CRegistryKey& interfaces)
{
    std::wstring name;
    if (!interfaces.EnumFirstKey(name) || name.empty())
        return std::wstring();
    CRegistryKey sub(interfaces.GetHandle(), name.c_str(), FALSE);
    // A key holding this value is itself the interface. Otherwise the name is one level deeper,
    // and keys A and B give "A\B". Only the first key of each level is considered.
    if (HasRegistryValue(sub.GetHandle(), L"LayoutVersion"))
        return name;
    std::wstring inner;
    if (!sub.GetHandle() || !sub.EnumFirstKey(inner) || inner.empty())
        return name;
    return name + L"\\" + inner;
}

std::wstring FindWirelessDriver()
{
    CRegistryKey drivers(HKEY_LOCAL_MACHINE, kDriversKey, FALSE);
    if (!drivers.GetHandle())
        return std::wstring();
    std::wstring name;
    // The first driver key whose Wireless value is 1 wins, and the rest are not opened.
    for (BOOL more = drivers.EnumFirstKey(name); more; more = drivers.EnumNextKey(name)) {
        CRegistryKey driver(drivers.GetHandle(), name.c_str(), FALSE);
        if (driver.GetHandle() && driver.GetDWORD(L"Wireless", 0) == 1)
            return name;
    }
    return std::wstring();
}

} // namespace

BOOL ReadWifiSettings(DWORD& present, DWORD& enabled)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, SettingsKey(L"WiFi").c_str(), FALSE);
    // A missing key reports the connection as disabled but leaves the caller's present value
    // untouched.
    if (!key.GetHandle()) {
        enabled = 0;
        return FALSE;
    }
    // Once the key exists, a missing value counts as 1, so Wi-Fi is off only when that is stored.
    present = key.GetDWORD(L"Present", 1);
    enabled = key.GetDWORD(L"enabled", 1);
    return TRUE;
}

BOOL ReadUsbSettings(DWORD& enabled)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, SettingsKey(L"USB").c_str(), FALSE);
    // As with Wi-Fi, a missing key means disabled, and a key without the value means enabled.
    if (!key.GetHandle()) {
        enabled = 0;
        return FALSE;
    }
    enabled = key.GetDWORD(L"enabled", 1);
    return TRUE;
}

BOOL ReadWifiMacAddress(BYTE mac[6])
{
    return ReadMacAddress(L"WiFi", mac);
}

BOOL WriteWifiMacAddress(const BYTE mac[6])
{
    return WriteMacAddress(L"WiFi", mac);
}

BOOL ReadUsbMacAddress(BYTE mac[6])
{
    return ReadMacAddress(L"USB", mac);
}

BOOL WriteUsbMacAddress(const BYTE mac[6])
{
    return WriteMacAddress(L"USB", mac);
}

std::wstring FindWifiAdapterName()
{
    CRegistryKey interfaces(HKEY_LOCAL_MACHINE, kWirelessInterfacesKey, FALSE);
    // The existence of the key alone decides: if it holds no interfaces, the result is empty and
    // the drivers are not tried.
    if (interfaces.GetHandle())
        return FindWirelessInterface(interfaces);
    return FindWirelessDriver();
}

BOOL GetWifiAdapterAddress(BYTE mac[6])
{
    if (!mac)
        return FALSE;
    const std::wstring name = FindWifiAdapterName();
    if (name.empty())
        return FALSE;
    std::vector<AdapterAddress> adapters;
    if (!ReadAdapterAddresses(adapters))
        return FALSE;
    // The names must match exactly, including case, and an address of any other length than 6 is
    // passed over, since the caller's array holds just 6 bytes.
    for (const AdapterAddress& adapter : adapters)
        if (adapter.address.size() == 6 && adapter.name == name) {
            memcpy(mac, adapter.address.data(), 6);
            return TRUE;
        }
    return FALSE;
}

bool ReadAdapterAddresses(std::vector<AdapterAddress>& adapters)
{
    adapters.clear();
    std::vector<BYTE> buffer;
    ULONG size = 0;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The first pass offers no buffer and learns the size needed; the next allocates it. If the
    // list grows in between, the call overflows again with a new size, so at most four calls are
    // made.
    for (int attempt = 0; attempt < kAdapterListAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        if (size > kAdapterListMaxBytes)
            return false;
        buffer.assign(size, 0);
        result = GetAdaptersInfo(buffer.empty() ? nullptr : reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    }
    // A success with an empty buffer also ends here, so the walk below has room for at least one
    // entry and the subtraction of an entry's size from the end stays inside the buffer.
    if (result != ERROR_SUCCESS || buffer.size() < sizeof(IP_ADAPTER_INFO))
        return false;
    const BYTE* begin = buffer.data();
    const BYTE* end = begin + buffer.size();
    const auto* entry = reinterpret_cast<const IP_ADAPTER_INFO*>(begin);
    // Every link must point at a whole entry inside the buffer, and the walk ends at the latest
    // after as many entries as the buffer can hold.
    for (size_t n = 0; entry && n < buffer.size() / sizeof(IP_ADAPTER_INFO); ++n) {
        const BYTE* p = reinterpret_cast<const BYTE*>(entry);
        if (p < begin || p > end - sizeof(IP_ADAPTER_INFO))
            break;
        AdapterAddress adapter;
        adapter.name = Widen(entry->AdapterName, sizeof entry->AdapterName);
        // The reported length is capped at the size of the address array, so the copy stays within
        // the entry.
        const UINT length = entry->AddressLength < MAX_ADAPTER_ADDRESS_LENGTH ? entry->AddressLength
                                                                             : MAX_ADAPTER_ADDRESS_LENGTH;
        adapter.address.assign(entry->Address, entry->Address + length);
        adapters.push_back(adapter);
        entry = entry->Next;
    }
    return true;
}
