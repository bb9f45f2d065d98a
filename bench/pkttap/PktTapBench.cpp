// Prints nanoseconds per packet through the driver's logging entry points into its counters
// (one flow and 10 flows, 1 to 4 threads) beside a bare baseline of the same loop, the aggregate
// rate per thread count, whether every byte was counted, and the cost of one drain; each figure
// is the fastest of a few runs. The driver is loaded and started through the device manager as
// the service does it. Run under Wine from drive C:
// (tools/wine-run) with an X display.
#include "BenchSupport.h"
#include "KernelData.h"
#include "NdisLogging.h"
#include "PacketLogging.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr BYTE kDeviceMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr BYTE kGatewayMac[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
constexpr wchar_t kWifiKey[] = L"Software\\Orn Labs\\Orn Linktally\\ConnSettings\\WiFi";
constexpr DWORD kOwner = 0x6C000010;
constexpr int kPacketsPerThread = 200000;

// An Ethernet frame of 1000 bytes with UDP between the device's port and port 53, received
// (to the device) or sent (from it).
std::vector<BYTE> Frame(WORD port, bool received = true)
{
    std::vector<BYTE> f(1000, 0);
    memcpy(f.data(), received ? kDeviceMac : kGatewayMac, 6);
    memcpy(f.data() + 6, received ? kGatewayMac : kDeviceMac, 6);
    f[12] = 0x08;
    f[14] = 0x45;
    f[23] = 17;
    const WORD source = received ? 53 : port;
    const WORD destination = received ? port : 53;
    f[34] = static_cast<BYTE>(source >> 8);
    f[35] = static_cast<BYTE>(source);
    f[36] = static_cast<BYTE>(destination >> 8);
    f[37] = static_cast<BYTE>(destination);
    return f;
}

void SetWifiSettings()
{
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWifiKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return;
    const DWORD one = 1;
    RegSetValueExW(h, L"Present", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegSetValueExW(h, L"enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegSetValueExW(h, L"mac_address", 0, REG_BINARY, kDeviceMac, 6);
    RegCloseKey(h);
}

LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == PKT_FIRST_COUNTER_MESSAGE || msg == PKT_COUNTER_UPDATE_MESSAGE) {
        if (msg == PKT_FIRST_COUNTER_MESSAGE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
        return 1;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

struct Driver {
    HWND window = nullptr;
    PFN_LOG_RX_CONTIG_PACKET rxContig = nullptr;
    PFN_LOG_TX_NDIS_PACKET txNdis = nullptr;

    const TrafficCounterList* List() const
    {
        return reinterpret_cast<const TrafficCounterList*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
};

bool StartDriver(Driver& driver)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = NoticeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LtlyBenchNotice";
    RegisterClassW(&wc);
    driver.window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (!driver.window || !PktIoControl(IOCTL_PKT_START, nullptr, 0) || !RegisterPktWindow(driver.window))
        return false;
    HMODULE module = GetModuleHandleW(L"PktTap.dll");
    if (!module)
        return false;
    driver.rxContig = reinterpret_cast<PFN_LOG_RX_CONTIG_PACKET>(reinterpret_cast<void*>(GetProcAddress(module, "LogRxContigPacket")));
    driver.txNdis = reinterpret_cast<PFN_LOG_TX_NDIS_PACKET>(reinterpret_cast<void*>(GetProcAddress(module, "LogTxNdisPacket")));
    return driver.rxContig && driver.txNdis;
}

// The bare baseline, run on one thread: the same frames through the same loop, each handed by
// pointer to a plain per-flow counter increment instead of the driver. The flow is found by the
// frame's local port.
unsigned long long g_baselineBytes[64];

__attribute__((noinline)) DWORD WINAPI BaselineCount(LPCWSTR, LPCWSTR, PUCHAR frame, UINT length)
{
    const unsigned port = (static_cast<unsigned>(frame[36]) << 8) | frame[37];
    g_baselineBytes[port % 64] += length;
    return 1;
}

struct RunResult {
    double nsPerPacket = 0; // wall time over all packets of all threads
    double packetsPerSecond = 0;
    bool exact = false;
};

// Every thread hands its packets round-robin over the flows. Every packet is counted: the bytes
// the drain takes afterwards are checked against those handed in.
RunResult Run(const Driver* driver, bool received, int threads, int flows)
{
    std::vector<std::vector<BYTE>> frames;
    for (int f = 0; f < flows; ++f)
        frames.push_back(Frame(static_cast<WORD>(5000 + f), received));
    // One packet per flow from this thread first: the first notice is answered here.
    if (driver)
        for (int f = 0; f < flows; ++f) {
            std::vector<BYTE> first = Frame(static_cast<WORD>(5000 + f));
            driver->rxContig(L"WLAN1", L"802.3", first.data(), static_cast<UINT>(first.size()));
        }

    if (!driver)
        memset(g_baselineBytes, 0, sizeof g_baselineBytes);
    PFN_LOG_RX_CONTIG_PACKET rx = driver ? driver->rxContig : BaselineCount;
    // Timed from the moment every thread is ready to the end of the last: starting a thread
    // costs more than the baseline's whole loop.
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> ends(static_cast<size_t>(threads));
    CStopwatch clock;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            KernelSetCallContext(reinterpret_cast<HANDLE>(kOwner + t), nullptr, 0);
            // The sent entry reads the same frames as one-buffer packets.
            std::vector<NDIS_BUFFER> buffers(frames.size());
            std::vector<NDIS_PACKET> packets(frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                buffers[i] = {nullptr, frames[i].data(), static_cast<UINT>(frames[i].size())};
                packets[i] = {&buffers[i], 1, static_cast<UINT>(frames[i].size()), 0};
            }
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kPacketsPerThread; ++i) {
                const size_t f = static_cast<size_t>(i % flows);
                if (received || !driver)
                    rx(L"WLAN1", L"802.3", frames[f].data(), static_cast<UINT>(frames[f].size()));
                else
                    driver->txNdis(L"WLAN1", L"TCP/IP", L"802.3", &packets[f]);
            }
            ends[static_cast<size_t>(t)] = clock.Seconds();
            KernelClearCallContext();
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    const double start = clock.Seconds();
    go = true;
    for (std::thread& w : workers)
        w.join();
    double end = start;
    for (double e : ends)
        end = std::max(end, e);
    const double seconds = end - start;
    const double total = static_cast<double>(kPacketsPerThread) * threads;
    RunResult result;
    result.nsPerPacket = seconds * 1e9 / total;
    result.packetsPerSecond = total / seconds;
    unsigned long long bytes = 0;
    if (driver) {
        std::vector<TrafficSample> samples;
        TakePktCounters(driver->List(), samples);
        for (const TrafficSample& s : samples)
            bytes += received ? s.received : s.sent;
    } else {
        for (unsigned long long n : g_baselineBytes)
            bytes += n;
    }
    const double expected = (total + (driver && received ? flows : 0)) * 1000;
    result.exact = static_cast<double>(bytes) == expected;
    if (!result.exact)
        printf("  (counted %llu bytes of %.0f)\n", bytes, expected);
    return result;
}

// The fastest of a few runs: the machine may be shared, and other programs only ever slow a run
// down. Every run must count every byte.
constexpr int kRunsPerFigure = 9;

RunResult BestRun(const Driver* driver, bool received, int threads, int flows)
{
    RunResult best;
    bool exact = true;
    for (int r = 0; r < kRunsPerFigure; ++r) {
        const RunResult run = Run(driver, received, threads, flows);
        exact = exact && run.exact;
        if (r == 0 || run.nsPerPacket < best.nsPerPacket)
            best = run;
    }
    best.exact = exact;
    return best;
}

void PrintRun(const char* entry, int flows, int threads, const RunResult& r)
{
    printf("%-18s %2d flow%s %d thread%s: %7.1f ns per packet, %6.2f M packets/s in all%s\n", entry, flows,
           flows == 1 ? " " : "s", threads, threads == 1 ? " " : "s", r.nsPerPacket, r.packetsPerSecond / 1e6,
           r.exact ? "" : "  BYTES LOST OR REPEATED");
}

void MeasureDrain(const Driver& driver, int counters, int rounds)
{
    double seconds = 0;
    size_t taken = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int c = 0; c < counters; ++c) {
            std::vector<BYTE> frame = Frame(static_cast<WORD>(20000 + c));
            driver.rxContig(L"WLAN1", L"802.3", frame.data(), static_cast<UINT>(frame.size()));
        }
        std::vector<TrafficSample> samples;
        CStopwatch clock;
        TakePktCounters(driver.List(), samples);
        seconds += clock.Seconds();
        taken += samples.size();
    }
    printf("drain of %5d counters: %8.1f us (%zu samples per drain; goal for 1000: under 100 us)\n", counters, seconds * 1e6 / rounds,
           taken / static_cast<size_t>(rounds));
}

} // namespace

int main(int argc, char** argv)
{
    SetWifiSettings();
    Driver driver;
    if (!StartDriver(driver)) {
        fprintf(stderr, "bench_pkttap: the driver could not be started\n");
        return 1;
    }
    // "bench_pkttap rx|tx <flows> <threads> <rounds>": only that case, round after round, for a
    // profiler; "bench_pkttap drain <counters> <rounds>" likewise for the drain.
    if (argc == 4 && strcmp(argv[1], "drain") == 0) {
        MeasureDrain(driver, atoi(argv[2]), atoi(argv[3]));
        return 0;
    }
    if (argc == 5) {
        const bool received = strcmp(argv[1], "rx") == 0;
        const int flows = atoi(argv[2]), threads = atoi(argv[3]), rounds = atoi(argv[4]);
        for (int r = 0; r < rounds; ++r)
            PrintRun(received ? "LogRxContigPacket" : "LogTxNdisPacket", flows, threads,
                     Run(&driver, received, threads, flows));
        return 0;
    }
    const RunResult baseline = BestRun(nullptr, true, 1, 10);
    PrintRun("baseline", 10, 1, baseline);
    bool allExact = baseline.exact;
    for (const char* entry : {"LogRxContigPacket", "LogTxNdisPacket"}) {
        const bool received = strcmp(entry, "LogRxContigPacket") == 0;
        for (int flows : {1, 10}) {
            double oneThread = 0;
            for (int threads : {1, 2, 4}) {
                const RunResult r = BestRun(&driver, received, threads, flows);
                PrintRun(entry, flows, threads, r);
                allExact = allExact && r.exact;
                if (threads == 1) {
                    oneThread = r.packetsPerSecond;
                    if (flows == 10)
                        printf("  %s, 10 flows, 1 thread: %.1f times the baseline (goal: at most 3)\n", entry,
                               r.nsPerPacket / baseline.nsPerPacket);
                } else {
                    printf("  %d threads: %.2f times the rate of one thread (goal: at least 1)\n", threads,
                           r.packetsPerSecond / oneThread);
                }
            }
        }
    }
    printf("every byte counted exactly: %s\n", allExact ? "yes" : "NO");
    MeasureDrain(driver, 10, 200);
    MeasureDrain(driver, 1000, 20);
    PktIoControl(IOCTL_PKT_STOP, nullptr, 0);
    return 0;
}
