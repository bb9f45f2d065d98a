// Shared set-up of the watcher tests: an empty installation with its data folder on C:, the
// service's connection records, a frozen clock the tests move, and builders of stored traffic.
#pragma once
#include "ReportProtocol.h"
#include "TariffParams.h"
#include "TestSupport.h"
#include "TrafficRecord.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using TestSupport::T;

inline constexpr wchar_t kWatcherDataFolder[] = L"\\LtlyTest\\watchers";

// Moves the frozen clock of this program to t.
void SetNow(DWORD t);

const AppNameNode* App(const wchar_t* name);
DWORD AppId(const AppNameNode* app);

struct EntryData {
    const AppNameNode* app;
    DWORD received;
    DWORD sent;
};
struct GroupData {
    DWORD key;
    std::vector<EntryData> entries;
};
// A record whose first sample is its first group's key and whose save time is `saveTime` (the
// last group's key when 0).
TrafficRecordData Record(std::initializer_list<GroupData> groups, DWORD saveTime = 0);

// A connection's settings entry, and its one tariff period.
void WriteConnection(const std::wstring& name, const std::wstring& apn);
void WriteTariff(const std::wstring& name, const TariffParams& params);
// A tariff that charges 1 per byte at every hour, with the included volume and billing day.
TariffParams BytePriceTariff(int64_t inclusive, DWORD billingDay);

// Appends the record to the connection's monthly file of its first sample.
void AppendToMonthFile(const std::wstring& connection, const std::wstring& apn, const TrafficRecordData& record);
// Makes the data store's entry of the connection id hold exactly this record.
void SetStoreEntry(DWORD connectionId, const TrafficRecordData& record);

ReportDefinition Definition(const std::wstring& connection, DWORD kind, DWORD begin = 0, DWORD end = 0,
                            DWORD appId = kAllApplications);

uint64_t TotalBytes(const std::vector<PeriodGroup>& groups);
double TotalCost(const std::vector<PeriodGroup>& groups);

// The store's records: "usb", "wifi", "bluetooth" (1-3), then "GPRS1" (4, internet), counted
// and active. The store's entries are emptied before and after each test.
class WatcherTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
