// Classification and USB address discovery.
#include "Classify.h"
#include "Clock.h"
#include "DriverState.h"
#include "StringUtil.h"
#include "ThreadSlots.h"
#include "WifiSettings.h"
#include <cstring>

namespace {

constexpr BYTE kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr DWORD kDiscoveryIntervalMs = 30000;
constexpr wchar_t kRndisAdapterName[] = L"rndisfn1";

// Set from the start of a discovery until its thread ends.
std::atomic<bool> g_bDiscoveryRunning{false};
// Tells "no discovery yet" apart from a recorded tick of 0, so the first request is not refused
// while the clock still reads under 30 seconds.
std::atomic<bool> g_bDiscoveryStarted{false};
std::atomic<DWORD> g_dwLastDiscoveryTick{0};

bool IsZero(const BYTE mac[6])
{
    for (int i = 0; i < 6; ++i)
        if (mac[i])
            return false;
    return true;
}

// An all-zero stored address is unknown and never matches.
bool Matches(const BYTE stored[6], const BYTE local[6])
{
    return !IsZero(stored) && memcmp(stored, local, 6) == 0;
}

// Thread body that owns the library reference passed as `module`. When no adapter matches,
// `usbMac` keeps its value, so a later unclassified packet can ask for another run.
DWORD WINAPI DiscoverRndisAddress(LPVOID module)
{
    std::vector<AdapterAddress> adapters;
    if (ReadAdapterAddresses(adapters))
        for (const AdapterAddress& adapter : adapters)
            if (adapter.address.size() == 6 && EqualsNoCase(adapter.name, kRndisAdapterName)) {
                BYTE mac[6];
                memcpy(mac, adapter.address.data(), 6);
                // The release bumps the generation, which retires answers threads kept from before
                // the address was known. The lock is dropped before the address is written out, so
                // packets do not wait for that.
                g_classify.lock.LockExclusive();
                memcpy(g_classify.usbMac, mac, 6);
                g_classify.lock.UnlockExclusive();
                WriteUsbMacAddress(mac);
                break;
            }
    // Cleared while the library is still held, since the flag lives in its data. Release and exit
    // are then one call: returning here after the last release would run unloaded code.
    g_bDiscoveryRunning = false;
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

} // namespace

// The first match wins: USB by kind or address, then Wi-Fi, Bluetooth and the records. Without a
// match `connectionId` is left untouched and 0 is returned.
DWORD ClassifyLocked(const BYTE local[6], DWORD& connectionId, DWORD kind, ThreadSlot* slot)
{
    ClassifyMemo memo;
    memo.kind = kind;
    memcpy(memo.local, local, 6);
    DWORD counted = 0;
    bool found = true;
    bool usbUnknown = false;
    g_classify.lock.LockShared();
    // Read under the shared lock, when no writer can bump it. Read after the unlock, it could
    // stamp an old answer with a newer generation and keep it alive.
    memo.generation = g_classify.lock.Generation();
    if (kind == ADAPTER_USB_SERIAL || kind == ADAPTER_SERIAL_DMA || Matches(g_classify.usbMac, local)) {
        connectionId = kUsbConnectionId;
        counted = g_bUsbCounted ? 1 : 0;
        // Naming the flag makes ClassifyAdapter load it again for each repeated packet, so a
        // switched flag shows without a new generation.
        memo.source = ClassifyMemo::FROM_USB_FLAG;
    } else if (Matches(g_classify.wifiMac, local)) {
        connectionId = kWifiConnectionId;
        counted = g_bWifiCounted ? 1 : 0;
        memo.source = ClassifyMemo::FROM_WIFI_FLAG;
    } else if (kind == ADAPTER_BLUETOOTH) {
        connectionId = kBluetoothConnectionId;
        counted = 1;
    } else {
        found = false;
        for (const ConnectionRecord& record : g_classify.records)
            if (kind == ADAPTER_CELLULAR ? record.active != 0 : kind == ADAPTER_OTHER && Matches(record.mac, local)) {
                connectionId = record.id;
                counted = record.counted;
                found = true;
                break;
            }
        usbUnknown = IsZero(g_classify.usbMac);
    }
    g_classify.lock.UnlockShared();
    // An unclassified packet is not kept: it may have to start the discovery.
    if (found && slot) {
        memo.connectionId = connectionId;
        memo.counted = counted;
        slot->classify = memo;
    }
    // Runs after the unlock because the thread it starts needs the lock exclusively. A broadcast
    // local address identifies no adapter, so it starts nothing.
    if (!found && usbUnknown && memcmp(local, kBroadcast, 6) != 0)
        StartRndisDiscovery();
    return found ? counted : 0;
}

void StartRndisDiscovery()
{
    // The exchange lets a single caller through; each early return below must clear the flag
    // again, or no discovery could ever start.
    if (g_bDiscoveryRunning.exchange(true))
        return;
    const DWORD now = ClockGetTickCount();
    // The unsigned difference survives the tick's wrap: last 0xFFFFF000 and now 0x1000 give
    // 0x2000, or 8192 ms, so the request is refused.
    if (g_bDiscoveryStarted && now - g_dwLastDiscoveryTick < kDiscoveryIntervalMs) {
        g_bDiscoveryRunning = false;
        return;
    }
    g_bDiscoveryStarted = true;
    // Stored before the thread exists, so a failed creation also waits out the interval.
    g_dwLastDiscoveryTick = now;
    HMODULE module = HoldDriverModule();
    // Suspended so that the priority is in place before its first instruction.
    HANDLE thread = module ? CreateThread(nullptr, 0, DiscoverRndisAddress, module, CREATE_SUSPENDED, nullptr) : nullptr;
    if (!thread) {
        if (module)
            FreeLibrary(module);
        g_bDiscoveryRunning = false;
        return;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    ResumeThread(thread);
    CloseHandle(thread);
}
