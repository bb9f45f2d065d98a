// The simulated device's cellular connection and the description of a foreign capture.
#include "Device.h"
#include "Capture.h"
#include "CfgMgr.h"
#include "RegistryKey.h"
#include "SimAdapters.h"
#include "SrvProtocol.h"
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Changes the simulated device's state in the registry and guesses a device description from a
// capture's frames. For a description, the most frequent address is taken as the device, a second
// pass over the frames uses it to tell the local port from the remote one, and the ports found are
// mapped to program paths and written as a small sectioned text. For Ethernet the guessed address
// is also given to the simulated Wi-Fi adapter. The cellular part writes the list of connected
// entries first and then notifies the service.
constexpr wchar_t kCellularStateKey[] = L"System\\State\\Connections\\Cellular";
constexpr wchar_t kWifiInterfacesKey[] = L"SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces";
constexpr DWORD kNotifyTimeoutMs = 30000;
constexpr DWORD kAdapterTypeWireless = 71;

// These arrays are told apart by address and not by text, so an owner must be a pointer to one of
// them.
const wchar_t kBrowser[] = L"\\Windows\\iexplore.exe";
const wchar_t kMail[] = L"\\Windows\\tmail.exe";
const wchar_t kNetwork[] = L"\\Windows\\device.exe, \\Windows\\tcpstk.dll";
const wchar_t kSystem[] = L"\\Windows\\device.exe";

using Mac = std::array<BYTE, 6>;

std::wstring FirstSubkey(LPCWSTR path)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, path, FALSE);
    std::wstring name;
    // A missing key and a key without subkeys both give an empty name, which callers take as
    // nothing found.
    if (!key.GetHandle() || !key.EnumFirstKey(name))
        return L"";
    return name;
}

// The owner of a local port by the well-known port at either end.
const wchar_t* OwnerOfPort(DWORD port)
{
    switch (port) {
    case 80:
    case 443:
    case 8080:
        return kBrowser;
    case 25:
    case 110:
    case 143:
    case 465:
    case 587:
    case 993:
    case 995:
        return kMail;
    case 53:
    case 67:
    case 68:
    case 123:
    case 137:
    case 138:
    case 5353:
        return kNetwork;
    // Null lets the caller try the port at the other end before it settles on the system.
    default:
        return nullptr;
    }
}

// Reads two bytes in network order: 08 00 gives 0x0800. The index is not checked, so the caller
// must have tested the size.
DWORD Half(const std::vector<BYTE>& b, size_t at)
{
    return static_cast<DWORD>(b[at]) << 8 | b[at + 1];
}

DWORD Word(const std::vector<BYTE>& b, size_t at)
{
    return Half(b, at) << 16 | Half(b, at + 2);
}

// Local and remote TCP or UDP port of an IPv4 packet at `ip`; false when it has none.
bool Ports(const std::vector<BYTE>& b, size_t ip, bool sent, DWORD& local, DWORD& remote)
{
    // The 24 bytes are the smallest IPv4 header of 20 and the 4 bytes that hold both ports;
    // protocol 6 is TCP and 17 is UDP.
    if (b.size() < ip + 24 || (b[ip] >> 4) != 4 || (b[ip + 9] != 6 && b[ip + 9] != 17))
        return false;
    // The header's length is the low half of its first byte in 4-byte words: 0x45 puts the ports
    // 20 bytes in, 0x46 puts them 24 bytes in, so the size has to be tested again.
    const size_t at = ip + static_cast<size_t>(b[ip] & 15) * 4;
    if (b.size() < at + 4)
        return false;
    // The source port comes first in the packet and is the local one for a sent packet; for a
    // received packet the two change places.
    local = Half(b, at + (sent ? 0 : 2));
    remote = Half(b, at + (sent ? 2 : 0));
    return true;
}

bool IsUnicast(const Mac& mac)
{
    // The lowest bit of the first byte marks group addresses, broadcast among them; an address of
    // all zeros names no device either.
    return (mac[0] & 1) == 0 && std::any_of(mac.begin(), mac.end(), [](BYTE x) { return x != 0; });
}

std::wstring MacText(const Mac& mac)
{
    wchar_t text[18];
    swprintf(text, 18, L"%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::wstring IpText(DWORD ip)
{
    wchar_t text[16];
    swprintf(text, 16, L"%lu.%lu.%lu.%lu", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return text;
}

template <class Key>
Key MostFrequent(const std::vector<Key>& seen)
{
    std::map<Key, size_t> counts;
    Key best{};
    size_t most = 0;
    // Only a strictly higher count replaces the best, so on a tie the key that got there first
    // stays: A, B, B, A gives B. An empty list gives a default key, which is why callers test for
    // that first.
    for (const Key& k : seen)
        if (++counts[k] > most) {
            most = counts[k];
            best = k;
        }
    return best;
}

// The Wi-Fi adapter's name as the service finds it, or the first wireless adapter's.
std::wstring WifiAdapterName()
{
    const std::wstring name = FirstSubkey(kWifiInterfacesKey);
    if (!name.empty())
        return name;
    for (const SimNet::Adapter& a : SimNet::ReadAdapters())
        if (a.type == kAdapterTypeWireless)
            return a.name;
    return L"WLAN1";
}

bool SetAdapterAddress(const std::wstring& adapter, const Mac& mac)
{
    CRegistryKey list(HKEY_LOCAL_MACHINE, SimNet::kAdaptersKey, FALSE);
    std::wstring sub;
    // The subkey's own name does not matter; the adapter is found by its Name value, and the
    // search ends at the first match even if writing the address fails.
    for (BOOL more = list.GetHandle() && list.EnumFirstKey(sub); more; more = list.EnumNextKey(sub)) {
        const std::wstring path = std::wstring(SimNet::kAdaptersKey) + L"\\" + sub;
        CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str(), FALSE);
        if (key.GetHandle() && key.GetString(L"Name") == adapter)
            return key.SetBinary(L"Address", mac.data(), static_cast<DWORD>(mac.size())) != FALSE;
    }
    return false;
}

void AddPortOwners(std::map<DWORD, const wchar_t*>& owners, DWORD local, DWORD remote)
{
    // The first packet seen on a local port settles its owner, and port 0 is never listed.
    if (owners.count(local) || local == 0)
        return;
    // The local port is looked up first, then the remote one: local 49200 with remote 443 belongs
    // to the browser, while local 49200 with remote 5000 falls to the system.
    const wchar_t* owner = OwnerOfPort(local);
    if (!owner)
        owner = OwnerOfPort(remote);
    owners[local] = owner ? owner : kSystem;
}

std::wstring PortsSection(const std::map<DWORD, const wchar_t*>& owners)
{
    std::wstring text = L"[ports]\n";
    for (const auto& [port, owner] : owners)
        if (owner != kSystem)
            text += std::to_wstring(port) + L" = " + owner + L"\n";
    return text + L"default = " + kSystem + L"\n";
}

bool WriteText(const std::wstring& path, const std::wstring& text)
{
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted or written.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::vector<BYTE> bytes(n > 0 ? n : 0);
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<char*>(bytes.data()),
                            n, nullptr, nullptr);
    return WriteWholeFile(path, bytes);
}

std::wstring DescribeEthernet(const Capture& capture, const std::wstring& capturePath)
{
    std::vector<Mac> seen;
    for (const CaptureRecord& r : capture.records)
        if (r.bytes.size() >= 14)
            for (size_t at : {size_t(0), size_t(6)}) {
                Mac mac;
                std::copy(r.bytes.begin() + at, r.bytes.begin() + at + 6, mac.begin());
                if (IsUnicast(mac))
                    seen.push_back(mac);
            }
    if (seen.empty())
        return L"";
    const Mac device = MostFrequent(seen);
    std::map<DWORD, const wchar_t*> owners;
    for (const CaptureRecord& r : capture.records) {
        // Only IPv4 frames (type 0x0800) can give ports; the IP header then starts right after the
        // 14-byte Ethernet header.
        if (r.bytes.size() < 14 || Half(r.bytes, 12) != 0x0800)
            continue;
        const bool sent = std::equal(device.begin(), device.end(), r.bytes.begin() + 6);
        const bool received = std::equal(device.begin(), device.end(), r.bytes.begin());
        DWORD local = 0, remote = 0;
        if ((sent || received) && Ports(r.bytes, 14, sent, local, remote))
            AddPortOwners(owners, local, remote);
    }
    const std::wstring adapter = WifiAdapterName();
    // A missing adapter is only reported; the description is still written with the guessed
    // address.
    if (!SetAdapterAddress(adapter, device))
        fwprintf(stderr, L"ltlyclient: the simulated device has no adapter %ls to give the address\n", adapter.c_str());
    wprintf(L"describe: the device of %ls is %ls, the simulated Wi-Fi adapter %ls\n", capturePath.c_str(),
            MacText(device).c_str(), adapter.c_str());
    // The leading semicolon makes the first line a comment. The adapter line is the one from which
    // the replay takes the address for its expected counts.
    return L"; The device of " + capturePath + L", guessed from the capture by ltlyclient.\n[adapters]\n" + adapter + L" = "
           + MacText(device) + L"\n" + PortsSection(owners);
}

std::wstring DescribeRawIp(const Capture& capture, const std::wstring& capturePath)
{
    std::vector<DWORD> seen;
    for (const CaptureRecord& r : capture.records)
        if (r.bytes.size() >= 20 && (r.bytes[0] >> 4) == 4) {
            // Source and destination address of the IPv4 header, at bytes 12 and 16.
            seen.push_back(Word(r.bytes, 12));
            seen.push_back(Word(r.bytes, 16));
        }
    if (seen.empty())
        return L"";
    const DWORD device = MostFrequent(seen);
    std::map<DWORD, const wchar_t*> owners;
    for (const CaptureRecord& r : capture.records) {
        DWORD local = 0, remote = 0;
        // The size test must come first, since Word reads up to byte 15 before Ports makes its own
        // checks. A packet whose source is not the device is read as received.
        if (r.bytes.size() >= 20 && Ports(r.bytes, 0, Word(r.bytes, 12) == device, local, remote))
            AddPortOwners(owners, local, remote);
    }
    wprintf(L"describe: the device of %ls is %ls, over the cellular line\n", capturePath.c_str(), IpText(device).c_str());
    // The ppp framing written here makes the replay expect one byte more for each packet than the
    // capture holds.
    return L"; The device of " + capturePath + L", guessed from the capture by ltlyclient.\n[rawip]\naddress = "
           + IpText(device) + L"\nadapter = Cellular Line\nframing = ppp\n" + PortsSection(owners);
}

} // namespace

int SetCellularConnected(const std::wstring& name, bool up)
{
    std::wstring entry = name;
    // A name is only looked up when connecting; when disconnecting, an empty list is written
    // whatever the name.
    if (up && entry.empty())
        entry = FirstSubkey(kConnMgrEntriesKey);
    if (up && entry.empty()) {
        fwprintf(stderr, L"ltlyclient: the device has no cellular connection entry\n");
        return 1;
    }
    {
        // The key is scoped to this block so that it is closed, with the new list in place, before
        // the service is told.
        CRegistryKey state(HKEY_LOCAL_MACHINE, kCellularStateKey);
        state.SetString(L"descriptions", up ? entry : std::wstring());
    }
    const HWND service = FindWindowW(kSrvWindowClass, nullptr);
    DWORD_PTR answer = 0;
    // The send waits up to 30 s for the service to handle the message. If that fails, the new list
    // stays in the registry.
    if (!service || !SendMessageTimeoutW(service, SRV_CELLULAR_CHANGED_MESSAGE, 0, 0, SMTO_ABORTIFHUNG, kNotifyTimeoutMs,
                                         &answer)) {
        fwprintf(stderr, L"ltlyclient: the service did not hear of the change\n");
        return 1;
    }
    wprintf(up ? L"connect: the cellular connection %ls is up\n" : L"connect: every cellular connection is down\n",
            entry.c_str());
    return 0;
}

int DescribeCapture(const std::wstring& capturePath, const std::wstring& description)
{
    Capture capture;
    std::wstring error;
    if (!ReadCapture(capturePath, capture, error)) {
        fwprintf(stderr, L"ltlyclient: %ls\n", error.c_str());
        return 2;
    }
    if (!IsReplayableLink(capture.linkType)) {
        fwprintf(stderr, L"ltlyclient: %ls: link type %lu is neither Ethernet nor raw IP\n", capturePath.c_str(),
                 capture.linkType);
        return 2;
    }
    const std::wstring text = capture.linkType == kLinkTypeEthernet ? DescribeEthernet(capture, capturePath)
                                                                    : DescribeRawIp(capture, capturePath);
    // Both describers return an empty text when no usable address was seen, and then no
    // description is written.
    if (text.empty()) {
        fwprintf(stderr, L"ltlyclient: %ls holds no frame of a device\n", capturePath.c_str());
        return 2;
    }
    if (!WriteText(description, text)) {
        fwprintf(stderr, L"ltlyclient: cannot write %ls\n", description.c_str());
        return 1;
    }
    return 0;
}
