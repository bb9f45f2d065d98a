// pcapreplay: hands every frame of a pcap capture to the packet injector of a process whose
// network stack logs packets, through the entry point, direction and owner the device
// description gives it.
#include <windows.h>
#include "DeviceDescription.h"
#include "KernelData.h"
#include "PacketInjector.h"
#include "Capture.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>

using namespace NdisInjector;

namespace {

const wchar_t kUsage[] = L"usage: pcapreplay [--pid N] [--batch N] <capture.pcap> <device description>\n";
constexpr size_t kDefaultBatch = 256;

struct Endpoint {
    bool sent = false;
    DWORD port = 0; // the local TCP or UDP port, 0 when none
};

// Reads four bytes in network order: 0A 00 00 01 becomes 0x0A000001, the form of
// DeviceDescription::rawAddress.
DWORD Read32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

// Returns 0 for whatever has no readable port: a packet that is not IPv4, a protocol other than
// TCP and UDP, or a capture cut off before the ports. SetOwner then uses the default owner.
DWORD LocalPort(const BYTE* ip, size_t length, bool sent)
{
    if (length < 20 || (ip[0] >> 4) != 4)
        return 0;
    // The low four bits count words of four bytes, so a first byte of 0x45 means a header of 20
    // bytes.
    const size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
    if ((ip[9] != 6 && ip[9] != 17) || header < 20 || length < header + 4)
        return 0;
    // TCP and UDP both begin with the source port, then the destination port. The local one is the
    // source of a sent packet and the destination of a received one; bytes 01 BB give 443.
    const BYTE* p = ip + header + (sent ? 0 : 2);
    return static_cast<DWORD>(p[0]) << 8 | p[1];
}

// The result points into device.adapters, so it holds only while that vector is unchanged. With
// duplicate addresses the first adapter wins.
const DeviceDescription::Adapter* AdapterOf(const DeviceDescription& device, const BYTE* mac)
{
    for (const DeviceDescription::Adapter& a : device.adapters)
        if (memcmp(a.mac, mac, 6) == 0)
            return &a;
    return nullptr;
}

// The simulated device's handles and start addresses, looked up once per image: each lookup
// reads the device's description, and a capture has thousands of frames of a few owners.
DWORD CachedLookup(std::map<std::wstring, DWORD>& cache, const std::wstring& image,
                   DWORD (*lookup)(const std::wstring&))
{
    auto it = cache.find(image);
    // A result of 0 is kept like any other, so an image that yields it is not looked up again.
    if (it == cache.end())
        it = cache.emplace(image, lookup(image)).first;
    return it->second;
}

void SetOwner(Call& call, const DeviceDescription& device, bool sent, DWORD port)
{
    // Two maps, because CachedLookup keys by image alone: in a shared one, a process handle could
    // be returned as a module's start address. They last for the whole run.
    static std::map<std::wstring, DWORD> processes;
    static std::map<std::wstring, DWORD> modules;
    // Port 0 and ports the description does not list both end at the default owner.
    auto it = port ? device.ports.find(port) : device.ports.end();
    const PortOwner& owner = it != device.ports.end() ? it->second : device.defaultOwner;
    call.owner = CachedLookup(processes, owner.process, KernelGetProcessHandle);
    call.caller = sent ? call.owner : 0;
    call.threadStart = owner.module.empty() ? 0 : CachedLookup(modules, owner.module, KernelGetModuleStartAddress);
}

bool EthernetCall(const std::vector<BYTE>& frame, const DeviceDescription& device, Call& call)
{
    // The Ethernet header takes 14 bytes, and the fallback to the first adapter needs at least
    // one. wmain counts refused frames as skipped.
    if (frame.size() < 14 || device.adapters.empty())
        return false;
    // The destination address comes first in the frame, the source at offset 6. A frame between
    // two of the device's own adapters counts as sent, because the source decides.
    const DeviceDescription::Adapter* from = AdapterOf(device, frame.data() + 6);
    const DeviceDescription::Adapter* to = AdapterOf(device, frame.data());
    const bool sent = from != nullptr;
    // A frame that matches neither address, such as a broadcast from another host, is taken as
    // received on the first adapter described.
    const DeviceDescription::Adapter* adapter = sent ? from : to ? to : &device.adapters.front();
    call.entry = sent ? ENTRY_TX_NDIS : ENTRY_RX_CONTIG;
    call.adapter = adapter->name;
    call.protocol = L"TCP/IP";
    call.medium = L"802.3";
    call.packets = {Packet{{frame}}};
    // Type 0x0800 is IPv4. Other frames, such as ARP, get port 0 and so the default owner.
    const bool ipv4 = frame[12] == 0x08 && frame[13] == 0x00;
    SetOwner(call, device, sent, ipv4 ? LocalPort(frame.data() + 14, frame.size() - 14, sent) : 0);
    return true;
}

bool RawIpCall(const std::vector<BYTE>& ip, const DeviceDescription& device, Call& call)
{
    if (ip.size() < 20)
        return false;
    // Offset 12 holds the IPv4 source address, within the 20 bytes checked above.
    const bool sent = Read32(ip.data() + 12) == device.rawAddress;
    call.adapter = device.rawAdapter;
    std::vector<BYTE> frame;
    if (device.pppFraming)
        frame.push_back(0x21);
    frame.insert(frame.end(), ip.begin(), ip.end());
    if (sent) {
        call.entry = device.pppFraming ? ENTRY_TX_NDIS_WAN : ENTRY_TX_NDIS;
        call.protocol = device.pppFraming ? L"PPP" : L"TCP/IP";
    } else {
        call.entry = ENTRY_RX_CONTIG;
        call.medium = device.pppFraming ? L"PPP" : L"IP";
    }
    call.packets = {Packet{{frame}}};
    // Uses the bare packet rather than the frame, where the PPP byte would shift each offset by
    // one.
    SetOwner(call, device, sent, LocalPort(ip.data(), ip.size(), sent));
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    DWORD pid = 0;
    size_t batchSize = kDefaultBatch;
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // An option without a value at the end of the line falls through to the files.
        if (arg == L"--pid" && i + 1 < argc)
            pid = wcstoul(argv[++i], nullptr, 0);
        else if (arg == L"--batch" && i + 1 < argc)
            batchSize = wcstoul(argv[++i], nullptr, 0);
        else
            files.push_back(arg);
    }
    // A size of 0 would never match the count after a push, so nothing would be flushed before the
    // end.
    if (files.size() != 2 || batchSize == 0 || batchSize > kMaxCalls) {
        fwprintf(stderr, L"%ls", kUsage);
        return 2;
    }
    Capture capture;
    DeviceDescription device;
    std::wstring error;
    if (!ReadCapture(files[0], capture, error) || !ReadDeviceDescription(files[1], device, error)) {
        fwprintf(stderr, L"pcapreplay: %ls\n", error.c_str());
        return 2;
    }
    const bool ethernet = capture.linkType == kLinkTypeEthernet;
    if (!ethernet && !IsRawIpLinkType(capture.linkType)) {
        fwprintf(stderr, L"pcapreplay: link type %lu is neither Ethernet nor raw IP\n", capture.linkType);
        return 2;
    }
    // Searched for only after both inputs were read, so bad input is reported first, with exit
    // code 2 instead of 1.
    HWND injector = FindInjectorWindow(pid);
    if (!injector) {
        fwprintf(stderr, L"pcapreplay: no process with packet logging on\n");
        return 1;
    }

    size_t sent = 0, received = 0, skipped = 0, batches = 0;
    std::vector<Call> batch;
    // True when nothing waits or when SendBatch reports the full count. The batch is emptied even
    // on a refusal.
    auto flush = [&] {
        if (batch.empty())
            return true;
        ++batches;
        const bool ok = SendBatch(injector, batch) == batch.size();
        batch.clear();
        return ok;
    };
    for (const CaptureRecord& record : capture.records) {
        const std::vector<BYTE>& frame = record.bytes;
        // A fresh call for each frame, so that no medium or protocol carries over from the one
        // before.
        Call call;
        if (!(ethernet ? EthernetCall(frame, device, call) : RawIpCall(frame, device, call))) {
            ++skipped;
            continue;
        }
        // Reads the entry before the call is moved away. Frames are counted when queued, not when
        // the injector has accepted them.
        ++(call.entry == ENTRY_RX_CONTIG ? received : sent);
        batch.push_back(std::move(call));
        if (batch.size() == batchSize && !flush()) {
            fwprintf(stderr, L"pcapreplay: the injector refused a batch\n");
            return 1;
        }
    }
    // Sends what is left over: 600 usable frames at 256 a batch go as 256, 256 and these last 88.
    if (!flush()) {
        fwprintf(stderr, L"pcapreplay: the injector refused a batch\n");
        return 1;
    }
    wprintf(L"pcapreplay: %zu frames sent, %zu received, %zu skipped, in %zu batches\n", sent, received, skipped, batches);
    return 0;
}
