// Where the installation and the data files are, and how the data files are named.
#pragma once
#include <windows.h>
#include <string>

// Installation folder ("AppPath") and data folder ("DataPath") of the product key; a missing
// value reads as empty and is stored empty.
std::wstring GetAppPath();
std::wstring GetDataPath();

// Connection types: 1 USB, 2 Wi-Fi, 3 Bluetooth, 4 and above a connection entry.
// File-name prefix: "usb", "wifi", "bth", otherwise "gprs".
std::wstring GetConnTypeFilePrefix(DWORD type);

// The one sanitiser for name parts that go into data-file names and searches (connection and
// access point names come from the user or the operator): \ / : * ? " < > | and control
// characters become '_', and a part that is "." or ".." becomes "_" or "__". Every writer,
// reader and search of the data files uses it; a valid file name comes back unchanged.
std::wstring SanitizeFileNamePart(const std::wstring& part);

// Full path of a monthly data file: data folder + "\%s_%02d%02d.dat" (prefix, month, year) for
// types below 3, else "\%s_%s_%s_%02d%02d.dat" (prefix, the two name parts, month, year).
std::wstring GetDataFileName(DWORD type, const std::wstring& namePart1, const std::wstring& namePart2,
                             int month, int year);
// GetDataFileName in two steps, for the files of many months: the folder and name parts once
// (the data folder is a registry read), then each month's name.
std::wstring GetDataFileNamePrefix(DWORD type, const std::wstring& namePart1, const std::wstring& namePart2);
std::wstring GetDataFileNameOfMonth(const std::wstring& prefix, int month, int year);
// The same with the month and year of a time value.
std::wstring GetMonthDataFileName(DWORD type, const std::wstring& namePart1, const std::wstring& namePart2,
                                  DWORD time);
// Search prefix of a cellular connection's files: data folder + "\gprs_%s_%s".
std::wstring GetGprsDataFilePrefix(const std::wstring& namePart1, const std::wstring& namePart2);
