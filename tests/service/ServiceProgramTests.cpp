// The service program under Wine: its window, its end, the command-line switches, the
// one-time restart question and the restart path of the simulated system version.
#include "DeviceRecord.h"
#include "RegistryKey.h"
#include "ResourceLibrary.h"
#include "SimDevice.h"
#include "SrvProtocol.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <string>

using namespace TestSupport;

namespace {

// Starts the service program as a separate process and judges it from outside, by its window,
// message boxes, exit code, registry values and recorded restart requests. SetUp clears that
// state, so a test writes what it needs, such as "res" 1 to keep the restart question away, before
// it starts the program. StartService returns the window that the tests send messages to, and
// EndService asks that window to exit and collects the exit code. Runs with a command-line switch
// are expected to make no window, so they go through Start and Wait directly.
constexpr wchar_t kCaption[] = L"Orn Linktally";
// In milliseconds; it also limits the waits for message boxes and for the exit.
constexpr DWORD kStartTimeout = 15000;
// RestartRequests adds up exactly these names, so a path missing here would go uncounted.
const wchar_t* const kRestartPaths[] = {L"ExitWindowsEx", L"SetSystemPowerState", L"KernelIoControl"};

// Reads the expected text from the resource library, so the tests hold no copy of it that could
// drift from the resource.
std::wstring RestartQuestion()
{
    LoadResourceLibrary();
    return LoadResString(119);
}

class ServiceProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetProductKey();
        SimRecord::ClearRequests(SimRecord::kRestartArea);
        SimDevice::DeleteTree(SimDevice::kSystemKey);
    }

    void TearDown() override
    {
        // Removes the system version a test may have written, so it does not outlast the test.
        SimDevice::DeleteTree(SimDevice::kSystemKey);
    }

    // Returns null both when the process does not start and when its window does not appear in
    // time. Tests that run a copy from their own folder pass a full path.
    HWND StartService(const std::wstring& program = L"LinktallySrv.exe")
    {
        if (!m_srv.Start(program))
            return nullptr;
        return WaitForWindow(kSrvWindowClass, kSrvWindowClass, m_srv.Pid(), kStartTimeout);
    }

    // Posted and not sent, so the test waits for the process and not for the handler's reply. The
    // result is the exit code, or STILL_ACTIVE if the process is still running at the time limit.
    DWORD EndService(HWND hwnd)
    {
        PostMessageW(hwnd, WM_COMMAND, ID_APP_EXIT, 0);
        return m_srv.Wait(kStartTimeout);
    }

    DWORD RestartRequests()
    {
        DWORD total = 0;
        for (const wchar_t* path : kRestartPaths)
            total += SimRecord::GetRequestCount(SimRecord::kRestartArea, path);
        return total;
    }

    CProgram m_srv;
};

} // namespace

TEST_F(ServiceProgram, RunsWithItsWindowAndEndsWithZeroOnAppExit)
{
    SetRegDword(kProductKey, L"res", 1);
    HWND hwnd = StartService();
    ASSERT_NE(hwnd, nullptr) << "window of class LinktallySrv";
    EXPECT_EQ(SendMessageW(hwnd, TODAY_REGISTER_MESSAGE, 0, 0), 1);
    EXPECT_EQ(SendMessageW(hwnd, PKT_FIRST_COUNTER_MESSAGE, 0, 0x1000), 1) << "timer 1 started";
    EXPECT_EQ(SendMessageW(hwnd, PKT_COUNTER_UPDATE_MESSAGE, 0, 0x1000), 1) << "timer 1 restarted";

    // Another command is not an exit.
    SendMessageW(hwnd, WM_COMMAND, ID_APP_EXIT - 1, 0);
    // The command above was sent, so it has been handled by now; a process still running after 500
    // ms did not take it for an exit.
    EXPECT_EQ(m_srv.Wait(500), static_cast<DWORD>(STILL_ACTIVE));

    EXPECT_EQ(EndService(hwnd), 0u);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(RestartRequests(), 0u);
}

TEST_F(ServiceProgram, WithoutResourceLibraryExitsZeroAndMakesNoWindow)
{
    // A copy beside its stand-in libraries but without LtlyRes.dll. "res" 0 would make a
    // running service ask its restart question, so nothing at all must show.
    const std::wstring folder = L"C:\\ltly-nores";
    RecreateFolder(folder);
    for (const wchar_t* file : {L"LinktallySrv.exe", L"coredll.dll", L"aygshell.dll"})
        ASSERT_TRUE(CopyFileW(BinPath(file).c_str(), (folder + L"\\" + file).c_str(), FALSE)) << file;

    ASSERT_TRUE(m_srv.Start(folder + L"\\LinktallySrv.exe"));
    EXPECT_EQ(m_srv.Wait(kStartTimeout), 0u);
    EXPECT_EQ(FindProgramWindow(kSrvWindowClass, nullptr, m_srv.Pid()), nullptr);
    MessageBoxSeen seen;
    EXPECT_FALSE(WaitForMessageBox(kCaption, m_srv.Pid(), 200, seen));
    // SetUp removed the value, so finding it absent shows that the program ended before marking
    // the question as asked.
    EXPECT_FALSE(GetRegDword(kProductKey, L"res").has_value());
}

TEST_F(ServiceProgram, ResetAnsweredNoReturnsOneWithoutWindow)
{
    ASSERT_TRUE(m_srv.Start(L"LinktallySrv.exe", L"/reset"));
    MessageBoxSeen seen;
    ASSERT_TRUE(WaitForMessageBox(kCaption, m_srv.Pid(), kStartTimeout, seen));
    EXPECT_EQ(seen.text, RestartQuestion());
    // Checked while the question is still open and the process therefore still alive.
    EXPECT_EQ(FindProgramWindow(kSrvWindowClass, nullptr, m_srv.Pid()), nullptr);
    ASSERT_TRUE(AnswerMessageBox(seen.hwnd, IDNO));
    // The exit code is 1 for either answer, as the Yes test below shows; only the recorded
    // requests tell the two apart.
    EXPECT_EQ(m_srv.Wait(kStartTimeout), 1u);
    EXPECT_EQ(RestartRequests(), 0u);
}

TEST_F(ServiceProgram, ResetWithConvertDataAsksOnlyTheRestartQuestion)
{
    ASSERT_TRUE(m_srv.Start(L"LinktallySrv.exe", L"/ConvertData /reset"));
    MessageBoxSeen seen;
    ASSERT_TRUE(WaitForMessageBox(kCaption, m_srv.Pid(), kStartTimeout, seen));
    EXPECT_EQ(seen.text, RestartQuestion());
    ASSERT_TRUE(AnswerMessageBox(seen.hwnd, IDNO));
    EXPECT_EQ(m_srv.Wait(kStartTimeout), 1u);
    EXPECT_EQ(FindProgramWindow(kSrvWindowClass, nullptr, m_srv.Pid()), nullptr);
}

TEST_F(ServiceProgram, ConvertDataAloneReturnsOneWithoutWindowOrQuestion)
{
    ASSERT_TRUE(m_srv.Start(L"LinktallySrv.exe", L"/ConvertData"));
    // An open message box would keep the process alive, so an exit within the limit also shows
    // that no question was waiting for an answer.
    EXPECT_EQ(m_srv.Wait(kStartTimeout), 1u);
    EXPECT_EQ(FindProgramWindow(kSrvWindowClass, nullptr, m_srv.Pid()), nullptr);
}

TEST_F(ServiceProgram, ResetAnsweredYesRecordsOneRestartOnThePathOfTheSystemVersion)
{
    const struct {
        const wchar_t* version; // empty: the device description names none
        const wchar_t* path;
    } cases[] = {
        {L"", L"ExitWindowsEx"},
        {L"5.2", L"ExitWindowsEx"},
        {L"4.20", L"SetSystemPowerState"},
        {L"4.10", L"KernelIoControl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(L"version ") + c.version);
        // Cleared in every round, so the count of one below belongs to this version alone.
        SimRecord::ClearRequests(SimRecord::kRestartArea);
        SimDevice::DeleteTree(SimDevice::kSystemKey);
        // For the empty entry the value is not written at all, which differs from writing an empty
        // string.
        if (*c.version)
            SimDevice::WriteString(SimDevice::kSystemKey, L"Version", c.version);
        CProgram srv;
        ASSERT_TRUE(srv.Start(L"LinktallySrv.exe", L"/reset"));
        MessageBoxSeen seen;
        ASSERT_TRUE(WaitForMessageBox(kCaption, srv.Pid(), kStartTimeout, seen));
        ASSERT_TRUE(AnswerMessageBox(seen.hwnd, IDYES));
        EXPECT_EQ(srv.Wait(kStartTimeout), 1u);
        EXPECT_EQ(SimRecord::GetRequestCount(SimRecord::kRestartArea, c.path), 1u);
        // One request on the expected path and one in total together rule out a second request on
        // another path.
        EXPECT_EQ(RestartRequests(), 1u) << "exactly one request";
    }
    // Read after the loop, whose last case, 4.10, takes the KernelIoControl path.
    const std::vector<uint8_t> log = ReadFileBytes(SimRecord::kDeviceLogPath);
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("Restart: KernelIoControl"), std::string::npos) << "a visible line in the device log";
}

TEST_F(ServiceProgram, MissingDriverAsksTheRestartQuestionOnceAfterStartUp)
{
    // A copy with everything but the driver library.
    const std::wstring folder = L"C:\\ltly-nodriver";
    RecreateFolder(folder);
    for (const wchar_t* file :
         {L"LinktallySrv.exe", L"LtlyRes.dll", L"coredll.dll", L"aygshell.dll", L"ndis.dll", L"cxport.dll"})
        ASSERT_TRUE(CopyFileW(BinPath(file).c_str(), (folder + L"\\" + file).c_str(), FALSE)) << file;
    const std::wstring program = folder + L"\\LinktallySrv.exe";

    HWND hwnd = StartService(program);
    ASSERT_NE(hwnd, nullptr);
    MessageBoxSeen seen;
    ASSERT_TRUE(WaitForMessageBox(kCaption, m_srv.Pid(), kStartTimeout, seen));
    EXPECT_EQ(seen.text, RestartQuestion());
    // Read before the question is answered, so the value cannot be a result of the answer.
    EXPECT_EQ(GetRegDword(kProductKey, L"res"), 1u) << "marked before asking";
    // Start-up has finished: its last step, the wake-up thread, made the named event, and the
    // window serves messages while the question is shown.
    EXPECT_TRUE(WaitUntil(
        [] {
            // Opening succeeds only once the event exists, so this polls for its creation. The
            // handle is closed at once, so the test does not keep the event alive itself.
            HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"LtlyWakeUpEvent");
            if (e)
                CloseHandle(e);
            return e != nullptr;
        },
        5000));
    EXPECT_EQ(SendMessageW(hwnd, TODAY_REGISTER_MESSAGE, 0, 0), 1);
    ASSERT_TRUE(AnswerMessageBox(seen.hwnd, IDNO));
    // Waits for the box to disappear first, so the next check sees the service after it has taken
    // the answer.
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(seen.hwnd); }, 5000));
    EXPECT_TRUE(IsWindow(hwnd)) << "the service runs on";
    EXPECT_EQ(EndService(hwnd), 0u);

    // A second start with "res" already 1 asks nothing.
    hwnd = StartService(program);
    // The product key is not reset between the two runs, so the value written by the first is what
    // the second start finds.
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(WaitForMessageBox(kCaption, m_srv.Pid(), 1500, seen));
    EXPECT_EQ(EndService(hwnd), 0u);
    EXPECT_EQ(RestartRequests(), 0u);
}

TEST_F(ServiceProgram, ForwardsTodaySettingsToTheRegisteredItem)
{
    SetRegDword(kProductKey, L"res", 1);
    HWND hwnd = StartService();
    ASSERT_NE(hwnd, nullptr);
    // A message-only window on the test's thread plays the registered item; its handle travels in
    // the lParam of the register message.
    HWND item = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
    EXPECT_EQ(SendMessageW(hwnd, TODAY_REGISTER_MESSAGE, 0, reinterpret_cast<LPARAM>(item)), 1);
    EXPECT_EQ(SendMessageW(hwnd, TODAY_NEW_SETTINGS_MESSAGE, 0, 0), 1);
    MSG msg;
    // PeekMessageW returns only posted messages, so this also shows that the service posts the
    // notice on. The filter leaves other messages in the queue.
    EXPECT_TRUE(WaitUntil(
        [&] { return PeekMessageW(&msg, item, TODAY_NEW_SETTINGS_MESSAGE, TODAY_NEW_SETTINGS_MESSAGE, PM_REMOVE) != 0; },
        5000));
    // After the item went away the notice is still answered and the service runs on.
    DestroyWindow(item);
    // The service still holds the handle of a destroyed window here, and must answer 1 all the
    // same.
    EXPECT_EQ(SendMessageW(hwnd, TODAY_NEW_SETTINGS_MESSAGE, 0, 0), 1);
    EXPECT_EQ(EndService(hwnd), 0u);
}
