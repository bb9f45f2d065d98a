// The device values the install queues, and their writing over the remote API.
#include "InstallEngine.h"
#include "DeviceSync/DeviceSync.h"
#include "Language/Localisation.h"
#include "Setup/SetupConfig.h"
#include "resource.h"
#include <cstring>

// Device settings are collected into a list first and sent in one go later, so the install can
// queue them while it is still writing files. The two Add functions append typed entries in call
// order. WriteDeviceRegistryValuesWithRetry calls WriteDeviceRegistryValues, which turns each
// entry into raw bytes and a real root handle, and repeats it while the user chooses to retry.
void AddDeviceNumberValue(DeviceValueList& list, uint32_t root, const std::wstring& key, const std::wstring& name, uint32_t number)
{
    DeviceRegistryValue value;
    value.root = root;
    value.key = key;
    value.name = name;
    value.type = REG_DWORD;
    value.number = number;
    value.size = 4;
    list.push_back(std::move(value));
}

void AddDeviceStringValue(DeviceValueList& list, uint32_t root, const std::wstring& key, const std::wstring& name, const std::wstring& text)
{
    DeviceRegistryValue value;
    value.root = root;
    value.key = key;
    value.name = name;
    value.type = REG_SZ;
    value.text = text;
    value.size = static_cast<uint32_t>((text.size() + 1) * sizeof(wchar_t));
    list.push_back(std::move(value));
}

// Going through int32_t first makes the widening copy the top bit: 0x80000002 becomes
// 0xFFFFFFFF80000002 in a 64-bit build, where a plain unsigned widening would leave the upper half
// zero.
HKEY DeviceRootKey(uint32_t root)
{
    // Predefined handles are negative 32-bit numbers: 0x80000002 is HKEY_LOCAL_MACHINE in 64 bits too.
    return reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<int32_t>(root)));
}

uint32_t SplitRootKey(const std::wstring& key, std::wstring& path)
{
    // Without a backslash the whole key is the root word and path comes back empty. Path is set
    // even when the word is unknown, so the returned root is what tells the cases apart.
    const size_t slash = key.find(L'\\');
    const std::wstring word = key.substr(0, slash);
    path = slash == std::wstring::npos ? std::wstring() : key.substr(slash + 1);
    static const struct { const wchar_t* word; uint32_t root; } kRoots[] = {
        {L"HKCR", 0x80000000}, {L"HKCU", 0x80000001}, {L"HKLM", 0x80000002}, {L"HKU", 0x80000003}};
    for (const auto& known : kRoots)
        if (_wcsicmp(word.c_str(), known.word) == 0)
            return known.root;
    return 0;
}

bool WriteDeviceRegistryValues(const DeviceValueList& list)
{
    std::vector<DeviceRegValue> values;
    values.reserve(list.size());
    for (const DeviceRegistryValue& entry : list) {
        DeviceRegValue value{DeviceRootKey(entry.root), entry.key, entry.name, entry.type, {}};
        if (entry.type == REG_DWORD) {
            value.data.resize(4);
            memcpy(value.data.data(), &entry.number, 4);
        } else {
            const BYTE* text = reinterpret_cast<const BYTE*>(entry.text.c_str());
            // The terminator is sent as part of the data: "en" gives (2 + 1) * 2 = 6 bytes.
            value.data.assign(text, text + (entry.text.size() + 1) * sizeof(wchar_t));
        }
        values.push_back(std::move(value));
    }
    size_t failed = 0;
    return TryDeviceRegistryValues(values, failed);
}

bool WriteDeviceRegistryValuesWithRetry(const DeviceValueList& list)
{
    // An empty list ends here, so nobody is asked to connect a device when there is nothing to
    // write.
    if (list.empty())
        return false;
    while (!WriteDeviceRegistryValues(list)) {
        const std::wstring text = LoadSetupString(IDS_DEVICE_NOT_CONNECTED);
        if (MessageBoxW(nullptr, text.c_str(), Setup().config.ProductName, MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY)
            return false;
    }
    return true;
}
