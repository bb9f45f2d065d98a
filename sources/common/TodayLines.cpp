/*
 * Counts the connections to show and converts between Today modes and report period kinds, keeping
 * no state of its own.
 */
#include "TodayLines.h"

DWORD CountTodayLines(const std::vector<ConnSetting>& settings)
{
    DWORD n = 0;
    for (const ConnSetting& s : settings)
        if (s.show_today && s.present)
            ++n;
    return n;
}

DWORD TodayModeToPeriodKind(DWORD todayMode)
{
    switch (todayMode) {
    case 1:
        return 8;
    case 3:
        return 3;
    default:
        return 0;
    }
}

// Not an exact inverse: mode 0 gives kind 0, which reads back as mode 2.
DWORD PeriodKindToTodayMode(DWORD periodKind)
{
    switch (periodKind) {
    case 0:
        return 2;
    case 3:
        return 3;
    case 8:
        return 1;
    default:
        return 0;
    }
}
