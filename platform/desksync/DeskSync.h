// The desktop synchronisation library's interface as both sides use it: the remote-API functions
// and the desktop object that lists the connected devices.
#pragma once
#include <windows.h>
#include <objbase.h>

// Filled by the library: the event is set once the device answered; result says how.
struct RapiInitRecord {
    DWORD size;
    HANDLE event;
    HRESULT result;
};

using CeRapiInitExFunc = HRESULT(WINAPI*)(RapiInitRecord* init);
using CeRapiUninitFunc = HRESULT(WINAPI*)();
using CeRegCreateKeyExFunc = LONG(WINAPI*)(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                           DWORD options, REGSAM access, void* security, HKEY* key,
                                           DWORD* disposition);
using CeRegSetValueExFunc = LONG(WINAPI*)(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                          const BYTE* data, DWORD size);
using CeRegCloseKeyFunc = LONG(WINAPI*)(HKEY key);
using CeGetSystemMetricsFunc = int(WINAPI*)(int index);

// {35440327-1517-4B72-865E-3FFE8E97002F}
inline constexpr CLSID CLSID_RapiDesktop = {0x35440327, 0x1517, 0x4B72, {0x86, 0x5E, 0x3F, 0xFE, 0x8E, 0x97, 0x00, 0x2F}};
// {DCBEB807-14D0-4CBD-926C-B991F4FD1B91}
inline constexpr IID IID_IRapiDesktop = {0xDCBEB807, 0x14D0, 0x4CBD, {0x92, 0x6C, 0xB9, 0x91, 0xF4, 0xFD, 0x1B, 0x91}};

// The connected devices, in connection order.
struct IRapiDesktop : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCount(DWORD* count) = 0;
    // The device's platform name (a BSTR the caller frees).
    virtual HRESULT STDMETHODCALLTYPE GetDevicePlatform(DWORD index, BSTR* platform) = 0;
};
