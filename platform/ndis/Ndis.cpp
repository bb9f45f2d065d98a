// ndis.dll: packet logging of the network stand-in. Switching logging on makes the calling
// library the logging library; the stack then holds it loaded, runs a pool of network threads
// that call its exports, and opens the packet injector window that tests and tools feed.
#include <windows.h>
#include "KernelData.h"
#include "NdisLogging.h"
#include "PacketInjector.h"
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

using namespace NdisInjector;

// Carries batches of packet-logging calls from a window message to pool threads and answers with a
// count. The window procedure decodes a WM_COPYDATA batch, queues a pointer to it and waits; one
// pool thread takes it, rebuilds the NDIS structures call by call and runs the matching exports of
// the logging library. g_lock guards the queue, the on/off state, the in-flight count and the
// export table. Switching off refuses new batches first, then waits for the idle event and
// releases the library last, because pool threads may still be inside its exports.
constexpr int kPoolThreads = 4;

// A null member means that the library does not export the function; RunCall then skips the call.
struct LoggingExports {
    PFN_LOG_TX_CONTIG_PACKET txContig = nullptr;
    PFN_LOG_RX_CONTIG_PACKET rxContig = nullptr;
    PFN_LOG_TX_NDIS_PACKET txNdis = nullptr;
    PFN_LOG_TX_NDIS_WAN_PACKET txNdisWan = nullptr;
    PFN_LOG_MINIPORT_INDICATE_RECEIVE indicateReceive = nullptr;
    PFN_LOG_NDIS_TRANSFER_DATA transferData = nullptr;
    PFN_LOG_MINIPORT_INDICATE_RECEIVE_PACKETS receivePackets = nullptr;
    PFN_LOG_NDIS_SEND ndisSend = nullptr;
    PFN_LOG_NDIS_SEND_PACKETS ndisSendPackets = nullptr;
    PFN_LOG_EVENT event = nullptr;
};

// Lives on the stack of InjectBatch, which owns it and its event; the queue and the pool thread
// hold plain pointers. The pool thread writes made before it signals done and InjectBatch reads it
// afterwards, so the field needs no lock.
struct Batch {
    std::vector<Call> calls;
    LoggingExports exports;
    HANDLE done = nullptr;
    DWORD made = 0;
};

HINSTANCE g_hInstance = nullptr;
std::mutex g_lock;
std::condition_variable g_cvQueue;
std::deque<Batch*> g_queue;
bool g_bLoggingOn = false;
bool g_bStarted = false;
// Batches queued or running. The steps from 0 to 1 and from 1 to 0 reset and set g_hIdleEvent
// under g_lock, so that count and event agree.
int g_nInFlight = 0;
HANDLE g_hIdleEvent = nullptr; // set while no batch is in flight
HMODULE g_hLoggingLibrary = nullptr;
LoggingExports g_exports;

template <class T>
T Export(HMODULE module, const char* name)
{
    // GetProcAddress gives null for a missing name. The cast checks nothing, so T has to match the
    // export's real signature and calling convention.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

LoggingExports ResolveExports(HMODULE module)
{
    LoggingExports e;
    e.txContig = Export<PFN_LOG_TX_CONTIG_PACKET>(module, "LogTxContigPacket");
    e.rxContig = Export<PFN_LOG_RX_CONTIG_PACKET>(module, "LogRxContigPacket");
    e.txNdis = Export<PFN_LOG_TX_NDIS_PACKET>(module, "LogTxNdisPacket");
    e.txNdisWan = Export<PFN_LOG_TX_NDIS_WAN_PACKET>(module, "LogTxNdisWanPacket");
    e.indicateReceive = Export<PFN_LOG_MINIPORT_INDICATE_RECEIVE>(module, "LogMiniportIndicateReceive");
    e.transferData = Export<PFN_LOG_NDIS_TRANSFER_DATA>(module, "LogNdisTransferData");
    e.receivePackets = Export<PFN_LOG_MINIPORT_INDICATE_RECEIVE_PACKETS>(module, "LogMiniportIndicateReceivePackets");
    e.ndisSend = Export<PFN_LOG_NDIS_SEND>(module, "LogNdisSend");
    e.ndisSendPackets = Export<PFN_LOG_NDIS_SEND_PACKETS>(module, "LogNdisSendPackets");
    e.event = Export<PFN_LOG_EVENT>(module, "LogEvent");
    return e;
}

// Waits for the handle while answering messages sent to this thread: a network thread may be
// sending to a window of it (the logging library notifies its service window).
void WaitPumping(HANDLE h)
{
    while (MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        // Peeking for sent messages is what delivers them to the window procedure; posted messages
        // stay queued. On the injector thread this can start a second InjectBatch inside the
        // first, whose answer then has to wait until the inner one returns.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// The NDIS structures of one packet, pointing into the call's bytes.
class CPacket {
public:
    explicit CPacket(Packet& source)
    {
        // Sized once before linking, because the Next pointers point into this vector and would
        // dangle if it grew. Three buffers are chained 0, 1, 2, null.
        m_buffers.resize(source.buffers.size());
        UINT total = 0;
        for (size_t i = 0; i < source.buffers.size(); ++i) {
            m_buffers[i].Next = i + 1 < m_buffers.size() ? &m_buffers[i + 1] : nullptr;
            m_buffers[i].VirtualAddress = source.buffers[i].empty() ? nullptr : source.buffers[i].data();
            m_buffers[i].Length = static_cast<UINT>(source.buffers[i].size());
            total += m_buffers[i].Length;
        }
        m_packet.Head = m_buffers.empty() ? nullptr : m_buffers.data();
        m_packet.BufferCount = static_cast<UINT>(m_buffers.size());
        m_packet.TotalLength = total;
        m_packet.Flags = 0;
    }
    CPacket(const CPacket&) = delete;
    CPacket& operator=(const CPacket&) = delete;
    PNDIS_PACKET Get() { return &m_packet; }

private:
    std::vector<NDIS_BUFFER> m_buffers;
    NDIS_PACKET m_packet;
};

// Joins the buffers of the first packet; later packets are ignored, and a call without packets
// gives an empty frame.
std::vector<BYTE> Contiguous(const Call& call)
{
    std::vector<BYTE> bytes;
    if (!call.packets.empty())
        for (const std::vector<BYTE>& b : call.packets[0].buffers)
            bytes.insert(bytes.end(), b.begin(), b.end());
    return bytes;
}

// Prepares the arguments for all entry points, then passes on those that the call's entry takes.
// The structures live until this method returns, so a library that keeps packet data has to copy
// it.
void RunCall(Call& call, const LoggingExports& e)
{
    LPCWSTR adapter = call.flags & FLAG_NO_ADAPTER ? nullptr : call.adapter.c_str();
    LPCWSTR protocol = call.flags & FLAG_NO_PROTOCOL ? nullptr : call.protocol.c_str();
    LPCWSTR medium = call.flags & FLAG_NO_MEDIUM ? nullptr : call.medium.c_str();
    std::vector<std::unique_ptr<CPacket>> packets;
    std::vector<PNDIS_PACKET> array;
    for (Packet& p : call.packets) {
        // Every CPacket gets its own allocation, because array keeps the address of its
        // NDIS_PACKET while this vector may still grow and move its elements.
        packets.push_back(std::make_unique<CPacket>(p));
        array.push_back(packets.back()->Get());
    }
    PNDIS_PACKET first = array.empty() ? nullptr : array[0];
    PNDIS_PACKET* arrayData = array.empty() ? nullptr : array.data();
    const UINT arrayCount = static_cast<UINT>(array.size());
    std::vector<BYTE> frame = Contiguous(call);
    PUCHAR frameData = frame.empty() ? nullptr : frame.data();
    const UINT frameLength = static_cast<UINT>(frame.size());

    switch (call.entry) {
    case ENTRY_TX_CONTIG:
        if (e.txContig)
            e.txContig(adapter, medium, frameData, frameLength);
        break;
    case ENTRY_RX_CONTIG:
        if (e.rxContig)
            e.rxContig(adapter, medium, frameData, frameLength);
        break;
    case ENTRY_TX_NDIS:
        if (e.txNdis)
            e.txNdis(adapter, protocol, medium, first);
        break;
    case ENTRY_TX_NDIS_WAN:
        if (e.txNdisWan) {
            NDIS_WAN_PACKET wan = {frameData, frameData ? frameData + frameLength : nullptr, frameData, frameLength};
            e.txNdisWan(adapter, protocol, &wan);
        }
        break;
    case ENTRY_INDICATE_RECEIVE:
        if (e.indicateReceive) {
            std::vector<BYTE> header, lookAhead;
            if (!call.packets.empty() && !call.packets[0].buffers.empty())
                header = call.packets[0].buffers[0];
            if (!call.packets.empty() && call.packets[0].buffers.size() > 1)
                lookAhead = call.packets[0].buffers[1];
            const UINT headerLength = static_cast<UINT>(header.size());
            const UINT lookAheadLength = static_cast<UINT>(lookAhead.size());
            if (call.flags & FLAG_LOOKAHEAD_APART) {
                e.indicateReceive(static_cast<NDIS_STATUS>(call.status), header.empty() ? nullptr : header.data(),
                                  headerLength, lookAhead.empty() ? nullptr : lookAhead.data(), lookAheadLength, call.arg1);
            } else {
                // One block puts the look-ahead directly behind the header: with 14 and 46 bytes,
                // joined holds 60 and the look-ahead starts at base + 14. The two separate vectors
                // of the branch above do not give that adjacency.
                std::vector<BYTE> joined = header;
                joined.insert(joined.end(), lookAhead.begin(), lookAhead.end());
                PUCHAR base = joined.empty() ? nullptr : joined.data();
                e.indicateReceive(static_cast<NDIS_STATUS>(call.status), base, headerLength,
                                  base ? base + headerLength : nullptr, lookAheadLength, call.arg1);
            }
        }
        break;
    case ENTRY_TRANSFER_DATA:
        if (e.transferData)
            e.transferData(first, call.arg1, call.arg2);
        break;
    case ENTRY_RECEIVE_PACKETS:
        if (e.receivePackets)
            e.receivePackets(arrayData, arrayCount);
        break;
    case ENTRY_NDIS_SEND:
        if (e.ndisSend)
            e.ndisSend(static_cast<NDIS_STATUS>(call.status), first);
        break;
    case ENTRY_NDIS_SEND_PACKETS:
        if (e.ndisSendPackets)
            e.ndisSendPackets(static_cast<NDIS_STATUS>(call.status), arrayData, arrayCount);
        break;
    case ENTRY_EVENT:
        if (e.event)
            e.event(call.status);
        break;
    default:
        break;
    }
}

DWORD WINAPI NetworkThread(LPVOID)
{
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> guard(g_lock);
            // The predicate is checked before sleeping as well as after a wake-up, so a batch
            // queued while this thread was busy is found without a new notification.
            g_cvQueue.wait(guard, [] { return !g_queue.empty(); });
            batch = g_queue.front();
            g_queue.pop_front();
        }
        // One thread runs the whole batch, so its calls keep their order; calls of different
        // batches may overlap.
        for (Call& call : batch->calls) {
            KernelSetCallContext(ULongToHandle(call.owner), ULongToHandle(call.caller), call.threadStart);
            RunCall(call, batch->exports);
            ++batch->made;
        }
        KernelSetCallContext(nullptr, nullptr, 0);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (--g_nInFlight == 0)
                SetEvent(g_hIdleEvent);
        }
        // Last use of the batch: once done is set, InjectBatch may return and its stack object is
        // gone. Counting down before this also means that an answered batch is no longer in
        // flight.
        SetEvent(batch->done);
    }
}

// Returns 0 for a refused batch, otherwise the number of calls handled, which includes those whose
// export the library lacks.
LRESULT InjectBatch(const COPYDATASTRUCT* cds)
{
    if (!cds || cds->dwData != kCopyDataKind)
        return 0;
    Batch batch;
    if (!DecodeBatch(static_cast<const BYTE*>(cds->lpData), cds->cbData, batch.calls))
        return 0;
    // Processes and modules added to the device since the last batch own this one's frames.
    KernelRefreshDataPage();
    batch.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!batch.done)
        return 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_bLoggingOn) {
            CloseHandle(batch.done);
            return 0;
        }
        // The copy is taken under the same lock as the logging check and the count. Switching off
        // therefore either comes first, and the batch is refused, or finds it in flight and waits
        // for it.
        batch.exports = g_exports;
        if (g_nInFlight++ == 0)
            ResetEvent(g_hIdleEvent);
        g_queue.push_back(&batch);
    }
    g_cvQueue.notify_one();
    WaitPumping(batch.done);
    CloseHandle(batch.done);
    return static_cast<LRESULT>(batch.made);
}

LRESULT CALLBACK InjectorWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA)
        return InjectBatch(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

DWORD WINAPI InjectorThread(LPVOID param)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = InjectorWndProc;
    wc.hInstance = g_hInstance;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    // A top-level window without WS_VISIBLE stays hidden, yet EnumWindows lists it, which it would
    // not do for a message-only window.
    CreateWindowExW(0, kWindowClass, kWindowClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, g_hInstance, nullptr);
    SetEvent(static_cast<HANDLE>(param));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// The stack's threads and the injector run for the rest of the process, so this library stays
// loaded whatever its loaders do.
void StartStackLocked()
{
    // Expects g_lock to be held. New pool threads block on that lock until the caller releases it,
    // but the injector thread needs no lock to create its window, so waiting for it below does not
    // deadlock.
    if (g_bStarted)
        return;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&StartStackLocked), &self);
    // Manual-reset and set from the start: with no batch queued yet, switching off gets through
    // its wait at once.
    g_hIdleEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    for (int i = 0; i < kPoolThreads; ++i) {
        HANDLE t = CreateThread(nullptr, 0, NetworkThread, nullptr, 0, nullptr);
        if (t)
            CloseHandle(t);
    }
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, InjectorThread, ready, 0, nullptr);
    if (t) {
        WaitForSingleObject(ready, 10000);
        CloseHandle(t);
    }
    CloseHandle(ready);
    g_bStarted = true;
}

} // namespace

extern "C" {

__declspec(dllexport) void WINAPI NdisSetLoggingState(BOOL on)
{
    // The caller is the logging library: its module is the one whose exports the stack calls.
    void* caller = __builtin_return_address(0);
    if (on) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_bLoggingOn)
            return;
        HMODULE library = nullptr;
        // Without the unchanged-refcount flag this also adds a reference to the module, which
        // FreeLibrary below gives back.
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(caller), &library))
            return;
        g_hLoggingLibrary = library;
        g_exports = ResolveExports(library);
        StartStackLocked();
        g_bLoggingOn = true;
        return;
    }
    HMODULE library = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_bLoggingOn)
            return;
        // Cleared first, so that InjectBatch adds no more work. The wait that follows runs outside
        // g_lock, because pool threads need the lock to count down and set the idle event.
        g_bLoggingOn = false;
    }
    // Calls in flight finish before the library may go.
    WaitPumping(g_hIdleEvent);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        library = g_hLoggingLibrary;
        g_hLoggingLibrary = nullptr;
        g_exports = LoggingExports();
    }
    // Runs outside g_lock: dropping the last reference runs the library's detach code, and a call
    // from there into this function would lock the non-recursive mutex again.
    if (library)
        FreeLibrary(library);
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_hInstance = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
