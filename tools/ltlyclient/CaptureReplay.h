// Replay of captures into the running service through the packet-logging path, hour by hour on
// the simulated clock: each hour of the captures is handed to pcapreplay at that hour's time,
// and the next follows once the service has drained and counted it, so the stored traffic
// keeps the captures' times of day.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct ReplayInput {
    std::wstring capture;
    std::wstring description; // the device description pcapreplay reads
};

// 0 when every frame was handed over; 1 when the service, the injector or pcapreplay failed;
// 2 for a capture or description that cannot be read.
int ReplayCaptures(const std::vector<ReplayInput>& inputs);

// The simulated clock's start for a replay of the captures: the first record's hour, as
// LTLY_CLOCK takes it ("YYYY-MM-DD HH:00:00"). Empty with a message when no capture can be read.
std::wstring GetReplayClockStart(const std::vector<std::wstring>& captures, std::wstring& error);
