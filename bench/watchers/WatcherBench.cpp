// Prints the time to load and price one month and one year of stored history for one cellular
// connection with 20 applications in every half hour, from a generated data folder (thirteen
// calendar months up to today), and the same through a passive watcher's reset (history, data
// store and fee; its billing periods depend on today's date). Run it with tools/bench, which
// keeps the Wine server on the core it pins itself to. The first round reads files the system
// has just written; the median is the figure to quote.
#include "BenchSupport.h"
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "ConnSettings.h"
#include "ConnectionFacts.h"
#include "ItemPool.h"
#include "HistGen.h"
#include "RegistryKey.h"
#include "TariffPeriods.h"
#include "TariffCost.h"
#include "TimeLib.h"
#include "TrafficFile.h"
#include "DataFiles.h"
#include "Network.h"
#include "ConnectionList.h"
#include "LittleEndian.h"
#include "TrafficWatcher.h"
#include "WatcherHistory.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kBenchFolder[] = L"\\LtlyBench\\watchers";
constexpr wchar_t kConnection[] = L"GPRS1";
constexpr wchar_t kApn[] = L"internet";
constexpr int kApplications = 20;
constexpr int kRounds = 15;


ReportDefinition CustomDefinition(DWORD begin, DWORD end)
{
    ReportDefinition definition = {};
    InitReportDefinition(definition, kConnection, begin, end, PERIOD_CUSTOM);
    return definition;
}

size_t CountItems(const std::vector<PeriodGroup>& groups)
{
    size_t items = 0;
    for (const PeriodGroup& group : groups)
        items += group.items.size();
    return items;
}

double SumCost(const std::vector<PeriodGroup>& groups)
{
    double cost = 0.0;
    for (const PeriodGroup& group : groups)
        for (const PricedItem& item : group.items)
            cost += item.cost;
    return cost;
}

// CPU time of this thread in milliseconds; steadier than the wall clock on a busy machine,
// though counted in coarse steps, so it is given as the mean of all rounds.
double ThreadCpuMilliseconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0.0;
    const auto ticks = [](const FILETIME& ft) {
        return static_cast<double>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10000.0;
}

void Report(const char* what, std::vector<double>& ms, double cpuMs, const std::vector<PeriodGroup>& groups)
{
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s first %7.2f ms, median %7.2f ms, best %7.2f ms, CPU %7.2f ms a round"
                " (%u groups, %u items, cost %.2f)\n",
                what, first, ms[ms.size() / 2], ms.front(), cpuMs / static_cast<double>(ms.size()),
                static_cast<unsigned>(groups.size()), static_cast<unsigned>(CountItems(groups)), SumCost(groups));
}

void BenchLoad(const char* what, const ReportDefinition& definition)
{
    std::vector<double> ms;
    std::vector<PeriodGroup> groups;
    CUsedVolume used;
    const double cpu = ThreadCpuMilliseconds();
    for (int r = 0; r < kRounds; ++r) {
        CStopwatch watch;
        LoadWatcherHistory(definition, groups, used);
        ms.push_back(watch.Milliseconds());
    }
    Report(what, ms, ThreadCpuMilliseconds() - cpu, groups);
}

// The year split into the stages of a plain reader, each timed on its own: reading the files,
// finding the records' groups, parsing their entries into records (application ids to names),
// and pricing the records; what the load itself adds is the used volume and the period copy.
void BenchStages(const ReportDefinition& definition)
{
    std::vector<std::wstring> paths;
    SYSTEMTIME cursor = SecondsToSystemTime(definition.begin);
    ToBillingMonthStart(cursor, 1);
    const SYSTEMTIME end = SecondsToSystemTime(definition.end);
    const std::wstring apn = GetApnByConnectionName(kConnection);
    for (; CompareSystemTimes(cursor, end) < 0; NextBillingMonth(cursor, 1))
        paths.push_back(GetDataFileName(GetConnectionType(kConnection), kConnection, apn, cursor.wMonth, cursor.wYear));
    const ConnectionTariff tariff = ReadConnectionTariff(kConnection);
    std::vector<std::vector<BYTE>> files(paths.size());
    double read = 0, scan = 0, parse = 0, price = 0;
    size_t items = 0;
    for (int r = 0; r < kRounds; ++r) {
        CStopwatch watch;
        for (size_t i = 0; i < paths.size(); ++i) {
            const HANDLE file = CreateFileW(paths[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                continue;
            files[i].resize(GetFileSize(file, nullptr));
            DWORD got = 0;
            ReadFile(file, files[i].data(), static_cast<DWORD>(files[i].size()), &got, nullptr);
            CloseHandle(file);
        }
        read += watch.Milliseconds();
        std::vector<std::vector<RecordGroupSpan>> spans;
        std::vector<const BYTE*> starts;
        watch = CStopwatch();
        for (const std::vector<BYTE>& bytes : files)
            for (size_t at = 0; bytes.size() - at >= kRecordHeaderBytes;) {
                const DWORD size = GetLe32(bytes.data() + at);
                spans.emplace_back();
                starts.push_back(bytes.data() + at + 4);
                ScanRecordGroups(bytes.data() + at + 4, size - 4, &spans.back());
                at += size;
            }
        scan += watch.Milliseconds();
        std::vector<TrafficRecordData> records(spans.size());
        watch = CStopwatch();
        for (size_t k = 0; k < spans.size(); ++k) {
            records[k].firstSample = GetLe32(starts[k]);
            records[k].saveTime = GetLe32(starts[k] + 4);
            records[k].groups.resize(spans[k].size());
            for (size_t g = 0; g < spans[k].size(); ++g)
                ParseGroup(starts[k] + spans[k][g].offset, spans[k][g].size - 4, records[k].groups[g]);
        }
        parse += watch.Milliseconds();
        PricedRecord priced;
        items = 0;
        watch = CStopwatch();
        for (const TrafficRecordData& record : records) {
            PriceTrafficRecord(tariff.params, record, priced, 0, true);
            items += priced.groups.size();
        }
        price += watch.Milliseconds();
    }
    const double n = kRounds;
    std::printf("stages of the year, mean a round: read %.2f ms, group scan %.2f ms, entry parse %.2f ms,"
                " pricing %.2f ms (%u groups)\n", read / n, scan / n, parse / n, price / n, static_cast<unsigned>(items));
}

// What a load of the period holds at once against the bytes of the files it reads: the most
// item-array bytes the pool had in use during the load, the groups array and the file buffer.
void BenchMemory(const char* what, const ReportDefinition& definition)
{
    SYSTEMTIME cursor = SecondsToSystemTime(definition.begin);
    ToBillingMonthStart(cursor, 1);
    const SYSTEMTIME end = SecondsToSystemTime(definition.end);
    const std::wstring apn = GetApnByConnectionName(kConnection);
    uint64_t stored = 0;
    for (; CompareSystemTimes(cursor, end) < 0; NextBillingMonth(cursor, 1)) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        const std::wstring path =
            GetDataFileName(GetConnectionType(kConnection), kConnection, apn, cursor.wMonth, cursor.wYear);
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            stored += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    std::vector<PeriodGroup> groups;
    CUsedVolume used;
    const size_t before = GetItemPoolCounts().usedBytes;
    ResetItemPoolPeak();
    LoadWatcherHistory(definition, groups, used);
    const ItemPoolCounts counts = GetItemPoolCounts();
    const double items = static_cast<double>(counts.peakUsedBytes - before);
    const double array = static_cast<double>(groups.capacity() * sizeof(PeriodGroup));
    const double buffer = static_cast<double>(GetHistoryFileBufferBytes());
    const double mb = 1024.0 * 1024.0;
    std::printf("%-44s stored %.2f MB; held at most %.2f MB = %.2f x stored (item arrays %.2f MB, %u-byte items;"
                " groups array %.2f MB; file buffer %.2f MB); pool holds %.2f MB\n",
                what, static_cast<double>(stored) / mb, (items + array + buffer) / mb,
                (items + array + buffer) / static_cast<double>(stored), items / mb,
                static_cast<unsigned>(sizeof(PricedItem)), array / mb, buffer / mb,
                static_cast<double>(counts.heldBytes) / mb);
}

// The look-ups every load makes once per connection, each timed on its own.
void BenchLookups()
{
    const auto time = [](const char* what, auto call) {
        std::vector<double> ms;
        for (int r = 0; r < kRounds; ++r) {
            CStopwatch watch;
            call();
            ms.push_back(watch.Milliseconds());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-40s median %6.3f ms\n", what, ms[ms.size() / 2]);
    };
    time("ReadConnectionTariff", [] { ReadConnectionTariff(kConnection); });
    time("ReadConnectionTariffFromRegistry", [] { ReadConnectionTariffFromRegistry(kConnection); });
    time("GetKeptDataFilePrefix", [] { GetKeptDataFilePrefix(kConnection); });
    time("GetConnectionType", [] { GetConnectionType(kConnection); });
    time("GetApnByConnectionName", [] { GetApnByConnectionName(kConnection); });
    time("GetDataFileName", [] { GetDataFileName(GetConnectionType(kConnection), kConnection, kApn, 1, 2000); });
    time("ReadConnectionSettings", [] {
        std::vector<ConnSetting> settings;
        ReadConnectionSettings(settings);
    });
    const std::wstring missing = GetDataFileName(GetConnectionType(kConnection), kConnection, kApn, 1, 2000);
    time("CreateFileW of a missing file", [&] {
        const HANDLE file = CreateFileW(missing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    });
}

// A watcher made and destroyed, as an export does; a reset of a listed watcher costs the same.
void BenchPassiveWatcher(const char* what, DWORD kind)
{
    ReportDefinition definition = CustomDefinition(0, 0);
    definition.periodKind = kind;
    std::vector<double> ms;
    std::vector<PeriodGroup> groups;
    double cpu = 0.0;
    for (int r = 0; r < kRounds; ++r) {
        const double cpuBefore = ThreadCpuMilliseconds();
        CStopwatch watch;
        {
            CPassiveWatcher watcher(definition);
            if (r == 0)
                groups = watcher.GetStoredGroups();
        }
        ms.push_back(watch.Milliseconds());
        cpu += ThreadCpuMilliseconds() - cpuBefore;
    }
    Report(what, ms, cpu, groups);
}

} // namespace

int main(int argc, char** argv)
{
    SetProcessAffinityMask(GetCurrentProcess(), 1);
    PrepareBenchDataFolder(kBenchFolder);
    WriteBenchConnection(kConnection, kApn);

    // Thirteen whole calendar months up to the end of the last one, and this month so far.
    SYSTEMTIME cursor = SecondsToSystemTime(GetTodayStart());
    ToBillingMonthStart(cursor, 1);
    const DWORD thisMonth = SystemTimeToSeconds(cursor);
    PrevBillingMonth(cursor, 1);
    const DWORD lastMonth = SystemTimeToSeconds(cursor);
    for (int i = 0; i < 12; ++i)
        PrevBillingMonth(cursor, 1);
    const DWORD firstMonth = SystemTimeToSeconds(cursor);
    const DWORD yearBefore = [&] {
        SYSTEMTIME st = SecondsToSystemTime(thisMonth);
        st.wYear = static_cast<WORD>(st.wYear - 1);
        return SystemTimeToSeconds(st);
    }();

    HistoryShape shape;
    shape.firstDay = firstMonth;
    shape.days = static_cast<int>((GetTodayStart() - firstMonth) / 86400);
    shape.connections = {{kConnection, kApn}};
    shape.applications = kApplications;
    HistoryWritten written;
    std::wstring error;
    CStopwatch generation;
    if (!GenerateHistory(shape, written, error)) {
        std::printf("history not written: %ls\n", error.c_str());
        return 1;
    }
    std::printf("history: %u day records, %u files, %d applications, written in %.0f ms\n",
                static_cast<unsigned>(written.records), static_cast<unsigned>(written.files), kApplications,
                generation.Milliseconds());

    if (!StartAppNameNodes()) {
        std::printf("the report heap cannot be made\n");
        return 1;
    }
    LoadAppIdTable();

    // "files N": only opening and reading the two files a month's load reads (the month and the
    // one before it, for the billing month's earlier traffic), N times: the system's floor.
    if (argc > 2 && std::string(argv[1]) == "files") {
        const std::wstring apn = GetApnByConnectionName(kConnection);
        SYSTEMTIME c = SecondsToSystemTime(lastMonth);
        std::vector<std::wstring> paths;
        paths.push_back(GetDataFileName(GetConnectionType(kConnection), kConnection, apn, c.wMonth, c.wYear));
        PrevBillingMonth(c, 1);
        paths.push_back(GetDataFileName(GetConnectionType(kConnection), kConnection, apn, c.wMonth, c.wYear));
        std::vector<BYTE> buffer(1 << 20);
        const int rounds = std::max(1, std::atoi(argv[2]));
        double open = 0, read = 0;
        for (int r = 0; r < rounds; ++r)
            for (const auto& path : paths) {
                CStopwatch w;
                const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
                LARGE_INTEGER size = {};
                GetFileSizeEx(file, &size);
                open += w.Milliseconds();
                CStopwatch w2;
                DWORD got = 0;
                ReadFile(file, buffer.data(), static_cast<DWORD>(size.QuadPart), &got, nullptr);
                CloseHandle(file);
                read += w2.Milliseconds();
            }
        std::printf("two files: open %.3f ms, read+close %.3f ms a round\n", open / rounds, read / rounds);
        return 0;
    }
    // "month N" or "year N": only that load, N times, for a profiler; the mean and median.
    if (argc > 2 && (std::string(argv[1]) == "month" || std::string(argv[1]) == "year")) {
        const bool year = std::string(argv[1]) == "year";
        const ReportDefinition definition = CustomDefinition(year ? yearBefore : lastMonth, thisMonth);
        std::vector<PeriodGroup> groups;
        CUsedVolume used;
        std::vector<double> ms;
        CStopwatch watch;
        const int rounds = std::max(1, std::atoi(argv[2]));
        for (int r = 0; r < rounds; ++r) {
            CStopwatch one;
            LoadWatcherHistory(definition, groups, used);
            ms.push_back(one.Milliseconds());
        }
        const double mean = watch.Milliseconds() / rounds;
        std::sort(ms.begin(), ms.end());
        std::printf("%s, %d rounds: %.3f ms a round, median %.3f ms\n", year ? "twelve calendar months" : "one calendar month",
                    rounds, mean, ms[ms.size() / 2]);
        return 0;
    }
    BenchLoad("LoadWatcherHistory, one calendar month:", CustomDefinition(lastMonth, thisMonth));
    BenchLoad("LoadWatcherHistory, twelve calendar months:", CustomDefinition(yearBefore, thisMonth));
    BenchStages(CustomDefinition(yearBefore, thisMonth));
    BenchMemory("memory of twelve months:", CustomDefinition(yearBefore, thisMonth));
    BenchLookups();
    {
        // Everything but keeping the items: an application filter that matches none.
        ReportDefinition none = CustomDefinition(yearBefore, thisMonth);
        none.appId = 0x7FFFFFF0;
        BenchLoad("twelve months, no item kept:", none);
        // The fixed part of a load: the tariff, the access point and the file names, no file.
        BenchLoad("a month without a file:", CustomDefinition(firstMonth - 62 * 86400, firstMonth - 31 * 86400));
    }
    BenchPassiveWatcher("Passive watcher, previous billing month:", PERIOD_PREV_BILLING_MONTH);
    BenchPassiveWatcher("Passive watcher, current billing year:", PERIOD_BILLING_YEAR);
    std::printf("targets (medians): twelve months at most 10 ms, one month at most 1 ms\n");
    return 0;
}
