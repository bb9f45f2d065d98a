// The service window in the test's own process: driver notices and timer 1, the wake-up
// thread's idle message, the shell's state notices and the Today item window.
#include "SrvWnd.h"
#include "PacketLogging.h"
#include "RegistryKey.h"
#include "SrvTimers.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

// WTL's application module has to be initialised before a window is created. SetUp does that for
// each test.
CAppModule _Module;

namespace {

// A window of the test's thread that only receives posted messages.
HWND MakeMessageWindow()
{
    return CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

// Takes the message off the queue without dispatching it, so the window's handler does not run. A
// test that wants the handler to act must call DispatchMessageW itself. A WM_TIMER is found this
// way too.
bool WaitForPosted(HWND hwnd, UINT message, MSG& msg, DWORD timeoutMs)
{
    return WaitUntil([&] { return PeekMessageW(&msg, hwnd, message, message, PM_REMOVE) != 0; }, timeoutMs);
}

class SrvWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        _Module.Init(GetModuleHandleW(nullptr));
        ResetProductKey();
        // The restart question was asked before: start-up asks nothing.
        SetRegDword(kProductKey, L"res", 1);
        ASSERT_NE(m_wnd.CreateServiceWindow(), nullptr);
        m_hwnd = m_wnd.m_hWnd;
    }

    // The window goes first if the test has not destroyed it already, then the wake-up is stopped.
    // The queue is emptied last, so that a late notice, or a WM_QUIT, cannot reach the next test
    // on this thread.
    void TearDown() override
    {
        if (m_wnd.IsWindow())
            m_wnd.DestroyWindow();
        m_wnd.StopWakeUp();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ;
    }

    CSrvWnd m_wnd;
    HWND m_hwnd = nullptr;
};

} // namespace

TEST_F(SrvWindow, HasTheClassAndStyleClientsLookFor)
{
    EXPECT_EQ(FindWindowW(kSrvWindowClass, nullptr), m_hwnd);
    wchar_t title[64] = {};
    GetWindowTextW(m_hwnd, title, 64);
    EXPECT_STREQ(title, L"LinktallySrv");
    EXPECT_EQ(GetClassLongW(m_hwnd, GCL_STYLE), static_cast<DWORD>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
    // WS_VISIBLE is masked out so that the check does not depend on whether the window is shown.
    // The rest is WS_POPUP (0x80000000), WS_CLIPSIBLINGS (0x04000000) and WS_CLIPCHILDREN
    // (0x02000000).
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_STYLE)) & ~WS_VISIBLE, 0x86000000u);
    EXPECT_EQ(g_hSrvWnd, m_hwnd);
}

TEST_F(SrvWindow, FirstDriverNoticeStartsTimerOneAndKeepsTheList)
{
    const UINT_PTR heap = kPktCounterHeapBase;
    // The list is only an address inside the heap's range, with no real list behind it. The window
    // has to keep the pointer as given.
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_FIRST_COUNTER_MESSAGE, 0, heap + 0x10), 1);
    EXPECT_EQ(m_wnd.GetCounterList(), reinterpret_cast<const void*>(heap + 0x10));
    MSG msg;
    // The tick is only taken from the queue. It is not dispatched, so no drain runs on the made-up
    // list.
    ASSERT_TRUE(WaitForPosted(m_hwnd, WM_TIMER, msg, 5000));
    EXPECT_EQ(msg.wParam, DRAIN_TIMER_ID);

    // An update never replaces a held list; a second first notice does.
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_COUNTER_UPDATE_MESSAGE, 0, heap + 0x20), 1);
    EXPECT_EQ(m_wnd.GetCounterList(), reinterpret_cast<const void*>(heap + 0x10));
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_FIRST_COUNTER_MESSAGE, 0, heap + 0x30), 1);
    EXPECT_EQ(m_wnd.GetCounterList(), reinterpret_cast<const void*>(heap + 0x30));

    // The timer is stopped while its window still exists. Destroying the window then clears the
    // global handle, without which the timer cannot be started again.
    StopDrainTimer();
    m_wnd.DestroyWindow();
    EXPECT_EQ(g_hSrvWnd, nullptr);
    EXPECT_FALSE(StartDrainTimer()) << "no service window, no timer";
}

TEST_F(SrvWindow, NoticeNamingAListOutsideTheDriversHeapIsNotTaken)
{
    const UINT_PTR heap = kPktCounterHeapBase;
    // A valid list is held first, so a refused notice shows as the old pointer still in place,
    // neither replaced nor cleared.
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_FIRST_COUNTER_MESSAGE, 0, heap + 0x10), 1);
    // Both ends of the heap are tried. Four bytes before the end the address itself lies inside,
    // so checking only where the list starts would let it through; its whole length has to fit.
    const LPARAM foreign[] = {
        0x1000,                                                 // below the heap
        static_cast<LPARAM>(heap + kPktCounterHeapSize),        // just past it
        static_cast<LPARAM>(heap + kPktCounterHeapSize - 4),    // the list would end past it
        static_cast<LPARAM>(static_cast<UINT_PTR>(-1) - 0xFFF), // beyond any 32-bit word
    };
    for (LPARAM lParam : foreign) {
        SendMessageW(m_hwnd, PKT_FIRST_COUNTER_MESSAGE, 0, lParam);
        EXPECT_EQ(m_wnd.GetCounterList(), reinterpret_cast<const void*>(heap + 0x10)) << std::hex << lParam;
    }
    StopDrainTimer();
}

TEST_F(SrvWindow, DrainThatCountedNothingStopsTimerOne)
{
    // A notice without a list: the tick drains nothing, which stops the timer.
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_COUNTER_UPDATE_MESSAGE, 0, 0), 1);
    MSG msg;
    ASSERT_TRUE(WaitForPosted(m_hwnd, WM_TIMER, msg, 5000));
    ASSERT_EQ(msg.wParam, DRAIN_TIMER_ID);
    // Runs the window's timer handler, which drains and finds nothing. The three seconds of
    // silence checked next show that the timer was stopped and not merely late.
    DispatchMessageW(&msg);
    EXPECT_FALSE(WaitForPosted(m_hwnd, WM_TIMER, msg, 3000)) << "timer 1 ran on after an empty drain";

    // The next notice starts it again.
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_COUNTER_UPDATE_MESSAGE, 0, 0), 1);
    EXPECT_TRUE(WaitForPosted(m_hwnd, WM_TIMER, msg, 5000));
    StopDrainTimer();
}

TEST_F(SrvWindow, CounterUpdateTakesTheListWhenNoneIsHeld)
{
    // The refused address must leave the held list null. If it were stored, the valid update after
    // it would be taken for a second list and ignored.
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_COUNTER_UPDATE_MESSAGE, 0, 0x4000), 1);
    EXPECT_EQ(m_wnd.GetCounterList(), nullptr) << "not in the driver's heap";
    EXPECT_EQ(SendMessageW(m_hwnd, PKT_COUNTER_UPDATE_MESSAGE, 0, kPktCounterHeapBase + 0x40), 1);
    EXPECT_EQ(m_wnd.GetCounterList(), reinterpret_cast<const void*>(kPktCounterHeapBase + 0x40));
}

TEST_F(SrvWindow, SettingTheWakeUpEventPostsTheIdleMessage)
{
    // If an event of this name already exists, CreateEventW opens it and ignores the reset and
    // state arguments, so this handle and the window's side share one event.
    HANDLE wakeUp = CreateEventW(nullptr, FALSE, FALSE, kWakeUpEventName);
    ASSERT_NE(wakeUp, nullptr);
    MSG msg;
    // The second round shows that the waiting side goes on waiting after its first wake-up instead
    // of ending.
    for (int round = 0; round < 2; ++round) {
        SetEvent(wakeUp);
        EXPECT_TRUE(WaitForPosted(m_hwnd, SRV_IDLE_MESSAGE, msg, 5000)) << "round " << round;
    }
    CloseHandle(wakeUp);
}

TEST_F(SrvWindow, StateChangesOfTheShellReachTheWindow)
{
    MSG msg;
    const wchar_t* cellular = L"System\\State\\Connections\\Cellular";
    // Writing the text that is already there would count as no change and post nothing, so the new
    // text is chosen to differ from the current one.
    const bool hadInternet = GetRegString(cellular, L"descriptions").value_or(L"") == L"Internet";
    SetRegString(cellular, L"descriptions", hadInternet ? L"Internet;MMS" : L"Internet");
    EXPECT_TRUE(WaitForPosted(m_hwnd, SRV_CELLULAR_CHANGED_MESSAGE, msg, 5000));
    const DWORD wifi = GetRegDword(L"System\\State\\Hardware", L"wifi").value_or(0);
    // Flipping the bit guarantees a change whatever was stored: 0 becomes 0x10, and 0x10 becomes
    // 0.
    SetRegDword(L"System\\State\\Hardware", L"wifi", wifi ^ 0x10);
    EXPECT_TRUE(WaitForPosted(m_hwnd, SRV_WIFI_STATE_MESSAGE, msg, 5000));
}

TEST_F(SrvWindow, TodaySettingsGoToTheLastRegisteredLiveWindow)
{
    MSG msg;
    // Nothing registered: answered, and nothing is posted anywhere.
    EXPECT_EQ(SendMessageW(m_hwnd, TODAY_NEW_SETTINGS_MESSAGE, 0, 0), 1);
    // With -1 as the window, PeekMessageW looks only at messages posted to the thread with no
    // window. That is where a post to a null window handle would have ended up.
    EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), TODAY_NEW_SETTINGS_MESSAGE,
                              TODAY_NEW_SETTINGS_MESSAGE, PM_REMOVE));

    HWND first = MakeMessageWindow();
    HWND second = MakeMessageWindow();
    EXPECT_EQ(SendMessageW(m_hwnd, TODAY_REGISTER_MESSAGE, 0, reinterpret_cast<LPARAM>(first)), 1);
    // The second registration replaces the first; there is one Today window, not a list of them.
    EXPECT_EQ(SendMessageW(m_hwnd, TODAY_REGISTER_MESSAGE, 0, reinterpret_cast<LPARAM>(second)), 1);
    EXPECT_EQ(m_wnd.GetTodayWindow(), second);
    EXPECT_EQ(SendMessageW(m_hwnd, TODAY_NEW_SETTINGS_MESSAGE, 0, 0), 1);
    EXPECT_TRUE(WaitForPosted(second, TODAY_NEW_SETTINGS_MESSAGE, msg, 1000));
    EXPECT_FALSE(PeekMessageW(&msg, first, TODAY_NEW_SETTINGS_MESSAGE, TODAY_NEW_SETTINGS_MESSAGE, PM_REMOVE));

    // A Today item that went away is forgotten, not posted to.
    DestroyWindow(second);
    // The window is found to be dead only when there is something to pass on. The sender still
    // gets its 1, and the stored handle is cleared.
    EXPECT_EQ(SendMessageW(m_hwnd, TODAY_NEW_SETTINGS_MESSAGE, 0, 0), 1);
    EXPECT_EQ(m_wnd.GetTodayWindow(), nullptr);
    DestroyWindow(first);
}

TEST_F(SrvWindow, TimersOtherThanOneToThreeAreIgnored)
{
    // A sent WM_TIMER calls the handler at once with the id in wParam, so no such timer has to be
    // running.
    EXPECT_EQ(SendMessageW(m_hwnd, WM_TIMER, 4, 0), 0);
    EXPECT_EQ(SendMessageW(m_hwnd, WM_TIMER, TIME_COST_TIMER_ID, 0), 0);
    EXPECT_TRUE(IsWindow(m_hwnd));
}
