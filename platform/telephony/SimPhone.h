// The simulated device's phone: line names, serial and subscriber numbers, operator and a mode
// under HKLM "Software\LinktallySim\Phone", read by the telephony stand-in and set by tests.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace SimPhone {

inline constexpr wchar_t kPhoneKey[] = L"Software\\LinktallySim\\Phone";
// SimRecord area counting each telephony call by function name.
inline constexpr wchar_t kCallsArea[] = L"Phone\\Calls";

inline constexpr DWORD kApiVersion = 0x20000;
inline constexpr DWORD kExtVersion = 0x00010000;

struct Identity {
    std::wstring serial;
    std::wstring subscriber;
    std::wstring op;    // the operator's long name
    bool noSim = false; // "Mode" "no SIM": no subscriber number, no current operator
    bool badBlock = false; // "Mode" "bad block": the serial number's offset lies past the used size
};

// "Lines" (REG_MULTI_SZ) by device index; "Cellular Line" alone when missing; none for "no line".
std::vector<std::wstring> ReadLines();
Identity ReadIdentity();

} // namespace SimPhone
