// The device manager: registration, device handles routed to the driver's entry points, the
// built-in "NDS0:" and everything else passed to the system.
#include "DeviceManager.h"
#include "SimDevice.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

namespace {

// Drives the device manager through its public calls with cxport.dll as the driver, steering that
// driver's failures by values written under one simulated registry key. Each test registers,
// opens, controls and closes for itself. The fixture clears the key and the call log beforehand,
// and afterwards checks that no registration, open handle or loaded driver remains. A test that
// skips a close or a deregistration therefore fails in TearDown, even if its own expectations
// hold.
constexpr wchar_t kCxportKey[] = L"Software\\LinktallySim\\Cxport";

class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A FailInit or FailOpen value left by an aborted run would make the driver refuse calls
        // that the next test expects to succeed.
        SimDevice::DeleteTree(kCxportKey);
        DevMgrClearCallLog();
    }
    void TearDown() override
    {
        SimDevice::DeleteTree(kCxportKey);
        // These three checks complete the tests that end with a close or deregistration: the
        // unloading of the driver is verified here, not in their bodies.
        EXPECT_EQ(0u, DevMgrRegistrationCount());
        EXPECT_EQ(0u, DevMgrOpenHandleCount());
        EXPECT_EQ(nullptr, GetModuleHandleW(L"cxport.dll"));
    }

    static BOOL Control(HANDLE file, DWORD code, DWORD* error = nullptr)
    {
        DWORD returned = 0;
        // Cleared first so that a code read after the call cannot be a leftover from an earlier
        // one.
        SetLastError(0);
        const BOOL ok = DevDeviceIoControl(file, code, nullptr, 0, nullptr, 0, &returned, nullptr);
        if (error)
            *error = GetLastError();
        return ok;
    }

    // OPEN_ALWAYS creates a missing ordinary file, yet an unregistered device name must still fail
    // with this disposition.
    static HANDLE Open(LPCWSTR name)
    {
        return DevCreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    }
};

} // namespace

TEST_F(DeviceManagerTest, RegisteredDriverIsLoadedAndAnswersThroughItsHandles)
{
    HANDLE registration = RegisterDevice(L"CTE", 0, L"cxport.dll", 0);
    ASSERT_NE(nullptr, registration);
    EXPECT_TRUE(DevMgrIsRegistered(L"CTE0:"));
    EXPECT_NE(nullptr, GetModuleHandleW(L"cxport.dll"));
    HANDLE file = Open(L"cte0:");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(Control(file, 1000));
    DWORD error = 0;
    EXPECT_FALSE(Control(file, 5, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
    EXPECT_TRUE(DevCloseHandle(file));
    EXPECT_TRUE(DeregisterDevice(registration));
    EXPECT_FALSE(DevMgrIsRegistered(L"CTE0:"));

    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"CTE0:"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // Two entries are expected: code 1000 accepted and code 5 refused. The failed open after
    // deregistration adds none, and the name is logged as "CTE0:" although the file was opened as
    // "cte0:".
    const std::vector<DeviceCall> log = DevMgrGetCallLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(L"CTE0:", log[0].device);
    EXPECT_EQ(1000u, log[0].code);
    EXPECT_TRUE(log[0].result);
    EXPECT_FALSE(log[1].result);
}

TEST_F(DeviceManagerTest, DeregisterTakesOnlyHandlesThatRegisterReturned)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(DeregisterDevice(nullptr));
    EXPECT_FALSE(DeregisterDevice(event));
    EXPECT_FALSE(DeregisterDevice(reinterpret_cast<HANDLE>(0x1234)));
    HANDLE registration = RegisterDevice(L"CTE", 0, L"cxport.dll", 0);
    ASSERT_NE(nullptr, registration);
    EXPECT_TRUE(DeregisterDevice(registration));
    // A registration handle is good for one call; the second is refused like a handle that was
    // never issued.
    EXPECT_FALSE(DeregisterDevice(registration));
    // The system's handle was left alone.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(DevCloseHandle(event));
}

TEST_F(DeviceManagerTest, OneDeviceNamePerRegistration)
{
    HANDLE first = RegisterDevice(L"CTE", 0, L"cxport.dll", 0);
    ASSERT_NE(nullptr, first);
    SetLastError(0);
    // Prefix case is ignored, so "cte" with index 0 claims CTE0: again and is refused, while index
    // 1 below yields the free name CTE1:.
    EXPECT_EQ(nullptr, RegisterDevice(L"cte", 0, L"cxport.dll", 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DEVICE_IN_USE), GetLastError());
    HANDLE second = RegisterDevice(L"CTE", 1, L"cxport.dll", 0);
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(DevMgrIsRegistered(L"CTE1:"));
    EXPECT_EQ(2u, DevMgrRegistrationCount());
    EXPECT_TRUE(DeregisterDevice(first));
    // Both registrations share the DLL, so removing the first must not unload it under the second.
    EXPECT_NE(nullptr, GetModuleHandleW(L"cxport.dll"));
    EXPECT_TRUE(DeregisterDevice(second));
}

// Each call fails for a different reason: a missing DLL, a prefix without entry points, a
// two-letter prefix, a two-digit index, and a driver whose initialization fails.
TEST_F(DeviceManagerTest, FailedRegistrationLeavesNothingBehind)
{
    EXPECT_EQ(nullptr, RegisterDevice(L"CTE", 0, L"nosuchdriver.dll", 0));
    EXPECT_EQ(nullptr, RegisterDevice(L"XYZ", 0, L"cxport.dll", 0)); // no XYZ_Init
    EXPECT_EQ(nullptr, RegisterDevice(L"CT", 0, L"cxport.dll", 0));
    EXPECT_EQ(nullptr, RegisterDevice(L"CTE", 10, L"cxport.dll", 0));
    // Written last, so the earlier refusals cannot be caused by this switch.
    SimDevice::WriteDword(kCxportKey, L"FailInit", 1);
    EXPECT_EQ(nullptr, RegisterDevice(L"CTE", 0, L"cxport.dll", 0));
    EXPECT_FALSE(DevMgrIsRegistered(L"CTE0:"));
}

// Deregistering removes the name at once, so new opens fail, but the handle already open keeps the
// driver loaded and answering until it is closed.
TEST_F(DeviceManagerTest, DeviceDeregisteredWhileOpenGoesWithItsLastHandle)
{
    HANDLE registration = RegisterDevice(L"CTE", 0, L"cxport.dll", 0);
    HANDLE file = Open(L"CTE0:");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(DeregisterDevice(registration));
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"CTE0:"));
    EXPECT_TRUE(Control(file, 1000));
    EXPECT_NE(nullptr, GetModuleHandleW(L"cxport.dll"));
    EXPECT_TRUE(DevCloseHandle(file));
}

TEST_F(DeviceManagerTest, OpenFailureOfTheDriverGivesNoHandle)
{
    HANDLE registration = RegisterDevice(L"CTE", 0, L"cxport.dll", 0);
    // Set after registration, so that only the open meets the failure; TearDown then confirms that
    // the refused open left no handle counted.
    SimDevice::WriteDword(kCxportKey, L"FailOpen", 1);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"CTE0:"));
    EXPECT_TRUE(DeregisterDevice(registration));
}

TEST_F(DeviceManagerTest, Nds0IsBuiltInAndAcceptsItsLoggingCode)
{
    HANDLE file = Open(L"NDS0:");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(Control(file, 0x17004E));
    DWORD error = 0;
    EXPECT_FALSE(Control(file, 0x17004F, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
    EXPECT_TRUE(DevCloseHandle(file));
    // The name opens without a registration, and the registration query does not report it even
    // so.
    EXPECT_FALSE(DevMgrIsRegistered(L"NDS0:"));
}

TEST_F(DeviceManagerTest, OtherNamesAndHandlesGoToTheSystem)
{
    const std::wstring path = TestSupport::DevicePath(L"\\devmgr_test.txt");
    HANDLE file = DevCreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    EXPECT_TRUE(DevCloseHandle(file));
    // The file was opened with share mode 0, so it can be read back only once DevCloseHandle has
    // really closed the system handle.
    EXPECT_EQ(3u, TestSupport::ReadFileBytes(path).size());
    DeleteFileW(path.c_str());
    EXPECT_EQ(0u, DevMgrOpenHandleCount());
    EXPECT_TRUE(DevMgrGetCallLog().empty());
}
