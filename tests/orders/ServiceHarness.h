// A real LinktallySrv.exe for end-to-end tests of its orders and alarms: an empty installation
// with its data folder on C:, the simulated processes that own traffic, a frozen clock, and
// samples handed to it as a client would.
#pragma once
#include "TestSupport.h"
#include <windows.h>
#include <functional>
#include <string>

namespace ServiceHarness {

// Process handles of the simulated device's programs that own traffic.
inline constexpr DWORD kTmailHandle = 0x4D000001;    // \Windows\tmail.exe, "Messaging"
inline constexpr DWORD kIexploreHandle = 0x4D000002; // \Windows\iexplore.exe, "Internet Explorer"
inline constexpr DWORD kUsbId = 1;
inline constexpr DWORD kWifiId = 2;
inline constexpr DWORD kWaitMs = 20000;

// Runs the message loop of this thread until the condition holds or the time is up, so the
// service's sent and posted messages reach the test's windows.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs);
void PumpMessages();

class CServiceUnderTest {
public:
    // The clock of the service stands still at `now` ("YYYY-MM-DD HH:MM:SS") unless moved.
    CServiceUnderTest(std::wstring dataFolder, const std::wstring& now);
    ~CServiceUnderTest();
    CServiceUnderTest(const CServiceUnderTest&) = delete;
    CServiceUnderTest& operator=(const CServiceUnderTest&) = delete;

    // An empty installation: the product key, the data folder, the processes.
    void PrepareInstallation();
    // Starts the service and waits until its start-up has ended; null when it did not come up.
    HWND Start();
    void Kill();
    HWND Window() const { return m_window; }
    TestSupport::CSimClock& Clock() { return m_clock; }
    const std::wstring& DataFolder() const { return m_dataFolder; }

    // Hands one sample to the service (CD_TRAFFIC_SAMPLE); true when it answered.
    bool SendSample(DWORD connection, DWORD owner, DWORD time, DWORD sent, DWORD received) const;
    // A message to the service window, waited for; true when it answered.
    bool Send(UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* answer = nullptr) const;

private:
    HWND StartOnce();

    std::wstring m_dataFolder;
    TestSupport::CSimClock m_clock;
    TestSupport::CProgram m_program;
    HWND m_window = nullptr;
};

} // namespace ServiceHarness
