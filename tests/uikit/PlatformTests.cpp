// The shell edition answers and their caching. Linked first: these answers are cached for the
// whole program, so they must be asked here before any other test asks them.
#include "Platform.h"
#include "Shell.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace TestSupport;

TEST(Platform, FailedQueryIsAskedAgainOnlyForPocketPc)
{
    const auto saved = GetRegString(kScreenKey, L"Platform");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScreenKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegDeleteValueW(key, L"Platform");
    RegCloseKey(key);

    EXPECT_FALSE(IsPocketPC());
    EXPECT_FALSE(IsSmartphone());

    ASSERT_TRUE(SetRegString(kScreenKey, L"Platform", L"PocketPC"));
    EXPECT_TRUE(IsPocketPC()); // a failed query is asked again
    ASSERT_TRUE(SetRegString(kScreenKey, L"Platform", L"Smartphone"));
    EXPECT_FALSE(IsSmartphone()); // the failed first query holds for the program's life
    EXPECT_TRUE(IsPocketPC());    // a successful one too

    if (saved)
        SetRegString(kScreenKey, L"Platform", *saved);
    else if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScreenKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"Platform");
        RegCloseKey(key);
    }
}
