// The packet injector of the network stand-in: tests and tools hand frames to the network stack
// of another process (or their own) with WM_COPYDATA to its hidden injector window, which has the
// stack's threads call the logging library and answers once every call has returned.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace NdisInjector {

// The injector's window: class and title, one per process that switched logging on.
inline constexpr wchar_t kWindowClass[] = L"LtlyNdisInjector";
// COPYDATASTRUCT.dwData of a batch.
inline constexpr ULONG_PTR kCopyDataKind = 0x4E444953;

// Which logging entry point a call goes to.
enum Entry : DWORD {
    ENTRY_TX_CONTIG = 1,        // LogTxContigPacket (adapter, medium, frame)
    ENTRY_RX_CONTIG,            // LogRxContigPacket (adapter, medium, frame)
    ENTRY_TX_NDIS,              // LogTxNdisPacket (adapter, protocol, medium, one packet)
    ENTRY_TX_NDIS_WAN,          // LogTxNdisWanPacket (adapter, protocol, frame)
    ENTRY_INDICATE_RECEIVE,     // LogMiniportIndicateReceive (status, header, look-ahead, packet size)
    ENTRY_TRANSFER_DATA,        // LogNdisTransferData (one packet, bytes transferred, byte offset)
    ENTRY_RECEIVE_PACKETS,      // LogMiniportIndicateReceivePackets (packets)
    ENTRY_NDIS_SEND,            // LogNdisSend (status, one packet)
    ENTRY_NDIS_SEND_PACKETS,    // LogNdisSendPackets (status, packets)
    ENTRY_EVENT,                // LogEvent (status)
    ENTRY_LAST = ENTRY_EVENT,
};

enum CallFlags : DWORD {
    FLAG_NO_ADAPTER = 1,        // pass no adapter name (a null pointer)
    FLAG_NO_PROTOCOL = 2,
    FLAG_NO_MEDIUM = 4,
    FLAG_LOOKAHEAD_APART = 8,   // the look-ahead does not follow the header in memory
};

// One packet: its buffers in chain order. Contiguous frames are the bytes of all buffers.
struct Packet {
    std::vector<std::vector<BYTE>> buffers;
};

struct Call {
    DWORD entry = ENTRY_RX_CONTIG;
    DWORD owner = 0;        // simulated process of the calling thread
    DWORD caller = 0;       // process whose call the thread serves; 0 none
    DWORD threadStart = 0;  // start address of the thread's code; 0 unknown
    DWORD status = 0;       // status or value argument
    DWORD arg1 = 0;         // ENTRY_INDICATE_RECEIVE: packet size; ENTRY_TRANSFER_DATA: bytes transferred
    DWORD arg2 = 0;         // ENTRY_TRANSFER_DATA: byte offset
    DWORD flags = 0;
    std::wstring adapter;
    std::wstring protocol;
    std::wstring medium;
    // ENTRY_INDICATE_RECEIVE: one packet of two buffers, the header and the look-ahead.
    std::vector<Packet> packets;
};

// A call with one contiguous frame (one packet of one buffer).
Call MakeFrameCall(DWORD entry, const std::wstring& adapter, const std::wstring& medium,
                   const std::vector<BYTE>& frame);

// The wire form: little-endian, a 12-byte head ("magic", version 1, call count), then per call
// a fixed 424-byte head (size of the call, entry, owner, caller, thread start, status, arg1,
// arg2, flags, packet count, then adapter, protocol and medium names of 64 UTF-16 characters
// each), then per packet its buffer count, the buffers' lengths and their bytes.
std::vector<BYTE> EncodeBatch(const std::vector<Call>& calls);
// False for anything malformed: a wrong head, sizes that do not add up, unterminated names,
// an unknown entry, more than kMaxCalls calls, kMaxPackets packets or kMaxBuffers buffers.
bool DecodeBatch(const BYTE* data, size_t size, std::vector<Call>& calls);
inline constexpr size_t kMaxCalls = 4096;
inline constexpr size_t kMaxPackets = 64;
inline constexpr size_t kMaxBuffers = 64;
inline constexpr size_t kNameChars = 64;

// The injector window of the process `pid` (0: of any process); null when there is none.
HWND FindInjectorWindow(DWORD pid);
// Sends the batch and waits until every call has returned. Returns the number of calls made,
// 0 when the injector refused the batch (malformed, or logging is off) or did not answer.
DWORD SendBatch(HWND injector, const std::vector<Call>& calls, DWORD timeoutMs = 60000);

} // namespace NdisInjector
