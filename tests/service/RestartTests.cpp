// The restart path chosen by the system version.
#include "Restart.h"
#include <gtest/gtest.h>

TEST(Restart, PathFollowsTheSystemVersion)
{
    const struct {
        DWORD major, minor;
        RestartPath path;
    } cases[] = {
        {6, 0, RestartPath::ExitWindowsEx},        {5, 2, RestartPath::ExitWindowsEx},
        {5, 0, RestartPath::ExitWindowsEx},        {4, 99, RestartPath::SetSystemPowerState},
        {4, 21, RestartPath::SetSystemPowerState}, {4, 20, RestartPath::SetSystemPowerState},
        {4, 19, RestartPath::KernelIoControl},     {4, 10, RestartPath::KernelIoControl},
        {3, 30, RestartPath::KernelIoControl},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetRestartPath(c.major, c.minor), c.path) << c.major << "." << c.minor;
}
