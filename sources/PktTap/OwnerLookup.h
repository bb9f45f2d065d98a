// Who owns a packet: the system processes found in the kernel's process table, and for their
// threads the loaded module whose image holds the thread's start address (Windows CE 5.0
// kernel data). Called under the counters lock.
#pragma once
#include <windows.h>

struct SystemProcesses {
    DWORD services = 0; // "services.exe"
    DWORD shell = 0;    // "shell32.exe"
    DWORD device = 0;   // "device.exe"

    bool Contains(DWORD process) const
    {
        return process && (process == services || process == shell || process == device);
    }
};

// Walks the kernel's 32 process slots for the three system processes.
SystemProcesses FindSystemProcesses();
// The start address of the thread object the handle names; 0 when it names none.
DWORD GetThreadStartAddress(DWORD thread);
// The first loaded module whose image holds the address; 0 when none does or the process is
// not one of the system processes.
DWORD FindModuleByAddress(const SystemProcesses& system, DWORD process, DWORD address);
