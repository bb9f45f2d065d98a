// The resource library is found beside the program and its texts are read by id.
#include "ResourceLibrary.h"
#include <gtest/gtest.h>

TEST(ResourceLibrary, LoadsAsDataFileAndReadsStrings)
{
    ASSERT_TRUE(LoadResourceLibrary());
    EXPECT_EQ(LoadResourceLibrary(), GetResourceLibrary());
    EXPECT_FALSE(LoadResString(119).empty());
    EXPECT_TRUE(LoadResString(65000).empty());
    const HINSTANCE library = GetResourceLibrary();
    EXPECT_TRUE(LoadImageW(library, MAKEINTRESOURCEW(127), IMAGE_ICON, 16, 16, 0));
    FreeResourceLibrary();
    EXPECT_TRUE(LoadResString(119).empty());
}
