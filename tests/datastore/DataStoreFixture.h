// Shared set-up of the data store tests: an empty installation whose data folder lies on C:,
// a frozen clock, and helpers that spell out the bytes of stored records.
#pragma once
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using TestSupport::AppIdEntryBytes;
using TestSupport::Bytes;
using TestSupport::Concat;
using TestSupport::Le;
using TestSupport::T;

inline constexpr wchar_t kTestDataFolder[] = L"\\LtlyTest\\datastore";
// Every "now" of this program (the clock is frozen for the whole test run).
inline constexpr wchar_t kFrozenNow[] = L"2009-03-15 12:00:00";

DWORD FrozenNow();

std::wstring DataFile(const std::wstring& name);
Bytes ReadData(const std::wstring& name);
bool WriteData(const std::wstring& name, const Bytes& bytes);
bool DataExists(const std::wstring& name);

// Runs one (disabled) test of this program in a child process; its exit code, or
// kChildRanNoTest when its report shows the test did not run (a filter that matched nothing
// also exits 0).
inline constexpr DWORD kChildRanNoTest = 0xFFFFFFFE;
DWORD RunInChildProcess(const std::wstring& testName);

class DataStoreTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
