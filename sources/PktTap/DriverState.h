// The driver library's global state, shared by its two faces (control codes and packet path).
#pragma once
#include <windows.h>
#include "ConnectionRecord.h"
#include <atomic>
#include <vector>

// A critical section that lives as long as the object. It spins a while before it waits: the
// network threads hold it only for a few hundred instructions.
class CCriticalSection {
public:
    CCriticalSection() { InitializeCriticalSectionAndSpinCount(&m_cs, 4000); }
    ~CCriticalSection() { DeleteCriticalSection(&m_cs); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&m_cs); }
    void Leave() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
};

class CLockScope {
public:
    explicit CLockScope(CCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~CLockScope() { m_cs.Leave(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

private:
    CCriticalSection& m_cs;
};

// The stripe of the calling thread among kLockStripes. Threads may share one: a stripe is a lock,
// only slower when shared.
inline constexpr DWORD kLockStripes = 16;
DWORD GetThreadStripe();

// A reader-writer lock for data read by every packet and written rarely: a reader takes only its
// thread's stripe, so network threads share no written cache line; a writer takes them all.
// Every writer's release bumps the generation, so a reader may keep what it found under the
// shared lock for as long as the generation it read there stands.
class CStripedLock {
public:
    DWORD Generation() const { return m_generation.load(std::memory_order_acquire); }
    void LockShared() { AcquireSRWLockShared(&m_stripes[GetThreadStripe()].lock); }
    void UnlockShared() { ReleaseSRWLockShared(&m_stripes[GetThreadStripe()].lock); }
    void LockExclusive()
    {
        for (Stripe& s : m_stripes)
            AcquireSRWLockExclusive(&s.lock);
    }
    void UnlockExclusive()
    {
        m_generation.fetch_add(1, std::memory_order_release);
        for (Stripe& s : m_stripes)
            ReleaseSRWLockExclusive(&s.lock);
    }

private:
    struct alignas(64) Stripe {
        SRWLOCK lock = SRWLOCK_INIT;
    };
    Stripe m_stripes[kLockStripes];
    std::atomic<DWORD> m_generation{1};
};

// What the packet path reads to classify a packet: the connection records as the service sent
// them, and the two hardware addresses. Written by control codes and the USB discovery under
// the exclusive lock, read by the packet path under the shared one.
struct ClassifyTable {
    CStripedLock lock;
    std::vector<ConnectionRecord> records;
    BYTE wifiMac[6] = {};
    BYTE usbMac[6] = {};
};

extern std::atomic<bool> g_bLoggingOff;
extern std::atomic<bool> g_bCellularEthernet; // cellular packets carry an Ethernet header
extern std::atomic<bool> g_bWifiCounted;
extern std::atomic<bool> g_bUsbCounted;
extern std::atomic<bool> g_bUnreadFlag;       // set by codes 11 and 12, read by nothing
extern std::atomic<HWND> g_hwndSlotA;         // the only window notified
extern std::atomic<HWND> g_hwndSlotB;
extern ClassifyTable g_classify;

// Made at process attach, deleted at detach; serialises the control codes.
extern CRITICAL_SECTION g_csIoctl;
// Made when the library is loaded; guards the counter list and everything of its notices.
extern CCriticalSection g_csCounters;

// Takes a reference on the library for a thread of its own, which ends with
// FreeLibraryAndExitThread, so the library stays loaded while the thread runs. Null on failure.
HMODULE HoldDriverModule();
