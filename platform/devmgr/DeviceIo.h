// Device I/O as the product calls it: CreateFile, DeviceIoControl and CloseHandle reach the
// device manager for devices ("PKT0:") and the system for everything else. Include it after
// every other header of the file, as the routing replaces those names for the rest of it.
#pragma once
#include <windows.h>
#include "DeviceManager.h"

#undef CreateFile
#define CreateFile DevCreateFile
#define DeviceIoControl DevDeviceIoControl
#define CloseHandle DevCloseHandle
