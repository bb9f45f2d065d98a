// The connection record the service keeps per counted connection and registers with the
// packet-logging driver (1040 bytes, little-endian, shared by both).
#pragma once
#include <windows.h>
#include <cstring>
#include <string>

struct ConnectionRecord {
    wchar_t name[255];    // connection name, at most 254 characters and a terminating zero
    wchar_t apn[255];     // access point name, the same; empty when none
    DWORD id;             // 1 usb, 2 wifi, 3 bluetooth, above 3 a connection entry
    DWORD counted;        // the driver answers this when asked whether to count a packet
    DWORD active;         // non-zero while the connection is up (Wi-Fi: 0x10 or 0)
    BYTE mac[6];          // hardware address of the adapter; all zero when not known
    BYTE padding[2];
};
static_assert(sizeof(ConnectionRecord) == 1040, "the driver reads records of exactly this size");
static_assert(offsetof(ConnectionRecord, apn) == 510 && offsetof(ConnectionRecord, counted) == 1024
              && offsetof(ConnectionRecord, active) == 1028);
static_assert(offsetof(ConnectionRecord, id) == 1020 && offsetof(ConnectionRecord, mac) == 1032,
              "field offsets are shared with the driver");

// A zeroed record with both names cut to 254 characters.
inline ConnectionRecord MakeConnectionRecord(const std::wstring& name, const std::wstring& apn, DWORD id,
                                             DWORD counted, DWORD active)
{
    ConnectionRecord r;
    memset(&r, 0, sizeof r);
    name.copy(r.name, name.size() < 254 ? name.size() : 254);
    apn.copy(r.apn, apn.size() < 254 ? apn.size() : 254);
    r.id = id;
    r.counted = counted;
    r.active = active;
    return r;
}
