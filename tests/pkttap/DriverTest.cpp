// The driver tests' fixture.
#include "DriverTest.h"
#include "ConnectionRecord.h"
#include "TestSupport.h"
#include <cstring>

void DriverTest::SetUp()
{
    TestDevice::Seed();
    ASSERT_TRUE(m_session.Start(m_window.Handle()));
}

void DriverTest::TearDown()
{
    m_session.Stop();
    // Logging off lets the library go at the end of the cycle (a discovery thread may hold it
    // a moment longer), so the next test starts with a freshly loaded driver.
    EXPECT_TRUE(TestSupport::WaitUntil([] { return GetModuleHandleW(L"PktTap.dll") == nullptr; }, 5000));
}

void DriverTest::AddRecord(DWORD id, DWORD counted, DWORD active, const MacAddress* mac)
{
    ConnectionRecord record = MakeConnectionRecord(L"Internet", L"internet.example", id, counted, active);
    if (mac)
        memcpy(record.mac, mac->b, 6);
    ASSERT_TRUE(PktIoControl(IOCTL_PKT_ADD_CONNECTION, &record, sizeof record));
}
