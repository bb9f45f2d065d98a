// Seeding the simulated device from a profile: what the installation would have set, and the
// simulated hardware the stand-ins read.
#pragma once
#include <string>

// Profile: a UTF-8 text file of sections.
//   [folders]  one device folder per line, created.
//   [files]    <device path>=<file relative to the profile>: copied onto the device.
//   [system]   Version=<major.minor> of the simulated operating system.
//   [registry] HKLM\<key>|<value>=<type>:<data>, type dword (decimal or 0x...), sz or hex
//              (bytes as hex pairs); a line HKLM\<key> alone creates the key.
// Lines starting with ';' or '#' are comments. Returns false with a message on the first error.
bool SeedProfile(const std::wstring& profilePath, std::wstring& error);

// Removes the simulated device's description.
void ClearDevice();
