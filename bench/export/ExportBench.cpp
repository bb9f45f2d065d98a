// Prints the time the service's export handler (the CD_EXPORT_REPORT path: a passive watcher's
// history, then the file) takes for a year of one cellular connection's history as CSV and for
// a month as HTML, 20 applications in every half hour of 2009, and the same split into loading
// and writing. The files' sizes and a hash of their bytes are printed, so a change of the code
// can be checked to write the same files; with a folder argument the files are also copied
// there ("csv N" instead: only the year's CSV, N times, for a profiler). Run it with
// tools/bench, which keeps the Wine server on the core it pins itself to.
// Targets: the year's CSV at most 25 ms, the month's HTML at most 5 ms (medians).
#include "BenchSupport.h"
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "ConnSettings.h"
#include "HistGen.h"
#include "ItemPool.h"
#include "ReportExport.h"
#include "ReportOrders.h"
#include "ResourceLibrary.h"
#include "SrvProtocol.h"
#include "TariffPeriods.h"
#include "TimeLib.h"
#include "TrafficWatcher.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kBenchFolder[] = L"\\LtlyBench\\export";
constexpr wchar_t kVolatile[] = L"\\Application Data\\Volatile";
constexpr wchar_t kConnection[] = L"GPRS1";
constexpr wchar_t kApn[] = L"internet";
constexpr int kApplications = 20;
constexpr int kRounds = 15;
constexpr int kWarmUpRounds = 5;

DWORD Day(int year, int month, int day)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    return SystemTimeToSeconds(st);
}


std::vector<BYTE> ReadBytes(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!bytes.empty())
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

uint64_t Fnv1a(const std::vector<BYTE>& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (BYTE b : bytes)
        hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

// CPU time of this thread in milliseconds, counted in coarse steps: quoted as a mean of rounds.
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

double Median(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void BenchExport(const char* what, DWORD begin, DWORD end, DWORD format, const std::wstring& name,
                 const std::wstring& copyTo, double targetMs)
{
    ReportDefinition definition = {};
    InitReportDefinition(definition, kConnection, begin, end, PERIOD_CUSTOM);
    const std::wstring path = std::wstring(kVolatile) + L"\\" + name;
    ExportRequest request = {};
    InitExportRequest(request, definition, path, format);
    COPYDATASTRUCT data = {};
    data.dwData = CD_EXPORT_REPORT;
    data.cbData = sizeof request;
    data.lpData = &request;

    std::vector<double> whole, load, write;
    LRESULT answer = kExportFailed;
    // A few untimed exports first: the first rounds after the history is written also pay for
    // the system writing that history out.
    for (int r = 0; r < kWarmUpRounds; ++r)
        ExportReportRequest(data);
    const size_t poolBefore = GetItemPoolCounts().usedBytes;
    ResetItemPoolPeak();
    const double cpuBefore = ThreadCpuMilliseconds();
    for (int r = 0; r < kRounds; ++r) {
        CStopwatch watch;
        answer = ExportReportRequest(data);
        whole.push_back(watch.Milliseconds());
    }
    const double cpu = (ThreadCpuMilliseconds() - cpuBefore) / kRounds;
    const double itemMb = static_cast<double>(GetItemPoolCounts().peakUsedBytes - poolBefore) / (1024.0 * 1024.0);
    for (int r = 0; r < kRounds; ++r) {
        CStopwatch watch;
        const CPassiveWatcher watcher(definition);
        load.push_back(watch.Milliseconds());
        watch = CStopwatch();
        ExportReport(request, watcher.GetStoredGroups(), watcher.GetFixedFee());
        write.push_back(watch.Milliseconds());
    }
    const std::vector<BYTE> bytes = ReadBytes(path);
    // The writing's parts: the sums alone (an export to a folder that does not exist sums its
    // groups, then fails to create the file), and the file's bytes written as the writer writes
    // them; the formatting is the rest.
    std::vector<double> sum, file, streamedSums, streamedText;
    if (format == EXPORT_FORMAT_CSV) {
        // The handler's own way: the files priced and summed one at a time, then the text.
        for (int r = 0; r < kRounds; ++r) {
            CStopwatch watch;
            CCsvExport csv;
            {
                const CPassiveWatcher watcher(definition,
                                              [&csv](const std::vector<PeriodGroup>& groups) { csv.Add(groups); });
                csv.Add(watcher.GetStoredGroups());
            }
            streamedSums.push_back(watch.Milliseconds());
            watch = CStopwatch();
            csv.Write(path);
            streamedText.push_back(watch.Milliseconds());
        }
        const CPassiveWatcher watcher(definition);
        for (int r = 0; r < kRounds; ++r) {
            CStopwatch watch;
            ExportCsv(watcher.GetStoredGroups(), L"\\LtlyBench\\no such folder\\x.csv");
            sum.push_back(watch.Milliseconds());
        }
    }
    // The floor: the file's bytes alone in the writer's 128 KB pieces, written as the export
    // writes them (over the last file in place, then cut to length), to a new file (the last
    // one removed before the clock starts), and over the last file truncated first.
    std::vector<double> fresh, truncated;
    for (int r = 0; r < 3 * kRounds; ++r) {
        const int way = r % 3;
        const std::wstring raw = path + L".raw";
        if (way == 1)
            DeleteFileW(raw.c_str());
        CStopwatch watch;
        const HANDLE out = CreateFileW(raw.c_str(), GENERIC_WRITE, 0, nullptr, way == 2 ? CREATE_ALWAYS : OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        for (size_t at = 0; out != INVALID_HANDLE_VALUE && at < bytes.size(); at += 128 * 1024) {
            DWORD done = 0;
            WriteFile(out, bytes.data() + at, static_cast<DWORD>(std::min<size_t>(128 * 1024, bytes.size() - at)),
                      &done, nullptr);
        }
        if (out != INVALID_HANDLE_VALUE) {
            SetEndOfFile(out);
            CloseHandle(out);
        }
        (way == 0 ? file : way == 1 ? fresh : truncated).push_back(watch.Milliseconds());
    }
    DeleteFileW((path + L".raw").c_str());
    std::printf("%-28s median %7.2f ms, best %7.2f ms, CPU %6.2f ms a round (history %6.2f ms, formatting and"
                " writing %6.2f ms",
                what, Median(whole), *std::min_element(whole.begin(), whole.end()), cpu, Median(load), Median(write));
    if (!sum.empty())
        std::printf(": sums %6.2f ms; the handler's file by file: history and sums %6.2f ms, text %6.2f ms",
                    Median(sum), Median(streamedSums), Median(streamedText));
    std::printf(", file writes alone %6.2f ms, to a new file %6.2f ms, truncating the last %6.2f ms); item arrays"
                " held at most %.2f MB; answer %d, %u bytes, hash %016llx; target %.0f ms\n",
                Median(file), Median(fresh), Median(truncated), itemMb, static_cast<int>(answer), static_cast<unsigned>(bytes.size()),
                static_cast<unsigned long long>(Fnv1a(bytes)), targetMs);
    if (!copyTo.empty())
        CopyFileW(path.c_str(), (copyTo + L"\\" + name).c_str(), FALSE);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    SetProcessAffinityMask(GetCurrentProcess(), 1);
    const std::wstring copyTo = argc > 1 ? argv[1] : L"";
    PrepareBenchDataFolder(kBenchFolder);
    CreateDirectoryW(L"\\Application Data", nullptr);
    CreateDirectoryW(kVolatile, nullptr);
    WriteBenchConnection(kConnection, kApn);
    if (!LoadResourceLibrary()) {
        std::printf("the resource library cannot be loaded\n");
        return 1;
    }

    HistoryShape shape;
    shape.firstDay = Day(2009, 1, 1);
    shape.days = 365;
    shape.connections = {{kConnection, kApn}};
    shape.applications = kApplications;
    HistoryWritten written;
    std::wstring error;
    if (!GenerateHistory(shape, written, error)) {
        std::printf("history not written: %ls\n", error.c_str());
        return 1;
    }
    if (!StartAppNameNodes()) {
        std::printf("the report heap cannot be made\n");
        return 1;
    }
    LoadAppIdTable();
    std::printf("history: %u day records of 2009, %u files, %d applications\n",
                static_cast<unsigned>(written.records), static_cast<unsigned>(written.files), kApplications);

    // "csv N": only the year's CSV through the handler, N times, for a profiler; the mean and median.
    if (argc > 2 && std::wstring(argv[1]) == L"csv") {
        ReportDefinition definition = {};
        InitReportDefinition(definition, kConnection, Day(2009, 1, 1), Day(2010, 1, 1), PERIOD_CUSTOM);
        ExportRequest request = {};
        InitExportRequest(request, definition, std::wstring(kVolatile) + L"\\year.csv", EXPORT_FORMAT_CSV);
        COPYDATASTRUCT data = {};
        data.dwData = CD_EXPORT_REPORT;
        data.cbData = sizeof request;
        data.lpData = &request;
        const int rounds = std::max(1, _wtoi(argv[2]));
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            CStopwatch watch;
            ExportReportRequest(data);
            ms.push_back(watch.Milliseconds());
        }
        double total = 0;
        for (double m : ms)
            total += m;
        std::printf("CSV of the year, %d rounds: %.3f ms a round, median %.3f ms\n", rounds, total / rounds, Median(ms));
        return 0;
    }
    BenchExport("CSV of the year:", Day(2009, 1, 1), Day(2010, 1, 1), EXPORT_FORMAT_CSV, L"year.csv", copyTo, 25);
    BenchExport("HTML of a month:", Day(2009, 3, 1), Day(2009, 4, 1), EXPORT_FORMAT_HTML, L"month.html", copyTo, 5);
    BenchExport("CSV of a month:", Day(2009, 3, 1), Day(2009, 4, 1), EXPORT_FORMAT_CSV, L"month.csv", copyTo, 0);
    BenchExport("HTML of the year:", Day(2009, 1, 1), Day(2010, 1, 1), EXPORT_FORMAT_HTML, L"year.html", copyTo, 0);
    return 0;
}
