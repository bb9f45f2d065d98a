// The kernel's process and thread data as a driver reads it on Windows CE 5.0: the owner and
// caller process of the current call, and the kernel data page with the process table, the
// handle table, thread objects and the list of loaded modules, filled from the simulated device.
#pragma once
#include <windows.h>
#include <string>

// Layout of the kernel data (32-bit words, little-endian):
//   process table: 32 slots of 240 bytes; a slot is in use when its word at 12 is not 0; the
//     process handle is at 8 and the address of its name (UTF-16) at 32.
//   module: the next module at 4, the image base at 120 and the image size at 124; the
//     module's address is its module handle.
//   handle table: the entry of a handle lies at the table's base plus (handle & 0x1FFFFFFC) and
//     names its object at 24 (0 when the handle names none).
//   thread object: its start address at 92.
inline constexpr DWORD kKernelProcessSlots = 32;
inline constexpr DWORD kKernelProcessSlotSize = 240;
inline constexpr DWORD kKernelModuleSize = 128;
inline constexpr DWORD kKernelHandleEntrySize = 32;
inline constexpr DWORD kKernelThreadObjectSize = 96;

// The data page as the calling thread sees it (the current thread is the caller's own).
struct KernelDataPage {
    DWORD currentThread;   // handle of the calling thread; 0 when it has no thread object
    DWORD currentProcess;  // the owner process of the current call
    DWORD handleTable;     // address of the handle table
    DWORD handleTableSize; // its size in bytes
    DWORD processTable;    // address of the first of the 32 process slots
    DWORD moduleList;      // address of the first loaded module, 0 when none
};
static_assert(sizeof(KernelDataPage) == 24, "the page's head is read as 32-bit words");

const KernelDataPage* GetKernelDataPage();

// The process that owns the calling thread and the process whose call the thread is serving
// (0 when the thread serves no other process's call).
HANDLE GetOwnerProcess();
HANDLE GetCallerProcess();
// Both of them with one look-up of the thread's call (the packet path asks for both).
void GetCallProcesses(HANDLE* owner, HANDLE* caller);

// The kernel debug output.
void NKDbgPrintfW(LPCWSTR format, ...);

// --- Controls of the stand-in (the network stand-in's threads, tests and tools) ---

// Makes the calling thread run a call of the simulated process `owner` on behalf of `caller`,
// from code that started at `threadStart` (0: unknown). Gives the thread a thread object.
void KernelSetCallContext(HANDLE owner, HANDLE caller, DWORD threadStart);
// Ends the thread's call context and frees its thread object (a thread does this before it
// ends).
void KernelClearCallContext();
// Re-reads the simulated device's processes and modules into the data page. Modules keep their
// address (their handle) for the life of the process; a module gone from the description stays
// in the list with an empty image.
void KernelRefreshDataPage();

// A code address inside the image of the simulated module `image` (full device path or file
// name, compared without regard to case), for a thread that module's code started; 0 when the
// device has no such module. Reads only the description, so any program may ask.
DWORD KernelGetModuleStartAddress(const std::wstring& image);
// The handle of the simulated process `image` (full device path or file name); 0 when none.
DWORD KernelGetProcessHandle(const std::wstring& image);
