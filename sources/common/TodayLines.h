// The lines of the Today screen and of the report pop-up: which connections are shown and the
// report period each one's Today mode chooses.
#pragma once
#include "ConnSettings.h"
#include <windows.h>
#include <vector>

// Connections with both show_today and present set.
DWORD CountTodayLines(const std::vector<ConnSetting>& settings);
// Today mode 1: since the order (kind 8); 3: billing month (3); anything else today (0).
DWORD TodayModeToPeriodKind(DWORD todayMode);
// Kind 0 reads back as mode 2, 3 as 3, 8 as 1, anything else as 0.
DWORD PeriodKindToTodayMode(DWORD periodKind);
