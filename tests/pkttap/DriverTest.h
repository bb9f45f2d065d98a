// The fixture of the driver's tests: a seeded device, the driver loaded through the device
// manager with logging on, and the notice window in slot A.
#pragma once
#include "DriverSession.h"
#include "Frames.h"
#include <gtest/gtest.h>

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers a connection record with the driver (code 13).
    void AddRecord(DWORD id, DWORD counted, DWORD active, const MacAddress* mac = nullptr);
    BOOL Control(DWORD code, DWORD value) { return PktIoControl(code, &value, sizeof value); }
    BOOL Control(DWORD code) { return PktIoControl(code, nullptr, 0); }
    std::vector<TrafficSample> Drain() { return m_session.Drain(m_window); }

    CNoticeWindow m_window;
    CDriverSession m_session;
};
