// The item against a service of the test's own that owns the report heap and answers inside the
// order's send: only an answer for the order being sent, naming a root that lies whole in the
// heap, fills a line; the item cancels its order when its window goes.
#include "ConnSettings.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "KernelHeap.h"
#include "RegistryKey.h"
#include "ReportHeap.h"
#include "ReportProtocol.h"
#include "ReportTable.h"
#include "SrvProtocol.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <fstream>
#include <string>

using namespace TestSupport;

namespace {

// Runs TodayHost.exe once per case while this process plays the service: it owns the report heap,
// registers the service's window class and answers an order with the address or id that the case
// picks in g_fake. The host writes the texts it draws to a record file, and the test judges the
// item by that file and by the orders and cancels counted in the window procedure. The fake window
// lives on the test's own thread, so the test has to pump messages while it waits, or the host's
// sends would hang.
constexpr wchar_t kItemKey[] = L"Software\\Microsoft\\Today\\Items\\\"Orn Linktally\"";
constexpr ULONG_PTR kHostCommand = 0x544F4459;

// Outside, CrossingTheEnd and OtherId each spoil one thing: the address, the room left behind it,
// or the id. The rest of such an answer stays right, so a refused line points at that one check.
enum class Answer { Whole, WithCost, Outside, CrossingTheEnd, OtherId, None };

struct FakeService {
    Answer answer = Answer::None;
    DWORD goodTable = 0;
    DWORD costTable = 0;
    int orders = 0;
    int cancels = 0;
    UINT answerMessage = 0;
};
FakeService g_fake;

LRESULT CALLBACK FakeServiceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        ReportOrderData order;
        if (data->dwData == CD_CREATE_REPORT && ParseReportOrder(*data, order)) {
            ++g_fake.orders;
            DWORD address = 0;
            DWORD id = order.orderId;
            switch (g_fake.answer) {
            case Answer::Whole: address = g_fake.goodTable; break;
            case Answer::WithCost: address = g_fake.costTable; break;
            case Answer::Outside: address = 0x1000; break;
            // The address itself lies in the heap, but just 40 bytes remain up to the end, less
            // than a ReportResult needs, so a check of the start alone would let it through.
            case Answer::CrossingTheEnd: address = static_cast<DWORD>(kReportHeapBase + kReportHeapSize - 40); break;
            case Answer::OtherId: address = g_fake.goodTable, id += 1000; break;
            case Answer::None: return TRUE;
            }
            // The answer is sent, not posted, while the host still waits in its WM_COPYDATA send;
            // wParam of that message is the sender's window. The item therefore gets it before its
            // own send returns.
            SendMessageW(reinterpret_cast<HWND>(wParam), g_fake.answerMessage, id, address);
            return TRUE;
        }
        if (data->dwData == CD_DELETE_REPORT)
            ++g_fake.cancels;
        return TRUE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::string ReadAll(const std::wstring& path)
{
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::wstring ReadWide(const std::wstring& path)
{
    const std::string utf8 = ReadAll(path);
    // UTF-8 bytes never number fewer than the UTF-16 units they decode to, so the byte count is
    // enough room; the second resize cuts the text to its real length. An empty file gives an
    // empty string.
    std::wstring text(utf8.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                                    static_cast<int>(text.size())));
    return text;
}

} // namespace

TEST(TodayFakeService, OnlyTheOwnOrdersWholeRootFillsALine)
{
    // The heap needs its fixed base because the answer carries a plain 32-bit address, which has
    // to mean the same place in the host's process.
    HANDLE heap = KHeapCreate(kReportHeapName, reinterpret_cast<void*>(kReportHeapBase), kReportHeapSize);
    ASSERT_TRUE(heap) << "the heap's base is free in this program";
    auto* table = static_cast<ReportResult*>(KHeapAlloc(heap, sizeof(ReportResult)));
    ASSERT_TRUE(table);
    table->rowCode = REPORT_ROWS_TOTALS;
    table->bytesSent = 1536;
    table->bytesReceived = 512;
    g_fake.goodTable = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(table));
    // One hundredth of cost shows the cost; a cost and a rate far beyond 32 bits truncate
    // through 64-bit integers.
    auto* costly = static_cast<ReportResult*>(KHeapAlloc(heap, sizeof(ReportResult)));
    ASSERT_TRUE(costly);
    *costly = *table;
    costly->dataCost = 3e9;
    costly->currentRate = 1e12;
    g_fake.costTable = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(costly));
    g_fake.answerMessage = RegisterWindowMessageW(kOrderRpRespMsgName);
    if (!GetResourceLibrary())
        SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));

    WNDCLASSW wc = {};
    wc.lpfnWndProc = FakeServiceProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kSrvWindowClass;
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND service = CreateWindowExW(0, kSrvWindowClass, kSrvWindowClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   wc.hInstance, nullptr);
    ASSERT_TRUE(service);

    const std::wstring settings = std::wstring(kConnSettingsKey) + L"\\usb";
    // Clearing the whole key leaves usb as the one connection with a line, which is why each case
    // expects exactly one order.
    DeleteRegistryTree(kConnSettingsKey);
    SetRegDword(settings.c_str(), L"present", 1);
    SetRegDword(settings.c_str(), L"enabled", 1);
    SetRegDword(settings.c_str(), L"show_today", 1);
    SetRegDword(settings.c_str(), L"today", 2);
    SetRegString(kItemKey, L"DLL", BinPath(L"LinktallyToday.dll"));
    SetRegDword(kItemKey, L"Enabled", 1);

    const struct {
        const char* what;
        Answer answer;
        bool filled;
        std::wstring values; // a part of the values text
    } cases[] = {
        {"a whole root", Answer::Whole, true, L"0 kbit/s"},
        {"a root with a cost", Answer::WithCost, true, FormatMoney64(3000000000LL)},
        {"an address outside the heap", Answer::Outside, false, L""},
        {"a root crossing the heap's end", Answer::CrossingTheEnd, false, L""},
        {"an answer for an id never sent", Answer::OtherId, false, L""},
    };
    for (const auto& c : cases) {
        g_fake.answer = c.answer;
        g_fake.orders = g_fake.cancels = 0;
        const std::wstring record = BinPath(L"today_fake_record.txt");
        // A record left by the previous case would satisfy the text searches below at once.
        DeleteFileW(record.c_str());
        CProgram host;
        ASSERT_TRUE(host.Start(L"TodayHost.exe", L"--record \"" + record + L"\""));
        HWND hostWindow = nullptr;
        // The host's orders are sent to this thread's window: keep its messages flowing.
        auto pumpUntil = [](auto pred, DWORD ms) {
            return WaitUntil([&] {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageW(&msg);
                return pred();
            }, ms);
        };
        ASSERT_TRUE(pumpUntil([&] { return (hostWindow = FindProgramWindow(L"LtlyTodayHost", nullptr, host.Pid())); }, 20000));
        const bool drawn = pumpUntil([&] { return ReadAll(record).find("\ntext\t") != std::string::npos; }, 10000);
        EXPECT_TRUE(drawn) << c.what;
        // The condition is never true, so this just pumps for half a second: a surplus order or a
        // later repaint has time to arrive before the counts and the record are read.
        pumpUntil([] { return false; }, 500);
        const std::string texts = ReadAll(record);
        EXPECT_EQ(1, g_fake.orders) << c.what;
        // 1536 bytes sent and 512 received make 2048, shown as 2 KB.
        EXPECT_EQ(c.filled, texts.find("2 KB") != std::string::npos) << c.what << "\n" << texts;
        EXPECT_EQ(!c.filled, texts.find("Loading data") != std::string::npos) << c.what;
        if (!c.values.empty()) {
            const std::wstring wide = ReadWide(record);
            EXPECT_NE(std::wstring::npos, wide.find(c.values)) << c.what;
        }

        const std::wstring exit = L"exit";
        COPYDATASTRUCT data = {kHostCommand, static_cast<DWORD>((exit.size() + 1) * sizeof(wchar_t)),
                               const_cast<wchar_t*>(exit.c_str())};
        DWORD_PTR result = 0;
        // SMTO_NORMAL lets this thread handle incoming sent messages while it waits, so the cancel
        // that the closing item sends can reach FakeServiceProc; the pump below covers one that
        // comes later.
        SendMessageTimeoutW(hostWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10000, &result);
        EXPECT_TRUE(pumpUntil([&] { return !host.IsRunning(); }, 10000)) << c.what;
        EXPECT_EQ(1, g_fake.cancels) << c.what << ": the window's end cancels the order";
    }
    DestroyWindow(service);
    DeleteRegistryTree(kConnSettingsKey);
    DeleteRegistryTree(L"Software\\Microsoft\\Today\\Items");
}
