// Classification of a packet to a connection, and the discovery of the USB network link's
// hardware address.
#pragma once
#include <windows.h>
#include "DriverState.h"
#include "ThreadSlots.h"
#include <cstring>

// Adapter kinds, from the adapter name the stack passes.
enum AdapterKind : DWORD {
    ADAPTER_OTHER = 0,      // Wi-Fi, the USB network link, Ethernet-like adapters
    ADAPTER_CELLULAR = 1,
    ADAPTER_SERIAL_DMA = 2,
    ADAPTER_BLUETOOTH = 3,
    ADAPTER_USB_SERIAL = 4,
};

// Connection ids of the driver's own links.
inline constexpr DWORD kUsbConnectionId = 1;
inline constexpr DWORD kWifiConnectionId = 2;
inline constexpr DWORD kBluetoothConnectionId = 3;

// ClassifyAdapter without the thread's last answer: under the table's shared lock, keeping the
// answer in `slot` when there is one.
DWORD ClassifyLocked(const BYTE local[6], DWORD& connectionId, DWORD kind, ThreadSlot* slot);

// The connection of a packet and whether it is counted (non-zero: the counted value). An
// unclassified packet may start the USB address discovery. `slot` is the calling thread's own
// (null when it has none): a packet like the thread's last one is answered as that one was,
// while the table stands. Inline: every packet passes here.
inline DWORD ClassifyAdapter(const BYTE local[6], const BYTE /*remote*/[6], DWORD& connectionId, DWORD kind,
                             ThreadSlot* slot)
{
    if (slot) {
        const ClassifyMemo& memo = slot->classify;
        if (memo.generation == g_classify.lock.Generation() && memo.kind == kind && memcmp(memo.local, local, 6) == 0) {
            connectionId = memo.connectionId;
            switch (memo.source) {
            case ClassifyMemo::FROM_USB_FLAG:
                return g_bUsbCounted.load(std::memory_order_relaxed) ? 1 : 0;
            case ClassifyMemo::FROM_WIFI_FLAG:
                return g_bWifiCounted.load(std::memory_order_relaxed) ? 1 : 0;
            default:
                return memo.counted;
            }
        }
    }
    return ClassifyLocked(local, connectionId, kind, slot);
}

// Starts the discovery thread unless one runs or one ran less than 30 seconds ago.
void StartRndisDiscovery();
