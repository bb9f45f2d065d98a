// The generator: a traffic plan made into its captures, the replay's device descriptions and
// the totals the packet-logging path must count. The same plan always gives the same bytes.
#pragma once
#include "TrafficPlan.h"
#include <string>
#include <vector>

struct GeneratedFile {
    std::wstring name; // relative to the output folder
    std::vector<BYTE> bytes;
};

// False with a message for a plan whose flows contradict each other (one local port of a link
// given to two owners, a port-less flow whose owner is not the default).
bool GenerateFromPlan(const TrafficPlan& plan, std::vector<GeneratedFile>& files, std::wstring& error);
