// Access to the simulated device's description in the registry.
#include "SimDevice.h"
#include <cwchar>
#include <vector>

namespace SimDevice {

// Reads and writes the simulated device's description as REG_SZ and REG_DWORD values under HKLM.
// The readers fall back to the caller's default when a key or value is absent or has another type,
// so a partly filled description still works. The writers create the key on demand and report
// success as a bool. Every helper opens and closes its own key, so the code keeps no state and the
// calls need no order.
SystemVersion GetSystemVersion()
{
    SystemVersion v = {5, 2};
    const std::wstring text = ReadString(kSystemKey, L"Version");
    unsigned major = 0, minor = 0;
    // One parsed number is enough: "7" gives 7.0, because minor starts at 0 here, while missing or
    // non-numeric text keeps 5.2.
    if (swscanf(text.c_str(), L"%u.%u", &major, &minor) >= 1) {
        v.major = major;
        v.minor = minor;
    }
    return v;
}

std::wstring ReadString(const wchar_t* key, const wchar_t* value, const wchar_t* fallback)
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return fallback;
    DWORD type = 0, size = 0;
    std::wstring result = fallback;
    if (RegQueryValueExW(h, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        // The extra zeroed element ends the text even if the stored data has no terminator: 6
        // bytes of "5.2" give 4 elements.
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, 0);
        DWORD got = size;
        if (RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) == ERROR_SUCCESS)
            result = buf.data();
    }
    RegCloseKey(h);
    return result;
}

DWORD ReadDword(const wchar_t* key, const wchar_t* value, DWORD fallback)
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return fallback;
    DWORD type = 0, number = 0, size = sizeof(number);
    // A value larger than 4 bytes fails with ERROR_MORE_DATA, so it yields the fallback just as a
    // wrong type does.
    if (RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS
        || type != REG_DWORD)
        number = fallback;
    RegCloseKey(h);
    return number;
}

bool WriteString(const wchar_t* key, const wchar_t* value, const std::wstring& text)
{
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and counts the terminator: "5.2" is stored as 8 bytes.
    const LONG r = RegSetValueExW(h, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

bool WriteDword(const wchar_t* key, const wchar_t* value, DWORD number)
{
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(h, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

bool DeleteTree(const wchar_t* key)
{
    const LONG r = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    // A key that is already absent counts as deleted, so clearing twice succeeds.
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

} // namespace SimDevice
