// The core library stand-in: restart requests and remote access codes are recorded, and the
// system version is the simulated device's.
#include "CoreDll.h"
#include "DeviceRecord.h"
#include "SimDevice.h"
#include <gtest/gtest.h>

namespace {

template <class Fn>
Fn LookUp(HMODULE library, const char* name)
{
    // The detour through void* lets the generic pointer from GetProcAddress become the wanted
    // function type without a direct cast between unlike signatures. A missing export stays null,
    // so callers assert on the result before calling it.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

DWORD Restarts(const wchar_t* path)
{
    return SimRecord::GetRequestCount(SimRecord::kRestartArea, path);
}

} // namespace

TEST(CoreDll, OnlyResetsAreRecordedAsRestarts)
{
    // Counts add up until cleared, so a leftover from an earlier run would break the exact
    // comparisons below.
    SimRecord::ClearRequests(SimRecord::kRestartArea);
    HMODULE core = LoadLibraryW(L"Coredll.dll");
    ASSERT_NE(core, nullptr);
    auto setPowerState = LookUp<PFN_SetSystemPowerState>(core, "SetSystemPowerState");
    ASSERT_NE(setPowerState, nullptr);
    // The refused suspend comes before the reset on purpose: if it were recorded too, the count
    // below would be 2 instead of 1.
    EXPECT_NE(setPowerState(nullptr, 0x00200000, 0), static_cast<DWORD>(ERROR_SUCCESS)) << "suspend";
    EXPECT_EQ(setPowerState(nullptr, POWER_STATE_RESET, 0), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Restarts(L"SetSystemPowerState"), 1u);

    EXPECT_FALSE(KernelIoControl(0x01010000, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(Restarts(L"KernelIoControl"), 1u);
    FreeLibrary(core);
    SimRecord::ClearRequests(SimRecord::kRestartArea);
}

TEST(CoreDll, RemoteAccessCodesAreCountedByCode)
{
    SimRecord::ClearRequests(SimRecord::kRasArea);
    HMODULE core = LoadLibraryW(L"coredll.dll");
    ASSERT_NE(core, nullptr);
    auto rasIoControl = LookUp<PFN_RasIOControl>(core, "RasIOControl");
    ASSERT_NE(rasIoControl, nullptr);
    // Starts at a nonzero value so that the 0 checked below proves the call wrote it.
    DWORD actual = 7;
    EXPECT_EQ(rasIoControl(nullptr, 25, nullptr, 0, nullptr, 0, &actual), static_cast<DWORD>(ERROR_SUCCESS));
    // A null result pointer must be accepted, and the call still counts, which brings Code25 to 2.
    EXPECT_EQ(rasIoControl(nullptr, 25, nullptr, 0, nullptr, 0, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(SimRecord::GetRequestCount(SimRecord::kRasArea, L"Code25"), 2u);
    FreeLibrary(core);
    SimRecord::ClearRequests(SimRecord::kRasArea);
}

TEST(CoreDll, VersionIsTheSimulatedSystems)
{
    // With no stored version the defaults apply.
    SimDevice::DeleteTree(SimDevice::kSystemKey);
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(PlatformGetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 5u) << "Windows Mobile 6 by default";
    EXPECT_EQ(v.dwMinorVersion, 2u);

    // The text is split at the dot and the minor part is read as a whole number, 21. The change
    // shows at once, so the earlier answer of 5.2 must not be cached.
    SimDevice::WriteString(SimDevice::kSystemKey, L"Version", L"4.21");
    ASSERT_TRUE(PlatformGetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 4u);
    EXPECT_EQ(v.dwMinorVersion, 21u);
    SimDevice::DeleteTree(SimDevice::kSystemKey);

    OSVERSIONINFOW tooSmall = {};
    // A size of 8 cannot hold the structure, so the call must fail.
    tooSmall.dwOSVersionInfoSize = 8;
    EXPECT_FALSE(PlatformGetVersionEx(&tooSmall));
}
