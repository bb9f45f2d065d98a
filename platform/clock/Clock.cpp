// The platform clock: the real local clock, or the simulated one shared by a process tree.
#include "Clock.h"
#include <cstdio>
#include <cwchar>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

struct SharedClock {
    volatile LONGLONG offsetSeconds;
};

struct ClockState {
    bool simulated = false;
    int64_t simStart = 0;     // FILETIME ticks of the simulated local time at the anchor
    int64_t realAnchor = 0;   // real UTC FILETIME ticks at the anchor
    double rate = 1.0;
    SharedClock* shared = nullptr;
};

int64_t RealNowTicks()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

bool ParseStart(const wchar_t* text, int64_t& ticks, double& rate)
{
    SYSTEMTIME st = {};
    int y, mo, d, h, mi, s;
    if (swscanf(text, L"%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6
        && swscanf(text, L"%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return false;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft))
        return false;
    ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    rate = 1.0;
    if (const wchar_t* star = wcschr(text, L'*'))
        rate = _wtof(star + 1);
    return true;
}

// Kept out of line: its buffers would give every read of the clock a large stack frame.
__attribute__((noinline)) ClockState* MakeState()
{
    auto* state = new ClockState;
    wchar_t text[64];
    if (!GetEnvironmentVariableW(L"LTLY_CLOCK", text, 64) || !ParseStart(text, state->simStart, state->rate))
        return state;
    wchar_t anchor[32];
    if (GetEnvironmentVariableW(L"LTLY_CLOCK_ANCHOR", anchor, 32))
        state->realAnchor = _wcstoi64(anchor, nullptr, 10);
    if (state->realAnchor == 0) {
        state->realAnchor = RealNowTicks();
        swprintf(anchor, 32, L"%lld", static_cast<long long>(state->realAnchor));
        SetEnvironmentVariableW(L"LTLY_CLOCK_ANCHOR", anchor);
    }
    state->shared = reinterpret_cast<SharedClock*>(const_cast<LONGLONG*>(ClockSharedOffset(state->realAnchor)));
    state->simulated = true;
    return state;
}

// Made once, on first use; every later call is a plain read (the clock is on the packet path).
ClockState& State()
{
    static ClockState* const state = MakeState();
    return *state;
}

int64_t SimNowTicks(const ClockState& s)
{
    const double elapsed = static_cast<double>(RealNowTicks() - s.realAnchor) * s.rate;
    int64_t now = s.simStart + static_cast<int64_t>(elapsed);
    if (s.shared)
        now += s.shared->offsetSeconds * kTicksPerSecond;
    return now;
}

} // namespace

int64_t ClockNewAnchor()
{
    return RealNowTicks();
}

volatile LONGLONG* ClockSharedOffset(int64_t anchor)
{
    wchar_t name[64];
    swprintf(name, 64, L"Local\\LtlyClock-%lld", static_cast<long long>(anchor));
    // Never closed: the mapping holds the tree's offset for the life of the process.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(SharedClock), name);
    if (!mapping)
        return nullptr;
    auto* shared = static_cast<SharedClock*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    return shared ? &shared->offsetSeconds : nullptr;
}

bool ClockIsSimulated()
{
    return State().simulated;
}

void ClockGetLocalTime(SYSTEMTIME* st)
{
    const ClockState& s = State();
    if (!s.simulated) {
        GetLocalTime(st);
        return;
    }
    const int64_t now = SimNowTicks(s);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(now);
    ft.dwHighDateTime = static_cast<DWORD>(now >> 32);
    FileTimeToSystemTime(&ft, st);
}

DWORD ClockGetTickCount()
{
    const ClockState& s = State();
    if (!s.simulated)
        return GetTickCount();
    return static_cast<DWORD>((SimNowTicks(s) - s.simStart) / 10000);
}

void ClockJump(int64_t seconds)
{
    ClockState& s = State();
    if (s.shared)
        InterlockedExchangeAdd64(&s.shared->offsetSeconds, seconds);
}
