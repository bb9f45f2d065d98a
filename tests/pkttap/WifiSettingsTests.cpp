// Wi-Fi and USB settings and the Wi-Fi adapter's detection.
#include "SimAdapters.h"
#include "TestSupport.h"
#include "WifiSettings.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// Checks the settings functions against the real registry calls and a simulated adapter list. Each
// test builds the keys and adapters it needs and reads them back through the functions under test.
// Clean runs before and after every test, since a leftover key or adapter would change what the
// next one finds.
const std::wstring kWifiKey = L"Software\\Orn Labs\\Orn Linktally\\ConnSettings\\WiFi";
const std::wstring kUsbKey = L"Software\\Orn Labs\\Orn Linktally\\ConnSettings\\USB";
const std::wstring kInterfacesKey = L"SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces";
const std::vector<uint8_t> kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

void CreateKey(const std::wstring& path)
{
    HKEY h;
    // Creates missing parent keys as well, and opens an existing key unchanged.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) == ERROR_SUCCESS)
        RegCloseKey(h);
}

SimNet::Adapter MakeAdapter(const std::wstring& name, std::vector<BYTE> address)
{
    SimNet::Adapter a;
    a.name = name;
    a.description = name + L" adapter";
    a.address = std::move(address);
    return a;
}

class WifiSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean()
    {
        ResetProductKey();
        DeleteRegistryTree(L"SOFTWARE\\Microsoft\\WZCSVC");
        DeleteRegistryTree(L"Comm");
        SimNet::ClearAdapters();
    }
};

} // namespace

TEST_F(WifiSettingsTest, WithoutTheWifiKeyNothingIsEnabledAndPresentStays)
{
    // The odd starting values tell the outcomes apart: 7 must survive, while 9 must be overwritten
    // with 0.
    DWORD present = 7, enabled = 9;
    EXPECT_FALSE(ReadWifiSettings(present, enabled));
    EXPECT_EQ(7u, present);
    EXPECT_EQ(0u, enabled);
    // Reading must not create the key as a side effect.
    EXPECT_FALSE(RegKeyExists(kWifiKey.c_str()));
    EXPECT_FALSE(ReadUsbSettings(enabled));
    EXPECT_EQ(0u, enabled);
    EXPECT_FALSE(RegKeyExists(kUsbKey.c_str()));
}

TEST_F(WifiSettingsTest, MissingSwitchesAreWrittenBackAsOne)
{
    // The keys exist but hold no values, unlike in the test above; this is what makes the defaults
    // apply and be stored.
    CreateKey(kWifiKey);
    CreateKey(kUsbKey);
    DWORD present = 0, enabled = 0;
    EXPECT_TRUE(ReadWifiSettings(present, enabled));
    EXPECT_EQ(1u, present);
    EXPECT_EQ(1u, enabled);
    EXPECT_EQ(1u, GetRegDword(kWifiKey.c_str(), L"Present"));
    EXPECT_EQ(1u, GetRegDword(kWifiKey.c_str(), L"enabled"));
    // A stored 0 must be returned as it is, not replaced by the default of 1.
    SetRegDword(kUsbKey.c_str(), L"enabled", 0);
    EXPECT_TRUE(ReadUsbSettings(enabled));
    EXPECT_EQ(0u, enabled);
}

TEST_F(WifiSettingsTest, HardwareAddressesRoundTripAsSixBytes)
{
    EXPECT_TRUE(WriteUsbMacAddress(kMac.data()));
    EXPECT_TRUE(WriteWifiMacAddress(kMac.data()));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), GetRegType(kUsbKey.c_str(), L"mac_address"));
    EXPECT_EQ(kMac, GetRegBinary(kUsbKey.c_str(), L"mac_address"));
    BYTE usb[6] = {}, wifi[6] = {};
    EXPECT_TRUE(ReadUsbMacAddress(usb));
    EXPECT_TRUE(ReadWifiMacAddress(wifi));
    EXPECT_EQ(kMac, std::vector<uint8_t>(usb, usb + 6));
    EXPECT_EQ(kMac, std::vector<uint8_t>(wifi, wifi + 6));
}

TEST_F(WifiSettingsTest, AddressOfAnotherSizeOrTypeReadsAsMissing)
{
    // The nines show at the end that no failed read touched the caller's buffer.
    BYTE mac[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(ReadUsbMacAddress(mac));
    SetRegBinary(kUsbKey.c_str(), L"mac_address", {1, 2, 3, 4});
    EXPECT_FALSE(ReadUsbMacAddress(mac));
    SetRegBinary(kUsbKey.c_str(), L"mac_address", {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(ReadUsbMacAddress(mac));
    // Two characters and the terminator take six bytes in UTF-16, so the size is right and only
    // the type can cause the refusal.
    SetRegString(kUsbKey.c_str(), L"mac_address", L"ab");
    EXPECT_FALSE(ReadUsbMacAddress(mac));
    EXPECT_EQ(std::vector<uint8_t>(6, 9), std::vector<uint8_t>(mac, mac + 6));
}

TEST_F(WifiSettingsTest, AdapterNameComesFromTheWirelessInterfaces)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> keys;
        bool layoutVersion;
        std::wstring expected;
    };
    const Case cases[] = {
        {"interface with layout version", {L"WLAN1"}, true, L"WLAN1"},
        {"nested interface", {L"BCMSDDHD1", L"BCMSDDHD1\\Parms"}, false, L"BCMSDDHD1\\Parms"},
        {"empty interfaces key", {}, false, L""},
        {"interface without layout version or subkey", {L"TIACXWLN1"}, false, L"TIACXWLN1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the interfaces of the previous case, which could otherwise be found instead.
        DeleteRegistryTree(L"SOFTWARE\\Microsoft\\WZCSVC");
        CreateKey(kInterfacesKey);
        for (const std::wstring& key : c.keys)
            CreateKey(kInterfacesKey + L"\\" + key);
        // Only a case that lists an interface may set this, because the first key is used without
        // a check.
        if (c.layoutVersion)
            SetRegDword((kInterfacesKey + L"\\" + c.keys[0]).c_str(), L"LayoutVersion", 2);
        EXPECT_EQ(c.expected, FindWifiAdapterName());
    }
}

TEST_F(WifiSettingsTest, WithoutWirelessInterfacesTheDriverMarkedWirelessIsFound)
{
    EXPECT_EQ(L"", FindWifiAdapterName());
    CreateKey(L"Comm\\NE2000");
    CreateKey(L"Comm\\Serial");
    // Driver keys without the mark do not count as wireless.
    EXPECT_EQ(L"", FindWifiAdapterName());
    // Every driver key read gets its default written back.
    EXPECT_EQ(0u, GetRegDword(L"Comm\\NE2000", L"Wireless"));
    EXPECT_EQ(0u, GetRegDword(L"Comm\\Serial", L"Wireless"));
    SetRegDword(L"Comm\\Serial", L"Wireless", 1);
    EXPECT_EQ(L"Serial", FindWifiAdapterName());
}

TEST_F(WifiSettingsTest, AdapterAddressIsTheSixByteOneOfTheExactName)
{
    CreateKey(kInterfacesKey + L"\\WLAN1");
    SetRegDword((kInterfacesKey + L"\\WLAN1").c_str(), L"LayoutVersion", 2);
    BYTE mac[6] = {};
    // The interface name is known at this point, but no adapter list exists to take an address
    // from.
    EXPECT_FALSE(GetWifiAdapterAddress(mac));
    // Eleven adapters before it do not fit the device's 6400-byte buffer; the walk asks for more.
    std::vector<SimNet::Adapter> adapters;
    for (int i = 0; i < 11; ++i)
        adapters.push_back(MakeAdapter(L"ETH" + std::to_wstring(i), {2, 0, 0, 0, 0, static_cast<BYTE>(i)}));
    // Two decoys stand before the right entry: one differs only in letter case, the other has the
    // exact name but an eight-byte address. The walk must pass both to reach the last adapter.
    adapters.push_back(MakeAdapter(L"wlan1", {1, 1, 1, 1, 1, 1}));
    adapters.push_back(MakeAdapter(L"WLAN1", {7, 7, 7, 7, 7, 7, 7, 7}));
    adapters.push_back(MakeAdapter(L"WLAN1", std::vector<BYTE>(kMac.begin(), kMac.end())));
    ASSERT_TRUE(SimNet::WriteAdapters(adapters));
    EXPECT_TRUE(GetWifiAdapterAddress(mac));
    EXPECT_EQ(kMac, std::vector<uint8_t>(mac, mac + 6));

    std::vector<AdapterAddress> list;
    ASSERT_TRUE(ReadAdapterAddresses(list));
    // Eleven fillers and three more make 14. The plain list leaves nothing out, so index 12 is the
    // eight-byte decoy with its full length.
    ASSERT_EQ(14u, list.size());
    EXPECT_EQ(L"WLAN1", list[12].name);
    EXPECT_EQ(8u, list[12].address.size());
}
