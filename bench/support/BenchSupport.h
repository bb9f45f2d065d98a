// What the benchmark programs share: a stopwatch and a fresh data folder on the device drive.
#pragma once
#include <windows.h>

class CStopwatch {
public:
    CStopwatch();
    double Seconds() const;
    double Milliseconds() const { return Seconds() * 1000.0; }

private:
    LARGE_INTEGER m_frequency;
    LARGE_INTEGER m_start;
};

// Puts the program on drive C:, empties (or creates) the folder and makes it the product's data
// folder ("DataPath").
void PrepareBenchDataFolder(const wchar_t* folder);

// One counted connection with a tariff that exercises every part of the pricing: peak and
// off-peak hours and days, a time price, data blocks and an included volume that runs out within
// each billing month (billing day 15).
void WriteBenchConnection(const wchar_t* name, const wchar_t* apn);
