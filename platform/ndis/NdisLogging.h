// NDIS as the packet-logging driver sees it: the packet, buffer and WAN-packet structures with
// their queries, and the packet-logging interface through which the network stack calls the
// logging library once logging is on. The layouts are this platform's own.
#pragma once
#include <windows.h>

typedef LONG NDIS_STATUS;

struct NDIS_BUFFER {
    NDIS_BUFFER* Next;
    PVOID VirtualAddress;
    UINT Length;
};
typedef NDIS_BUFFER* PNDIS_BUFFER;

struct NDIS_PACKET {
    PNDIS_BUFFER Head;
    UINT BufferCount;
    UINT TotalLength;
    UINT Flags;
};
typedef NDIS_PACKET* PNDIS_PACKET;

struct NDIS_WAN_PACKET {
    PUCHAR StartBuffer;
    PUCHAR EndBuffer;
    PUCHAR CurrentBuffer;
    ULONG CurrentLength;
};
typedef NDIS_WAN_PACKET* PNDIS_WAN_PACKET;

// The stack never builds a packet with more buffers; queries stop there.
inline constexpr UINT kNdisMaxBuffers = 256;

// Any output may be null. The counts and the total length are those of the packet's chain.
inline void NdisQueryPacket(PNDIS_PACKET packet, PUINT physicalBufferCount, PUINT bufferCount,
                            PNDIS_BUFFER* firstBuffer, PUINT totalPacketLength)
{
    UINT count = 0, total = 0;
    PNDIS_BUFFER head = packet ? packet->Head : nullptr;
    for (PNDIS_BUFFER b = head; b && count < kNdisMaxBuffers; b = b->Next) {
        ++count;
        total += b->Length;
    }
    if (physicalBufferCount)
        *physicalBufferCount = count;
    if (bufferCount)
        *bufferCount = count;
    if (firstBuffer)
        *firstBuffer = head;
    if (totalPacketLength)
        *totalPacketLength = total;
}

inline void NdisQueryBuffer(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length)
{
    if (virtualAddress)
        *virtualAddress = buffer ? buffer->VirtualAddress : nullptr;
    if (length)
        *length = buffer ? buffer->Length : 0;
}

inline void NdisGetNextBuffer(PNDIS_BUFFER buffer, PNDIS_BUFFER* next)
{
    *next = buffer ? buffer->Next : nullptr;
}

// Exported by "ndis.dll", looked up by name. Switching logging on makes the calling library the
// stack's logging library (the stack holds it loaded until logging goes off).
typedef void(WINAPI* PFN_NDIS_SET_LOGGING_STATE)(BOOL on);

// The packet-logging interface: exports of the logging library, called by name.
typedef DWORD(WINAPI* PFN_LOG_TX_CONTIG_PACKET)(LPCWSTR adapterName, LPCWSTR mediumName, PUCHAR frame, UINT length);
typedef DWORD(WINAPI* PFN_LOG_RX_CONTIG_PACKET)(LPCWSTR adapterName, LPCWSTR mediumName, PUCHAR frame, UINT length);
typedef DWORD(WINAPI* PFN_LOG_TX_NDIS_PACKET)(LPCWSTR adapterName, LPCWSTR protocolName, LPCWSTR mediumName,
                                             PNDIS_PACKET packet);
typedef DWORD(WINAPI* PFN_LOG_TX_NDIS_WAN_PACKET)(LPCWSTR adapterName, LPCWSTR protocolName, PNDIS_WAN_PACKET packet);
typedef NDIS_STATUS(WINAPI* PFN_LOG_MINIPORT_INDICATE_RECEIVE)(NDIS_STATUS status, PUCHAR header, UINT headerLength,
                                                               PUCHAR lookAhead, UINT lookAheadLength, UINT packetSize);
typedef void(WINAPI* PFN_LOG_NDIS_TRANSFER_DATA)(PNDIS_PACKET packet, UINT bytesTransferred, UINT byteOffset);
typedef void(WINAPI* PFN_LOG_MINIPORT_INDICATE_RECEIVE_PACKETS)(PNDIS_PACKET* packets, UINT count);
typedef NDIS_STATUS(WINAPI* PFN_LOG_NDIS_SEND)(NDIS_STATUS status, PNDIS_PACKET packet);
typedef NDIS_STATUS(WINAPI* PFN_LOG_NDIS_SEND_PACKETS)(NDIS_STATUS status, PNDIS_PACKET* packets, UINT count);
typedef DWORD(WINAPI* PFN_LOG_EVENT)(DWORD value);
