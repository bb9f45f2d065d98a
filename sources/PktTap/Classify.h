// Classification of a packet to a connection, and the discovery of the USB network link's
// hardware address.
#pragma once
#include <windows.h>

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

struct ThreadSlot;

// The connection of a packet and whether it is counted (non-zero: the counted value). An
// unclassified packet may start the USB address discovery. `slot` is the calling thread's own
// (null when it has none): it keeps the thread's last answer.
DWORD ClassifyAdapter(const BYTE local[6], const BYTE remote[6], DWORD& connectionId, DWORD kind, ThreadSlot* slot);

// Starts the discovery thread unless one runs or one ran less than 30 seconds ago.
void StartRndisDiscovery();
