// Connection settings store.
#include "ConnSettings.h"
#include "RegistryKey.h"
#include "StringUtil.h"

namespace {

// The list read and the single read both go through here, so a missing value gets the same default
// either way. These defaults differ from those of a fresh ConnSetting: a subkey without "enabled"
// reads as enabled, and a missing "today" reads as 2, one of the values that mean today.
void ReadSettingValues(CRegistryKey& key, const std::wstring& name, ConnSetting& setting)
{
    setting.name = name;
    setting.apn = key.GetString(L"apn");
    setting.tariff_id = key.GetDWORD(L"tariff_id", 0);
    setting.enabled = static_cast<BOOL>(key.GetDWORD(L"enabled", 1));
    setting.today = key.GetDWORD(L"today", 2);
    setting.show_today = static_cast<BOOL>(key.GetDWORD(L"show_today", 1));
    setting.present = static_cast<BOOL>(key.GetDWORD(L"present", 1));
}

} // namespace

bool IsValidConnectionName(const std::wstring& name)
{
    return !name.empty() && name.find(L'\\') == std::wstring::npos;
}

std::wstring GetConnSettingsKeyPath(const std::wstring& name)
{
    if (!IsValidConnectionName(name))
        return std::wstring();
    return std::wstring(kConnSettingsKey) + L"\\" + name;
}

void ReadConnectionSettings(std::vector<ConnSetting>& settings)
{
    settings.clear();
    CRegistryKey list(HKEY_LOCAL_MACHINE, kConnSettingsKey);
    std::wstring name;
    for (BOOL more = list.EnumFirstKey(name); more; more = list.EnumNextKey(name)) {
        CRegistryKey key(list.GetHandle(), name.c_str());
        if (!key.GetHandle())
            continue;
        // The Wi-Fi entry is listed only while the adapter is there.
        if (EqualsNoCase(name, L"wifi") && key.GetDWORD(L"present", 0) == 0)
            continue;
        ConnSetting setting;
        // Must come after the Wi-Fi test above. Here a missing "present" counts as 1, there as 0,
        // so a Wi-Fi entry without the value is left out of the list.
        ReadSettingValues(key, name, setting);
        settings.push_back(setting);
    }
}

BOOL ReadConnectionSetting(const std::wstring& name, ConnSetting& setting)
{
    const std::wstring path = GetConnSettingsKeyPath(name);
    // An empty path stands for a refused name and must not reach the registry.
    if (path.empty())
        return FALSE;
    CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str(), FALSE);
    if (!key.GetHandle())
        return FALSE;
    ReadSettingValues(key, name, setting);
    return TRUE;
}

// "today" and "show_today" are not stored by this call. Subkeys that have no record in the vector
// stay as they are.
void WriteConnectionSettings(const std::vector<ConnSetting>& settings)
{
    CRegistryKey list(HKEY_LOCAL_MACHINE, kConnSettingsKey);
    for (const ConnSetting& setting : settings) {
        if (!IsValidConnectionName(setting.name))
            continue;
        CRegistryKey key(list.GetHandle(), setting.name.c_str());
        key.SetString(L"apn", setting.apn);
        key.SetDWORD(L"tariff_id", setting.tariff_id);
        key.SetDWORD(L"enabled", setting.enabled);
        key.SetDWORD(L"present", setting.present);
    }
}
