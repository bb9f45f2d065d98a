// The shell stand-in: a registry notification posts when its value changes and only then, and
// its restart is recorded, never carried out.
#include "DeviceRecord.h"
#include "Shell.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

constexpr wchar_t kKey[] = L"Software\\LinktallyTests\\Notify";
constexpr UINT kNotice = WM_APP + 7;

// Each test starts with no key and a fresh window. The notification handle is closed in TearDown
// unless the test has set it back to null.
class RegistryNotification : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteRegistryTree(kKey);
        // A message-only window belongs to this thread, so its notices land in this thread's queue
        // and Posted can pick them up there without a message loop.
        m_window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_window, nullptr);
    }

    void TearDown() override
    {
        // The notification is closed first, so that neither the window's end nor the removal of
        // the key happens while it is still watching.
        if (m_notify)
            RegistryCloseNotification(m_notify);
        DestroyWindow(m_window);
        DeleteRegistryTree(kKey);
    }

    // Registers through a key handle that is closed right after, as the service does.
    HRESULT Register(LPCWSTR valueName, DWORD userData)
    {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        // The subkey is null because the handle already names the key.
        const HRESULT hr =
            RegistryNotifyWindow(key, nullptr, valueName, m_window, kNotice, userData, nullptr, &m_notify);
        RegCloseKey(key);
        return hr;
    }

    // Takes one matching notice off the queue, or returns false when the time is up. Tests that
    // expect silence wait out the full time, so their timeouts are kept short.
    bool Posted(MSG& msg, DWORD timeoutMs)
    {
        return WaitUntil([&] { return PeekMessageW(&msg, m_window, kNotice, kNotice, PM_REMOVE) != 0; },
                         timeoutMs);
    }

    HWND m_window = nullptr;
    HREGNOTIFY m_notify = nullptr;
};

} // namespace

TEST_F(RegistryNotification, PostsOnlyWhenTheWatchedValueChanges)
{
    // Written before registering, so 0 is the value that later writes are compared with.
    SetRegDword(kKey, L"wifi", 0);
    ASSERT_EQ(Register(L"wifi", 9), S_OK);
    MSG msg;

    SetRegDword(kKey, L"other", 1);
    EXPECT_FALSE(Posted(msg, 300)) << "another value of the key";
    SetRegDword(kKey, L"wifi", 0);
    EXPECT_FALSE(Posted(msg, 300)) << "written with the value it had";

    SetRegDword(kKey, L"wifi", 0x10);
    ASSERT_TRUE(Posted(msg, 3000));
    // The user data comes back in wParam and the new number in lParam.
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_EQ(msg.lParam, 0x10);

    // A change of type counts as a change, though a string has no number to pass on.
    SetRegString(kKey, L"wifi", L"text");
    ASSERT_TRUE(Posted(msg, 3000));
    EXPECT_EQ(msg.lParam, 0) << "not a number";

    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, L"wifi");
    RegCloseKey(key);
    EXPECT_TRUE(Posted(msg, 3000)) << "a deleted value changed too";
}

TEST_F(RegistryNotification, NothingIsPostedAfterClose)
{
    // SetUp removed the key, so this value does not exist yet; registering for it must work all
    // the same.
    ASSERT_EQ(Register(L"descriptions", 0), S_OK);
    EXPECT_EQ(RegistryCloseNotification(m_notify), S_OK);
    // Keeps TearDown from closing the same handle a second time.
    m_notify = nullptr;
    SetRegString(kKey, L"descriptions", L"Internet");
    MSG msg;
    EXPECT_FALSE(Posted(msg, 500));
}

TEST_F(RegistryNotification, ConditionsAndMissingArgumentsAreRefused)
{
    NOTIFICATIONCONDITION condition = {};
    condition.ctComparisonType = REG_CT_ANYCHANGE;
    EXPECT_EQ(RegistryNotifyWindow(HKEY_LOCAL_MACHINE, kKey, L"v", m_window, kNotice, 0, &condition, &m_notify),
              E_NOTIMPL);
    // A refused registration must leave no handle behind, or TearDown would try to close it.
    EXPECT_EQ(m_notify, nullptr);
    EXPECT_EQ(RegistryNotifyWindow(HKEY_LOCAL_MACHINE, kKey, L"v", m_window, kNotice, 0, nullptr, nullptr),
              E_INVALIDARG);
}

TEST(ShellRestart, RebootIsRecordedAndNothingElseIsAccepted)
{
    SimRecord::ClearRequests(SimRecord::kRestartArea);
    HMODULE shell = LoadLibraryW(L"aygshell.dll");
    ASSERT_NE(shell, nullptr);
    // Looked up by name in this DLL, since user32 exports a function of the same name that would
    // act on the real session. The pointer is valid only until FreeLibrary.
    auto exitWindows = reinterpret_cast<PFN_ExitWindowsEx>(
        reinterpret_cast<void*>(GetProcAddress(shell, "ExitWindowsEx")));
    ASSERT_NE(exitWindows, nullptr);
    EXPECT_FALSE(exitWindows(EWX_LOGOFF, 0));
    EXPECT_FALSE(exitWindows(EWX_SHUTDOWN, 0));
    // The two refused calls must leave no record; the area was cleared first, so the count starts
    // at 0.
    EXPECT_EQ(SimRecord::GetRequestCount(SimRecord::kRestartArea, L"ExitWindowsEx"), 0u);
    EXPECT_TRUE(exitWindows(EWX_REBOOT, 0));
    EXPECT_EQ(SimRecord::GetRequestCount(SimRecord::kRestartArea, L"ExitWindowsEx"), 1u);
    FreeLibrary(shell);
    SimRecord::ClearRequests(SimRecord::kRestartArea);
}
