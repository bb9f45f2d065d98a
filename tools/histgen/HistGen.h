// A generator of long stored traffic histories: day records of half-hour groups for several
// connections and applications, appended to the monthly data files of the data folder
// ("DataPath"), with the applications in its application-id table.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

struct HistConnection {
    std::wstring name; // "usb", "wifi", or a cellular connection's name
    std::wstring apn;  // a cellular connection's access point
};

struct HistoryShape {
    DWORD firstDay = 0; // time value of the first day (its 00:00)
    int days = 0;
    std::vector<HistConnection> connections;
    int applications = 20; // every one of them has traffic in every half hour; 1-49
    DWORD seed = 1;
};

struct HistoryWritten {
    size_t files = 0;
    size_t records = 0;
    uint64_t bytes = 0; // traffic, sent + received
};

// The applications' names, in id order as GenerateHistory gives them.
std::wstring GetHistAppName(int index);

// Appends one record per connection and day: its first group keyed at the day's first sample
// (00:00:07), then one group per half hour, each holding every application. Application ids
// already in the table are reused; new names are appended to it. FALSE with a reason when a
// file cannot be written or the shape is out of bounds.
bool GenerateHistory(const HistoryShape& shape, HistoryWritten& written, std::wstring& error);
