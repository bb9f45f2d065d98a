// Exports of the packet-logging driver: the stream-driver entry points of "PKT0:" and the
// network stack's packet-logging entry points.
#pragma once
#include <windows.h>
#include "NdisLogging.h"

extern "C" {

// Declares two groups of C-linkage exports, so that their names stay unmangled. The PKT_ functions
// form a stream driver in which PKT_IOControl does the work, and the Log functions are called by
// the network stack for its traffic. Both groups act on the same driver state: control codes
// switch the counting that the Log functions do.
DWORD WINAPI PKT_Init(DWORD context, LPCVOID busContext);
BOOL WINAPI PKT_Deinit(DWORD deviceContext);
DWORD WINAPI PKT_Open(DWORD deviceContext, DWORD access, DWORD shareMode);
BOOL WINAPI PKT_Close(DWORD openContext);
DWORD WINAPI PKT_Read(DWORD openContext, LPVOID buffer, DWORD count);
DWORD WINAPI PKT_Write(DWORD openContext, LPCVOID buffer, DWORD count);
DWORD WINAPI PKT_Seek(DWORD openContext, LONG amount, WORD type);
BOOL WINAPI PKT_IOControl(DWORD openContext, DWORD code, PBYTE input, DWORD inputLength, PBYTE output,
                          DWORD outputLength, PDWORD returnedLength);

DWORD WINAPI LogTxContigPacket(LPCWSTR adapterName, LPCWSTR mediumName, PUCHAR frame, UINT length);
DWORD WINAPI LogRxContigPacket(LPCWSTR adapterName, LPCWSTR mediumName, PUCHAR frame, UINT length);
DWORD WINAPI LogTxNdisPacket(LPCWSTR adapterName, LPCWSTR protocolName, LPCWSTR mediumName, PNDIS_PACKET packet);
DWORD WINAPI LogTxNdisWanPacket(LPCWSTR adapterName, LPCWSTR protocolName, PNDIS_WAN_PACKET packet);
// A packet that arrives with only part of its data is kept until LogNdisTransferData brings the
// rest. If another indication comes first, it is counted with what was kept.
NDIS_STATUS WINAPI LogMiniportIndicateReceive(NDIS_STATUS status, PUCHAR header, UINT headerLength, PUCHAR lookAhead,
                                              UINT lookAheadLength, UINT packetSize);
void WINAPI LogNdisTransferData(PNDIS_PACKET packet, UINT bytesTransferred, UINT byteOffset);
void WINAPI LogMiniportIndicateReceivePackets(PNDIS_PACKET* packets, UINT count);
NDIS_STATUS WINAPI LogNdisSend(NDIS_STATUS status, PNDIS_PACKET packet);
NDIS_STATUS WINAPI LogNdisSendPackets(NDIS_STATUS status, PNDIS_PACKET* packets, UINT count);
DWORD WINAPI LogEvent(DWORD value);

} // extern "C"
