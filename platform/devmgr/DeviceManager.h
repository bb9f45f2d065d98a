// The device manager: stream drivers registered by prefix and index, loaded into the
// registering process, and the device I/O they answer. Product code includes DeviceIo.h, which
// routes CreateFile, DeviceIoControl and CloseHandle of devices here.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Loads `library` into this process, calls its <prefix>_Init with `context` and makes the
// device "<prefix><index>:" (e.g. "PKT0:"). Returns the registration's handle, or 0 when the
// library or its Init entry is missing, Init answers 0, or the device exists already.
HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR library, DWORD context);
// Removes the device and, once no handle of it is open any more, calls its Deinit and unloads
// the library. Only a handle that RegisterDevice returned is accepted (FALSE otherwise).
BOOL DeregisterDevice(HANDLE device);

// Device I/O: a name of the form "XXXn:" opens a device (registered, or the built-in "NDS0:");
// any other name, and any handle that is not a device's, goes to the system.
HANDLE DevCreateFile(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                     DWORD creation, DWORD flags, HANDLE templateFile);
BOOL DevDeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputLength, LPVOID output,
                        DWORD outputLength, LPDWORD returnedLength, LPOVERLAPPED overlapped);
BOOL DevCloseHandle(HANDLE handle);

// --- Observing the device manager (tests) ---

struct DeviceCall {
    std::wstring device; // "NDS0:", "CTE0:", "PKT0:", ...
    DWORD code;
    BOOL result;
};
// The DeviceIoControl calls on devices since the log was last cleared, in order (the latest
// few hundred at least).
std::vector<DeviceCall> DevMgrGetCallLog();
void DevMgrClearCallLog();
// True while a device of that name ("PKT0:") is registered.
bool DevMgrIsRegistered(LPCWSTR name);
// Registrations and open device handles that exist now.
size_t DevMgrRegistrationCount();
size_t DevMgrOpenHandleCount();
