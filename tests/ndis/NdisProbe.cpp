// ndisprobe.dll: records the network stack's calls of the logging entry points.
#include "NdisProbe.h"
#include "KernelData.h"
#include "NdisLogging.h"
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Stands in for the logging library that the network stack calls and keeps a copy of what each
// call passed. An exported Log function fills a ProbeCall through Begin, adds data with TakeBytes
// or TakePackets where it has some, and appends it with Record. Tests switch logging on and off
// through ndis.dll and fetch the copies by index. g_lock guards g_calls, which the recording and
// the reading functions share.
std::mutex g_lock;
std::vector<ProbeCall> g_calls;

// Follows the current thread's handle through the kernel's handle table to the thread object and
// reads a value there. Returns 0 when there is no handle, the entry lies outside the table, or the
// entry holds no object.
DWORD ThreadStart()
{
    const KernelDataPage* page = GetKernelDataPage();
    // Clears the top three and the lowest two bits, which turns the handle into an offset in the
    // table: 0x8FFA1236 gives 0x0FFA1234. The check below needs 28 bytes because four are read at
    // offset 24.
    const DWORD offset = page->currentThread & 0x1FFFFFFC;
    if (!page->currentThread || offset + 28 > page->handleTableSize)
        return 0;
    DWORD object;
    memcpy(&object, reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(page->handleTable + offset)) + 24, 4);
    if (!object)
        return 0;
    DWORD start;
    memcpy(&start, reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(object)) + 92, 4);
    return start;
}

// Must run on the thread that made the call, since the process and thread values describe the
// current caller. The has flags keep a null name apart from an empty one.
ProbeCall Begin(const char* entry, LPCWSTR adapter, LPCWSTR protocol, LPCWSTR medium)
{
    ProbeCall c;
    // Needed before the copies: strncpy and wcsncpy write no terminator when the source fills the
    // limit, so the zero after it comes from here. It also clears the fields an entry point does
    // not set.
    memset(&c, 0, sizeof c);
    strncpy(c.entry, entry, sizeof c.entry - 1);
    c.hasAdapter = adapter != nullptr;
    c.hasProtocol = protocol != nullptr;
    c.hasMedium = medium != nullptr;
    if (adapter)
        wcsncpy(c.adapter, adapter, 63);
    if (protocol)
        wcsncpy(c.protocol, protocol, 63);
    if (medium)
        wcsncpy(c.medium, medium, 63);
    c.owner = HandleToULong(GetOwnerProcess());
    c.caller = HandleToULong(GetCallerProcess());
    c.threadStart = ThreadStart();
    c.threadId = GetCurrentThreadId();
    return c;
}

// Keeps the full length but at most 64 bytes of data: a frame of 1500 gives totalLength 1500 and
// firstLength 64. With null data the length is still recorded and firstLength is 0.
void TakeBytes(ProbeCall& c, const BYTE* data, UINT length)
{
    c.totalLength = length;
    c.firstLength = data ? (length < 64 ? length : 64) : 0;
    if (c.firstLength)
        memcpy(c.firstBytes, data, c.firstLength);
}

// Queries each packet, so the array must hold count valid entries. Buffer counts are kept for the
// first four; length and bytes come from the first packet alone.
void TakePackets(ProbeCall& c, PNDIS_PACKET* packets, UINT count)
{
    c.packetCount = count;
    for (UINT i = 0; i < count; ++i) {
        UINT buffers = 0, total = 0;
        PNDIS_BUFFER buffer = nullptr;
        NdisQueryPacket(packets[i], nullptr, &buffers, &buffer, &total);
        if (i < 4)
            c.bufferCounts[i] = buffers;
        if (i == 0) {
            c.totalLength = total;
            for (; buffer && c.firstLength < 64; NdisGetNextBuffer(buffer, &buffer)) {
                PVOID data = nullptr;
                UINT length = 0;
                NdisQueryBuffer(buffer, &data, &length);
                // Takes what still fits: buffers of 14, 40 and 100 bytes contribute 14, 40 and 10,
                // which makes 64 and ends the loop.
                const UINT n = length < 64 - c.firstLength ? length : 64 - c.firstLength;
                if (data && n)
                    memcpy(c.firstBytes + c.firstLength, data, n);
                // Advances even when the buffer has no address, so the gap stays zero and later
                // bytes keep their place in the packet.
                c.firstLength += n;
            }
        }
    }
}

void Record(const ProbeCall& c)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.push_back(c);
}

} // namespace

extern "C" {

// The result tells whether the function was found, not whether logging took effect. FreeLibrary
// gives back only the reference taken here.
__declspec(dllexport) BOOL WINAPI ProbeStartLogging()
{
    HMODULE ndis = LoadLibraryW(L"ndis.dll");
    auto set = ndis ? reinterpret_cast<PFN_NDIS_SET_LOGGING_STATE>(reinterpret_cast<void*>(GetProcAddress(ndis, "NdisSetLoggingState")))
                    : nullptr;
    if (set)
        set(TRUE);
    if (ndis)
        FreeLibrary(ndis);
    return set != nullptr;
}

__declspec(dllexport) BOOL WINAPI ProbeStopLogging()
{
    HMODULE ndis = LoadLibraryW(L"ndis.dll");
    auto set = ndis ? reinterpret_cast<PFN_NDIS_SET_LOGGING_STATE>(reinterpret_cast<void*>(GetProcAddress(ndis, "NdisSetLoggingState")))
                    : nullptr;
    if (set)
        set(FALSE);
    if (ndis)
        FreeLibrary(ndis);
    return set != nullptr;
}

__declspec(dllexport) DWORD WINAPI ProbeCallCount()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<DWORD>(g_calls.size());
}

// Copies the entry out under the lock, because a Record on another thread may make the vector move
// its elements. Indexes start at 0.
__declspec(dllexport) BOOL WINAPI ProbeGetCall(DWORD index, ProbeCall* call)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (index >= g_calls.size() || !call)
        return FALSE;
    *call = g_calls[index];
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI ProbeClear()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI LogTxContigPacket(LPCWSTR adapter, LPCWSTR medium, PUCHAR frame, UINT length)
{
    ProbeCall c = Begin("LogTxContigPacket", adapter, nullptr, medium);
    TakeBytes(c, frame, length);
    Record(c);
    return 1;
}

__declspec(dllexport) DWORD WINAPI LogRxContigPacket(LPCWSTR adapter, LPCWSTR medium, PUCHAR frame, UINT length)
{
    ProbeCall c = Begin("LogRxContigPacket", adapter, nullptr, medium);
    TakeBytes(c, frame, length);
    Record(c);
    return 1;
}

__declspec(dllexport) DWORD WINAPI LogTxNdisPacket(LPCWSTR adapter, LPCWSTR protocol, LPCWSTR medium, PNDIS_PACKET packet)
{
    ProbeCall c = Begin("LogTxNdisPacket", adapter, protocol, medium);
    TakePackets(c, &packet, 1);
    Record(c);
    return 1;
}

// A null packet is still recorded, with its lengths left at 0, so the number of calls stays right.
__declspec(dllexport) DWORD WINAPI LogTxNdisWanPacket(LPCWSTR adapter, LPCWSTR protocol, PNDIS_WAN_PACKET packet)
{
    ProbeCall c = Begin("LogTxNdisWanPacket", adapter, protocol, nullptr);
    if (packet)
        TakeBytes(c, packet->CurrentBuffer, packet->CurrentLength);
    Record(c);
    return 1;
}

// Hands the status back unchanged, as the other entry points with a status do. Just the header's
// bytes are kept; the packet size goes to arg1.
__declspec(dllexport) NDIS_STATUS WINAPI LogMiniportIndicateReceive(NDIS_STATUS status, PUCHAR header, UINT headerLength,
                                                                    PUCHAR lookAhead, UINT lookAheadLength, UINT packetSize)
{
    ProbeCall c = Begin("LogMiniportIndicateReceive", nullptr, nullptr, nullptr);
    c.status = static_cast<DWORD>(status);
    c.arg1 = packetSize;
    c.headerLength = headerLength;
    c.lookAheadLength = lookAheadLength;
    // True when the look-ahead data starts right behind the header: with a header of 14 bytes at
    // 0x1000, that is 0x100E.
    c.lookAheadFollows = header && lookAhead == header + headerLength;
    TakeBytes(c, header, headerLength);
    Record(c);
    return status;
}

__declspec(dllexport) void WINAPI LogNdisTransferData(PNDIS_PACKET packet, UINT bytesTransferred, UINT byteOffset)
{
    ProbeCall c = Begin("LogNdisTransferData", nullptr, nullptr, nullptr);
    c.arg1 = bytesTransferred;
    c.arg2 = byteOffset;
    TakePackets(c, &packet, 1);
    Record(c);
}

__declspec(dllexport) void WINAPI LogMiniportIndicateReceivePackets(PNDIS_PACKET* packets, UINT count)
{
    ProbeCall c = Begin("LogMiniportIndicateReceivePackets", nullptr, nullptr, nullptr);
    // Without an array the call is recorded with packetCount 0, whatever count says.
    if (packets)
        TakePackets(c, packets, count);
    Record(c);
}

__declspec(dllexport) NDIS_STATUS WINAPI LogNdisSend(NDIS_STATUS status, PNDIS_PACKET packet)
{
    ProbeCall c = Begin("LogNdisSend", nullptr, nullptr, nullptr);
    c.status = static_cast<DWORD>(status);
    TakePackets(c, &packet, 1);
    Record(c);
    return status;
}

__declspec(dllexport) NDIS_STATUS WINAPI LogNdisSendPackets(NDIS_STATUS status, PNDIS_PACKET* packets, UINT count)
{
    ProbeCall c = Begin("LogNdisSendPackets", nullptr, nullptr, nullptr);
    c.status = static_cast<DWORD>(status);
    if (packets)
        TakePackets(c, packets, count);
    Record(c);
    return status;
}

// The value is stored in the status field, since ProbeCall serves several entry points with one
// layout.
__declspec(dllexport) DWORD WINAPI LogEvent(DWORD value)
{
    ProbeCall c = Begin("LogEvent", nullptr, nullptr, nullptr);
    c.status = value;
    Record(c);
    return value;
}

} // extern "C"
