// The one platform clock: every "now" of every program (local time, tick count) comes from here.
#pragma once
#include <windows.h>
#include <cstdint>

// The simulated clock is set for a whole process tree by the environment:
//   LTLY_CLOCK="YYYY-MM-DD HH:MM:SS[*rate]"   local time at the tree's start, and its rate
//                                            (1 when omitted, 0 freezes the clock).
// The first process that reads it fixes the real anchor (LTLY_CLOCK_ANCHOR) for its children,
// and every process of the tree shares one offset that ClockJump moves.
// Without LTLY_CLOCK the real local clock is used.

void ClockGetLocalTime(SYSTEMTIME* st);
DWORD ClockGetTickCount();

// Moves the simulated clock of the whole tree by the given seconds (no effect on the real clock).
void ClockJump(int64_t seconds);

// True when LTLY_CLOCK governs this process.
bool ClockIsSimulated();

// The real anchor a new tree gets (now), and the shared offset of the tree with that anchor,
// created when missing and kept open for the life of the process.
int64_t ClockNewAnchor();
volatile LONGLONG* ClockSharedOffset(int64_t anchor);
