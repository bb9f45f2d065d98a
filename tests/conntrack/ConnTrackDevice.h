// The simulated device of the connection-tracking tests: its connection entries, adapters,
// connection state values and the product's connection settings.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

namespace ConnTrackDevice {

inline constexpr wchar_t kDataFolder[] = L"\\LtlyTest\\conntrack";
inline constexpr wchar_t kCellularStateKey[] = L"System\\State\\Connections\\Cellular";
inline constexpr wchar_t kHardwareStateKey[] = L"System\\State\\Hardware";
inline constexpr DWORD kWifiOn = 0x10;

// The cellular connection most tests use, and the adapter that carries it.
inline constexpr wchar_t kInternet[] = L"Internet";
inline constexpr wchar_t kInternetApn[] = L"internet.example";
inline constexpr wchar_t kInternetAdapter[] = L"WWAN1-internet.example-1";
inline const std::vector<uint8_t> kInternetAddress = {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50};
// The Wi-Fi adapter, named by the wireless interfaces key.
inline constexpr wchar_t kWifiAdapter[] = L"WLAN1";
inline const std::vector<uint8_t> kWifiAddress = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// An empty installation whose data folder lies on C:, with the restart question already asked;
// no connection entries (the provider key exists, so the entries are watched), a working
// configuration manager, no cellular connection up, Wi-Fi off, and the two adapters above.
void Reset();
// Removes what Reset made outside the product key.
void CleanUp();

// A cellular entry of the connection manager.
void AddEntry(const std::wstring& name, const std::wstring& apn);
void RemoveEntry(const std::wstring& name);
void SetConfigManagerFails(bool fails);

// The connected cellular connections as the system lists them ("descriptions").
void SetConnectedCellular(const std::wstring& descriptions);
void SetWifiHardware(DWORD value);

// Connection settings below the product key.
std::wstring SettingKey(const std::wstring& name);
void AddSetting(const std::wstring& name, const std::wstring& apn, DWORD enabled = 1, DWORD present = 1);
std::wstring WifiSettingsKey();
std::wstring UsbSettingsKey();

// A file of the data folder.
std::wstring DataFile(const std::wstring& name);

// A traffic record as the data files hold it: its bytes, and the totals of its entries.
std::vector<uint8_t> RecordBytes(DWORD time, DWORD appId, DWORD received, DWORD sent);
struct StoredTraffic {
    bool valid = false;
    uint64_t received = 0;
    uint64_t sent = 0;
    std::vector<std::pair<DWORD, std::pair<uint64_t, uint64_t>>> byApp; // id, (received, sent)
};
// Every record of a data file, summed; invalid when the layout does not add up.
StoredTraffic ReadStoredTraffic(const std::wstring& path);
// The application-id table file: name by id.
std::vector<std::pair<DWORD, std::wstring>> ReadAppIds();

} // namespace ConnTrackDevice
