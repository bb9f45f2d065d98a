// Prints how many samples per second CountSample takes into the data store, and what one Flush
// costs with 50 applications in the store. Run under Wine from drive C: (tools/wine-run).
#include "BenchSupport.h"
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "RegistryKey.h"
#include "SimProcesses.h"
#include "TrafficFile.h"
#include "TrafficIntake.h"
#include "TrafficStore.h"
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kBenchFolder[] = L"\\LtlyBench\\datastore";
constexpr int kApplications = 50;
constexpr DWORD kFirstHandle = 0x6B000000;
constexpr DWORD kStart = 1236680000; // 2009-03-10, a time value

DWORD AppHandle(int i)
{
    return kFirstHandle + static_cast<DWORD>(i);
}

void RegisterApplications()
{
    for (int i = 0; i < kApplications; ++i)
        SimDevice::RegisterModuleHandle(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(AppHandle(i))),
                                        L"\\Program Files\\Bench\\app" + std::to_wstring(i) + L".exe");
}

// Samples of 50 applications on USB and Wi-Fi, ten per second of traffic.
void BenchCountSample()
{
    const int samples = 200000;
    CStopwatch watch;
    int counted = 0;
    for (int i = 0; i < samples; ++i) {
        const TrafficSample sample = {1500, 400, static_cast<DWORD>(1 + i % 2), AppHandle(i % kApplications), 80,
                                      kStart + static_cast<DWORD>(i / 10)};
        counted += CountSample(sample);
    }
    const double seconds = watch.Seconds();
    std::printf("CountSample: %d samples (%d counted) in %.3f s: %.0f samples/s\n", samples, counted, seconds,
                samples / seconds);
}

// One save of a connection whose entry holds `halfHours` half hours of 50 applications.
void BenchFlush(int halfHours)
{
    CTrafficStore store;
    store.RegisterFixedConnections();
    for (int h = 0; h < halfHours; ++h)
        for (int i = 0; i < kApplications; ++i)
            store.AddSample({100, 200, 2, AppHandle(i), 80, kStart + static_cast<DWORD>(h) * 1800});
    store.Flush(); // gives every application its id first

    const int rounds = 50;
    std::vector<double> costs;
    for (int r = 0; r < rounds; ++r) {
        store.AddSample({1, 1, 2, AppHandle(r % kApplications), 80, kStart + static_cast<DWORD>(halfHours - 1) * 1800});
        CStopwatch watch;
        store.Flush();
        costs.push_back(watch.Seconds() * 1000.0);
    }
    std::sort(costs.begin(), costs.end());
    const DWORD bytes = store.FindEntry(2) ? GetRecordSize(store.FindEntry(2)->GetRecord()) : 0;
    std::printf("Flush, 50 applications, %d half hour(s), %lu-byte record: median %.3f ms, max %.3f ms\n",
                halfHours, static_cast<unsigned long>(bytes), costs[costs.size() / 2], costs.back());
}

} // namespace

int main()
{
    PrepareBenchDataFolder(kBenchFolder);
    if (!StartAppNameNodes()) {
        std::printf("the report heap cannot be made\n");
        return 1;
    }
    RegisterApplications();
    LoadAppIdTable();
    GetTrafficStore().RegisterFixedConnections();

    BenchCountSample();
    BenchFlush(1);
    BenchFlush(48);
    return 0;
}
