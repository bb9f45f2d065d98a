// The wake-up thread: the named event calls the idle callback, the stop event ends the thread,
// and a stop that times out leaves the thread's handles to it.
#include "WakeUpThread.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>

using TestSupport::WaitUntil;

namespace {

class CCountingIdle : public CIdleHandler {
public:
    BOOL OnIdle() override
    {
        ++calls;
        if (release)
            WaitForSingleObject(release, INFINITE);
        return FALSE;
    }
    std::atomic<int> calls{0};
    HANDLE release = nullptr; // when set, OnIdle blocks until it is signalled
};

// The test's own handle keeps the named event alive, so a set made before the thread has
// opened the event is not lost with the last handle.
class CWakeUpEvent {
public:
    CWakeUpEvent() : m_event(CreateEventW(nullptr, FALSE, FALSE, kWakeUpEventName)) {}
    ~CWakeUpEvent() { CloseHandle(m_event); }
    void Set() { SetEvent(m_event); }

private:
    HANDLE m_event;
};

DWORD ThreadExitCode(HANDLE thread)
{
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    return code;
}

} // namespace

TEST(WakeUpThread, NamedEventCallsIdleAndStopEndsThreadWithZero)
{
    CWakeUpEvent wakeUp;
    CCountingIdle idle;
    WakeUpThreadRecord record;
    record.idleHandler = &idle;
    ASSERT_TRUE(StartWakeUpThread(record));
    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), record.thread, GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));

    wakeUp.Set();
    EXPECT_TRUE(WaitUntil([&] { return idle.calls == 1; }, 5000));
    wakeUp.Set();
    EXPECT_TRUE(WaitUntil([&] { return idle.calls == 2; }, 5000));

    EXPECT_TRUE(StopWakeUpThread(record));
    EXPECT_EQ(record.thread, nullptr);
    EXPECT_EQ(record.stopEvent, nullptr);
    EXPECT_EQ(ThreadExitCode(thread), 0u);
    CloseHandle(thread);
}

TEST(WakeUpThread, StopThatTimesOutLeavesHandlesOpenAndThreadEndsLater)
{
    // Outlives the test, so a thread left behind by a failure never calls a dead object.
    static CCountingIdle idle;
    idle.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CWakeUpEvent wakeUp;
    WakeUpThreadRecord record;
    record.idleHandler = &idle;
    ASSERT_TRUE(StartWakeUpThread(record));
    wakeUp.Set();
    ASSERT_TRUE(WaitUntil([&] { return idle.calls == 1; }, 5000));

    // The thread is held inside OnIdle, so the stop cannot complete.
    EXPECT_FALSE(StopWakeUpThread(record, 200));
    const HANDLE thread = record.thread;
    const HANDLE stopEvent = record.stopEvent;
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(stopEvent, nullptr);
    EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_OBJECT_0) << "the stop event stays open and set";

    // The thread never reads the record again: scribbling over it changes nothing.
    record = WakeUpThreadRecord();
    SetEvent(idle.release);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ThreadExitCode(thread), 0u);
    CloseHandle(thread);
    CloseHandle(stopEvent);
    CloseHandle(idle.release);
}

TEST(WakeUpThread, EndsWithMinusOneWhenTheNamedEventCannotBeMade)
{
    // Another kind of object already holds the name.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kWakeUpEventName);
    ASSERT_NE(mutex, nullptr);
    CCountingIdle idle;
    WakeUpThreadRecord record;
    record.idleHandler = &idle;
    ASSERT_TRUE(StartWakeUpThread(record));
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), record.thread, GetCurrentProcess(), &thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ThreadExitCode(thread), 0xFFFFFFFFu);
    EXPECT_TRUE(StopWakeUpThread(record));
    EXPECT_EQ(idle.calls, 0);
    CloseHandle(thread);
    CloseHandle(mutex);
}
