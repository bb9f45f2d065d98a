// Packet-logging control: every call on "CTE0:" and "PKT0:" is a complete register, open,
// control, close, deregister cycle.
#include "PacketLogging.h"
#include "KernelHeap.h"
#include "DeviceIo.h"

namespace {

// Switches packet logging on and drains the driver's traffic counters through short control calls,
// keeping no device handle or library reference between them. A drain checks that the list lies in
// the driver's heap and is readable, locks the counters, copies them into samples and then resets
// them. Callers work on those copies and need not touch driver memory afterwards.
constexpr DWORD kNdsLoggingCode = 0x17004E;
constexpr DWORD kRasLoggingCode = 25;
constexpr DWORD kCteStartCode = 1000;

// The function is looked up by name, so nothing checks this signature against the export; it has
// to match exactly.
typedef DWORD(WINAPI* PFN_RAS_IO_CONTROL)(LPVOID connection, DWORD code, PBYTE input, DWORD inputLength, PBYTE output,
                                         DWORD outputLength, PDWORD returnedLength);

// One control call on a registered stream device.
BOOL DeviceCycle(LPCWSTR prefix, LPCWSTR library, LPCWSTR device, DWORD shareMode, DWORD code, LPVOID input,
                 DWORD inputLength, LPVOID output, DWORD outputLength)
{
    // A null registration does not end the cycle: the open is still tried, and only a registration
    // made here is undone.
    HANDLE registration = RegisterDevice(prefix, 0, library, 0);
    HANDLE file = CreateFile(device, GENERIC_READ, shareMode, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (registration)
            DeregisterDevice(registration);
        return FALSE;
    }
    DWORD returned = 0;
    const BOOL result = DeviceIoControl(file, code, input, inputLength, output, outputLength, &returned, nullptr);
    // The file is closed before its device is deregistered, and the control result was saved
    // before either call.
    CloseHandle(file);
    if (registration)
        DeregisterDevice(registration);
    return result;
}

// A counter's memory is read only when it is committed and readable. The region of the last
// query is kept: the counters of one list lie in one heap.
class CReadableMemory {
public:
    bool Holds(const void* p, size_t bytes)
    {
        const auto start = reinterpret_cast<UINT_PTR>(p);
        if (!p)
            return false;
        // The range starts out empty, so the first address is always queried; later ones inside
        // the same region skip the query.
        if (!(start >= m_begin && start < m_end)) {
            MEMORY_BASIC_INFORMATION info;
            if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT
                || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
                return false;
            m_begin = reinterpret_cast<UINT_PTR>(info.BaseAddress);
            m_end = m_begin + info.RegionSize;
        }
        // The block must end within the region: with an end of 0x11000 and a start of 0x10FF0, 16
        // bytes fit and 17 do not. A block running on into the next region is refused.
        return bytes <= m_end - start;
    }

private:
    UINT_PTR m_begin = 0;
    UINT_PTR m_end = 0;
};

} // namespace

void NdsIoControl(DWORD code)
{
    HANDLE file = CreateFile(L"NDS0:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD returned = 0;
    DeviceIoControl(file, code, nullptr, 0, nullptr, 0, &returned, nullptr);
    CloseHandle(file);
}

void RasIoControl(DWORD code)
{
    HMODULE coredll = LoadLibraryW(L"coredll.dll");
    if (!coredll)
        return;
    auto rasIoControl =
        reinterpret_cast<PFN_RAS_IO_CONTROL>(reinterpret_cast<void*>(GetProcAddress(coredll, "RasIOControl")));
    if (rasIoControl)
        rasIoControl(nullptr, code, nullptr, 0, nullptr, 0, nullptr);
    FreeLibrary(coredll);
}

BOOL CteIoControl(DWORD code, LPVOID input, DWORD inputLength, LPVOID output, DWORD outputLength)
{
    return DeviceCycle(L"CTE", L"cxport.dll", L"CTE0:", FILE_SHARE_READ, code, input, inputLength, output, outputLength);
}

BOOL PktIoControl(DWORD code, LPVOID input, DWORD inputLength)
{
    return DeviceCycle(L"PKT", L"pkttap.dll", L"PKT0:", FILE_SHARE_READ, code, input, inputLength, nullptr, 0);
}

BOOL RegisterPktWindow(HWND window)
{
    // Unlike PktIoControl, this open also shares the device for writing, so it calls DeviceCycle
    // directly.
    return DeviceCycle(L"PKT", L"pkttap.dll", L"PKT0:", FILE_SHARE_READ | FILE_SHARE_WRITE, IOCTL_PKT_SET_WINDOW,
                       reinterpret_cast<LPVOID>(window), sizeof(DWORD), nullptr, 0);
}

BOOL StartPacketLogging()
{
    // These two calls report nothing back, so a failure in them does not stop the sequence.
    NdsIoControl(kNdsLoggingCode);
    RasIoControl(kRasLoggingCode);
    if (!CteIoControl(kCteStartCode, nullptr, 0, nullptr, 0))
        return FALSE;
    return PktIoControl(IOCTL_PKT_START, nullptr, 0) ? TRUE : FALSE;
}

const TrafficCounterList* DriverCounterList(LPARAM lParam)
{
    return static_cast<const TrafficCounterList*>(KWordToAddress(
        static_cast<UINT_PTR>(lParam), sizeof(TrafficCounterList), kPktCounterHeapBase, kPktCounterHeapSize));
}

namespace {

// The counter at the address, null unless it lies in the driver's counter heap and is readable.
const TrafficCounter* DriverCounter(DWORD address, CReadableMemory& memory)
{
    const auto* counter = static_cast<const TrafficCounter*>(
        KWordToAddress(address, sizeof(TrafficCounter), kPktCounterHeapBase, kPktCounterHeapSize));
    return counter && memory.Holds(counter, sizeof *counter) ? counter : nullptr;
}

} // namespace

bool TakePktCounters(const TrafficCounterList* list, std::vector<TrafficSample>& samples)
{
    samples.clear();
    // Only the driver's own list is walked: one outside its heap, or whose first link leads to
    // no counter there, is not locked for, and above all never reset.
    CReadableMemory memory;
    // Passing the list's address through the heap check must give the same address back. A list
    // that fails yields true with no samples, whereas false is kept for a lock that was refused.
    if (list != DriverCounterList(reinterpret_cast<LPARAM>(list)) || !memory.Holds(list, sizeof *list))
        return true;
    // A first link of 0 is an empty list, which still goes through the lock and the reset.
    if (list->first != 0 && !DriverCounter(list->first, memory))
        return true;
    if (!PktIoControl(IOCTL_PKT_LOCK_COUNTERS, nullptr, 0))
        return false;
    // A DWORD rather than a bool, because its four bytes are the input of the reset call.
    DWORD anyBytes = 0;
    // The first link is read again under the lock, since it may have changed after the check
    // above.
    DWORD address = list->first;
    // The count limit also ends a chain that loops back on itself.
    for (DWORD n = 0; address && n < kMaxTrafficCounters; ++n) {
        const TrafficCounter* counter = DriverCounter(address, memory);
        // Leaving the loop here still reaches the reset call, which also releases the lock;
        // returning instead would leave the counters locked.
        if (!counter)
            break;
        TrafficSample sample;
        sample.sent = counter->sent;
        sample.received = counter->received;
        sample.connectionId = counter->connectionId;
        sample.owner = counter->owner;
        sample.port = counter->port;
        sample.time = counter->time;
        if (sample.sent || sample.received)
            anyBytes = 1;
        samples.push_back(sample);
        address = counter->next;
    }
    PktIoControl(IOCTL_PKT_RESET_COUNTERS, &anyBytes, sizeof anyBytes);
    return true;
}
