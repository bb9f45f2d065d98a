// The adapter list answers the simulated device's adapters in the system's own form.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include "SimAdapters.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// Publishes adapter descriptions to the simulated network and checks how GetAdaptersInfo reports
// them. MakeAdapter builds a description, WriteAdapters publishes the list, and the tests then
// call the system function twice in the usual way: once to learn the size, once with a buffer of
// that size. The published list outlives a single test, so the fixture clears it before and after
// each one.
SimNet::Adapter MakeAdapter(const wchar_t* name, std::vector<BYTE> address, std::vector<std::wstring> ips = {})
{
    SimNet::Adapter a;
    a.name = name;
    a.description = std::wstring(name) + L" description";
    a.address = std::move(address);
    a.ipAddresses = std::move(ips);
    return a;
}

class AdaptersInfoTest : public ::testing::Test {
protected:
    void SetUp() override { SimNet::ClearAdapters(); }
    void TearDown() override { SimNet::ClearAdapters(); }
};

} // namespace

TEST_F(AdaptersInfoTest, NoAdaptersGivesNoData)
{
    ULONG size = 0;
    EXPECT_EQ(static_cast<ULONG>(ERROR_NO_DATA), GetAdaptersInfo(nullptr, &size));
    // A missing size pointer is reported ahead of the empty list.
    EXPECT_EQ(static_cast<ULONG>(ERROR_INVALID_PARAMETER), GetAdaptersInfo(nullptr, nullptr));
}

TEST_F(AdaptersInfoTest, ShortBufferGetsTheSizeNeeded)
{
    ASSERT_TRUE(SimNet::WriteAdapters({MakeAdapter(L"A", {1, 2, 3, 4, 5, 6}, {L"10.0.0.1", L"10.0.0.2", L"10.0.0.3"}),
                                       MakeAdapter(L"B", {1, 2, 3, 4, 5, 7})}));
    ULONG size = 0;
    ASSERT_EQ(static_cast<ULONG>(ERROR_BUFFER_OVERFLOW), GetAdaptersInfo(nullptr, &size));
    // Each entry has room for one address. A has three and needs two extra strings; B has none and
    // needs no extra.
    EXPECT_EQ(2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING), size);
    std::vector<BYTE> buffer(size);
    ULONG tooSmall = size - 1;
    EXPECT_EQ(static_cast<ULONG>(ERROR_BUFFER_OVERFLOW), GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &tooSmall));
    // The failed call has replaced the short size with the full one, so a caller can retry with
    // it.
    EXPECT_EQ(size, tooSmall);
    EXPECT_EQ(static_cast<ULONG>(ERROR_SUCCESS), GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size));
}

TEST_F(AdaptersInfoTest, EntriesAreLinkedInTheDescriptionsOrder)
{
    ASSERT_TRUE(SimNet::WriteAdapters({MakeAdapter(L"WLAN1", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {L"10.0.0.2/255.255.0.0", L"10.1.0.2"}),
                                       MakeAdapter(L"rndisfn1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                                       MakeAdapter(L"PPP", {})}));
    ULONG size = 0;
    // Only the size matters here; the call itself reports an overflow.
    GetAdaptersInfo(nullptr, &size);
    std::vector<BYTE> buffer(size);
    auto* first = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
    ASSERT_EQ(static_cast<ULONG>(ERROR_SUCCESS), GetAdaptersInfo(first, &size));

    std::vector<PIP_ADAPTER_INFO> entries;
    // Follows the links instead of stepping through an array, because the extra address strings
    // share the buffer with the entries.
    for (PIP_ADAPTER_INFO a = first; a; a = a->Next) {
        ASSERT_GE(reinterpret_cast<BYTE*>(a), buffer.data());
        // a + 1 is the end of the entry, so the whole of it must lie inside the buffer.
        ASSERT_LE(reinterpret_cast<BYTE*>(a + 1), buffer.data() + buffer.size());
        entries.push_back(a);
    }
    ASSERT_EQ(3u, entries.size());
    EXPECT_STREQ("WLAN1", entries[0]->AdapterName);
    EXPECT_STREQ("WLAN1 description", entries[0]->Description);
    EXPECT_EQ(6u, entries[0]->AddressLength);
    EXPECT_EQ(0x5E, entries[0]->Address[5]);
    EXPECT_EQ(1u, entries[0]->Index);
    EXPECT_STREQ("10.0.0.2", entries[0]->IpAddressList.IpAddress.String);
    EXPECT_STREQ("255.255.0.0", entries[0]->IpAddressList.IpMask.String);
    ASSERT_NE(nullptr, entries[0]->IpAddressList.Next);
    EXPECT_STREQ("10.1.0.2", entries[0]->IpAddressList.Next->IpAddress.String);
    // Hardware addresses longer than the entry holds are cut to its 8 bytes.
    EXPECT_STREQ("rndisfn1", entries[1]->AdapterName);
    EXPECT_EQ(8u, entries[1]->AddressLength);
    EXPECT_EQ(8, entries[1]->Address[7]);
    EXPECT_EQ(0u, entries[2]->AddressLength);
    // An adapter without addresses still has its built-in address entry, which reads 0.0.0.0.
    EXPECT_STREQ("0.0.0.0", entries[2]->IpAddressList.IpAddress.String);
    EXPECT_EQ(3u, entries[2]->Index);
}
