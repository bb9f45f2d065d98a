// Shared set-up of the report tests: a frozen clock, the resource library, the shared heap with
// its name nodes, and helpers that make stored groups.
#pragma once
#include "TestSupport.h"
#include "TrafficRecord.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <initializer_list>
#include <string>
#include <vector>

using TestSupport::T;

// Every "now" of this program, until a test moves the clock.
inline constexpr wchar_t kFrozenNow[] = L"2009-03-15 12:00:00";
inline constexpr wchar_t kReportsFolder[] = L"\\LtlyTest\\reports";

DWORD FrozenNow();

const AppNameNode* App(const std::wstring& name);
PricedItem Item(const std::wstring& app, uint64_t received, uint64_t sent, double cost = 0);
PeriodGroup Group(DWORD key, std::initializer_list<PricedItem> items);

// A file of the test folder (recreated empty for each test).
std::wstring ReportsFile(const std::wstring& name);

class ReportsTest : public testing::Test {
protected:
    void SetUp() override;
};
