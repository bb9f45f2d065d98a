// Entry of every test program: device paths resolve on drive C:, never on the Linux root.
#include <windows.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetCurrentDirectoryW(L"C:\\");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
