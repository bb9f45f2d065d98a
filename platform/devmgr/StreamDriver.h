// The stream-driver interface: the entry points a driver library exports as <prefix>_Init,
// <prefix>_Open, ... and the device manager calls.
#pragma once
#include <windows.h>

typedef DWORD(WINAPI* PFN_STREAM_INIT)(DWORD context, LPCVOID busContext);
typedef BOOL(WINAPI* PFN_STREAM_DEINIT)(DWORD deviceContext);
typedef DWORD(WINAPI* PFN_STREAM_OPEN)(DWORD deviceContext, DWORD access, DWORD shareMode);
typedef BOOL(WINAPI* PFN_STREAM_CLOSE)(DWORD openContext);
typedef DWORD(WINAPI* PFN_STREAM_READ)(DWORD openContext, LPVOID buffer, DWORD count);
typedef DWORD(WINAPI* PFN_STREAM_WRITE)(DWORD openContext, LPCVOID buffer, DWORD count);
typedef DWORD(WINAPI* PFN_STREAM_SEEK)(DWORD openContext, LONG amount, WORD type);
typedef BOOL(WINAPI* PFN_STREAM_IOCONTROL)(DWORD openContext, DWORD code, PBYTE input, DWORD inputLength,
                                           PBYTE output, DWORD outputLength, PDWORD returnedLength);
