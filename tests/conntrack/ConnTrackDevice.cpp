// The simulated device of the connection-tracking tests.
#include "ConnTrackDevice.h"
#include "CfgMgr.h"
#include "RegistryKey.h"
#include "SimAdapters.h"
#include "TestSupport.h"
#include <map>

using namespace TestSupport;

namespace ConnTrackDevice {

namespace {

// Deleted as a whole in Reset and CleanUp, which removes the interface key below it too.
constexpr wchar_t kWifiInterfacesRoot[] = L"SOFTWARE\\Microsoft\\WZCSVC";
constexpr wchar_t kWifiInterfaceKey[] = L"SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces\\WLAN1";

// Reads four bytes with the lowest first. The caller must have checked that all four exist. Each
// byte is widened to DWORD before the shift, since a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
DWORD Word(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<DWORD>(bytes[at]) | static_cast<DWORD>(bytes[at + 1]) << 8
           | static_cast<DWORD>(bytes[at + 2]) << 16 | static_cast<DWORD>(bytes[at + 3]) << 24;
}

// The counterpart of Word: appends each value with its lowest byte first, so 0x01020304 is stored
// as 04 03 02 01.
void PutWords(std::vector<uint8_t>& bytes, std::initializer_list<DWORD> words)
{
    for (DWORD w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

std::wstring EntryKey(const std::wstring& name)
{
    return std::wstring(kConnMgrEntriesKey) + L"\\" + name;
}

} // namespace

// Brings the device to a known state before a test: no entries, no cellular connection, the Wi-Fi
// hardware value at 0 and two adapters. The product key is reset first, because the data path and
// the other value are then written into it.
void Reset()
{
    ResetProductKey();
    SetRegString(kProductKey, L"DataPath", kDataFolder);
    SetRegDword(kProductKey, L"res", 1);
    RecreateFolder(kDataFolder);

    DeleteRegistryTree(kConnMgrEntriesKey);
    CRegistryKey provider(HKEY_LOCAL_MACHINE, kConnMgrEntriesKey);
    // This also ends a failure set by SetConfigManagerFails, whose switch is a value under this
    // key.
    DeleteRegistryTree(kConfigManagerKey);
    SetConnectedCellular(L"");
    SetWifiHardware(0);

    SimNet::Adapter cellular;
    cellular.name = kInternetAdapter;
    cellular.description = L"Cellular packet data";
    cellular.address = kInternetAddress;
    cellular.type = 23;
    SimNet::Adapter wifi;
    wifi.name = kWifiAdapter;
    wifi.description = L"Wireless LAN";
    wifi.address = kWifiAddress;
    wifi.ipAddresses = {L"10.0.0.2/255.255.255.0"};
    wifi.type = 71;
    SimNet::WriteAdapters({cellular, wifi});
    DeleteRegistryTree(kWifiInterfacesRoot);
    // Writing a value creates the interface key along with its parents, so the key is there again
    // after its root was deleted.
    SetRegDword(kWifiInterfaceKey, L"LayoutVersion", 1);
}

// Undoes the registry and adapter state of Reset. The data folder is left as it is and emptied by
// the next Reset.
void CleanUp()
{
    DeleteRegistryTree(kConnMgrEntriesKey);
    DeleteRegistryTree(kConfigManagerKey);
    DeleteRegistryTree(kWifiInterfacesRoot);
    SimNet::ClearAdapters();
    SetConnectedCellular(L"");
    SetWifiHardware(0);
    ResetProductKey();
}

void AddEntry(const std::wstring& name, const std::wstring& apn)
{
    SetRegString(EntryKey(name).c_str(), L"Apn", apn);
}

void RemoveEntry(const std::wstring& name)
{
    DeleteRegistryTree(EntryKey(name).c_str());
}

void SetConfigManagerFails(bool fails)
{
    SetRegDword(kConfigManagerKey, L"Fail", fails ? 1 : 0);
}

void SetConnectedCellular(const std::wstring& descriptions)
{
    SetRegString(kCellularStateKey, L"descriptions", descriptions);
}

void SetWifiHardware(DWORD value)
{
    SetRegDword(kHardwareStateKey, L"wifi", value);
}

std::wstring SettingKey(const std::wstring& name)
{
    return std::wstring(kProductKey) + L"\\ConnSettings\\" + name;
}

// Writes all three values each time, so a second call for the same name replaces the setting
// completely.
void AddSetting(const std::wstring& name, const std::wstring& apn, DWORD enabled, DWORD present)
{
    const std::wstring key = SettingKey(name);
    SetRegString(key.c_str(), L"apn", apn);
    SetRegDword(key.c_str(), L"enabled", enabled);
    SetRegDword(key.c_str(), L"present", present);
}

std::wstring WifiSettingsKey()
{
    return SettingKey(L"WiFi");
}

std::wstring UsbSettingsKey()
{
    return SettingKey(L"USB");
}

std::wstring DataFile(const std::wstring& name)
{
    return std::wstring(kDataFolder) + L"\\" + name;
}

// Builds one record as ReadStoredTraffic takes it apart: a 12-byte header with the size and two
// times, then one group of 20 bytes. The group has 8 bytes of header and one 12-byte entry with
// the application, received and sent. Together 12 + 20 = 32, the size in the first word.
std::vector<uint8_t> RecordBytes(DWORD time, DWORD appId, DWORD received, DWORD sent)
{
    std::vector<uint8_t> bytes;
    PutWords(bytes, {32, time, time, 20, time, appId, received, sent});
    return bytes;
}

// Walks the records, the groups in them and the entries in those, adding up totals overall and per
// application. At the first size that does not fit, it returns without setting valid or byApp; the
// totals may then hold the entries read so far.
StoredTraffic ReadStoredTraffic(const std::wstring& path)
{
    StoredTraffic traffic;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::map<DWORD, std::pair<uint64_t, uint64_t>> byApp;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return traffic;
        const DWORD recordSize = Word(bytes, at);
        // The size is compared with what is left, not added to the position, so a huge value
        // cannot overflow. The lower limit also keeps the loop moving: a size of 0 would read the
        // same record forever.
        if (recordSize < 12 || recordSize > bytes.size() - at)
            return traffic;
        size_t group = at + 12;
        while (group < at + recordSize) {
            if (at + recordSize - group < 8)
                return traffic;
            const DWORD groupSize = Word(bytes, group);
            // A group is its 8-byte header and whole entries of 12 bytes: 20 holds one, 32 holds
            // two, and 8 is allowed and holds none. Sizes such as 24 are refused.
            if (groupSize < 8 || (groupSize - 8) % 12 || groupSize > at + recordSize - group)
                return traffic;
            for (size_t e = group + 8; e < group + groupSize; e += 12) {
                // The map creates an application's sums as zeros on first sight. They are 64 bits
                // wide, so many 32-bit counts can be added without wrapping.
                auto& app = byApp[Word(bytes, e)];
                app.first += Word(bytes, e + 4);
                app.second += Word(bytes, e + 8);
                traffic.received += Word(bytes, e + 4);
                traffic.sent += Word(bytes, e + 8);
            }
            group += groupSize;
        }
        at += recordSize;
    }
    // An empty file passes the walk without an error but holds no records, so it is not valid.
    traffic.valid = !bytes.empty();
    // The map is ordered, so the applications come out by ascending id whatever their order in the
    // file.
    traffic.byApp.assign(byApp.begin(), byApp.end());
    return traffic;
}

std::vector<std::pair<DWORD, std::wstring>> ReadAppIds()
{
    std::vector<std::pair<DWORD, std::wstring>> ids;
    const std::vector<uint8_t> bytes = ReadFileBytes(DataFile(L"AppIdMathing.dat"));
    if (bytes.size() < 4)
        return ids;
    const DWORD count = Word(bytes, 0);
    size_t at = 4;
    // Stops at the stated count or when fewer than 8 bytes remain for an id and a length. A file
    // that is cut short yields the names read up to there.
    for (DWORD i = 0; i < count && bytes.size() - at >= 8; ++i) {
        const DWORD id = Word(bytes, at);
        const DWORD length = Word(bytes, at + 4);
        at += 8;
        // The length counts characters of two bytes. Halving the remainder avoids an overflow from
        // doubling a large length: with 10 bytes left, 5 characters fit and 6 end the loop. It
        // also keeps the position within the file, so the subtraction in the loop condition cannot
        // wrap.
        if (length > (bytes.size() - at) / 2)
            break;
        std::wstring name;
        for (DWORD c = 0; c < length; ++c)
            name += static_cast<wchar_t>(bytes[at + 2 * c] | bytes[at + 2 * c + 1] << 8);
        at += 2 * length;
        ids.emplace_back(id, name);
    }
    return ids;
}

} // namespace ConnTrackDevice
