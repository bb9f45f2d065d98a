// The Alarms view in the real main program on the device screen, driven as a person: rows, a
// fired row in red, delete asked and answered, the check box tapped through X, a new alarm
// picked in the editor, an edit, and every post the service would get, recorded by a window of
// the service's class in this test.
#include "Alarms.h"
#include "ConnSettings.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include "ScreenCapture.h"
#include "ReportClient.h"
#include "TimeLib.h"
#include "ServiceHarness.h"
#include "Shell.h"
#include "SrvProtocol.h"
#include "TestScreen.h"
#include "TestSupport.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace TestSupport;

namespace {

const wchar_t kDialogClass[] = L"#32770";
constexpr DWORD kWait = 10000;
using Post = std::pair<UINT, std::pair<WPARAM, LPARAM>>;

std::vector<Post> g_posts;

LRESULT CALLBACK RecorderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == SRV_ALARM_CHANGED_MESSAGE || msg == SRV_ALARMS_VIEW_MESSAGE) {
        g_posts.push_back({msg, {wParam, lParam}});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        Pump();
        if (condition())
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(20);
    }
}

Post Changed(WPARAM position, LPARAM operation)
{
    return {SRV_ALARM_CHANGED_MESSAGE, {position, operation}};
}

std::wstring AlarmKey(const std::wstring& name)
{
    return std::wstring(kAlarmsKey) + L"\\" + name;
}

void PutAlarm(const std::wstring& name, const std::wstring& connection, DWORD period, DWORD type, DWORD threshold)
{
    SetRegString(AlarmKey(name).c_str(), L"Connection", connection);
    SetRegDword(AlarmKey(name).c_str(), L"Period", period);
    SetRegDword(AlarmKey(name).c_str(), L"ThresholdType", type);
    SetRegDword(AlarmKey(name).c_str(), L"Threshold", threshold);
}

// A list view item's rectangle in the list's client coordinates (another program's list).
RECT RemoteItemRect(HWND list, int row)
{
    RECT rc = {};
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return rc;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote) {
        RECT ask = {LVIR_BOUNDS, 0, 0, 0};
        SIZE_T done = 0;
        WriteProcessMemory(process, remote, &ask, sizeof(ask), &done);
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
        ReadProcessMemory(process, remote, &rc, sizeof(rc), &done);
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return rc;
}

void TapAt(HWND window, int x, int y)
{
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

// Waits until the window has handled everything posted to it so far.
void Settle(HWND window)
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWait, &answer);
}

int Scaled(int v)
{
    const int dpi = GetScreenInfo().dpi;
    return (v * dpi + 48) / 96;
}

std::wstring ScreenName()
{
    return std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"_"
         + std::to_wstring(GetScreenInfo().dpi);
}

class AlarmsScreenTest : public CScreenTest {
protected:
    void SetUp() override
    {
        if (!GetResourceLibrary())
            SetResourceLibrary(LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        DeleteRegistryTree(kAlarmsKey);
        DeleteRegistryTree(kConnSettingsKey);
        for (const wchar_t* name : {L"usb", L"wifi"}) {
            SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + name).c_str(), L"enabled", 1);
            SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + name).c_str(), L"present", 1);
        }
        WNDCLASSW wc = {};
        wc.lpfnWndProc = RecorderProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kSrvWindowClass;
        RegisterClassW(&wc);
        m_recorder = CreateWindowExW(0, kSrvWindowClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(m_recorder);
        g_posts.clear();
    }

    void TearDown() override
    {
        CScreenTest::TearDown();
        if (m_program.IsRunning()) {
            if (m_view && IsWindow(m_view))
                PostMessageW(m_view, WM_COMMAND, IDCANCEL, 0);
            if (m_main)
                PostMessageW(m_main, WM_COMMAND, ID_APP_EXIT, 0);
            if (m_program.Wait(5000) == STILL_ACTIVE)
                m_program.Kill();
        }
        if (m_recorder)
            DestroyWindow(m_recorder);
        DeleteRegistryTree(kAlarmsKey);
        DeleteRegistryTree(kConnSettingsKey);
    }

    // Main window, then its Alarms row tapped.
    void OpenView()
    {
        ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"", m_env));
        m_main = WaitForWindow(L"OrnLinktally", L"Orn Linktally", m_program.Pid(), kWait);
        ASSERT_TRUE(m_main);
        HWND actions = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            actions = FindWindowExW(m_main, nullptr, L"StartActionsList", nullptr);
            return actions && IsWindowVisible(m_main) && SendMessageW(actions, LVM_GETITEMCOUNT, 0, 0) == 5;
        }, kWait));
        Sleep(300);
        const RECT row = RemoteItemRect(actions, 1);
        ASSERT_GT(row.bottom, row.top);
        TapAt(actions, (row.left + row.right) / 2, (row.top + row.bottom) / 2);
        m_view = WaitForWindow(kDialogClass, L"Alarms", m_program.Pid(), kWait);
        ASSERT_TRUE(m_view);
        // The view names itself before it builds its panel: wait for the list to be shown.
        ASSERT_TRUE(WaitUntil([&] {
            HWND panel = GetDlgItem(m_view, 38259);
            m_list = panel ? GetDlgItem(panel, 1) : nullptr;
            return m_list && IsWindowVisible(m_view) && IsWindowVisible(m_list);
        }, kWait));
        Sleep(300);
        if (!m_recorder)
            return;
        ASSERT_TRUE(PumpUntil([&] { return !g_posts.empty(); }, kWait));
        EXPECT_EQ(g_posts[0], (Post{SRV_ALARMS_VIEW_MESSAGE, {reinterpret_cast<WPARAM>(m_view), 0}}));
        g_posts.clear();
    }

    // The answer is posted to the box, and a message sent to the view meanwhile is handled
    // inside the box's own loop: the view has acted on the answer only once the box is gone.
    void SettleAfterBox(HWND box)
    {
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }, kWait));
        Settle(m_view);
    }

    std::vector<std::wstring> Rows() const
    {
        std::vector<std::wstring> texts;
        // Read from outside as "main text<tab>value text"; the rows have no value text.
        for (const auto& cells : ReadListViewRows(m_list, 1)) {
            std::wstring text = cells[0];
            if (!text.empty() && text.back() == L'\t')
                text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }

    // A tap on the row's text (selects it) or on its check box.
    void TapRow(int row)
    {
        const RECT rc = RemoteItemRect(m_list, row);
        TapAt(m_list, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        Settle(m_view);
    }

    // Waits for the next posts and hands them over.
    std::vector<Post> TakePosts(size_t count)
    {
        PumpUntil([&] { return g_posts.size() >= count; }, kWait);
        Sleep(200);
        Pump();
        std::vector<Post> taken;
        taken.swap(g_posts);
        return taken;
    }

    // The editor once its set-up has ended (its last control exists and it shows).
    HWND Editor()
    {
        HWND editor = WaitForWindow(kDialogClass, L"Alarm", m_program.Pid(), kWait);
        if (editor)
            WaitUntil([&] { return GetDlgItem(editor, 1005) && IsWindowVisible(editor); }, kWait);
        Sleep(200);
        return editor;
    }

    CProgram m_program;
    EnvList m_env;
    HWND m_recorder = nullptr;
    HWND m_main = nullptr;
    HWND m_view = nullptr;
    HWND m_list = nullptr;
};

} // namespace

TEST_F(AlarmsScreenTest, RowsNewestFirstAndAFiredOneInRed)
{
    PutAlarm(L"1", L"usb", 0, 4, 50);
    PutAlarm(L"2", L"wifi", 1, 3, 80);
    PutAlarm(L"10", L"a%5b", 7, 1, 5);
    OpenView();
    ASSERT_EQ(Rows(), (std::vector<std::wstring>{L"a MBb:  traffic over 5 MB", L"wifi: weekly traffic over 80 %",
                                                 L"usb: daily cost over " + FormatCurrency(L"50")}));

    // The service marks alarm 2 fired and tells the view.
    SetRegDword(AlarmKey(L"2").c_str(), L"State", 2);
    PostMessageW(m_view, ALARM_FIRED_MESSAGE, 0, 0);
    Settle(m_view);
    Sleep(300);
    RECT row = RemoteItemRect(m_list, 1);
    MapWindowPoints(m_list, nullptr, reinterpret_cast<POINT*>(&row), 2);
    CCaptureImage image;
    ASSERT_TRUE(CaptureScreenRect(row, image));
    int red = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            if (image.Pixel(x, y) == RGB(230, 28, 28))
                ++red;
    EXPECT_GT(red, 10) << "the fired row's text is red";
    SaveScreenCapture(L"alarmsview_rows_" + ScreenName());

    PostMessageW(m_view, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(m_view); }, kWait));
    EXPECT_EQ(TakePosts(1), (std::vector<Post>{{SRV_ALARMS_VIEW_MESSAGE, {0, 0}}}));
}

TEST_F(AlarmsScreenTest, DeleteToggleNewAndEditChangeTheStoreAndTellTheService)
{
    PutAlarm(L"1", L"usb", 0, 1, 1);
    PutAlarm(L"2", L"usb", 0, 1, 2);
    PutAlarm(L"3", L"usb", 0, 1, 3);
    SetRegDword(AlarmKey(L"1").c_str(), L"Enabled", 0);
    SetRegDword(AlarmKey(L"2").c_str(), L"Enabled", 1);
    SetRegDword(kAlarmsKey, L"AlarmIdMax", 3);
    OpenView();
    ASSERT_EQ(Rows().size(), 3u);

    // Delete row 0 (alarm 3): No changes nothing, Yes takes only that key.
    for (int answer : {IDNO, IDYES}) {
        TapRow(0);
        ASSERT_TRUE(TapMenuBar(m_view, 0, 40035));
        MessageBoxSeen box;
        ASSERT_TRUE(WaitForMessageBox(L"Orn Linktally", m_program.Pid(), kWait, box));
        EXPECT_EQ(box.text, L"Delete the selected alarm?");
        ASSERT_TRUE(AnswerMessageBox(box.hwnd, answer));
        SettleAfterBox(box.hwnd);
    }
    EXPECT_EQ(TakePosts(1), (std::vector<Post>{Changed(1, 2)}));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"3").c_str()));
    EXPECT_EQ(GetAlarmKeyNames(), (std::vector<std::wstring>{L"2", L"1"}));
    EXPECT_EQ(Rows().size(), 2u);

    // The check boxes tapped for real: on to off (lParam 2), off to on (1).
    const int zoneX = Scaled(5);
    for (int row : {0, 1}) {
        const RECT rc = RemoteItemRect(m_list, row);
        ASSERT_TRUE(ClickWindow(m_list, rc.left + zoneX, (rc.top + rc.bottom) / 2));
        Settle(m_view);
    }
    EXPECT_EQ(TakePosts(2), (std::vector<Post>{Changed(1, 2), Changed(2, 1)}));
    EXPECT_EQ(GetRegDword(AlarmKey(L"2").c_str(), L"Enabled"), 0u);
    EXPECT_EQ(GetRegDword(AlarmKey(L"1").c_str(), L"Enabled"), 1u);

    // New: the editor opens on the defaults; wifi picked from the connection's menu, 1 typed.
    ASSERT_TRUE(TapMenuBar(m_view, 0, 40033));
    HWND editor = Editor();
    ASSERT_TRUE(editor);
    HWND connection = GetDlgItem(editor, 1003);
    HWND threshold = GetDlgItem(editor, 1004);
    EXPECT_EQ(GetWindowTextOf(GetDlgItem(editor, 1001)), L"day");
    EXPECT_EQ(GetWindowTextOf(GetDlgItem(editor, 1002)), L"traffic");
    EXPECT_EQ(GetWindowTextOf(connection), L"usb");
    EXPECT_EQ(GetWindowTextOf(threshold), L"10");
    EXPECT_EQ(GetWindowTextOf(GetDlgItem(editor, 1005)), L"MB");
    SaveScreenCapture(L"alarmsview_editor_" + ScreenName());
    PostMessageW(connection, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    PostMessageW(connection, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    HWND menu = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(menu); }, kWait));
    for (UINT key : {VK_DOWN, VK_DOWN, VK_RETURN})
        PostMessageW(menu, WM_KEYDOWN, key, 0);
    ASSERT_TRUE(WaitUntil([&] { return GetWindowTextOf(connection) == L"wifi"; }, kWait));
    SendMessageW(threshold, EM_SETSEL, 0, -1);
    PostMessageW(threshold, WM_CHAR, L'1', 0);
    ASSERT_TRUE(WaitUntil([&] { return GetWindowTextOf(threshold) == L"1"; }, kWait));
    ASSERT_TRUE(TapMenuBar(editor, 0));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(editor); }, kWait));
    Settle(m_view);
    EXPECT_EQ(TakePosts(1), (std::vector<Post>{Changed(1, 1)})) << "the new key's position";
    EXPECT_EQ(GetRegDword(kAlarmsKey, L"AlarmIdMax"), 4u);
    EXPECT_EQ(GetRegString(AlarmKey(L"4").c_str(), L"Connection"), L"wifi");
    for (const auto& [name, value] : {std::pair{L"Period", 0u}, {L"ThresholdType", 1u}, {L"Threshold", 1u},
                                      {L"Enabled", 1u}, {L"State", 0u}, {L"LastOccurs", 0u}})
        EXPECT_EQ(GetRegDword(AlarmKey(L"4").c_str(), name), value) << name;
    ASSERT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Rows()[0], L"wifi: daily traffic over 1 MB");

    // Edit row 1 (alarm 2, switched off and fired): same key, on again with its state cleared.
    SetRegDword(AlarmKey(L"2").c_str(), L"State", 2);
    SetRegDword(AlarmKey(L"2").c_str(), L"LastOccurs", 1234);
    TapRow(1);
    ASSERT_TRUE(TapMenuBar(m_view, 0, 40034));
    editor = Editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(GetWindowTextOf(GetDlgItem(editor, 1004)), L"2");
    ASSERT_TRUE(TapMenuBar(editor, 0));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(editor); }, kWait));
    Settle(m_view);
    EXPECT_EQ(TakePosts(1), (std::vector<Post>{Changed(2, 0)}));
    EXPECT_EQ(GetAlarmKeyNames(), (std::vector<std::wstring>{L"4", L"2", L"1"}));
    for (const auto& [name, value] : {std::pair{L"Enabled", 1u}, {L"State", 0u}, {L"LastOccurs", 0u}})
        EXPECT_EQ(GetRegDword(AlarmKey(L"2").c_str(), name), value) << name;

    // Keys deleted behind the open view: Delete and a tap on the vanished row write nothing.
    TapRow(2);
    DeleteRegistryTree(AlarmKey(L"1").c_str());
    const RECT gone = RemoteItemRect(m_list, 2);
    TapAt(m_list, gone.left + zoneX, (gone.top + gone.bottom) / 2);
    Settle(m_view);
    ASSERT_TRUE(TapMenuBar(m_view, 0, 40035));
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(L"Orn Linktally", m_program.Pid(), kWait, box));
    ASSERT_TRUE(AnswerMessageBox(box.hwnd, IDYES));
    SettleAfterBox(box.hwnd);
    EXPECT_EQ(GetAlarmKeyNames(), (std::vector<std::wstring>{L"4", L"2"}));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"1").c_str()));
    EXPECT_EQ(GetRegDword(kAlarmsKey, L"AlarmIdMax"), 4u);
    EXPECT_EQ(Rows().size(), 2u);
}

namespace {

// The same view against the real service, which learns of the open view and tells it of firings.
class AlarmsServiceScreenTest : public AlarmsScreenTest {
protected:
    AlarmsServiceScreenTest() : m_service(DevicePath(L"\\My Documents\\LtlyAlarmsViewTest"), L"2009-03-15 12:00:00") {}

    void SetUp() override
    {
        AlarmsScreenTest::SetUp();
        DestroyWindow(m_recorder); // the real service's window is the one to find
        m_recorder = nullptr;
        m_service.PrepareInstallation();
        DeleteRegistryTree(kNotificationRecordKey);
        for (const wchar_t* name : {L"usb", L"wifi"}) {
            SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + name).c_str(), L"enabled", 1);
            SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + name).c_str(), L"present", 1);
        }
        m_env = m_service.Clock().Env();
    }
    void TearDown() override
    {
        AlarmsScreenTest::TearDown();
        m_service.Kill();
        DeleteRegistryTree(kNotificationRecordKey);
    }

    // The service and a report of every sample, whose change notices tell that a drain, and
    // with it the alarms' notices, has ended.
    void StartService()
    {
        ASSERT_TRUE(m_service.Start());
        m_witness.Order(m_service.Window(), MakeDefinition(L"", PERIOD_SINCE_ORDER), REPORT_ROWS_TOTALS, 1);
        ASSERT_EQ(m_witness.AnswerCount(1), 1u);
    }
    void Count(DWORD connection, DWORD time, DWORD bytes)
    {
        ServiceHarness::PumpMessages();
        const size_t mark = m_witness.ChangeCount(1);
        ASSERT_TRUE(m_service.SendSample(connection, ServiceHarness::kTmailHandle, time, bytes, 0));
        ASSERT_TRUE(ServiceHarness::PumpUntil([&] { return m_witness.ChangeCount(1) > mark; }, kWait));
    }

    static DWORD Notifications() { return GetRegDword(kNotificationRecordKey, L"SHNotificationAdd").value_or(0); }
    static DWORD Value(const wchar_t* alarm, const wchar_t* name)
    {
        return GetRegDword(AlarmKey(alarm).c_str(), name).value_or(0xFFFF);
    }

    ServiceHarness::CServiceUnderTest m_service;
    CReportClient m_witness;
};

void PutEnabledAlarm(const std::wstring& name, const std::wstring& connection, DWORD threshold)
{
    PutAlarm(name, connection, 0, 1, threshold); // a day, MB
    SetRegDword(AlarmKey(name).c_str(), L"Enabled", 1);
    SetRegDword(AlarmKey(name).c_str(), L"State", 0);
    SetRegDword(AlarmKey(name).c_str(), L"LastOccurs", 0);
}

} // namespace

TEST_F(AlarmsServiceScreenTest, FiredRowTurnsRedWhileOpenAndASwitchedOffAlarmStaysQuiet)
{
    using namespace ServiceHarness;
    PutEnabledAlarm(L"1", L"wifi", 1);
    PutEnabledAlarm(L"2", L"usb", 1);
    PutEnabledAlarm(L"3", L"usb", 1);
    SetRegDword(kAlarmsKey, L"AlarmIdMax", 3);
    StartService();
    OpenView();
    ASSERT_EQ(Rows().size(), 3u);

    // Alarm 3 (row 0) switched off by a real tap on its box.
    const RECT box = RemoteItemRect(m_list, 0);
    ASSERT_TRUE(ClickWindow(m_list, box.left + Scaled(5), (box.top + box.bottom) / 2));
    ASSERT_TRUE(WaitUntil([&] { return Value(L"3", L"Enabled") == 0; }, kWait));
    Sleep(500); // the service rebuilds its watchers from the post

    // Wi-Fi past its limit while the view is open: fired in its key only, the view told, no notice.
    Count(kWifiId, T(2009, 3, 15, 11, 0, 0), 1500000);
    EXPECT_EQ(Value(L"1", L"State"), 2u);
    EXPECT_NE(Value(L"1", L"LastOccurs"), 0u);
    EXPECT_NE(Value(L"2", L"State"), 2u);
    EXPECT_EQ(Value(L"2", L"LastOccurs"), 0u);
    EXPECT_EQ(Notifications(), 0u);
    Settle(m_view);
    Sleep(300);
    RECT row = RemoteItemRect(m_list, 2);
    MapWindowPoints(m_list, nullptr, reinterpret_cast<POINT*>(&row), 2);
    CCaptureImage image;
    ASSERT_TRUE(CaptureScreenRect(row, image));
    int red = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            red += image.Pixel(x, y) == RGB(230, 28, 28);
    EXPECT_GT(red, 10) << "the fired row turned red";
    SaveScreenCapture(L"alarmsview_fired_" + ScreenName());

    // View closed: the next firing is a notification; the switched-off alarm fires nothing.
    PostMessageW(m_view, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(m_view); }, kWait));
    Sleep(500);
    Count(kUsbId, T(2009, 3, 15, 11, 5, 0), 1500000);
    EXPECT_EQ(Value(L"2", L"State"), 2u);
    EXPECT_EQ(Notifications(), 1u);
    EXPECT_NE(Value(L"3", L"State"), 2u);
    EXPECT_EQ(Value(L"3", L"LastOccurs"), 0u);
}
