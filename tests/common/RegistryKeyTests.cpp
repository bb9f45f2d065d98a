// Registry key wrapper: default write-back rules, enumeration and 64-bit values.
#include "RegistryKey.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

const wchar_t kKey[] = L"Software\\Orn Labs\\Orn Linktally\\Test";

// Several tests start from a missing kKey, so the reset has to remove the key together with its
// values.
class RegistryKeyTest : public testing::Test {
protected:
    void SetUp() override { ResetProductKey(); }
    void TearDown() override { ResetProductKey(); }
};

} // namespace

TEST_F(RegistryKeyTest, MissingNumberWritesDefaultBackWithoutMarkingDirty)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_TRUE(key.GetHandle());
    EXPECT_TRUE(key.IsDirty()); // the key was created
    // The first object is already dirty from creating the key. Only a second one, opened on the
    // existing key, can show whether the write-back sets the flag.
    CRegistryKey again(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_FALSE(again.IsDirty());
    EXPECT_EQ(5u, again.GetDWORD(L"n", 5));
    EXPECT_FALSE(again.IsDirty());
    EXPECT_EQ(std::optional<DWORD>(5), GetRegDword(kKey, L"n"));
}

TEST_F(RegistryKeyTest, NoDefaultNumberStaysMissing)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    // This special default is returned like any other but turns the write-back off, so the value
    // stays missing.
    EXPECT_EQ(REGKEY_NO_DEFAULT, key.GetDWORD(L"n", REGKEY_NO_DEFAULT));
    EXPECT_FALSE(GetRegType(kKey, L"n"));
}

TEST_F(RegistryKeyTest, NumberReadIgnoresTypeUpToFourBytes)
{
    // The bytes are stored lowest first, so 78 56 34 12 reads as 0x12345678 although the value's
    // type is binary.
    SetRegBinary(kKey, L"four", {0x78, 0x56, 0x34, 0x12});
    SetRegBinary(kKey, L"eight", {1, 2, 3, 4, 5, 6, 7, 8});
    SetRegBinary(kKey, L"two", {0xFF, 0xFF});
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(0x12345678u, key.GetDWORD(L"four", 7));
    // The upper bytes of a short value are zero, not stack garbage.
    EXPECT_EQ(0xFFFFu, key.GetDWORD(L"two", 7));
    // Too long for a number: the default is answered and the stored value is kept.
    EXPECT_EQ(7u, key.GetDWORD(L"eight", 7));
    EXPECT_EQ(8u, GetRegBinary(kKey, L"eight")->size());
}

TEST_F(RegistryKeyTest, StringOfOtherTypeGivesDefaultAndKeepsValue)
{
    SetRegDword(kKey, L"s", 9);
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    // Strings are stricter than numbers: a value of another type is not converted. Since it
    // exists, the default is returned but not written over it.
    EXPECT_EQ(L"dflt", key.GetString(L"s", L"dflt"));
    EXPECT_EQ(std::optional<DWORD>(9), GetRegDword(kKey, L"s"));
}

TEST_F(RegistryKeyTest, MissingStringWithEmptyDefaultIsWrittenAndMarksDirty)
{
    { CRegistryKey create(HKEY_LOCAL_MACHINE, kKey); }
    // The temporary object above has created the key, so this one starts clean and the flag
    // checked below can come only from the string write-back. A number's write-back leaves the
    // flag alone.
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(L"", key.GetString(L"s", L""));
    EXPECT_TRUE(key.IsDirty());
    // Two zero bytes are one wide terminator: the empty text is stored as a real string value, not
    // as a value of size zero.
    EXPECT_EQ(std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{0, 0}), GetRegBinary(kKey, L"s"));
    // With no default argument the answer is also empty, but nothing is stored.
    EXPECT_EQ(L"", key.GetString(L"t"));
    EXPECT_FALSE(GetRegType(kKey, L"t"));
}

TEST_F(RegistryKeyTest, StringWithoutTerminatorOrOddSizeIsReadWhole)
{
    HKEY h;
    // The plain registry calls let the test choose byte counts that do not match a terminated
    // string.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    const wchar_t text[] = L"abc";
    RegSetValueExW(h, L"raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6); // no terminator
    RegSetValueExW(h, L"odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 5); // half a character
    RegCloseKey(h);
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(L"abc", key.GetString(L"raw", L"x"));
    // Five bytes hold "ab" and half of "c". Only the two whole characters are checked; what
    // follows them is left open.
    EXPECT_EQ(L"ab", key.GetString(L"odd", L"x").substr(0, 2));
}

TEST_F(RegistryKeyTest, WritesWithInvalidNamesOrDataFail)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_FALSE(key.SetDWORD(nullptr, 1));
    // The cast gives the null a string pointer type, which settles the choice of overload.
    EXPECT_FALSE(key.SetString(L"a", static_cast<LPCWSTR>(nullptr)));
    EXPECT_FALSE(key.SetBinary(L"b", nullptr, 4));
    // A null name gives an empty text and not the default that was passed.
    EXPECT_EQ(L"", key.GetString(nullptr, L"x"));
}

TEST_F(RegistryKeyTest, OpenWithoutCreateFailsForMissingKey)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey, FALSE);
    EXPECT_FALSE(key.GetHandle());
    EXPECT_FALSE(RegKeyExists(kKey));
    // Reads on a key that is not open answer their defaults and write nothing.
    EXPECT_EQ(3u, key.GetDWORD(L"n", 3));
    EXPECT_FALSE(RegKeyExists(kKey));
}

TEST_F(RegistryKeyTest, EnumerationEndsWithEmptyName)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    { CRegistryKey a(key.GetHandle(), L"a"); CRegistryKey b(key.GetHandle(), L"b"); }
    std::wstring name;
    // The key object remembers the position between EnumFirstKey and EnumNextKey. Running past the
    // end returns false and clears the name, while EnumKey takes a zero-based index, so 1 is "b".
    ASSERT_TRUE(key.EnumFirstKey(name));
    EXPECT_EQ(L"a", name);
    ASSERT_TRUE(key.EnumNextKey(name));
    EXPECT_EQ(L"b", name);
    EXPECT_FALSE(key.EnumNextKey(name));
    EXPECT_EQ(L"", name);
    ASSERT_TRUE(key.EnumKey(name, 1));
    EXPECT_EQ(L"b", name);
}

TEST_F(RegistryKeyTest, QwordRoundTripsLowByteFirst)
{
    // Reading from a missing key gives 0 and, unlike opening through the wrapper's default, does
    // not create the key.
    EXPECT_EQ(0u, ReadRegistryQword(HKEY_LOCAL_MACHINE, kKey, L"q"));
    EXPECT_FALSE(RegKeyExists(kKey));
    ASSERT_TRUE(WriteRegistryQword(HKEY_LOCAL_MACHINE, kKey, L"q", 0x0102030405060708ull));
    EXPECT_EQ((std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}), *GetRegBinary(kKey, L"q"));
    EXPECT_EQ(0x0102030405060708ull, ReadRegistryQword(HKEY_LOCAL_MACHINE, kKey, L"q"));
    // A four-byte value is accepted and widened with zeros: 01 00 00 80 gives 0x80000001, with no
    // sign extension into the upper half.
    SetRegBinary(kKey, L"four", {1, 0, 0, 0x80});
    EXPECT_EQ(0x80000001ull, ReadRegistryQword(HKEY_LOCAL_MACHINE, kKey, L"four"));
    WriteRegistryQword(HKEY_LOCAL_MACHINE, kKey, L"neg", static_cast<uint64_t>(-1LL));
    EXPECT_EQ(static_cast<uint64_t>(-1LL), ReadRegistryQword(HKEY_LOCAL_MACHINE, kKey, L"neg"));
}
