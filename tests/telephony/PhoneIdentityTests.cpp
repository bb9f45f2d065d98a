// The phone's identity and operator as the tariff wizard sees them, against the simulated phone.
#include "PhoneIdentity.h"
#include "DeviceRecord.h"
#include "SimPhone.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

constexpr wchar_t kPhoneStateKey[] = L"System\\State\\Phone";

struct PhoneSetting {
    const wchar_t* lines; // REG_MULTI_SZ with '|' between names; nullptr: value missing
    const wchar_t* serial;
    const wchar_t* subscriber;
    const wchar_t* op;
    const wchar_t* mode;
    const wchar_t* stateOperator; // "Current Operator Name"; nullptr: missing
};

void SetMultiString(LPCWSTR key, LPCWSTR name, std::wstring text)
{
    for (wchar_t& c : text)
        if (c == L'|')
            c = L'\0';
    text.push_back(L'\0');
    text.push_back(L'\0');
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text.data()),
                   static_cast<DWORD>(text.size() * sizeof(wchar_t)));
    RegCloseKey(k);
}

void SetPhone(const PhoneSetting& s)
{
    DeleteRegistryTree(SimPhone::kPhoneKey);
    DeleteRegistryTree(kPhoneStateKey);
    if (s.lines)
        SetMultiString(SimPhone::kPhoneKey, L"Lines", s.lines);
    if (s.serial)
        SetRegString(SimPhone::kPhoneKey, L"Serial", s.serial);
    if (s.subscriber)
        SetRegString(SimPhone::kPhoneKey, L"Subscriber", s.subscriber);
    if (s.op)
        SetRegString(SimPhone::kPhoneKey, L"Operator", s.op);
    if (s.mode)
        SetRegString(SimPhone::kPhoneKey, L"Mode", s.mode);
    if (s.stateOperator)
        SetRegString(kPhoneStateKey, L"Current Operator Name", s.stateOperator);
    SimRecord::ClearRequests(SimPhone::kCallsArea);
}

class PhoneIdentity : public ::testing::Test {
protected:
    void TearDown() override
    {
        DeleteRegistryTree(SimPhone::kPhoneKey);
        DeleteRegistryTree(kPhoneStateKey);
    }
};

} // namespace

TEST_F(PhoneIdentity, SubscriberIdAndOperatorByPhone)
{
    struct Case {
        PhoneSetting phone;
        const wchar_t* subscriberId;
        const wchar_t* operatorName;
    };
    const std::wstring name32(32, L'N');
    const Case cases[] = {
        // A 15-digit equipment number: the subscriber number is the identity.
        {{nullptr, L"356789012345678", L"262981234567890", L"Nordwind Mobil", nullptr, nullptr}, L"262981234567890",
         L"Nordwind Mobil"},
        // A short serial number: seven zeros and its eight characters.
        {{nullptr, L"0x1234ABCD", L"262981234567890", L"Nordwind Mobil", nullptr, nullptr}, L"00000001234ABCD",
         L"Nordwind Mobil"},
        {{nullptr, L"AB12C", L"262981234567890", L"x", nullptr, nullptr}, L"0000000AB12C", L"x"},
        // The shell's operator value wins over the line's.
        {{nullptr, L"356789012345678", L"262981234567890", L"Nordwind Mobil", nullptr, L"RHEINFUNK"},
         L"262981234567890", L"RHEINFUNK"},
        {{nullptr, L"356789012345678", L"262981234567890", L"Nordwind Mobil", nullptr, L""}, L"262981234567890",
         L"Nordwind Mobil"},
        // No SIM: no subscriber number and no operator.
        {{nullptr, L"356789012345678", L"262981234567890", L"Nordwind Mobil", L"no SIM", nullptr}, L"", L""},
        // No line device at all, or none of the exact name.
        {{nullptr, L"356789012345678", L"262981234567890", L"Nordwind Mobil", L"no line", nullptr}, L"", L""},
        {{L"cellular line", L"356789012345678", L"262981234567890", L"Nordwind Mobil", nullptr, nullptr}, L"", L""},
        // A damaged block: the serial lies outside the answer, so it counts as no serial.
        {{nullptr, L"0x1234ABCD", L"262981234567890", L"Nordwind Mobil", L"bad block", nullptr},
         L"262981234567890", L"Nordwind Mobil"},
        // A name that fills the operator field has no zero of its own.
        {{nullptr, L"356789012345678", L"262981234567890", name32.c_str(), nullptr, nullptr}, L"262981234567890",
         name32.c_str()},
    };
    for (const Case& c : cases) {
        SetPhone(c.phone);
        SCOPED_TRACE(std::wstring(c.phone.serial) + L" " + (c.phone.mode ? c.phone.mode : L"") + L" " +
                     (c.phone.lines ? c.phone.lines : L""));
        EXPECT_EQ(GetSubscriberId(), c.subscriberId);
        EXPECT_EQ(GetCurrentOperatorName(), c.operatorName);
    }
}

TEST_F(PhoneIdentity, ShellOperatorValueMakesNoOperatorCall)
{
    SetPhone({nullptr, L"356789012345678", L"262981234567890", L"Nordwind Mobil", nullptr, L"RHEINFUNK"});
    EXPECT_EQ(GetCurrentOperatorName(), L"RHEINFUNK");
    EXPECT_EQ(SimRecord::GetRequestCount(SimPhone::kCallsArea, L"lineGetCurrentOperator"), 0u);
    EXPECT_EQ(SimRecord::GetRequestCount(SimPhone::kCallsArea, L"lineInitializeEx"), 0u);
}

TEST_F(PhoneIdentity, LastCellularLineWinsAndEveryQueryClosesItsLine)
{
    SetPhone({L"Modem|Cellular Line|Voice|Cellular Line", L"356789012345678", L"262981234567890", L"x", nullptr,
              nullptr});
    LINEINITIALIZEEXPARAMS params = {};
    params.dwTotalSize = sizeof(params);
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    HLINEAPP app = nullptr;
    DWORD devices = 0, version = 0x20000;
    ASSERT_EQ(lineInitializeEx(&app, nullptr, nullptr, nullptr, &devices, &version, &params), 0);
    EXPECT_EQ(devices, 4u);
    EXPECT_EQ(FindCellularLineDevice(app, devices), 3);
    EXPECT_EQ(lineShutdown(app), 0);

    SimRecord::ClearRequests(SimPhone::kCallsArea);
    EXPECT_EQ(GetSubscriberId(), L"262981234567890");
    // Two queries (the serial's length, then the subscriber number), each opened and closed.
    EXPECT_EQ(SimRecord::GetRequestCount(SimPhone::kCallsArea, L"lineInitializeEx"), 2u);
    EXPECT_EQ(SimRecord::GetRequestCount(SimPhone::kCallsArea, L"lineShutdown"), 2u);
    EXPECT_EQ(SimRecord::GetRequestCount(SimPhone::kCallsArea, L"lineOpen"), 2u);
    EXPECT_EQ(SimRecord::GetRequestCount(SimPhone::kCallsArea, L"lineClose"), 2u);
}

TEST_F(PhoneIdentity, BlockTooSmallAnswersTheNeededSize)
{
    SetPhone({nullptr, L"356789012345678", L"262981234567890", L"x", nullptr, nullptr});
    const std::unique_ptr<LineGeneralInfo> info = GetLineGeneralInfo();
    ASSERT_TRUE(info);
    const LINEGENERALINFO* h = info->Header();
    EXPECT_EQ(h->dwNeededSize, h->dwTotalSize);
    std::wstring serial;
    EXPECT_TRUE(info->ReadString(h->dwSerialNumberSize, h->dwSerialNumberOffset, serial));
    EXPECT_EQ(serial, L"356789012345678");
    // Pairs reaching past the block, into the header or without a zero are no information.
    EXPECT_FALSE(info->ReadString(4, info->size - 2, serial));
    EXPECT_FALSE(info->ReadString(4, 8, serial));
    EXPECT_FALSE(info->ReadString(0xFFFFFFF0u, h->dwSerialNumberOffset, serial));
    EXPECT_FALSE(info->ReadString(h->dwSerialNumberSize - 2, h->dwSerialNumberOffset, serial));
}
