// A logging library for the network stand-in's tests: it records every call of the stack.
#pragma once
#include <windows.h>

struct ProbeCall {
    char entry[40];
    wchar_t adapter[64];
    wchar_t protocol[64];
    wchar_t medium[64];
    BOOL hasAdapter, hasProtocol, hasMedium;
    DWORD status, arg1, arg2;
    DWORD packetCount;
    DWORD bufferCounts[4];
    DWORD totalLength;      // the frame's length, or the first packet's total
    DWORD firstLength;      // bytes in firstBytes
    BYTE firstBytes[64];
    DWORD headerLength;
    DWORD lookAheadLength;
    BOOL lookAheadFollows;  // the look-ahead lies right behind the header
    DWORD owner, caller, threadStart, threadId;
};

typedef BOOL(WINAPI* PFN_PROBE_CONTROL)();
typedef DWORD(WINAPI* PFN_PROBE_COUNT)();
typedef BOOL(WINAPI* PFN_PROBE_GET)(DWORD index, ProbeCall* call);
