// Connection types and adapter hardware addresses from the simulated device's adapter list.
#include "Network.h"
#include "SimAdapters.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The address is taken in whatever length it is given, so tests can also make adapters whose
// address is not six bytes long.
SimNet::Adapter MakeAdapter(const std::wstring& name, const std::vector<BYTE>& address)
{
    SimNet::Adapter a;
    a.name = name;
    a.description = L"Simulated " + name;
    a.address = address;
    a.ipAddresses = {L"10.0.0.2"};
    return a;
}

const std::vector<BYTE> kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// A pattern that no adapter in these tests has. If it is still in the buffer after a call, the
// call wrote nothing to it.
const BYTE kUntouched[kMacAddressLength] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

class AdapterTest : public testing::Test {
protected:
    void SetUp() override
    {
        SimNet::ClearAdapters();
        // Every test starts from the pattern, so an address left by an earlier test cannot pass
        // for a result.
        memcpy(m_address, kUntouched, sizeof m_address);
    }
    void TearDown() override { SimNet::ClearAdapters(); }

    bool AddressIs(const std::vector<BYTE>& expected) const
    {
        // The length is checked first, because memcmp would read past the end of a shorter vector.
        return expected.size() == kMacAddressLength && memcmp(m_address, expected.data(), kMacAddressLength) == 0;
    }
    bool AddressUntouched() const { return memcmp(m_address, kUntouched, kMacAddressLength) == 0; }

    MacAddress m_address;
};

} // namespace

TEST(ConnectionTypeTest, FixedNamesInAnyCaseHaveTheirTypesEveryOtherNameIsAnEntry)
{
    // The whole name must match: "wifi2" and "bluetooth " with its trailing blank are ordinary
    // entries of type 4, as is the empty name.
    const struct {
        const wchar_t* name;
        DWORD type;
    } cases[] = {
        {L"usb", 1}, {L"USB", 1}, {L"WiFi", 2}, {L"wifi", 2}, {L"Bluetooth", 3}, {L"BLUETOOTH", 3},
        {L"", 4}, {L"GPRS Internet", 4}, {L"wifi2", 4}, {L"bluetooth ", 4},
    };
    // The name is narrowed character by character for the message, which is enough for the plain
    // ASCII names in this table.
    for (const auto& c : cases)
        EXPECT_EQ(c.type, GetConnectionType(c.name)) << "name '" << std::string(c.name, c.name + wcslen(c.name)) << "'";
}

TEST_F(AdapterTest, FindsTheAdapterByNameInAnyCase)
{
    // The wanted adapter comes second, so the search has to go past one that does not match.
    SimNet::WriteAdapters({MakeAdapter(L"Other", {1, 2, 3, 4, 5, 6}), MakeAdapter(L"WWAN1-internet-1", kMac)});
    EXPECT_TRUE(GetAdapterMacAddress(L"wwan1-INTERNET-1", m_address));
    EXPECT_TRUE(AddressIs(kMac));
}

TEST_F(AdapterTest, AdaptersWhoseAddressIsNotSixBytesAreIgnored)
{
    // Lengths on both sides of six are tried, including none. The longer ones must be refused as a
    // whole and not cut to their first six bytes. The buffer is not refilled between rounds, so a
    // write in one round would show in the later ones too.
    for (const std::vector<BYTE>& address : {std::vector<BYTE>{}, std::vector<BYTE>{1, 2, 3, 4, 5},
                                             std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7},
                                             std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}}) {
        SimNet::WriteAdapters({MakeAdapter(L"PXA27X1", address)});
        EXPECT_FALSE(GetAdapterMacAddress(L"PXA27X1", m_address)) << address.size() << " bytes";
        EXPECT_TRUE(AddressUntouched()) << address.size() << " bytes";
    }
    // A 6-byte adapter of the same name further on is still found.
    SimNet::WriteAdapters({MakeAdapter(L"PXA27X1", {1, 2, 3, 4, 5, 6, 7, 8}), MakeAdapter(L"PXA27X1", kMac)});
    // An unsuitable address skips only that adapter. The search does not end at the first one
    // whose name matches.
    EXPECT_TRUE(GetAdapterMacAddress(L"PXA27X1", m_address));
    EXPECT_TRUE(AddressIs(kMac));
}

TEST_F(AdapterTest, NoAdapterOfTheNameLeavesTheAddressAsItWas)
{
    EXPECT_FALSE(GetAdapterMacAddress(L"WWAN1-internet-1", m_address)) << "empty adapter list";
    // This name differs from the wanted one in its last character only, so a comparison of the
    // beginning alone would wrongly find it.
    SimNet::WriteAdapters({MakeAdapter(L"WWAN1-internet-2", kMac)});
    EXPECT_FALSE(GetAdapterMacAddress(L"WWAN1-internet-1", m_address));
    // One check covers both failed calls, since neither may touch the buffer.
    EXPECT_TRUE(AddressUntouched());
}

TEST_F(AdapterTest, AnAdapterBeyondTheFirstTenIsFound)
{
    std::vector<SimNet::Adapter> adapters;
    // Each adapter carries its own number as the last address byte. The 13 expected below thus
    // proves that the right one was found and not merely some adapter.
    for (int i = 0; i < 14; ++i)
        adapters.push_back(MakeAdapter(L"Adapter" + std::to_wstring(i), {0x02, 0, 0, 0, 0, static_cast<BYTE>(i)}));
    // Several addresses per adapter make the list longer than its entries alone.
    adapters.back().ipAddresses = {L"10.0.0.2", L"10.0.0.3", L"10.0.0.4"};
    SimNet::WriteAdapters(adapters);
    // The wanted adapter is the last of fourteen, so it is found only if the whole list was
    // fetched.
    ASSERT_TRUE(GetAdapterMacAddress(L"Adapter13", m_address));
    EXPECT_TRUE(AddressIs({0x02, 0, 0, 0, 0, 13}));
}

TEST_F(AdapterTest, CellularAdapterIsNamedAfterTheAccessPoint)
{
    // The access point is placed unchanged between "WWAN1-" and "-1". The address lookup below
    // takes only the access point and must arrive at the same adapter name.
    EXPECT_EQ(L"WWAN1-web.orn.example-1", GetGprsAdapterName(L"web.orn.example"));
    SimNet::WriteAdapters({MakeAdapter(L"WWAN1-web.orn.example-1", kMac)});
    EXPECT_TRUE(GetGprsAdapterMacAddress(L"web.orn.example", m_address));
    EXPECT_TRUE(AddressIs(kMac));
}
