// The simulated device: one description, in the registry, that tests and the main job set up
// and every stand-in reads (adapters, connection entries, processes, phone, system version).
#pragma once
#include <windows.h>
#include <string>

namespace SimDevice {

// HKLM key that holds the description; each stand-in owns one subkey of it.
inline constexpr wchar_t kRootKey[] = L"Software\\LinktallySim";

// "System" subkey: "Version" REG_SZ "major.minor" of the simulated operating system.
inline constexpr wchar_t kSystemKey[] = L"Software\\LinktallySim\\System";

struct SystemVersion {
    DWORD major;
    DWORD minor;
};

// Windows Mobile 6 (CE 5.2) unless the description says otherwise.
SystemVersion GetSystemVersion();

// Small registry helpers for the stand-ins (HKLM, no write-back of defaults).
std::wstring ReadString(const wchar_t* key, const wchar_t* value, const wchar_t* fallback = L"");
DWORD ReadDword(const wchar_t* key, const wchar_t* value, DWORD fallback = 0);
bool WriteString(const wchar_t* key, const wchar_t* value, const std::wstring& text);
bool WriteDword(const wchar_t* key, const wchar_t* value, DWORD number);
bool DeleteTree(const wchar_t* key);

} // namespace SimDevice
