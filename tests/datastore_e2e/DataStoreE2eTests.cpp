// The data store inside the running service: CD_TRAFFIC_SAMPLE payloads become pending files
// of exactly the stored layout, a restart moves them into the monthly files, and a hard kill
// loses at most the traffic since the last save.
#include "RegistryKey.h"
#include "SimProcesses.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// The service window's class and the WM_COPYDATA kind of one traffic sample, as clients use them.
constexpr wchar_t kSrvWindowClass[] = L"LinktallySrv";
// Goes into dwData of the COPYDATASTRUCT, by which the service tells this message from others.
constexpr ULONG_PTR CD_TRAFFIC_SAMPLE = 1001;
constexpr wchar_t kDataFolder[] = L"\\LtlyTest\\e2e";
constexpr DWORD kTmailHandle = 0x4D000001;
constexpr DWORD kIexploreHandle = 0x4D000002;
// The service's clock stands still at this time, so every save time is known.
constexpr wchar_t kServiceNow[] = L"2009-03-15 12:00:00";
constexpr DWORD kWaitMs = 20000;

// The same moment as kServiceNow in seconds; the expected save times hold only while both are
// changed together.
const DWORD kNow = T(2009, 3, 15, 12, 0, 0);

std::wstring DataFile(const std::wstring& name)
{
    return std::wstring(kDataFolder) + L"\\" + name;
}

// Each test runs the service as a process of its own, so state is set up through registry and
// files, and results are read from the data folder.
class DataStoreE2eTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetProductKey();
        // Has to be in the registry before the service starts, so that its files land in the test
        // folder.
        SetRegString(kProductKey, L"DataPath", kDataFolder);
        // The one-time restart question has been asked on this installation.
        SetRegDword(kProductKey, L"res", 1);
        RecreateFolder(kDataFolder);
        DeleteRegistryTree(SimDevice::kProcessesKey);
        AddProcess(L"tmail", L"\\Windows\\tmail.exe", kTmailHandle);
        AddProcess(L"iexplore", L"\\Windows\\iexplore.exe", kIexploreHandle);
    }
    void TearDown() override
    {
        // The service goes first, so that it no longer runs while its registry keys are removed.
        m_service.Kill();
        DeleteRegistryTree(SimDevice::kProcessesKey);
        ResetProductKey();
    }

    // The service is another process, so the simulated processes are handed to it through the
    // registry; the handle is what a sample names as its owner.
    static void AddProcess(const std::wstring& key, const std::wstring& image, DWORD handle)
    {
        const std::wstring path = std::wstring(SimDevice::kProcessesKey) + L"\\" + key;
        SetRegString(path.c_str(), L"Image", image);
        SetRegDword(path.c_str(), L"Handle", handle);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The window may
    // therefore be null, and callers check it.
    HWND StartService()
    {
        EXPECT_TRUE(m_service.Start(L"LinktallySrv.exe", L"", m_clock.Env()));
        const HWND window = WaitForWindow(kSrvWindowClass, kSrvWindowClass, m_service.Pid(), kWaitMs);
        EXPECT_NE(nullptr, window);
        // The window exists while WM_CREATE still runs; its first answer comes after start-up.
        DWORD_PTR answer = 0;
        EXPECT_TRUE(window && SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer));
        return window;
    }

    // Hands one sample to the service as a client would; true when the service answered.
    static bool SendSample(HWND service, DWORD connection, DWORD owner, DWORD time, DWORD sent, DWORD received)
    {
        // Six words in the order of the sample's fields. WM_COPYDATA is handled before the call
        // returns, so a local buffer lives long enough.
        const Bytes payload = Le({sent, received, connection, owner, 80, time});
        COPYDATASTRUCT data = {CD_TRAFFIC_SAMPLE, static_cast<DWORD>(payload.size()),
                               const_cast<uint8_t*>(payload.data())};
        // Starts at 1, so that a 0 can only have come from the service. The answer does not tell
        // whether the sample counted: one without bytes gets 0 too.
        DWORD_PTR answer = 1;
        return SendMessageTimeoutW(service, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                   kWaitMs, &answer)
               && answer == 0;
    }

    // Saving may come after the answer to a sample, so the file is polled until its whole content
    // matches; states in between do no harm.
    static bool WaitForBytes(const std::wstring& name, const Bytes& bytes)
    {
        return WaitUntil([&] { return ReadFileBytes(DataFile(name)) == bytes; }, kWaitMs);
    }

    // One clock for the whole test, so a restarted service stands at the same time as the first
    // one.
    CSimClock m_clock{kServiceNow, 0};
    CProgram m_service;
};

} // namespace

TEST_F(DataStoreE2eTest, SamplesBecomePendingFilesThatARestartMovesIntoTheMonthlyFiles)
{
    HWND service = StartService();
    ASSERT_NE(nullptr, service);
    const DWORD usbFirst = T(2009, 3, 10, 10, 17, 5);
    const DWORD usbLater = T(2009, 3, 10, 10, 40, 0);
    const DWORD wifiTime = T(2009, 3, 10, 11, 2, 30);
    ASSERT_TRUE(SendSample(service, 1, kTmailHandle, usbFirst, 100, 200));
    ASSERT_TRUE(SendSample(service, 1, kTmailHandle, usbFirst + 30, 1, 2));
    ASSERT_TRUE(SendSample(service, 1, kIexploreHandle, usbLater, 5, 6));
    ASSERT_TRUE(SendSample(service, 2, kTmailHandle, wifiTime, 7, 8));
    // Nothing counts without bytes or without a known connection.
    ASSERT_TRUE(SendSample(service, 1, kIexploreHandle, usbLater, 0, 0));
    ASSERT_TRUE(SendSample(service, 9, kIexploreHandle, usbLater, 50, 50));

    // Two groups of 20 bytes and the 12-byte header make 52. The first holds 200 + 2 = 202
    // received and 100 + 1 = 101 sent; the second is keyed at 10:30, the start of its half hour,
    // under application id 2.
    const Bytes usb = Le({52, usbFirst, kNow, 20, usbFirst, 1, 202, 101, 20, T(2009, 3, 10, 10, 30, 0), 2, 6, 5});
    const Bytes wifi = Le({32, wifiTime, kNow, 20, wifiTime, 1, 8, 7});
    EXPECT_TRUE(WaitForBytes(L"usb.dat", usb));
    EXPECT_TRUE(WaitForBytes(L"wifi.dat", wifi));
    // The id table starts with its number of entries; ids are given in the order in which the
    // applications were first written.
    EXPECT_EQ(Concat({Le({2}), AppIdEntryBytes(1, L"\\Windows\\tmail.exe"), AppIdEntryBytes(2, L"\\Windows\\iexplore.exe")}),
              ReadFileBytes(DataFile(L"AppIdMathing.dat")));
    EXPECT_FALSE(FileExists(DataFile(L"usb_032009.dat")));

    // A kill gives the service no chance to save, so only what is already on disk reaches the next
    // run.
    m_service.Kill();
    service = StartService();
    ASSERT_NE(nullptr, service);
    // No polling here: StartService returns after start-up, and the move is part of it.
    EXPECT_EQ(usb, ReadFileBytes(DataFile(L"usb_032009.dat")));
    EXPECT_EQ(wifi, ReadFileBytes(DataFile(L"wifi_032009.dat")));
    EXPECT_FALSE(FileExists(DataFile(L"usb.dat")));
    EXPECT_FALSE(FileExists(DataFile(L"wifi.dat")));
}

// A save replaces the pending file as a whole, so after the kill it holds either the first sample
// alone or both, never a part of a record.
TEST_F(DataStoreE2eTest, HardKillLosesAtMostTheTrafficSinceTheLastSave)
{
    HWND service = StartService();
    ASSERT_NE(nullptr, service);
    const DWORD t = T(2009, 3, 12, 9, 0, 0);
    ASSERT_TRUE(SendSample(service, 1, kTmailHandle, t, 10, 20));
    const Bytes saved = Le({32, t, kNow, 20, t, 1, 20, 10});
    // Makes sure that the first sample is on disk before the second one is sent.
    ASSERT_TRUE(WaitForBytes(L"usb.dat", saved));

    ASSERT_TRUE(SendSample(service, 1, kTmailHandle, t + 5, 1000, 2000));
    m_service.Kill();
    const Bytes both = Le({32, t, kNow, 20, t, 1, 2020, 1010});
    // Read after the kill, when the file can no longer change; the restart must then move exactly
    // these bytes, whichever of the two they are.
    const Bytes pending = ReadFileBytes(DataFile(L"usb.dat"));
    EXPECT_TRUE(pending == saved || pending == both);

    service = StartService();
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(pending, ReadFileBytes(DataFile(L"usb_032009.dat")));
    EXPECT_FALSE(FileExists(DataFile(L"usb.dat")));
}

TEST_F(DataStoreE2eTest, ShortPayloadIsIgnored)
{
    const HWND service = StartService();
    ASSERT_NE(nullptr, service);
    // Five words, 20 bytes: the time is left out.
    const Bytes payload = Le({10, 20, 1, kTmailHandle, 80});
    COPYDATASTRUCT data = {CD_TRAFFIC_SAMPLE, static_cast<DWORD>(payload.size()),
                           const_cast<uint8_t*>(payload.data())};
    DWORD_PTR answer = 1;
    ASSERT_TRUE(SendMessageTimeoutW(service, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                    kWaitMs, &answer));
    EXPECT_EQ(0u, answer);
    // A good sample sent afterwards on another connection marks the point where the service has
    // saved. Without it, a missing usb.dat could just mean that nothing was written yet.
    ASSERT_TRUE(SendSample(service, 2, kTmailHandle, T(2009, 3, 12, 9, 0, 0), 1, 1));
    ASSERT_TRUE(WaitUntil([] { return FileExists(DataFile(L"wifi.dat")); }, kWaitMs));
    EXPECT_FALSE(FileExists(DataFile(L"usb.dat")));
}

namespace {

// The names of the data folder's files that start with the prefix.
std::vector<std::wstring> FilesStartingWith(const std::wstring& prefix)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((DataFile(prefix) + L"*").c_str(), &found);
    // Covers the case of no match as well, which gives an empty list; there is no handle to close
    // then.
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered the first name, so it is stored before the next one is
    // asked for.
    do
        names.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

} // namespace

// Both odd stamps are replaced by now and share the group keyed there. The later samples join it:
// 200 + 20 = 220 received and 100 + 10 = 110 sent for the first application, 6 and 4 for the
// second.
TEST_F(DataStoreE2eTest, SampleStampedInTheFutureOrAtZeroCountsAtNow)
{
    HWND service = StartService();
    ASSERT_NE(nullptr, service);
    ASSERT_TRUE(SendSample(service, 2, kTmailHandle, 0xF0000000, 100, 200));
    ASSERT_TRUE(SendSample(service, 2, kIexploreHandle, 0, 1, 2));
    // Traffic after them, stamped as the driver stamps it, joins the group at now.
    ASSERT_TRUE(SendSample(service, 2, kTmailHandle, kNow - 60, 10, 20));
    ASSERT_TRUE(SendSample(service, 2, kIexploreHandle, kNow, 3, 4));

    const Bytes wifi = Le({44, kNow, kNow, 32, kNow, 1, 220, 110, 2, 6, 4});
    EXPECT_TRUE(WaitForBytes(L"wifi.dat", wifi));

    m_service.Kill();
    service = StartService();
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(wifi, ReadFileBytes(DataFile(L"wifi_032009.dat")));
    // The whole list is compared, so a monthly file for the month of the far stamp would fail the
    // test too.
    EXPECT_EQ(std::vector<std::wstring>{L"wifi_032009.dat"}, FilesStartingWith(L"wifi"));
}

TEST_F(DataStoreE2eTest, StoredFutureGroupIsKeptAndNewTrafficOpensAGroupAtNow)
{
    const DWORD future = T(2097, 8, 5, 9, 0, 0);
    const Bytes stored = Le({32, future, future, 20, future, 1, 8, 7});
    // Written before the service starts, as if an earlier run had left it behind.
    ASSERT_TRUE(WriteFileBytes(DataFile(L"wifi.dat"), stored));
    HWND service = StartService();
    ASSERT_NE(nullptr, service);
    // The month in the name comes from the stored group and not from the clock, hence 082097.
    EXPECT_EQ(stored, ReadFileBytes(DataFile(L"wifi_082097.dat")));

    // The new entry starts without the moved record, so its first group is keyed at the sample's
    // own time.
    ASSERT_TRUE(SendSample(service, 2, kTmailHandle, kNow - 5, 10, 20));
    EXPECT_TRUE(WaitForBytes(L"wifi.dat", Le({32, kNow - 5, kNow, 20, kNow - 5, 1, 20, 10})));
    EXPECT_EQ(stored, ReadFileBytes(DataFile(L"wifi_082097.dat")));
}
