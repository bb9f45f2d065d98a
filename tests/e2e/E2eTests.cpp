// The device end to end, as a person uses it: OrnLinktally's Connections and Tariffs view and
// tariff wizard against the running service, traffic replayed through the packet-logging path
// by ltlyclient on the simulated clock, and the billing-month report a client orders.
#include "ConnSettings.h"
#include "CustomPagesRes.h"
#include "NightSaverTariff.h"
#include "ReportClient.h"
#include "ServiceHarness.h"
#include "SimDevice.h"
#include "SimProfile.h"
#include "SrvProtocol.h"
#include "ShellUi.h"
#include "TariffPeriods.h"
#include "TestScreen.h"
#include "WizardRes.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <sstream>

using namespace TestSupport;

namespace {

constexpr wchar_t kConnSettings[] = L"Software\\Orn Labs\\Orn Linktally\\ConnSettings";
constexpr wchar_t kDataFolder[] = L"\\My Documents\\Orn Linktally";
constexpr DWORD kWaitMs = 20000;
constexpr DWORD kReplayMs = 180000;

// Cellular traffic of three days of March 2009 (tests/data/e2e): Saturday the 14th, the day
// before the billing day; Monday the 16th at noon, peak hours; Saturday the 21st at 22:00,
// off-peak; and Wi-Fi traffic at 23:00 that night. What the packet-logging path counts of each,
// as capgen wrote it down.
struct Day {
    const wchar_t* name;
    uint64_t sent, received;
};

std::wstring Conn(const std::wstring& name) { return std::wstring(kConnSettings) + L"\\" + name; }

DWORD Dword(const std::wstring& key, LPCWSTR name, DWORD missing = 0xDEAD)
{
    return GetRegDword(key.c_str(), name).value_or(missing);
}

std::string ReadText(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The bytes counted of a capture, from the first line of its totals file.
Day ReadDay(const wchar_t* name)
{
    Day day = {name, 0, 0};
    std::istringstream in(ReadText(BinPath(std::wstring(L"testdata\\e2e\\e2e-") + name + L"-totals.txt")));
    for (std::string line; std::getline(in, line);) {
        const size_t sent = line.find("sent "), received = line.find("received ");
        if (line.rfind("[", 0) == 0 && sent != std::string::npos && received != std::string::npos) {
            day.sent = std::stoull(line.substr(sent + 5));
            day.received = std::stoull(line.substr(received + 9));
        }
    }
    return day;
}

// A program of the device run to its end with its output in a string.
struct ToolRun {
    DWORD code = 0xFFFFFFFF;
    std::string out;
};

ToolRun RunTool(const std::wstring& exe, const std::wstring& args, const EnvList& env, DWORD timeoutMs)
{
    ToolRun run;
    const std::wstring outFile = DevicePath(L"\\LtlyE2eTool.txt");
    CProgram program;
    // The tool's output goes to a file through the command interpreter, as the main job does.
    const std::wstring command = L"/c \"\"" + BinPath(exe) + L"\" " + args + L" > \"" + outFile + L"\"\"";
    DeleteFileW(outFile.c_str());
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    if (!program.Start(std::wstring(system) + L"\\cmd.exe", command, env))
        return run;
    run.code = program.Wait(timeoutMs);
    if (run.code == STILL_ACTIVE)
        program.Kill();
    run.out = ReadText(outFile);
    return run;
}

// The "total" line of `ltlyclient table`: bytes sent, received, data cost, time cost, fee.
struct TableTotal {
    bool found = false;
    uint64_t sent = 0, received = 0;
    double dataCost = 0, timeCost = 0, fee = 0;
};

TableTotal ParseTotal(const std::string& out)
{
    TableTotal total;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() >= 7 && f[0] == "total") {
            total.found = true;
            total.sent = std::stoull(f[2]);
            total.received = std::stoull(f[3]);
            total.dataCost = std::stod(f[4]);
            total.timeCost = std::stod(f[5]);
            total.fee = std::stod(f[6]);
        }
    }
    return total;
}

// Posts a tap on the bar button (and its pop-up's command): a command that opens a modal
// dialog does not return before that dialog ends.
bool PostMenuBarTap(HWND owner, int button, UINT command)
{
    MenuBarRecord record;
    if (!ReadMenuBar(owner, record) || !IsWindow(record.bar))
        return false;
    static const UINT tap = RegisterWindowMessageW(kMenuBarTapMessage);
    return PostMessageW(record.bar, tap, static_cast<WPARAM>(button), command);
}

// A visible dialog of the process holding the control.
struct DialogSearch {
    DWORD pid;
    int id;
    HWND found;
};

BOOL CALLBACK FindDialogProc(HWND hwnd, LPARAM lParam)
{
    auto* s = reinterpret_cast<DialogSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == s->pid && IsWindowVisible(hwnd) && GetDlgItem(hwnd, s->id)) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND FindDialogWith(DWORD pid, int controlId)
{
    DialogSearch search = {pid, controlId, nullptr};
    EnumWindows(FindDialogProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A picker's time set in the other process (the message carries a pointer).
bool SetPickerHour(HWND picker, WORD hour)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(picker, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return false;
    const SYSTEMTIME t = {2009, 3, 1, 16, hour, 0, 0, 0};
    void* remote = VirtualAllocEx(process, nullptr, sizeof t, MEM_COMMIT, PAGE_READWRITE);
    bool ok = remote && WriteProcessMemory(process, remote, &t, sizeof t, nullptr);
    DWORD_PTR result = 0;
    ok = ok && SendMessageTimeoutW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(remote),
                                   SMTO_ABORTIFHUNG, 5000, &result) && result;
    if (remote)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The tariff's rules, written out for the tests' own expectations: peak and off-peak by hours
// and weekdays, the time price over a record's span, included volume, and whole data blocks.

struct Group {
    DWORD key = 0;
    struct Entry {
        DWORD app, received, sent;
    };
    std::vector<Entry> entries;
};
struct Record {
    DWORD first = 0, saved = 0;
    std::vector<Group> groups;
};

// The records of a data file: size, first-sample time, save time, then groups (size, time key,
// entries of application key, bytes received, bytes sent).
std::vector<Record> ReadRecords(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    auto word = [&](size_t at) {
        return at + 4 <= bytes.size() ? static_cast<DWORD>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16
                                                           | static_cast<DWORD>(bytes[at + 3]) << 24)
                                      : 0u;
    };
    std::vector<Record> records;
    for (size_t at = 0; at + 12 <= bytes.size();) {
        const DWORD size = word(at);
        if (size < 12 || at + size > bytes.size())
            break;
        Record r;
        r.first = word(at + 4);
        r.saved = word(at + 8);
        for (size_t g = at + 12; g + 8 <= at + size;) {
            const DWORD gsize = word(g);
            if (gsize < 8 || g + gsize > at + size)
                break;
            Group group;
            group.key = word(g + 4);
            for (size_t e = g + 8; e + 12 <= g + gsize; e += 12)
                group.entries.push_back({word(e), word(e + 4), word(e + 8)});
            r.groups.push_back(group);
            g += gsize;
        }
        records.push_back(r);
        at += size;
    }
    return records;
}

SYSTEMTIME TimeOf(DWORD t)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t) + 11644473600ull) * 10000000ull;
    FILETIME ft = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME st;
    FileTimeToSystemTime(&ft, &st);
    return st;
}

bool OffPeak(const TariffParams& p, DWORD t)
{
    const int h = TimeOf(t).wHour, d = static_cast<int>(p.day_start), n = static_cast<int>(p.night_start);
    const bool peakHour = d < n ? (d <= h && h < n) : (h >= d || h < n);
    return !peakHour && (p.peak_day_mask >> TimeOf(t).wDayOfWeek & 1);
}

double TimeCost(const TariffParams& p, DWORD from, DWORD to)
{
    if (from >= to)
        return 0;
    const double price = OffPeak(p, from) ? p.offpeak_price_time : p.peak_price_time;
    if (p.time_unit == 0)
        return price;
    DWORD end = to;
    double rest = 0;
    if (p.offpeak_price_time != p.peak_price_time) {
        const int h = TimeOf(from).wHour, d = static_cast<int>(p.day_start), n = static_cast<int>(p.night_start);
        const int hour = h < d && h < n ? std::min(d, n) : (d <= h && h < n ? n : (n <= h && h < d ? d : std::min(d, n)));
        // Time values count local seconds, so a day starts at a multiple of 86400.
        const DWORD s = from - from % 86400 + static_cast<DWORD>(hour) * 3600;
        if (from < s && s < to) {
            rest = TimeCost(p, s, to);
            end = s;
        }
    }
    return (end - from) * price / p.time_unit + rest;
}

// The cost of a record's groups keyed after `begin`, the record priced whole.
double PricedGroupsAfter(const TariffParams& p, const Record& r, DWORD begin, int64_t used, bool roundToBlocks)
{
    int64_t remaining = std::max<int64_t>(0, p.inclusive - used);
    uint64_t pricedBytes = 0, rounding = 0;
    double kept = 0;
    const size_t g = r.groups.size();
    for (size_t i = 0; i < g; ++i) {
        const Group& group = r.groups[i];
        const bool off = OffPeak(p, group.key);
        const double dataPrice = off ? p.offpeak_price_data : p.peak_price_data;
        const double timePrice = off ? p.offpeak_price_time : p.peak_price_time;
        const size_t e = group.entries.size();
        uint64_t groupBytes = 0;
        for (const auto& entry : group.entries)
            groupBytes += uint64_t(entry.received) + entry.sent;
        for (size_t k = 0; k < e; ++k) {
            const uint64_t bytes = uint64_t(group.entries[k].received) + group.entries[k].sent;
            double cost = 0;
            if (timePrice != 0) {
                const double value = p.time_unit ? TimeCost(p, r.first, r.saved) : timePrice;
                const double perGroup = i + 1 == g ? value - (g - 1) * (value / g) : value / g;
                cost = k + 1 == e ? perGroup - (e - 1) * (perGroup / e) : perGroup / e;
            }
            const int64_t share = remaining <= 0 ? 0 : (k + 1 < e && e > 1 ? int64_t(remaining * bytes / groupBytes) : remaining);
            if (dataPrice != 0 && p.data_unit != 0) {
                if (roundToBlocks && p.data_block && i + 1 == g && rounding == 0) {
                    const uint64_t total = pricedBytes + groupBytes;
                    rounding = (p.data_block - total % p.data_block) % p.data_block;
                }
                const uint64_t part = rounding == 0 ? 0 : (k + 1 < e ? rounding / e : rounding - (e - 1) * (rounding / e));
                pricedBytes += bytes;
                const int64_t billable = static_cast<int64_t>(bytes + part);
                if (billable > share)
                    cost += (billable - share) * dataPrice / p.data_unit;
                remaining = billable >= remaining ? 0 : remaining - billable;
            }
            if (group.key > begin)
                kept += cost;
        }
    }
    return kept;
}

// A record reaching from the billing month before into the one from `begin`: its time price
// over its whole span, its data in each billing month against that month's included volume,
// the blocks rounded in the last.
double PricedAfter(const TariffParams& p, const Record& r, DWORD begin, int64_t usedInMonth)
{
    TariffParams timeOnly = p, dataOnly = p;
    timeOnly.peak_price_data = timeOnly.offpeak_price_data = 0;
    dataOnly.peak_price_time = dataOnly.offpeak_price_time = 0;
    Record month = r;
    month.groups.clear();
    for (const Group& g : r.groups)
        if (g.key >= begin)
            month.groups.push_back(g);
    return PricedGroupsAfter(timeOnly, r, begin, 0, false) + PricedGroupsAfter(dataOnly, month, begin, usedInMonth, true);
}

// The monthly file of the cellular connection for March 2009.
std::wstring CellularMonthFile(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + L"\\*_032009.dat").c_str(), &found);
    std::wstring path;
    if (find == INVALID_HANDLE_VALUE)
        return path;
    do {
        const std::wstring name = found.cFileName;
        if (name.rfind(L"usb_", 0) != 0 && name.rfind(L"wifi_", 0) != 0)
            path = folder + L"\\" + name;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return path;
}

class EndToEnd : public CScreenTest {
protected:
    // What the profile seeds besides the screen's own description, removed before and after, so
    // the later tests of this screen find the device as they expect it.
    static void ClearSeededDevice()
    {
        for (LPCWSTR key : {L"Software\\Orn Labs", L"Comm\\ConnMgr\\Providers\\{7C4B7A38-5FF7-4bc1-80F6-5DA7870BB1AA}",
                            L"SOFTWARE\\Microsoft\\WZCSVC", L"System\\State\\Connections", L"System\\State\\Phone",
                            L"Software\\LinktallySim\\Adapters", L"Software\\LinktallySim\\Processes",
                            L"Software\\LinktallySim\\Modules", L"Software\\LinktallySim\\Phone"})
            DeleteRegistryTree(key);
    }

    void SetUp() override
    {
        m_version = GetRegString(SimDevice::kSystemKey, L"Version");
        m_wifiState = GetRegDword(kHardwareKey, L"wifi");
        ClearSeededDevice();
        RecreateFolder(kDataFolder);
        RecreateFolder(L"\\Program Files\\Orn Linktally");
        DeleteFileW(L"\\Program Files\\Orn Linktally\\customtariffs.txt");
        std::wstring error;
        ASSERT_TRUE(SeedProfile(BinPath(L"testdata\\e2e\\device.ini"), error)) << error;
        StartService();
        ASSERT_EQ(0u, Client(L"connect").code);
    }

    // The service started and through its start-up (which moves the pending traffic into the
    // monthly files).
    void StartService()
    {
        ASSERT_TRUE(m_service.Start(L"LinktallySrv.exe", L"", m_clock.Env()));
        m_serviceWindow = WaitForWindow(kSrvWindowClass, kSrvWindowClass, m_service.Pid(), kWaitMs);
        ASSERT_TRUE(m_serviceWindow);
        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendMessageTimeoutW(m_serviceWindow, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer));
    }

    void TearDown() override
    {
        if (m_program.IsRunning()) {
            if (m_main)
                PostMessageW(m_main, WM_COMMAND, 0xE141, 0);
            if (m_program.Wait(5000) == STILL_ACTIVE)
                m_program.Kill();
        }
        if (m_service.IsRunning()) {
            Client(L"disconnect");
            m_service.Kill();
        }
        CScreenTest::TearDown();
        ClearSeededDevice();
        if (m_version)
            SetRegString(SimDevice::kSystemKey, L"Version", *m_version);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SimDevice::kSystemKey, L"Version");
        if (m_wifiState)
            SetRegDword(kHardwareKey, L"wifi", *m_wifiState);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kHardwareKey, L"wifi");
        RecreateFolder(kDataFolder);
        RecreateFolder(L"\\Program Files\\Orn Linktally");
    }

    ToolRun Client(const std::wstring& args, DWORD timeoutMs = kWaitMs)
    {
        return RunTool(L"ltlyclient.exe", args, m_clock.Env(), timeoutMs);
    }

    // Replays the days' captures in one run, hour by hour on the simulated clock.
    void Replay(std::initializer_list<const wchar_t*> days)
    {
        std::wstring args = L"replay";
        for (const wchar_t* day : days) {
            const std::wstring base = BinPath(std::wstring(L"testdata\\e2e\\e2e-") + day);
            args += L" \"" + base + L".pcap\" \"" + base + L".device\"";
        }
        const ToolRun run = Client(args, kReplayMs);
        ASSERT_EQ(0u, run.code) << run.out;
    }

    TableTotal BillingMonth(const std::wstring& connection)
    {
        const ToolRun run = Client(L"table " + connection + L" 3 6");
        EXPECT_EQ(0u, run.code) << run.out;
        return ParseTotal(run.out);
    }

    void Capture(const std::wstring& name)
    {
        Sleep(300);
        const ScreenInfo screen = GetScreenInfo();
        SaveScreenCapture(L"e2e_" + name + L"_" + std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height)
                          + L"_" + std::to_wstring(screen.dpi));
    }

    // The main program, and its third action opened by a tap on its row.
    HWND OpenConnectionsView()
    {
        if (!m_program.IsRunning()) {
            EXPECT_TRUE(m_program.Start(L"OrnLinktally.exe", L"", m_clock.Env()));
            m_main = WaitForWindow(L"OrnLinktally", L"Orn Linktally", m_program.Pid(), kWaitMs);
            EXPECT_TRUE(m_main);
            HWND list = nullptr;
            WaitUntil([&] {
                list = FindWindowExW(m_main, nullptr, L"StartActionsList", nullptr);
                return list && IsWindowVisible(m_main) && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 5;
            }, kWaitMs);
            m_actions = list;
            Sleep(300);
        }
        RECT row = {LVIR_BOUNDS, 0, 0, 0};
        EXPECT_TRUE(ReadRect(m_actions, 2, row));
        ClickWindow(m_actions, (row.left + row.right) / 2, (row.top + row.bottom) / 2);
        m_view = WaitForWindow(L"#32770", L"Connections and Tariffs", m_program.Pid(), kWaitMs);
        EXPECT_TRUE(m_view);
        WaitUntil([&] { return IsWindowVisible(m_view) && ReadMenuBar(m_view, m_bar); }, kWaitMs);
        Sleep(300);
        return m_view;
    }

    // LVM_GETITEMRECT of another process's list.
    static bool ReadRect(HWND list, int item, RECT& rect)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(list, &pid);
        HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (!process)
            return false;
        void* remote = VirtualAllocEx(process, nullptr, sizeof rect, MEM_COMMIT, PAGE_READWRITE);
        bool ok = remote && WriteProcessMemory(process, remote, &rect, sizeof rect, nullptr);
        DWORD_PTR result = 0;
        ok = ok && SendMessageTimeoutW(list, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG,
                                       5000, &result) && result;
        ok = ok && ReadProcessMemory(process, remote, &rect, sizeof rect, nullptr);
        if (remote)
            VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        CloseHandle(process);
        return ok;
    }

    HWND ViewList() const { return GetDlgItem(GetDlgItem(m_view, 38259), 1); }

    // The view's rows: connection name and tariff text.
    std::vector<std::pair<std::wstring, std::wstring>> ViewRows() const
    {
        return ReadListPanelRows(ViewList());
    }

    int RowOf(const std::wstring& name) const
    {
        const auto rows = ViewRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].first == name)
                return static_cast<int>(i);
        return -1;
    }

    // A tap on the row: at its check box, or in its middle (which selects it).
    void TapRow(const std::wstring& name, bool onBox)
    {
        RECT row = {LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(ReadRect(ViewList(), RowOf(name), row)) << name;
        const int dpi = GetScreenInfo().dpi;
        const int x = onBox ? MulDiv(8, dpi, 96) : (row.left + row.right) / 2;
        ASSERT_TRUE(ClickWindow(ViewList(), x, (row.top + row.bottom) / 2)) << name;
        Sleep(300);
    }

    // Done on the view's bar (its right button, IDOK), and the view gone.
    void ViewOk()
    {
        ASSERT_TRUE(TapMenuBar(m_view, 1));
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(m_view); }, kWaitMs));
    }

    // 40030 on the row's menu; the wizard's first page.
    HWND OpenWizard(const std::wstring& row)
    {
        TapRow(row, false);
        EXPECT_TRUE(PostMenuBarTap(m_view, 0, 40030));
        HWND wizard = nullptr;
        WaitUntil([&] { return (wizard = FindDialogWith(m_program.Pid(), IDC_COUNTRY_LIST)) != nullptr; }, kWaitMs);
        EXPECT_TRUE(wizard);
        EXPECT_EQ(L"Tariff Wizard", GetWindowTextOf(wizard)) << "the name on the top bar";
        Sleep(500);
        return wizard;
    }

    static HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }
    static void Type(HWND dialog, int id, const wchar_t* text)
    {
        SendMessageTimeoutW(Item(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                            nullptr);
    }
    // A list's item chosen as the list reports it to its page.
    static void Choose(HWND dialog, int id, const std::wstring& text, WORD notify)
    {
        HWND combo = Item(dialog, id);
        const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i) {
            wchar_t item[256] = {};
            if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 255) {
                // The text crosses the process boundary through the list's own marshalling.
                SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
                if (text == item)
                    found = i;
            }
        }
        ASSERT_GE(found, 0) << "no item " << std::string(text.begin(), text.end());
        SendMessageW(combo, CB_SETCURSEL, found, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, notify), reinterpret_cast<LPARAM>(combo));
        Sleep(100);
    }
    static void ChooseIndex(HWND dialog, int id, int index, WORD notify)
    {
        HWND combo = Item(dialog, id);
        SendMessageW(combo, CB_SETCURSEL, index, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, notify), reinterpret_cast<LPARAM>(combo));
        Sleep(100);
    }
    // The wizard's right soft key: Next, or Finish on the last page.
    static void Next(HWND wizard)
    {
        ASSERT_TRUE(TapMenuBar(wizard, 1));
        Sleep(200);
    }

    TariffPeriod FirstPeriod(const std::wstring& connection)
    {
        std::vector<TariffPeriod> periods;
        ReadConnectionTariffs(connection, periods);
        return periods.empty() ? TariffPeriod{} : periods.front();
    }

    static constexpr wchar_t kHardwareKey[] = L"System\\State\\Hardware";
    std::optional<std::wstring> m_version;
    std::optional<DWORD> m_wifiState;
    CSimClock m_clock{L"2009-03-14 11:00:00", 0};
    CProgram m_service;
    HWND m_serviceWindow = nullptr;
    CProgram m_program;
    HWND m_main = nullptr;
    HWND m_actions = nullptr;
    HWND m_view = nullptr;
    MenuBarRecord m_bar;
};

} // namespace

TEST_F(EndToEnd, CountingSwitchedInTheViewReachesThePacketPath)
{
    const Day monday = ReadDay(L"16"), saturday = ReadDay(L"21");
    ASSERT_GT(monday.received, 0u);
    OpenConnectionsView();
    const auto rows = ViewRows();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(-1, RowOf(L"Old"));
    Capture(L"connections");
    TapRow(L"Internet", true);
    ViewOk();
    EXPECT_EQ(0u, Dword(Conn(L"Internet"), L"enabled"));
    EXPECT_EQ(1u, Dword(Conn(L"usb"), L"enabled")) << "the other rows are written as they were";
    EXPECT_EQ(1u, Dword(Conn(L"wifi"), L"enabled"));

    Replay({L"16"});
    const TableTotal off = BillingMonth(L"Internet");
    ASSERT_TRUE(off.found);
    EXPECT_EQ(0u, off.sent + off.received) << "nothing counted while switched off";

    OpenConnectionsView();
    TapRow(L"Internet", true);
    ViewOk();
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"enabled"));
    Replay({L"21"});
    const TableTotal on = BillingMonth(L"Internet");
    EXPECT_EQ(saturday.sent, on.sent);
    EXPECT_EQ(saturday.received, on.received);

    // Wi-Fi is counted until it is switched off; USB switched off stays present.
    const Day wifi = ReadDay(L"wifi");
    Replay({L"wifi"});
    const TableTotal wifiOn = BillingMonth(L"wifi");
    EXPECT_EQ(wifi.sent, wifiOn.sent);
    EXPECT_EQ(wifi.received, wifiOn.received);
    OpenConnectionsView();
    TapRow(L"wifi", true);
    TapRow(L"usb", true);
    ViewOk();
    EXPECT_EQ(0u, Dword(Conn(L"WiFi"), L"enabled"));
    EXPECT_EQ(0u, Dword(Conn(L"USB"), L"enabled"));
    EXPECT_EQ(1u, Dword(Conn(L"USB"), L"present"));
    Replay({L"wifi"});
    const TableTotal wifiOff = BillingMonth(L"wifi");
    EXPECT_EQ(wifi.sent, wifiOff.sent) << "the second replay counted nothing";
    EXPECT_EQ(wifi.received, wifiOff.received);
}

TEST_F(EndToEnd, ADatabaseTariffFromTheViewIsBilledFromItsDay)
{
    const Day friday = ReadDay(L"14"), monday = ReadDay(L"16"), saturday = ReadDay(L"21");
    // A client's billing-month order for Internet, before any tariff.
    CReportClient client;
    const DWORD orderId = 25;
    ASSERT_NE(0u, client.Order(m_serviceWindow, MakeDefinition(L"Internet", 3), REPORT_ROWS_TOTALS, orderId));

    OpenConnectionsView();
    EXPECT_EQ(L"No tariff", ViewRows().at(RowOf(L"Internet")).second);
    HWND wizard = OpenWizard(L"Internet");
    ASSERT_TRUE(wizard);
    // The phone's network preselects the country and the operator.
    Choose(wizard, IDC_COUNTRY_LIST, L"Germany", CBN_SELENDOK);
    Choose(wizard, IDC_OPERATOR_LIST, L"Nordwind Mobil", CBN_SELENDOK);
    Capture(L"wizard_operator");
    Next(wizard);
    Choose(wizard, IDC_TARIFF_LIST, L"Surf 500", CBN_SELENDOK);
    Capture(L"wizard_tariff");
    Next(wizard);
    ASSERT_TRUE(IsWindowVisible(Item(wizard, IDC_BILLING_DAY_EDIT)));
    Type(wizard, IDC_BILLING_DAY_EDIT, L"15");
    Capture(L"wizard_billing_day");
    Next(wizard); // Finish
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(wizard) || !IsWindowVisible(wizard); }, kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return ViewRows().at(RowOf(L"Internet")).second == L"Surf 500"; }, kWaitMs));
    Capture(L"connections_surf500");

    const TariffPeriod period = FirstPeriod(L"Internet");
    EXPECT_EQ(L"Surf 500", period.trf_name);
    EXPECT_EQ(1, period.trf_cid);
    EXPECT_EQ(10, period.trf_oid);
    EXPECT_EQ(100u, period.trf_tid);
    EXPECT_EQ(995u, period.params.monthly_price);
    EXPECT_EQ(524288000, period.params.inclusive);
    EXPECT_EQ(49u, period.params.peak_price_data);
    EXPECT_EQ(15u, period.params.billing_month_start);
    EXPECT_EQ(0u, client.ChangeCount(orderId)) << "the service hears of it at OK";
    ViewOk();
    EXPECT_TRUE(ServiceHarness::PumpUntil([&] { return client.ChangeCount(orderId) > 0; }, kWaitMs)) << "the order is reset";

    Replay({L"14", L"16", L"21"});
    const TableTotal month = BillingMonth(L"Internet");
    ASSERT_TRUE(month.found);
    EXPECT_EQ(995.0, month.fee);
    EXPECT_EQ(monday.sent + saturday.sent, month.sent) << "the 14th is the month before";
    EXPECT_EQ(monday.received + saturday.received, month.received);
    EXPECT_EQ(0.0, month.dataCost) << "inside the 500 MB";
    EXPECT_GT(friday.received, 0u);

    // Boxes toggled, then Cancel: nothing written, nothing told. The notices of the replay's
    // drains are heard first: the last one comes with the first drain that takes nothing.
    const auto quiet = [&] {
        size_t count = client.ChangeCount(orderId);
        for (int rounds = 0; rounds < 8; ++rounds) {
            ServiceHarness::PumpUntil([] { return false; }, 2 * 2000 + 500);
            if (client.ChangeCount(orderId) == count)
                break;
            count = client.ChangeCount(orderId);
        }
        return count;
    };
    const size_t heard = quiet();
    OpenConnectionsView();
    TapRow(L"usb", true);
    PostMessageW(m_view, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(m_view); }, kWaitMs));
    EXPECT_EQ(1u, Dword(Conn(L"usb"), L"enabled"));
    EXPECT_EQ(heard, quiet()) << "no reset";

    // The tariff removed, then Cancel: the service is told all the same.
    OpenConnectionsView();
    TapRow(L"usb", true);
    TapRow(L"Internet", false);
    ASSERT_TRUE(TapMenuBar(m_view, 0, 40057));
    EXPECT_TRUE(WaitUntil([&] { return ViewRows().at(RowOf(L"Internet")).second == L"No tariff"; }, kWaitMs));
    EXPECT_FALSE(RegKeyExists((Conn(L"Internet") + L"\\Tariffs").c_str()));
    Capture(L"connections_removed");
    PostMessageW(m_view, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(m_view); }, kWaitMs));
    EXPECT_EQ(1u, Dword(Conn(L"usb"), L"enabled")) << "the unsaved box stays unwritten";
    EXPECT_TRUE(ServiceHarness::PumpUntil([&] { return client.ChangeCount(orderId) > heard; }, kWaitMs))
        << "the order is reset";
    EXPECT_EQ(0.0, BillingMonth(L"Internet").fee);
}

TEST_F(EndToEnd, ATypedTariffIsPricedByTheService)
{
    const Day monday = ReadDay(L"16"), saturday = ReadDay(L"21");
    OpenConnectionsView();
    HWND wizard = OpenWizard(L"Internet");
    ASSERT_TRUE(wizard);
    Next(wizard);
    // The selection page's last item is a new tariff of one's own.
    const int items = static_cast<int>(SendMessageW(Item(wizard, IDC_TARIFF_LIST), CB_GETCOUNT, 0, 0));
    ChooseIndex(wizard, IDC_TARIFF_LIST, items - 1, CBN_SELENDOK);
    Next(wizard);
    ASSERT_TRUE(IsWindowVisible(Item(wizard, IDC_NAME_EDIT)));
    EXPECT_EQ(L"My tariff (1)", GetWindowTextOf(Item(wizard, IDC_NAME_EDIT)));
    Type(wizard, IDC_NAME_EDIT, L"Night Saver");
    Type(wizard, IDC_FEE_EDIT, L"0.53");
    Type(wizard, IDC_VOLUME_EDIT, L"1.5");
    Capture(L"custom_page1");
    Next(wizard);
    Type(wizard, IDC_DATA_PRICE_EDIT, L"0.05");
    Type(wizard, IDC_TIME_PRICE_EDIT, L"0.10");
    ChooseIndex(wizard, IDC_TIME_UNIT_LIST, 1, CBN_SELCHANGE);
    Capture(L"custom_page2");
    Next(wizard);
    ASSERT_TRUE(ClickWindow(Item(wizard, IDC_OFFPEAK_CHECK), 8 * GetScreenInfo().dpi / 96));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(Item(wizard, IDC_OFFPEAK_DATA_EDIT)) != FALSE; }, 5000));
    Type(wizard, IDC_OFFPEAK_DATA_EDIT, L"0.02");
    Type(wizard, IDC_OFFPEAK_TIME_EDIT, L"0");
    // Both "s" cells of the weekday selector tapped: Sunday and Saturday.
    RECT days;
    GetClientRect(Item(wizard, IDC_WEEKDAYS), &days);
    const int cell = days.right / 7;
    ClickWindow(Item(wizard, IDC_WEEKDAYS), cell / 2, days.bottom / 2);
    ClickWindow(Item(wizard, IDC_WEEKDAYS), 6 * cell + cell / 2, days.bottom / 2);
    Sleep(300);
    EXPECT_TRUE(SetPickerHour(Item(wizard, IDC_NIGHT_START), 20));
    EXPECT_TRUE(SetPickerHour(Item(wizard, IDC_DAY_START), 8));
    Capture(L"custom_page3");
    Next(wizard);
    ChooseIndex(wizard, IDC_ROUNDING_LIST, 1, CBN_SELCHANGE);
    Type(wizard, IDC_BLOCK_EDIT, L"10240");
    Capture(L"custom_page4");
    Next(wizard);
    Type(wizard, IDC_BILLING_DAY_EDIT, L"15");
    Next(wizard); // Finish
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(wizard) || !IsWindowVisible(wizard); }, kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return ViewRows().at(RowOf(L"Internet")).second == L"Night Saver"; }, kWaitMs));

    const TariffPeriod period = FirstPeriod(L"Internet");
    const TariffParams& p = period.params;
    EXPECT_EQ(L"Night Saver", period.trf_name);
    EXPECT_GE(period.trf_tid, 0x80000001u);
    ExpectNightSaverParams(p);
    EXPECT_NE(std::string::npos, ReadText(L"\\Program Files\\Orn Linktally\\customtariffs.txt").find("NAME:Night Saver"));
    ViewOk();

    Replay({L"14", L"16", L"21"});
    ASSERT_EQ(0u, Client(L"disconnect").code);
    // A new start of the service moves the traffic into the monthly file, whose records the
    // billing month is priced from.
    m_service.Kill();
    StartService();
    const std::vector<Record> records = ReadRecords(CellularMonthFile(kDataFolder));
    ASSERT_FALSE(records.empty());
    int64_t used = 0;
    double expected = 0;
    const DWORD begin = T(2009, 3, 15);
    for (const Record& r : records) {
        expected += PricedAfter(p, r, begin, used);
        // What counts against the included volume of later records: a record reaching into the
        // month adds its groups in the month, one before it its groups before the month.
        const bool overlaps = begin < r.saved;
        for (const Group& g : r.groups)
            if (overlaps ? g.key > begin : g.key < begin)
                for (const auto& e : g.entries)
                    used += int64_t(e.received) + e.sent;
    }
    const TableTotal month = BillingMonth(L"Internet");
    ASSERT_TRUE(month.found);
    EXPECT_EQ(53.0, month.fee);
    EXPECT_EQ(monday.sent + saturday.sent, month.sent) << "the 14th is the month before";
    EXPECT_EQ(monday.received + saturday.received, month.received);
    // The client prints costs with four decimals.
    EXPECT_NEAR(expected, month.dataCost + month.timeCost, 1e-4)
        << "data " << month.dataCost << ", time " << month.timeCost << " in " << records.size() << " records";
    // Monday noon is a peak hour: the time price runs from the first sample to 20:00, the
    // switch to the free off-peak time; Saturday night's bytes beyond the included volume cost
    // the off-peak 0.02 per MB.
    EXPECT_GT(expected, 0.0);
}

namespace {

constexpr wchar_t kTodayItemKey[] = L"Software\\Microsoft\\Today\\Items\\\"Orn Linktally\"";
constexpr ULONG_PTR kTodayHostCommand = 0x544F4459;

// The Today host with the Today item beside the service, and the Today settings dialog of the
// main program started with "/settings".
class TodayEndToEnd : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        // A tap on a line starts the main program of the installation: a recorder stands in for it.
        ASSERT_TRUE(CopyFileW(BinPath(L"cmdrecord.exe").c_str(), L"\\Program Files\\Orn Linktally\\OrnLinktally.exe",
                              FALSE));
        DeleteRegistryTree(L"Software\\Microsoft\\Today\\Items");
        SetRegString(kTodayItemKey, L"DLL", BinPath(L"LinktallyToday.dll"));
        SetRegDword(kTodayItemKey, L"Enabled", 1);
        SetRegDword(kTodayItemKey, L"Order", 1);
        m_record = BinPath(L"e2e_today_record.txt");
        DeleteFileW(m_record.c_str());
        ASSERT_TRUE(m_host.Start(L"TodayHost.exe", L"--record \"" + m_record + L"\"", m_clock.Env()));
        m_hostWindow = WaitForWindow(L"LtlyTodayHost", nullptr, m_host.Pid(), kWaitMs);
        ASSERT_TRUE(m_hostWindow);
        ASSERT_TRUE(WaitUntil([&] { return (m_item = FindWindowExW(m_hostWindow, nullptr, L"LtlyToday", nullptr)); },
                              kWaitMs));
    }

    void TearDown() override
    {
        if (m_hostWindow && IsWindow(m_hostWindow)) {
            const std::wstring exit = L"exit";
            COPYDATASTRUCT data = {kTodayHostCommand, static_cast<DWORD>((exit.size() + 1) * sizeof(wchar_t)),
                                   const_cast<wchar_t*>(exit.c_str())};
            SendMessageTimeoutW(m_hostWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                kWaitMs, nullptr);
        }
        if (m_host.Wait(5000) == STILL_ACTIVE)
            m_host.Kill();
        // The recorder a tap started ends at the main program's exit command.
        EndProgramsByExitCommand(L"OrnLinktally");
        DeleteRegistryTree(L"Software\\Microsoft\\Today\\Items");
        EndToEnd::TearDown();
    }

    // The item's height in lines (16 × lines + 4 at 96 dpi), as the host last recorded it.
    bool HeightIs(int lines) const
    {
        const int dpi = GetScreenInfo().dpi;
        const std::string expected = "height\t\"Orn Linktally\"\t" + std::to_string(lines * ((16 * dpi + 48) / 96) + 4);
        std::istringstream in(ReadText(m_record));
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("height\t", 0) == 0)
                last = line;
        while (!last.empty() && (last.back() == '\r' || last.back() == '\n'))
            last.pop_back();
        return last == expected;
    }

    HWND OpenTodaySettings()
    {
        EXPECT_TRUE(m_program.Start(L"OrnLinktally.exe", L"/settings", m_clock.Env()));
        m_view = WaitForWindow(L"#32770", L"Today Settings", m_program.Pid(), kWaitMs);
        EXPECT_TRUE(m_view);
        WaitUntil([&] { return IsWindowVisible(m_view) && ReadMenuBar(m_view, m_bar); }, kWaitMs);
        Sleep(300);
        return m_view;
    }

    // The shown lines in order: present connections with show_today set.
    static std::vector<std::wstring> TodayLines()
    {
        std::vector<ConnSetting> settings;
        ReadConnectionSettings(settings);
        std::vector<std::wstring> lines;
        for (const ConnSetting& s : settings)
            if (s.present && Dword(Conn(s.name), L"show_today", 1))
                lines.push_back(s.name);
        return lines;
    }

    CProgram m_host;
    HWND m_hostWindow = nullptr;
    HWND m_item = nullptr;
    std::wstring m_record;
};

} // namespace

TEST_F(TodayEndToEnd, TheTodayItemFollowsTheTodaySettings)
{
    ASSERT_TRUE(WaitUntil([&] { return HeightIs(3); }, kWaitMs)) << "Internet, usb and wifi";
    OpenTodaySettings();
    EXPECT_EQ(3u, ViewRows().size());
    EXPECT_EQ(L"Today", ViewRows().at(RowOf(L"Internet")).second) << "no value yet: mode 2";
    EXPECT_EQ(2u, Dword(Conn(L"Internet"), L"today"));
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"show_today"));
    Capture(L"today_settings");
    TapRow(L"wifi", true);
    ViewOk();
    EXPECT_EQ(0u, Dword(Conn(L"wifi"), L"show_today"));
    EXPECT_EQ(1u, Dword(Conn(L"usb"), L"show_today"));
    EXPECT_EQ(1u, Dword(Conn(L"Internet"), L"show_today"));
    EXPECT_TRUE(WaitUntil([&] { return HeightIs(2); }, kWaitMs)) << "one line less";
    m_program.Wait(kWaitMs);

    // The billing month for Internet from the bar's menu, then Cancel: the item is told anyway.
    OpenTodaySettings();
    TapRow(L"Internet", false);
    ASSERT_TRUE(TapMenuBar(m_view, 0, 40051));
    EXPECT_TRUE(WaitUntil([&] { return Dword(Conn(L"Internet"), L"today") == 3; }, 5000)) << "written at once";
    EXPECT_TRUE(WaitUntil([&] { return ViewRows().at(RowOf(L"Internet")).second == L"Billing month"; }, kWaitMs));
    Capture(L"today_settings_mode3");
    PostMessageW(m_view, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(m_view); }, kWaitMs));
    m_program.Wait(kWaitMs);

    // A tap on the Internet line orders the billing month's report.
    const std::vector<std::wstring> lines = TodayLines();
    const size_t line = std::find(lines.begin(), lines.end(), L"Internet") - lines.begin();
    ASSERT_LT(line, lines.size());
    const int dpi = GetScreenInfo().dpi;
    SetRegDword(L"Software\\Orn Labs\\Orn Linktally", L"LastRpLSO", 0xDEAD);
    Sleep(1000); // the item reloads its settings
    PostMessageW(m_item, WM_LBUTTONUP, 0, MAKELPARAM(100 * dpi / 96, (16 * static_cast<int>(line) + 8) * dpi / 96));
    EXPECT_TRUE(WaitUntil([&] { return Dword(L"Software\\Orn Labs\\Orn Linktally", L"LastRpLSO") == 3; }, kWaitMs));
}
