// The service under test: its installation, start, samples and the test thread's message loop.
#include "ServiceHarness.h"
#include "RegistryKey.h"
#include "SimProcesses.h"
#include "SrvProtocol.h"
#include <cstdio>
#include <utility>

using namespace TestSupport;

namespace ServiceHarness {

namespace {

// Adds one process as a subkey of the simulated process list. Key is only the subkey name; Image
// and Handle are the values stored under it.
void AddProcess(const std::wstring& key, const std::wstring& image, DWORD handle)
{
    const std::wstring path = std::wstring(SimDevice::kProcessesKey) + L"\\" + key;
    SetRegString(path.c_str(), L"Image", image);
    SetRegDword(path.c_str(), L"Handle", handle);
}

} // namespace

void PumpMessages()
{
    MSG msg;
    // A null window handle takes messages of all windows of this thread. PeekMessageW also
    // delivers messages sent from other threads, even when it returns FALSE.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        PumpMessages();
        // Tested before the time limit, so a timeout of 0 still pumps and checks once.
        if (condition())
            return true;
        // Unsigned subtraction survives the wrap of the tick count: start 0xFFFFFFF0 and now 0x10
        // give 0x20, that is 32 ms.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        // No handles are passed, so only a message or 20 ms ends this wait. The limit keeps
        // polling conditions that change without a message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

CServiceUnderTest::CServiceUnderTest(std::wstring dataFolder, const std::wstring& now)
    : m_dataFolder(std::move(dataFolder)), m_clock(now, 0)
{
}

CServiceUnderTest::~CServiceUnderTest()
{
    // The service has to be gone before the keys it was started with are removed.
    Kill();
    DeleteRegistryTree(SimDevice::kProcessesKey);
    ResetProductKey();
}

void CServiceUnderTest::PrepareInstallation()
{
    ResetProductKey();
    SetRegString(kProductKey, L"DataPath", m_dataFolder);
    // The one-time restart question was asked on this installation.
    SetRegDword(kProductKey, L"res", 1);
    RecreateFolder(m_dataFolder);
    DeleteRegistryTree(SimDevice::kProcessesKey);
    AddProcess(L"tmail", L"\\Windows\\tmail.exe", kTmailHandle);
    AddProcess(L"iexplore", L"\\Windows\\iexplore.exe", kIexploreHandle);
}

HWND CServiceUnderTest::Start()
{
    // A service that ended during its start is started once more, and says how it ended: a
    // refused start ends with 0, a crash with its exception code.
    for (int attempt = 1;; ++attempt) {
        m_window = StartOnce();
        if (m_window || attempt == 2)
            return m_window;
        const DWORD exitCode = m_program.Wait(1000);
        // A service still running without a usable window gets no second start beside it.
        if (exitCode == STILL_ACTIVE)
            return nullptr;
        fprintf(stderr, "the service ended during its start (exit code 0x%lx): started once more\n",
                static_cast<unsigned long>(exitCode));
    }
}

HWND CServiceUnderTest::StartOnce()
{
    if (!m_program.Start(L"LinktallySrv.exe", L"", m_clock.Env()))
        return nullptr;
    const HWND window = WaitForWindow(kSrvWindowClass, kSrvWindowClass, m_program.Pid(), kWaitMs);
    // The window exists while WM_CREATE still runs; its first answer comes after start-up.
    DWORD_PTR answer = 0;
    // Each of the two waits gets its own kWaitMs, so an attempt can take about twice that.
    if (!window || !SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer))
        return nullptr;
    return window;
}

void CServiceUnderTest::Kill()
{
    m_program.Kill();
    m_window = nullptr;
}

bool CServiceUnderTest::SendSample(DWORD connection, DWORD owner, DWORD time, DWORD sent, DWORD received) const
{
    // The payload order differs from the parameter order: both byte counts come first, and time
    // comes last.
    const Bytes payload = Le({sent, received, connection, owner, 80, time});
    COPYDATASTRUCT data = {CD_TRAFFIC_SAMPLE, static_cast<DWORD>(payload.size()), const_cast<uint8_t*>(payload.data())};
    DWORD_PTR answer = 1;
    // An answer other than 0 counts as failure, as does a timeout.
    return Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), &answer) && answer == 0;
}

bool CServiceUnderTest::Send(UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* answer) const
{
    DWORD_PTR result = 0;
    // SMTO_NORMAL lets this thread handle messages the service sends back while it waits. Without
    // a started service nothing is sent.
    if (!m_window || !SendMessageTimeoutW(m_window, message, wParam, lParam, SMTO_NORMAL, kWaitMs, &result))
        return false;
    if (answer)
        *answer = result;
    return true;
}

} // namespace ServiceHarness
