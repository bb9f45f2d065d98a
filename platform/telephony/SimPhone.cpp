// Reading the simulated device's phone description.
#include "SimPhone.h"
#include "SimDevice.h"

namespace SimPhone {

namespace {

std::wstring Mode()
{
    return SimDevice::ReadString(kPhoneKey, L"Mode");
}

} // namespace

// The registry is read on every call, so a changed description takes effect at once. A list that
// is present but empty gives no lines, whereas a missing value, one of another type or a failed
// read gives the default name.
std::vector<std::wstring> ReadLines()
{
    if (_wcsicmp(Mode().c_str(), L"no line") == 0)
        return {};
    HKEY key = nullptr;
    std::vector<std::wstring> lines;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPhoneKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, bytes = 0;
        if (RegQueryValueExW(key, L"Lines", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
            type == REG_MULTI_SZ && bytes >= sizeof(WCHAR)) {
            // The two extra zeros end the list even when the stored data lacks its terminators, so
            // the find below always succeeds.
            std::wstring buffer(bytes / sizeof(WCHAR) + 2, L'\0');
            if (RegQueryValueExW(key, L"Lines", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) ==
                ERROR_SUCCESS) {
                // An empty string ends the list: "A", "B", "" gives two lines.
                for (size_t at = 0; at < buffer.size() && buffer[at];) {
                    const size_t end = buffer.find(L'\0', at);
                    lines.push_back(buffer.substr(at, end - at));
                    at = end + 1;
                }
                RegCloseKey(key);
                return lines;
            }
        }
        RegCloseKey(key);
    }
    return {L"Cellular Line"};
}

Identity ReadIdentity()
{
    Identity id;
    id.serial = SimDevice::ReadString(kPhoneKey, L"Serial");
    id.subscriber = SimDevice::ReadString(kPhoneKey, L"Subscriber");
    id.op = SimDevice::ReadString(kPhoneKey, L"Operator");
    const std::wstring mode = Mode();
    // Both flags come from one mode string, so at most one is set.
    id.noSim = _wcsicmp(mode.c_str(), L"no SIM") == 0;
    id.badBlock = _wcsicmp(mode.c_str(), L"bad block") == 0;
    return id;
}

} // namespace SimPhone
