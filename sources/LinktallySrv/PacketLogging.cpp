// Packet-logging control: every call on "CTE0:" and "PKT0:" is a complete register, open,
// control, close, deregister cycle.
#include "PacketLogging.h"
#include "DeviceIo.h"

namespace {

constexpr DWORD kNdsLoggingCode = 0x17004E;
constexpr DWORD kRasLoggingCode = 25;
constexpr DWORD kCteStartCode = 1000;

typedef DWORD(WINAPI* PFN_RAS_IO_CONTROL)(LPVOID connection, DWORD code, PBYTE input, DWORD inputLength, PBYTE output,
                                         DWORD outputLength, PDWORD returnedLength);

// One control call on a registered stream device.
BOOL DeviceCycle(LPCWSTR prefix, LPCWSTR library, LPCWSTR device, DWORD shareMode, DWORD code, LPVOID input,
                 DWORD inputLength, LPVOID output, DWORD outputLength)
{
    HANDLE registration = RegisterDevice(prefix, 0, library, 0);
    HANDLE file = CreateFile(device, GENERIC_READ, shareMode, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (registration)
            DeregisterDevice(registration);
        return FALSE;
    }
    DWORD returned = 0;
    const BOOL result = DeviceIoControl(file, code, input, inputLength, output, outputLength, &returned, nullptr);
    CloseHandle(file);
    if (registration)
        DeregisterDevice(registration);
    return result;
}

// A counter's memory is read only when it is committed and readable.
bool IsReadable(const void* p, size_t bytes)
{
    MEMORY_BASIC_INFORMATION info;
    if (!p || VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT)
        return false;
    if (info.Protect & (PAGE_NOACCESS | PAGE_GUARD))
        return false;
    const auto start = reinterpret_cast<UINT_PTR>(p);
    const auto end = reinterpret_cast<UINT_PTR>(info.BaseAddress) + info.RegionSize;
    return start <= end && bytes <= end - start;
}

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
    return DeviceCycle(L"PKT", L"pkttap.dll", L"PKT0:", FILE_SHARE_READ | FILE_SHARE_WRITE, IOCTL_PKT_SET_WINDOW,
                       reinterpret_cast<LPVOID>(window), sizeof(DWORD), nullptr, 0);
}

BOOL StartPacketLogging()
{
    NdsIoControl(kNdsLoggingCode);
    RasIoControl(kRasLoggingCode);
    if (!CteIoControl(kCteStartCode, nullptr, 0, nullptr, 0))
        return FALSE;
    return PktIoControl(IOCTL_PKT_START, nullptr, 0) ? TRUE : FALSE;
}

bool TakePktCounters(const TrafficCounterList* list, std::vector<TrafficSample>& samples)
{
    samples.clear();
    if (!PktIoControl(IOCTL_PKT_LOCK_COUNTERS, nullptr, 0))
        return false;
    DWORD anyBytes = 0;
    DWORD address = IsReadable(list, sizeof *list) ? list->first : 0;
    for (DWORD n = 0; address && n < kMaxTrafficCounters; ++n) {
        const auto* counter = reinterpret_cast<const TrafficCounter*>(static_cast<UINT_PTR>(address));
        if (!IsReadable(counter, sizeof *counter))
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
