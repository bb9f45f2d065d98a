// Kernel mode and process permissions of the calling thread. On the device they decide whether
// a heap block stays readable from other processes; here they are per-thread values with no
// other effect, kept so the callers' switching reads as on the device.
#pragma once
#include <windows.h>

BOOL SetKMode(BOOL on);                      // returns the previous mode
DWORD SetProcPermissions(DWORD permissions); // returns the previous permissions

// Switches kernel mode on for a scope and restores the previous mode.
class CKernelModeScope {
public:
    CKernelModeScope() : m_previous(SetKMode(TRUE)) {}
    ~CKernelModeScope() { SetKMode(m_previous); }
    CKernelModeScope(const CKernelModeScope&) = delete;
    CKernelModeScope& operator=(const CKernelModeScope&) = delete;

private:
    BOOL m_previous;
};

// Gives the thread access to all processes for a scope and restores the previous permissions.
class CProcPermissionsScope {
public:
    explicit CProcPermissionsScope(DWORD permissions = 0xFFFFFFFF)
        : m_previous(SetProcPermissions(permissions)) {}
    ~CProcPermissionsScope() { SetProcPermissions(m_previous); }
    CProcPermissionsScope(const CProcPermissionsScope&) = delete;
    CProcPermissionsScope& operator=(const CProcPermissionsScope&) = delete;

private:
    DWORD m_previous;
};
