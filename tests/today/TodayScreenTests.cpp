// The Today item in the real Today host against the real service: what each line says, its
// geometry and colours on the screen, taps and keys, settings changes, the service going away
// and coming back, and answers that are not the service's.
#include "ConnSettings.h"
#include "Format.h"
#include "KernelHeap.h"
#include "Platform.h"
#include "SimDevice.h"
#include "RegistryKey.h"
#include "ReportClient.h"
#include "ReportHeap.h"
#include "ResourceLibrary.h"
#include "ServiceHarness.h"
#include "SrvProtocol.h"
#include "Today.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <sstream>

using namespace TestSupport;
using namespace ServiceHarness;

namespace {

// Drives TodayHost.exe, with the item's DLL entered in the registry, and judges the item from
// outside the host's process. The evidence comes from the host's record file (texts, heights,
// taps), from pixels read off the screen, and from the log of cmdrecord.exe, which is installed
// under the main program's name. Expected line texts come from an order the test itself places
// with the service, so they follow the data and not fixed strings. Tests take the record's length
// as a mark before an action, so that earlier paints don't count.
constexpr wchar_t kHostClass[] = L"LtlyTodayHost";
constexpr wchar_t kItemKey[] = L"Software\\Microsoft\\Today\\Items\\\"Orn Linktally\"";
constexpr ULONG_PTR kHostCommand = 0x544F4459;
constexpr DWORD kRetryMs = 13000; // one retry tick of the item and some room
constexpr wchar_t kCellularEntryKey[] = L"Comm\\ConnMgr\\Providers\\{7C4B7A38-5FF7-4bc1-80F6-5DA7870BB1AA}\\Internet";

struct TextDrawn {
    RECT rect;
    COLORREF colour;
    std::wstring text;
};

std::vector<std::wstring> ReadLines(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const std::string utf8(bytes.begin(), bytes.end());
    std::wstring text(utf8.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                                    static_cast<int>(text.size())));
    std::vector<std::wstring> lines;
    std::wstringstream in(text);
    for (std::wstring line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::wstring Message(UINT id, std::initializer_list<const wchar_t*> args)
{
    // Room for three inserts, the limit for args. FORMAT_MESSAGE_ARGUMENT_ARRAY makes
    // FormatMessageW read this array of pointers in place of a real va_list, which is what the
    // cast below relies on.
    DWORD_PTR values[3] = {};
    size_t n = 0;
    for (const wchar_t* a : args)
        values[n++] = reinterpret_cast<DWORD_PTR>(a);
    const std::wstring pattern = LoadResString(id);
    wchar_t out[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, pattern.c_str(), 0, 0, out, 512,
                   reinterpret_cast<va_list*>(values));
    return out;
}

// The screen's pixels under a window, read back from the screen.
class CScreenCapture {
public:
    explicit CScreenCapture(HWND hwnd)
    {
        GetWindowRect(hwnd, &m_rect);
        m_width = m_rect.right - m_rect.left;
        m_height = m_rect.bottom - m_rect.top;
        m_pixels.resize(static_cast<size_t>(std::max(0, m_width * m_height)));
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        BITMAPINFO info = {};
        // The negative height makes a top-down bitmap: row 0 is the window's top row, so At can
        // index with y * width + x. Rows of 32-bit pixels need no padding.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), m_width, -m_height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, dib);
        BitBlt(mem, 0, 0, m_width, m_height, screen, m_rect.left, m_rect.top, SRCCOPY);
        // GDI may still hold the BitBlt in its batch; the bits may be read directly only after the
        // flush.
        GdiFlush();
        if (bits)
            memcpy(m_pixels.data(), bits, m_pixels.size() * 4);
        SelectObject(mem, old);
        DeleteObject(dib);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
    }
    // (x, y) in the window; RGB as a COLORREF.
    COLORREF At(int x, int y) const
    {
        // A DIB pixel keeps red in the third byte and blue in the lowest, a COLORREF the other way
        // round: 0x00112233 becomes RGB(0x11, 0x22, 0x33), stored as 0x00332211.
        const DWORD p = m_pixels[static_cast<size_t>(y) * m_width + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    int Width() const { return m_width; }
    int ScreenY(int y) const { return m_rect.top + y; }

private:
    RECT m_rect = {};
    int m_width = 0;
    int m_height = 0;
    std::vector<DWORD> m_pixels;
};

// Equal but for a 16-bit screen's rounding.
bool Near(COLORREF a, COLORREF b)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= 8 && std::abs(GetGValue(a) - GetGValue(b)) <= 4
        && std::abs(GetBValue(a) - GetBValue(b)) <= 8;
}

void WriteSetting(const std::wstring& name, DWORD present, DWORD enabled, DWORD showToday, DWORD today)
{
    const std::wstring key = std::wstring(kConnSettingsKey) + L"\\" + name;
    SetRegDword(key.c_str(), name == L"wifi" ? L"Present" : L"present", present);
    SetRegDword(key.c_str(), L"enabled", enabled);
    SetRegDword(key.c_str(), L"show_today", showToday);
    SetRegDword(key.c_str(), L"today", today);
}

// Live table roots in the service's heap, as ltlyclient tables counts them.
size_t LiveTables()
{
    if (!GetReportHeapView().Map())
        return 0;
    std::vector<KHeapBlock> blocks(4096);
    const size_t n = KHeapCensus(reinterpret_cast<const void*>(kReportHeapBase), kReportHeapSize, blocks.data(),
                                 blocks.size());
    blocks.resize(std::min(n, blocks.size()));
    // Size is the sole mark of a root here: a block of 80 to 95 bytes counts, whatever it holds,
    // so a difference from an earlier count says more than the number itself.
    return std::count_if(blocks.begin(), blocks.end(),
                         [](const KHeapBlock& b) { return b.bytes >= 80 && b.bytes < 96; });
}

// SetUp prepares the installation, the settings and the item's registry entry but starts neither
// service nor host. A test can therefore change settings or the system version first, then call
// m_service.Start and StartHost in the order it wants to try.
class TodayScreenTest : public testing::Test {
protected:
    TodayScreenTest()
        : m_service(DevicePath(L"\\My Documents\\LtlyTodayTest"), L"2009-03-15 12:00:00"),
          m_appFolder(DevicePath(L"\\Program Files\\LtlyTodayTest")), m_record(BinPath(L"today_record.txt"))
    {
    }

    void SetUp() override
    {
        m_service.PrepareInstallation();
        RecreateFolder(m_appFolder);
        // An earlier recorder that is still ending keeps its program file locked, so the copy is
        // tried again for up to 5 seconds. Under the main program's name, cmdrecord.exe logs what
        // the item starts.
        ASSERT_TRUE(WaitUntil([&] {
            return CopyFileW(BinPath(L"cmdrecord.exe").c_str(), (m_appFolder + L"\\OrnLinktally.exe").c_str(), FALSE);
        }, 5000));
        DeleteFileW(RecorderLog().c_str());
        DeleteFileW(m_record.c_str());
        SetRegString(kProductKey, L"AppPath", m_appFolder);
        DeleteRegistryTree(kConnSettingsKey);
        // The cellular connection's entry, or the service drops its settings as gone; Wi-Fi on.
        SetRegString(kCellularEntryKey, L"Apn", L"internet.example");
        SetRegDword(L"System\\State\\Hardware", L"wifi", 0x10);
        // The last number is the stored today choice, not the period kind that Expected takes: usb
        // stores 2 and is checked with kind 0, wifi stores 3 and is checked with kind 3.
        WriteSetting(L"usb", 1, 0, 1, 2);      // counting off: faded
        WriteSetting(L"wifi", 1, 1, 1, 3);     // billing month
        WriteSetting(L"Internet", 1, 1, 1, 1); // since the order
        DeleteRegistryTree(L"Software\\Microsoft\\Today\\Items");
        SetRegString(kItemKey, L"DLL", BinPath(L"LinktallyToday.dll"));
        SetRegDword(kItemKey, L"Enabled", 1);
        SetRegDword(kItemKey, L"Order", 1);
        if (!GetResourceLibrary())
            SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        std::vector<ConnSetting> settings;
        // Read back after the three writes, so m_lines has the order ReadConnectionSettings gives,
        // which LineOf turns into line numbers. Later changes to the settings don't update it.
        ReadConnectionSettings(settings);
        for (const ConnSetting& s : settings)
            m_lines.push_back(s.name);
    }

    void TearDown() override
    {
        // Ending by command lets the item close its window and cancel its orders; the kill is for
        // a host that hasn't ended within 5 seconds. The registry keys go after that, once no host
        // reads them.
        if (m_hostWindow && IsWindow(m_hostWindow))
            Command(L"exit");
        if (m_host.Wait(5000) == STILL_ACTIVE)
            m_host.Kill();
        EndProgramsByExitCommand(L"OrnLinktally");
        DeleteRegistryTree(L"Software\\Microsoft\\Today\\Items");
        DeleteRegistryTree(kConnSettingsKey);
        DeleteRegistryTree(kCellularEntryKey);
    }

    std::wstring RecorderLog() const { return m_appFolder + L"\\cmdrecord.log"; }

    void StartHost(const std::wstring& extra = L"")
    {
        ASSERT_TRUE(m_host.Start(L"TodayHost.exe", L"--record \"" + m_record + L"\" " + extra));
        m_hostWindow = WaitForWindow(kHostClass, nullptr, m_host.Pid(), kWaitMs);
        ASSERT_TRUE(m_hostWindow);
        // The wait stores the handle as it tests it. Reloading the item destroys this window, so
        // m_item must not be used after the reload command.
        ASSERT_TRUE(WaitUntil([&] { return (m_item = FindWindowExW(m_hostWindow, nullptr, L"LtlyToday", nullptr)); },
                              kWaitMs));
    }

    bool Command(const std::wstring& command)
    {
        COPYDATASTRUCT data = {kHostCommand, static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)),
                               const_cast<wchar_t*>(command.c_str())};
        DWORD_PTR answer = 0;
        // True needs both: the host took the message within kWaitMs and returned something other
        // than 0. The size above counts the closing zero, so "exit" goes out as 5 characters, 10
        // bytes.
        return SendMessageTimeoutW(m_hostWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                   kWaitMs, &answer) && answer;
    }

    std::vector<std::wstring> Record() const { return ReadLines(m_record); }

    // The texts drawn since record line `from`.
    std::vector<TextDrawn> Texts(size_t from = 0) const
    {
        std::vector<TextDrawn> texts;
        const auto lines = Record();
        for (size_t i = from; i < lines.size(); ++i) {
            const auto f = SplitTabs(lines[i]);
            if (f.size() == 7 && f[0] == L"text")
                texts.push_back({{_wtoi(f[1].c_str()), _wtoi(f[2].c_str()), _wtoi(f[3].c_str()), _wtoi(f[4].c_str())},
                                 static_cast<COLORREF>(wcstoul(f[5].c_str(), nullptr, 16)), f[6]});
        }
        return texts;
    }

    // The label and values the line of the connection must show now, from the service's table.
    std::pair<std::wstring, std::wstring> Expected(const std::wstring& name, DWORD periodKind)
    {
        // Places an order of its own under id 77 and formats the answer the way the line should.
        // Without a table both texts stay empty.
        CReportClient client;
        const DWORD address = client.Order(m_service.Window(), MakeDefinition(name, periodKind), REPORT_ROWS_TOTALS, 77);
        const ReportResult* table = GetReportHeapView().GetTable(address);
        std::pair<std::wstring, std::wstring> texts;
        if (table) {
            const std::wstring traffic = FormatTraffic(table->bytesSent + table->bytesReceived, 10, TRUE);
            texts = {Message(220, {name.c_str()}) + L" ", traffic};
        }
        // Cancelled after the texts are built, because the table lies in the service's heap, and
        // cancelled each time, so that this order does not linger in LiveTables.
        client.Cancel(m_service.Window(), 77);
        return texts;
    }

    // True once a paint since `from` drew the label followed by values that start with the traffic.
    bool Shows(const std::pair<std::wstring, std::wstring>& expected, size_t from = 0) const
    {
        const auto texts = Texts(from);
        // Label and values must be neighbouring texts. The comma closes the amount, so an expected
        // amount that is merely the beginning of a longer one doesn't match.
        for (size_t i = 0; i + 1 < texts.size(); ++i)
            if (texts[i].text == expected.first && texts[i + 1].text.rfind(expected.second + L",", 0) == 0)
                return true;
        return false;
    }

    bool WaitShows(const std::wstring& name, DWORD kind, size_t from = 0, DWORD timeoutMs = 8000)
    {
        // Expected runs again on each try, so the line is compared with the table as it is at that
        // moment, even while traffic is still being counted.
        return WaitUntil([&] { return Shows(Expected(name, kind), from); }, timeoutMs);
    }

    bool RecordHas(const std::wstring& line, size_t from = 0) const
    {
        const auto lines = Record();
        return std::find(lines.begin() + std::min(from, lines.size()), lines.end(), line) != lines.end();
    }

    int LineOf(const std::wstring& name) const
    {
        return static_cast<int>(std::find(m_lines.begin(), m_lines.end(), name) - m_lines.begin()) + 1;
    }

    void SendTraffic(DWORD connection, DWORD sent, DWORD received)
    {
        // The sample is dated 11:00 on the same day that the constructor hands to the service as
        // 12:00, so it lies an hour in the past.
        ASSERT_TRUE(m_service.SendSample(connection, kTmailHandle, T(2009, 3, 15, 11, 0, 0), sent, received));
    }

    std::vector<std::wstring> RecorderLines() const { return FileExists(RecorderLog()) ? ReadLines(RecorderLog()) : std::vector<std::wstring>{}; }
    size_t RecorderStarts() const
    {
        const auto lines = RecorderLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::wstring& l) { return l.rfind(L"start\t", 0) == 0; });
    }
    // The values the last started recorder found, and its command line.
    std::map<std::wstring, std::wstring> LastStart() const
    {
        std::map<std::wstring, std::wstring> found;
        for (const auto& line : RecorderLines()) {
            const auto f = SplitTabs(line);
            if (f[0] == L"start") {
                // A new start drops the values collected so far, so what remains at the end
                // belongs to the last start.
                found.clear();
                found[L"args"] = f.size() > 2 ? f[2] : L"";
            } else if (f[0] == L"value" && f.size() == 3) {
                found[f[1]] = f[2];
            }
        }
        return found;
    }

    // Posted, so it returns before the item has handled it; callers wait for the effect. x and y
    // are in the item's client coordinates.
    void Tap(int x, int y) { PostMessageW(m_item, WM_LBUTTONUP, 0, MAKELPARAM(x, y)); }

    CServiceUnderTest m_service;
    std::wstring m_appFolder;
    std::wstring m_record;
    CProgram m_host;
    HWND m_hostWindow = nullptr;
    HWND m_item = nullptr;
    std::vector<std::wstring> m_lines; // connection names in line order
};

} // namespace

TEST_F(TodayScreenTest, EachLineShowsItsConnectionsTableAndGrowsWithTraffic)
{
    ASSERT_TRUE(m_service.Start());
    SendTraffic(kUsbId, 1536, 512);
    SendTraffic(kWifiId, 10000, 30000);
    const size_t before = LiveTables();
    StartHost();
    const int dpi = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    // Each line is 16 units at 96 dpi, scaled and rounded, plus 4 pixels for the whole item: 3 *
    // 16 + 4 = 52 at 96 dpi, 3 * 32 + 4 = 100 at 192.
    const std::wstring height = std::to_wstring(3 * ((16 * dpi + 48) / 96) + 4);
    EXPECT_TRUE(WaitUntil([&] { return RecordHas(L"height\t\"Orn Linktally\"\t" + height); }, 6000)) << height;
    EXPECT_TRUE(WaitShows(L"usb", 0)) << "2048 bytes as in the table, text 228";
    EXPECT_TRUE(WaitShows(L"wifi", 3));
    EXPECT_EQ(before + 3, LiveTables()) << "one table per line";

    const size_t mark = Record().size();
    SendTraffic(kWifiId, 500000, 700000);
    SendTraffic(kUsbId, 4096, 4096);
    EXPECT_TRUE(WaitShows(L"wifi", 3, mark));
    EXPECT_TRUE(WaitShows(L"usb", 0, mark));
    // 10000 + 30000 = 40000 was the first wifi total; a different text now rules out a table that
    // stood still.
    EXPECT_NE(Expected(L"wifi", 3).second, FormatTraffic(40000, 10, TRUE)) << "the line grew";

    ASSERT_TRUE(Command(L"reload"));
    // Had the old window kept its orders, the reloaded item's three would bring the count to
    // before + 6.
    EXPECT_EQ(before + 3, LiveTables()) << "the unloaded item's tables went with its window";
    const size_t reloaded = Record().size();
    SendTraffic(kWifiId, 1000, 1000);
    EXPECT_TRUE(WaitShows(L"wifi", 3, reloaded));

    ASSERT_TRUE(Command(L"exit"));
    EXPECT_NE(STILL_ACTIVE, m_host.Wait(kWaitMs));
    EXPECT_EQ(before, LiveTables()) << "no table of the item is left";
}

TEST_F(TodayScreenTest, SelectionIconBackgroundAndFadedLineOnTheScreen)
{
    ASSERT_TRUE(m_service.Start());
    SendTraffic(kUsbId, 400000, 400000);
    StartHost();
    ASSERT_TRUE(WaitShows(L"usb", 0));
    Sleep(300);
    const int dpiX = GetDeviceCaps(GetDC(nullptr), LOGPIXELSX);
    const int dpiY = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    // Adding 48, half of 96, rounds to the nearest pixel: at 120 dpi 17 units are (2040 + 48) / 96
    // = 21.
    auto sx = [&](int v) { return (v * dpiX + 48) / 96; };
    auto sy = [&](int v) { return (v * dpiY + 48) / 96; };
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const CScreenCapture shot(m_item);
    const int right = shot.Width() - 2;
    // The gradient runs over the whole screen, so the colour depends on the screen row, not on the
    // row inside the item.
    auto background = [&](int y) { return TodayBackgroundColour(shot.ScreenY(y), screenHeight); };

    // Background: the host's gradient wherever nothing is drawn.
    EXPECT_TRUE(Near(background(sy(40)), shot.At(right, sy(40))));
    EXPECT_TRUE(Near(background(0), shot.At(sx(20), 0)));
    // The icon at (2, 1).
    bool icon = false;
    for (int y = sy(1); y < sy(17); ++y)
        for (int x = sx(2); x < sx(18); ++x)
            icon = icon || !Near(shot.At(x, y), background(y));
    EXPECT_TRUE(icon);
    EXPECT_TRUE(Near(background(sy(8)), shot.At(sx(2) - 1, sy(8))));

    // "usb" is faded: no pixel of its line moved more than 95/256 of the way to the text
    // colour (black), give or take the 16-bit copy's rounding; its text is there.
    const int line = LineOf(L"usb");
    int most = 0;
    for (int y = sy(16 * line - 14); y < sy(16 * line + 1); ++y)
        for (int x = sx(28); x < shot.Width(); ++x) {
            const COLORREF bg = background(y), p = shot.At(x, y);
            const int moved = GetRValue(bg) - GetRValue(p);
            most = std::max(most, moved);
            // Black text lowers red, so the drop in red measures the blend. From a background red
            // of 200 the limit is 200 * 95 / 256 + 8 = 74 + 8 = 82.
            ASSERT_LE(moved, GetRValue(bg) * 95 / 256 + 8) << "at " << x << "," << y;
        }
    // Guards the loop above, which a line without any text would pass as well.
    EXPECT_GT(most, 40) << "the faded text is drawn";

    // Two keys down from the date row: line 2's bar, from x 27 at 96 dpi, in the device's
    // highlight colour (version 5.2 on a Pocket PC).
    PostMessageW(m_hostWindow, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(m_hostWindow, WM_KEYDOWN, VK_DOWN, 0);
    // The keys are posted and no record line is waited for, so a fixed pause has to cover the
    // repaint.
    Sleep(1000);
    const CScreenCapture selected(m_item);
    // A Smartphone shell has no Today selection colours: the system's.
    const COLORREF bar = IsSmartphone() ? GetSysColor(COLOR_HIGHLIGHT) : TodayHostColour(TODAYCOLOR_HIGHLIGHT);
    EXPECT_TRUE(Near(bar, selected.At(right, sy(18) + 1))) << std::hex << selected.At(right, sy(18) + 1);
    EXPECT_TRUE(Near(bar, selected.At(sx(29) - sx(2), sy(32))));
    EXPECT_TRUE(Near(background(sy(18)), selected.At(sx(29) - sx(2) - 1, sy(18) + 1))) << "the bar starts 2 units left";
    EXPECT_TRUE(Near(background(sy(17)), selected.At(right, sy(17))));
    EXPECT_TRUE(Near(background(sy(34)), selected.At(right, sy(34))));
}

TEST_F(TodayScreenTest, BeforeVersion421TheBarHasTheSystemHighlight)
{
    const auto saved = GetRegString(SimDevice::kSystemKey, L"Version");
    SetRegString(SimDevice::kSystemKey, L"Version", L"4.20");
    ASSERT_TRUE(m_service.Start());
    StartHost();
    // Kept in a variable and asserted only after the version is restored: ASSERT_TRUE leaves the
    // test at once and would pass the changed version on to later tests.
    const bool shown = WaitShows(L"wifi", 3);
    PostMessageW(m_hostWindow, WM_KEYDOWN, VK_DOWN, 0);
    Sleep(1000);
    const CScreenCapture shot(m_item);
    if (saved)
        SetRegString(SimDevice::kSystemKey, L"Version", *saved);
    else
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SimDevice::kSystemKey, L"Version");
    ASSERT_TRUE(shown);
    const int dpiY = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    EXPECT_TRUE(Near(GetSysColor(COLOR_HIGHLIGHT), shot.At(shot.Width() - 2, (2 * dpiY + 48) / 96 + 1)));
}

TEST_F(TodayScreenTest, TapsAndTheOptionsDialogStartTheMainProgram)
{
    ASSERT_TRUE(m_service.Start());
    StartHost();
    ASSERT_TRUE(WaitShows(L"wifi", 3));
    const int dpiY = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    const int dpiX = GetDeviceCaps(GetDC(nullptr), LOGPIXELSX);
    auto lineY = [&](const std::wstring& name) { return (16 * (LineOf(name) - 1) + 8) * dpiY / 96; };

    // One pixel past the icon column's 18 units, so the tap counts as one on the line's text; the
    // later tap at 18 - 1 falls inside the column.
    Tap(18 * dpiX / 96 + 1, lineY(L"wifi"));
    ASSERT_TRUE(WaitUntil([&] { return RecorderStarts() == 1; }, kWaitMs));
    auto values = LastStart();
    EXPECT_EQ(L"/report", values[L"args"]);
    EXPECT_EQ(L"wifi", values[L"LastRpConn"]);
    EXPECT_EQ(L"3", values[L"LastRpLSO"]);
    EXPECT_EQ(L"40038", values[L"LastPeriod"]);
    EXPECT_EQ(L"6", values[L"LastRpAggrRow"]);
    EXPECT_EQ(L"8", values[L"LastRpAggrCol"]);
    EXPECT_EQ(L"4294967295", values[L"LastRpAppId"]);
    // The next tap has to meet a running main program, and a logged start doesn't yet mean that
    // its window exists.
    ASSERT_TRUE(WaitForWindow(L"OrnLinktally", nullptr, 0, kWaitMs));

    // A line since the order opens today's report, after the running main program was ended.
    Tap(100, lineY(L"Internet"));
    ASSERT_TRUE(WaitUntil([&] { return RecorderStarts() == 2; }, kWaitMs));
    const auto lines = RecorderLines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), L"command\t57665"));
    values = LastStart();
    EXPECT_EQ(L"/report", values[L"args"]);
    EXPECT_EQ(L"Internet", values[L"LastRpConn"]);
    EXPECT_EQ(L"0", values[L"LastRpLSO"]);
    EXPECT_EQ(L"40037", values[L"LastPeriod"]);

    // The icon column (x 17 at 96 dpi): the main window.
    Tap(18 * dpiX / 96 - 1, lineY(L"wifi"));
    ASSERT_TRUE(WaitUntil([&] { return RecorderStarts() == 3; }, kWaitMs));
    EXPECT_EQ(L"", LastStart()[L"args"]);

    // The options dialog starts the Today settings and ends with 1.
    ASSERT_TRUE(Command(L"options"));
    ASSERT_TRUE(WaitUntil([&] { return RecorderStarts() == 4; }, kWaitMs));
    EXPECT_EQ(L"/settings", LastStart()[L"args"]);
    EXPECT_TRUE(RecordHas(L"dialog\t\"Orn Linktally\"\t1"));

    // Without an installation folder nothing starts, and the host lives on.
    SetRegString(kProductKey, L"AppPath", L"");
    Tap(100, lineY(L"wifi"));
    Tap(2, lineY(L"wifi"));
    // Nothing can be waited for when nothing should happen, so the taps get a fixed time before
    // the count is compared with the 4 starts so far.
    Sleep(1500);
    EXPECT_EQ(4u, RecorderStarts());
    EXPECT_TRUE(m_host.IsRunning());
}

TEST_F(TodayScreenTest, NoLinesShowTheSettingsTextAndATapOpensTheSettings)
{
    WriteSetting(L"usb", 1, 1, 0, 2);
    WriteSetting(L"wifi", 1, 1, 0, 3);
    WriteSetting(L"Internet", 1, 1, 0, 1);
    ASSERT_TRUE(m_service.Start());
    StartHost();
    const int dpiY = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    EXPECT_TRUE(WaitUntil([&] { return RecordHas(L"height\t\"Orn Linktally\"\t" + std::to_wstring((16 * dpiY + 48) / 96 + 4)); }, 6000));
    EXPECT_TRUE(WaitUntil([&] {
        const auto t = Texts();
        return std::any_of(t.begin(), t.end(), [](const TextDrawn& d) { return d.text == LoadResString(219); });
    }, 6000));
    Tap(100, 5);
    ASSERT_TRUE(WaitUntil([&] { return RecorderStarts() == 1; }, kWaitMs));
    EXPECT_EQ(L"/settings", LastStart()[L"args"]);
}

TEST_F(TodayScreenTest, SettingsMessageRemovesALineAndItsTable)
{
    ASSERT_TRUE(m_service.Start());
    const size_t before = LiveTables();
    StartHost();
    ASSERT_TRUE(WaitShows(L"wifi", 3));
    ASSERT_EQ(before + 3, LiveTables());
    WriteSetting(L"wifi", 1, 1, 0, 3);
    // The changed registry value is announced through this message; the item's height then falls
    // from 52 to 2 * 16 + 4 = 36 pixels at 96 dpi.
    ASSERT_TRUE(m_service.Send(TODAY_NEW_SETTINGS_MESSAGE, 0, 0));
    const int dpiY = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    EXPECT_TRUE(WaitUntil([&] { return RecordHas(L"height\t\"Orn Linktally\"\t" + std::to_wstring(2 * ((16 * dpiY + 48) / 96) + 4)); }, 6000));
    EXPECT_TRUE(WaitUntil([&] { return LiveTables() == before + 2; }, 3000));
}

TEST_F(TodayScreenTest, ServiceGoneShowsLoadingAndANewServiceIsOrderedAgain)
{
    ASSERT_TRUE(m_service.Start());
    StartHost();
    ASSERT_TRUE(WaitShows(L"wifi", 3));
    const size_t mark = Record().size();
    m_service.Kill();
    EXPECT_TRUE(WaitUntil([&] {
        const auto t = Texts(mark);
        return std::count_if(t.begin(), t.end(), [](const TextDrawn& d) { return d.text == L"Loading data"; }) >= 3;
    }, 1500)) << "every line drops its result within a second";
    EXPECT_TRUE(m_host.IsRunning());

    ASSERT_TRUE(m_service.Start());
    const size_t restarted = Record().size();
    EXPECT_TRUE(WaitShows(L"wifi", 3, restarted, kRetryMs)) << "a retry tick registers again";
    EXPECT_EQ(3u, LiveTables()) << "one table per line in the new service";
    SendTraffic(kWifiId, 3000, 3000);
    EXPECT_TRUE(WaitShows(L"wifi", 3, Record().size()));
}

TEST_F(TodayScreenTest, ServiceStartedAfterTheHostFillsTheLinesWithinOneRetry)
{
    StartHost();
    Sleep(500);
    EXPECT_TRUE(Texts().empty() || !Shows({Message(220, {L"wifi"}) + L" ", L""}));
    ASSERT_TRUE(m_service.Start());
    EXPECT_TRUE(WaitShows(L"wifi", 3, 0, kRetryMs));
    // usb gets just 3 seconds more, since the retry that filled wifi is expected to fill the other
    // lines too.
    EXPECT_TRUE(WaitShows(L"usb", 0, 0, 3000));
}

TEST_F(TodayScreenTest, AnswersOutsideTheItemsOwnSendAreIgnored)
{
    ASSERT_TRUE(m_service.Start());
    SendTraffic(kWifiId, 1000, 2000);
    StartHost();
    ASSERT_TRUE(WaitShows(L"wifi", 3));
    const UINT answer = RegisterWindowMessageW(kOrderRpRespMsgName);
    // Ids never sent and live ones, with an address in the heap that is no table of the item,
    // outside the heap, and a root crossing the heap's end.
    const DWORD addresses[] = {static_cast<DWORD>(kReportHeapBase + 8), 0x1000,
                               static_cast<DWORD>(kReportHeapBase + kReportHeapSize - 40), 0};
    for (DWORD id = 0; id < 20; ++id)
        for (DWORD address : addresses)
            SendMessageTimeoutW(m_item, answer, id, address, SMTO_ABORTIFHUNG, 2000, nullptr);
    const size_t mark = Record().size();
    // usb gets no new traffic here, so this is what has its line painted after the mark; the wifi
    // sample changes that line's values as well.
    InvalidateRect(m_item, nullptr, TRUE);
    SendTraffic(kWifiId, 1, 1);
    EXPECT_TRUE(WaitShows(L"wifi", 3, mark));
    EXPECT_TRUE(WaitShows(L"usb", 0, mark));
    EXPECT_TRUE(m_host.IsRunning());
}

TEST_F(TodayScreenTest, OtherShellGetsTheIconColumnAndNoIcon)
{
    ASSERT_TRUE(m_service.Start());
    StartHost(L"--tabshell");
    ASSERT_TRUE(WaitShows(L"wifi", 3));
    const int dpiX = GetDeviceCaps(GetDC(nullptr), LOGPIXELSX);
    const auto texts = Texts();
    const auto label = std::find_if(texts.begin(), texts.end(), [](const TextDrawn& d) { return d.text == Message(220, {L"wifi"}) + L" "; });
    ASSERT_NE(texts.end(), label);
    // At 96 dpi this is (5 * 96 + 48) / 96 - 1 = 4 pixels, so the label begins near the left edge,
    // where the icon column is otherwise.
    EXPECT_EQ((5 * dpiX + 48) / 96 - 1, label->rect.left);
    const size_t mark = Record().size();
    POINT origin = {0, 0};
    // Maps the item's top left corner into the host's client area; the offset is added to the tap
    // at (3, 5) to get the point the host should record.
    MapWindowPoints(m_item, m_hostWindow, &origin, 1);
    Tap(3, 5);
    EXPECT_TRUE(WaitUntil([&] { return RecordHas(L"tap\t" + std::to_wstring(3 + origin.x) + L"\t" + std::to_wstring(5 + origin.y), mark); }, 3000))
        << "the tap reaches the host in its own coordinates";
    Sleep(500);
    EXPECT_EQ(0u, RecorderStarts());
}
