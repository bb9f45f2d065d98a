// The stream-driver face of the library: start-up, the entry points of "PKT0:" and its control
// codes. Every code runs under the IOCTL lock and checks its input and output.
#include "PktTap.h"
#include "DriverState.h"
#include "PktTapIoctl.h"
#include "RegistryKey.h"
#include "StreamDriver.h"
#include "TrafficCounters.h"
#include "WifiSettings.h"
#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// Carries out the service's control codes and prepares the driver's state when the library loads.
// PKT_IOControl takes g_csIoctl and HandleControlCode checks the input and calls one handler,
// which changes a flag, a window slot, the connection records or the counters lock. Connection
// records and MAC addresses are also read by the packet path, so handlers change them under
// g_classify.lock. DllMain must create g_csIoctl before any control code arrives. Codes 23 and 24
// form a pair that must come from the same thread, since the counters lock stays held between the
// two calls.
constexpr DWORD kGetInfoWords[4] = {3, 0, 1, 0x203};

// The thread that took the counters lock with code 23, and how often: code 24 leaves it only
// for that thread, so an unpaired 24 cannot release a lock its caller does not hold.
DWORD g_dwCountersHolder = 0;
// Rises with each code 23 and falls with each matching 24. When it returns to 0,
// g_dwCountersHolder is 0 too.
DWORD g_dwCountersHolds = 0;

// Lets a handler set the error code and return FALSE in one statement.
BOOL Fail()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

bool ReadInputDword(const BYTE* input, DWORD inputLength, DWORD& value)
{
    if (!input || inputLength < sizeof(DWORD))
        return false;
    // Built byte by byte, so the input needs no alignment: 03 01 00 00 gives 0x103, or 259. Bytes
    // after the fourth are ignored.
    value = static_cast<DWORD>(input[0]) | static_cast<DWORD>(input[1]) << 8 | static_cast<DWORD>(input[2]) << 16
            | static_cast<DWORD>(input[3]) << 24;
    return true;
}

void SetNdisLogging(bool on)
{
    // Set before ndis.dll is looked up, so this library's own entry points obey the switch even if
    // the DLL or its export is missing.
    g_bLoggingOff = !on;
    HMODULE ndis = LoadLibraryW(L"ndis.dll");
    if (!ndis)
        return;
    auto setState = reinterpret_cast<PFN_NDIS_SET_LOGGING_STATE>(
        reinterpret_cast<void*>(GetProcAddress(ndis, "NdisSetLoggingState")));
    if (setState)
        setState(on ? TRUE : FALSE);
    FreeLibrary(ndis);
}

void LoadPktSettings()
{
    {
        CRegistryKey ril(HKEY_LOCAL_MACHINE, L"Comm\\Cellular\\Ril", FALSE);
        DWORD contexts = 0;
        DWORD packet = 0;
        // Set only if Contexts is present and not zero and Packet is exactly 1. In every other
        // case the flag keeps its initial value.
        if (ril.GetHandle() && ril.QueryDWORD(L"Contexts", &contexts) && contexts && ril.QueryDWORD(L"Packet", &packet)
            && packet == 1)
            g_bCellularEthernet = true;
    }
    DWORD present = 0;
    DWORD enabled = 0;
    ReadWifiSettings(present, enabled);
    if (present) {
        g_bWifiCounted = enabled != 0;
        // Written without g_classify.lock, unlike in ReloadWifiMac: the only caller is DllMain's
        // process attach.
        ReadWifiMacAddress(g_classify.wifiMac);
    }
    ReadUsbMacAddress(g_classify.usbMac);
}

DWORD WINAPI IdleThread(LPVOID module)
{
    // The thread owns one reference to the module. Releasing it and exiting must be a single
    // system call, because after a plain FreeLibrary the code to return to could already be
    // unmapped.
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

// A restarted service registers a new window while slot A still names the old, destroyed one:
// the new window takes slot A, so it is heard again.
void SetWindow(HWND window)
{
    const HWND a = g_hwndSlotA.load();
    // Slot B is used only while A names a live window and B is empty. With live windows, the first
    // registration goes to A, the second to B, and a third replaces A.
    if (!a || g_hwndSlotB.load() || !IsWindow(a))
        g_hwndSlotA = window;
    else
        g_hwndSlotB = window;
}

BOOL AddConnection(const BYTE* input, DWORD inputLength)
{
    if (!input || inputLength < sizeof(ConnectionRecord))
        return Fail();
    ConnectionRecord record;
    // Copied out first, so the caller's buffer needs no alignment and is no longer read once the
    // lock is taken.
    memcpy(&record, input, sizeof record);
    g_classify.lock.LockExclusive();
    auto it = std::find_if(g_classify.records.begin(), g_classify.records.end(),
                           [&](const ConnectionRecord& r) { return r.id == record.id; });
    if (it != g_classify.records.end())
        *it = record;
    else
        g_classify.records.push_back(record);
    g_classify.lock.UnlockExclusive();
    return TRUE;
}

BOOL RemoveConnection(DWORD id)
{
    g_classify.lock.LockExclusive();
    auto it = std::find_if(g_classify.records.begin(), g_classify.records.end(),
                           [&](const ConnectionRecord& r) { return r.id == id; });
    // An unknown id is not an error: the list stays as it is and the call still succeeds.
    if (it != g_classify.records.end())
        g_classify.records.erase(it);
    g_classify.lock.UnlockExclusive();
    return TRUE;
}

BOOL SetConnectionActive(DWORD id, DWORD active)
{
    g_classify.lock.LockExclusive();
    for (ConnectionRecord& r : g_classify.records)
        if (r.id == id)
            r.active = active;
    g_classify.lock.UnlockExclusive();
    return TRUE;
}

BOOL ReloadWifiMac()
{
    BYTE mac[6];
    // Read into a local array first: the lock is not held during the read, and a failed read
    // leaves the old address in use. The call succeeds either way.
    if (ReadWifiMacAddress(mac)) {
        g_classify.lock.LockExclusive();
        memcpy(g_classify.wifiMac, mac, 6);
        g_classify.lock.UnlockExclusive();
    }
    return TRUE;
}

BOOL SpawnThread()
{
    HMODULE module = HoldDriverModule();
    HANDLE thread = module ? CreateThread(nullptr, 0, IdleThread, module, 0, nullptr) : nullptr;
    // Once the thread exists, the module reference belongs to it and IdleThread releases it;
    // closing the handle does not stop the thread. If creation fails, the reference is released
    // here.
    if (thread)
        CloseHandle(thread);
    else if (module)
        FreeLibrary(module);
    return TRUE;
}

BOOL LockCounters()
{
    g_csCounters.Enter();
    // Written only after the lock is entered, so the holder and the count always describe the
    // thread that has it.
    g_dwCountersHolder = GetCurrentThreadId();
    // Only the first of nested holds starts the drain; further ones just raise the count.
    if (++g_dwCountersHolds == 1)
        HoldCountersForDrain();
    return TRUE;
}

BOOL ResetCounters(DWORD notified)
{
    // This and the next call run whether or not the caller holds the lock. For a caller that took
    // it with code 23, they finish before it is released.
    SetNotifiedFlag(notified);
    UpdateTrafficCounters(0, 0, 0, 0, TRUE);
    if (g_dwCountersHolds && g_dwCountersHolder == GetCurrentThreadId()) {
        // After two calls of code 23, the first 24 lowers the count to 1 and leaves once; the
        // second reaches 0, clears the holder, ends the drain and leaves again. The fields are
        // updated before Leave because another thread may write them right after it.
        if (--g_dwCountersHolds == 0) {
            g_dwCountersHolder = 0;
            ReleaseCountersAfterDrain();
        }
        g_csCounters.Leave();
    }
    return TRUE;
}

BOOL GetInfo(BYTE* output, DWORD outputLength, PDWORD returnedLength)
{
    // The size must be exactly 16 bytes; a larger buffer is refused too.
    if (!output || outputLength != sizeof kGetInfoWords)
        return Fail();
    for (size_t i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            output[i * 4 + b] = static_cast<BYTE>(kGetInfoWords[i] >> (8 * b));
    if (returnedLength)
        *returnedLength = sizeof kGetInfoWords;
    return TRUE;
}

BOOL HandleControlCode(DWORD code, PBYTE input, DWORD inputLength, PBYTE output, DWORD outputLength,
                       PDWORD returnedLength)
{
    DWORD value = 0;
    switch (code) {
    case IOCTL_PKT_START:
        SetNdisLogging(true);
        return TRUE;
    case IOCTL_PKT_STOP:
        SetNdisLogging(false);
        return TRUE;
    case IOCTL_PKT_SET_WINDOW:
        // The input pointer's value is the window handle.
        if (!input || inputLength != sizeof(DWORD))
            return Fail();
        SetWindow(reinterpret_cast<HWND>(input));
        return TRUE;
    case IOCTL_PKT_SPAWN_THREAD:
        return SpawnThread();
    case IOCTL_PKT_FLAG_ON:
    case IOCTL_PKT_FLAG_OFF:
        g_bUnreadFlag = code == IOCTL_PKT_FLAG_ON;
        return TRUE;
    case IOCTL_PKT_ADD_CONNECTION:
        return AddConnection(input, inputLength);
    case IOCTL_PKT_REMOVE_CONNECTION:
        return ReadInputDword(input, inputLength, value) ? RemoveConnection(value) : Fail();
    case IOCTL_PKT_USB_ON:
    case IOCTL_PKT_USB_OFF:
        g_bUsbCounted = code == IOCTL_PKT_USB_ON;
        return TRUE;
    case IOCTL_PKT_WIFI_ON:
    case IOCTL_PKT_WIFI_OFF:
        g_bWifiCounted = code == IOCTL_PKT_WIFI_ON;
        return TRUE;
    case IOCTL_PKT_RELOAD_WIFI_MAC:
        return ReloadWifiMac();
    case IOCTL_PKT_ACTIVATE_CONNECTION:
    case IOCTL_PKT_DEACTIVATE_CONNECTION:
        if (!ReadInputDword(input, inputLength, value))
            return Fail();
        return SetConnectionActive(value, code == IOCTL_PKT_ACTIVATE_CONNECTION ? 1 : 0);
    case IOCTL_PKT_NOP:
        // Only checks that a DWORD can be read; the value is not used.
        return ReadInputDword(input, inputLength, value) ? TRUE : Fail();
    case IOCTL_PKT_LOCK_COUNTERS:
        return LockCounters();
    case IOCTL_PKT_RESET_COUNTERS:
        return ReadInputDword(input, inputLength, value) ? ResetCounters(value) : Fail();
    case IOCTL_PKT_GET_INFO:
        return GetInfo(output, outputLength, returnedLength);
    default:
        return Fail();
    }
}

} // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI PKT_Init(DWORD /*context*/, LPCVOID /*busContext*/)
{
    // A stream driver's Init must return a nonzero value to report success. There is no state for
    // each device or open handle, so the same 1 serves for both.
    return 1;
}

__declspec(dllexport) BOOL WINAPI PKT_Deinit(DWORD /*deviceContext*/)
{
    return 1;
}

__declspec(dllexport) DWORD WINAPI PKT_Open(DWORD /*deviceContext*/, DWORD /*access*/, DWORD /*shareMode*/)
{
    return 1;
}

__declspec(dllexport) BOOL WINAPI PKT_Close(DWORD /*openContext*/)
{
    return 1;
}

__declspec(dllexport) DWORD WINAPI PKT_Read(DWORD /*openContext*/, LPVOID /*buffer*/, DWORD /*count*/)
{
    // -1 is the stream interface's failure value. Reading, writing and seeking all fail; the
    // driver is used through its control codes.
    return static_cast<DWORD>(-1);
}

__declspec(dllexport) DWORD WINAPI PKT_Write(DWORD /*openContext*/, LPCVOID /*buffer*/, DWORD /*count*/)
{
    return static_cast<DWORD>(-1);
}

__declspec(dllexport) DWORD WINAPI PKT_Seek(DWORD /*openContext*/, LONG /*amount*/, WORD /*type*/)
{
    return static_cast<DWORD>(-1);
}

__declspec(dllexport) BOOL WINAPI PKT_IOControl(DWORD /*openContext*/, DWORD code, PBYTE input, DWORD inputLength,
                                                PBYTE output, DWORD outputLength, PDWORD returnedLength)
{
    EnterCriticalSection(&g_csIoctl);
    const BOOL result = HandleControlCode(code, input, inputLength, output, outputLength, returnedLength);
    // Saved before the lock is left and restored after it, so that leaving cannot replace the
    // error set by Fail.
    const DWORD error = GetLastError();
    LeaveCriticalSection(&g_csIoctl);
    SetLastError(error);
    return result;
}

} // extern "C"

// These checks stop the build if an export's signature drifts from the function-pointer type
// declared for it, which would otherwise show up only as a bad call at run time.
static_assert(std::is_same_v<decltype(&PKT_Init), PFN_STREAM_INIT>);
static_assert(std::is_same_v<decltype(&PKT_Deinit), PFN_STREAM_DEINIT>);
static_assert(std::is_same_v<decltype(&PKT_Open), PFN_STREAM_OPEN>);
static_assert(std::is_same_v<decltype(&PKT_Close), PFN_STREAM_CLOSE>);
static_assert(std::is_same_v<decltype(&PKT_Read), PFN_STREAM_READ>);
static_assert(std::is_same_v<decltype(&PKT_Write), PFN_STREAM_WRITE>);
static_assert(std::is_same_v<decltype(&PKT_Seek), PFN_STREAM_SEEK>);
static_assert(std::is_same_v<decltype(&PKT_IOControl), PFN_STREAM_IOCONTROL>);
static_assert(std::is_same_v<decltype(&LogTxContigPacket), PFN_LOG_TX_CONTIG_PACKET>);
static_assert(std::is_same_v<decltype(&LogRxContigPacket), PFN_LOG_RX_CONTIG_PACKET>);
static_assert(std::is_same_v<decltype(&LogTxNdisPacket), PFN_LOG_TX_NDIS_PACKET>);
static_assert(std::is_same_v<decltype(&LogTxNdisWanPacket), PFN_LOG_TX_NDIS_WAN_PACKET>);
static_assert(std::is_same_v<decltype(&LogMiniportIndicateReceive), PFN_LOG_MINIPORT_INDICATE_RECEIVE>);
static_assert(std::is_same_v<decltype(&LogNdisTransferData), PFN_LOG_NDIS_TRANSFER_DATA>);
static_assert(std::is_same_v<decltype(&LogMiniportIndicateReceivePackets), PFN_LOG_MINIPORT_INDICATE_RECEIVE_PACKETS>);
static_assert(std::is_same_v<decltype(&LogNdisSend), PFN_LOG_NDIS_SEND>);
static_assert(std::is_same_v<decltype(&LogNdisSendPackets), PFN_LOG_NDIS_SEND_PACKETS>);
static_assert(std::is_same_v<decltype(&LogEvent), PFN_LOG_EVENT>);

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Nothing here needs notice of threads starting or ending, so those calls are switched
        // off.
        DisableThreadLibraryCalls(instance);
        InitializeCriticalSection(&g_csIoctl);
        LoadPktSettings();
    } else if (reason == DLL_PROCESS_DETACH) {
        DeleteCriticalSection(&g_csIoctl);
    }
    return TRUE;
}
