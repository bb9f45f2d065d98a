// The shell stand-in's small calls: the platform type, UI metrics and their change notice, string
// reads from the registry, the device's foreground request, the hidden input-panel control and
// the help viewer's record.
#include "Shell.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

constexpr wchar_t kStringsKey[] = L"Software\\LinktallyTests\\Strings";
constexpr wchar_t kHelpKey[] = L"Software\\LinktallySim\\Help";

// Keeps the screen description's value as it was before the test.
class ScreenValue {
public:
    // Reads the value both as a string and as a number, so the destructor can put back whichever
    // type it held. Only the pointer to the name is kept, so the name must outlive this object; a
    // literal does.
    explicit ScreenValue(LPCWSTR name) : m_name(name), m_string(GetRegString(kScreenKey, name)),
                                         m_dword(GetRegDword(kScreenKey, name)) {}
    // Deletes before restoring, so a value that only the test created is gone when none existed
    // before. Being a destructor, it also runs when a failed ASSERT leaves the test early.
    ~ScreenValue()
    {
        Delete();
        if (m_string)
            SetRegString(kScreenKey, m_name, *m_string);
        else if (m_dword)
            SetRegDword(kScreenKey, m_name, *m_dword);
    }
    // A key that cannot be opened is passed over in silence, and so is a value that is already
    // missing. The test may therefore call this and the destructor may call it again.
    void Delete()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScreenKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, m_name);
            RegCloseKey(key);
        }
    }

private:
    LPCWSTR m_name;
    std::optional<std::wstring> m_string;
    std::optional<DWORD> m_dword;
};

// Empties this thread's queue without waiting for more. PeekMessageW also delivers messages that
// other threads have sent to this thread's windows, even when nothing is posted, so a broadcast
// from another process gets through here.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// The number is only known at run time and stays 0 until the test registers the message.
UINT g_uiMetricMessage = 0;
int g_uiMetricNotices = 0;

LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // WM_NULL is message 0, so without the second check it would be counted while the number is
    // still unset.
    if (msg == g_uiMetricMessage && msg != 0)
        ++g_uiMetricNotices;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace

TEST(ShellPlatformType, MissingPlatformFailsAndTheSystemAnswersTheRest)
{
    ScreenValue platform(L"Platform");
    platform.Delete();
    wchar_t type[256] = L"x";
    // With no Platform value the call has to fail with an error of its own, not fall back to a
    // default type.
    EXPECT_FALSE(PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof(type), type, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

    SetRegString(kScreenKey, L"Platform", L"Smartphone");
    ASSERT_TRUE(PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof(type), type, 0));
    EXPECT_STREQ(type, L"Smartphone");
    // "Smartphone" and its terminator need 22 bytes.
    EXPECT_FALSE(PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, 20, type, 0));
    // The size is in bytes, not characters: ten letters and the terminator are 11 * 2 = 22, while
    // 20 would hold the letters alone.
    EXPECT_TRUE(PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, 22, type, 0));

    // An action other than the platform type must still reach the system's own call. The structure
    // carries its size in cbSize, which the system checks.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    EXPECT_TRUE(PlatformSystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0));
}

TEST(ShellUiMetrics, FontSizeFromTheDescriptionAndItsChangeIsBroadcast)
{
    ScreenValue size(L"FontSizePixel");
    size.Delete();
    DWORD value = 11;
    DWORD required = 0;
    // The failing call still reports the size it needs, so required is filled while value keeps
    // its 11.
    EXPECT_EQ(SHGetUIMetrics(SHUIM_FONTSIZE_PIXEL, &value, sizeof(value), &required), E_FAIL);
    EXPECT_EQ(value, 11u) << "a failed call leaves the caller's default";
    EXPECT_EQ(required, sizeof(DWORD));
    // Two bytes are too few for a DWORD. This and the null buffer on the next line are refused as
    // bad arguments, which is a different result from the E_FAIL of a missing description.
    EXPECT_EQ(SHGetUIMetrics(SHUIM_FONTSIZE_PIXEL, &value, 2, nullptr), E_INVALIDARG);
    EXPECT_EQ(SHGetUIMetrics(SHUIM_FONTSIZE_PIXEL, nullptr, 4, nullptr), E_INVALIDARG);

    // Every process that registers the same string gets the same number. It has to be known here
    // before the other program starts, or NoticeProc would miss the notice.
    g_uiMetricMessage = RegisterWindowMessageW(kUiMetricChangeMessage);
    g_uiMetricNotices = 0;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = NoticeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LtlyUiMetricProbe";
    RegisterClassW(&wc);
    // The window must be top-level, since a broadcast does not reach child or message-only
    // windows. It is never shown, which does not keep broadcasts away.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    CProgram simdev;
    ASSERT_TRUE(simdev.Start(L"simdev.exe", L"uimetric 14"));
    // The queue is pumped while waiting because a sender that waits for an answer from this window
    // would otherwise be held up until the timeout, and the program would not end.
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return !simdev.IsRunning();
    }, 10000));
    EXPECT_EQ(simdev.Wait(0), 0u);
    // Takes a notice posted after the last pump of the wait but before the program ended. The
    // count below must be exactly one, neither lost nor repeated.
    Pump();
    EXPECT_EQ(g_uiMetricNotices, 1);
    ASSERT_EQ(SHGetUIMetrics(SHUIM_FONTSIZE_PIXEL, &value, sizeof(value), nullptr), S_OK);
    EXPECT_EQ(value, 14u);

    // A size of 0 is refused with exit code 2.
    CProgram bad;
    ASSERT_TRUE(bad.Start(L"simdev.exe", L"uimetric 0"));
    EXPECT_EQ(bad.Wait(10000), 2u);
    DestroyWindow(window);
}

TEST(ShellRegistryGetString, ReadsTerminatedStringsAndRefusesOthers)
{
    DeleteRegistryTree(kStringsKey);
    SetRegString(kStringsKey, L"name", L"Internet");
    SetRegDword(kStringsKey, L"number", 5);
    // Stored without its terminator.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStringsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length covers the four letters only, 8 bytes. The reader has to add the terminator
    // itself, which is why this value needs a buffer of five characters in the cases below.
    RegSetValueExW(key, L"bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abcd"), 4 * sizeof(wchar_t));
    RegCloseKey(key);

    // The chars field counts characters with the terminator. "Internet" has 8 letters, so 9 fits
    // and 8 gives ERROR_MORE_DATA. A refused read leaves an empty string, not the part that would
    // have fitted.
    const struct {
        LPCWSTR value;
        UINT chars;
        HRESULT hr;
        LPCWSTR text;
    } cases[] = {
        {L"name", 32, S_OK, L"Internet"},
        {L"name", 9, S_OK, L"Internet"},
        {L"name", 8, HRESULT_FROM_WIN32(ERROR_MORE_DATA), L""},
        {L"bare", 5, S_OK, L"abcd"},
        {L"bare", 4, HRESULT_FROM_WIN32(ERROR_MORE_DATA), L""},
        {L"number", 32, HRESULT_FROM_WIN32(ERROR_INVALID_DATATYPE), L""},
        {L"missing", 32, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.value, c.value + wcslen(c.value)) << " in " << c.chars);
        wchar_t buffer[32];
        // The fill makes an untouched buffer differ from an emptied one, so the cases that expect
        // an empty text prove that the call wrote the terminator even though it failed. The array
        // is always 32 long; only the size passed on is smaller.
        wmemset(buffer, L'#', 32);
        EXPECT_EQ(RegistryGetString(HKEY_LOCAL_MACHINE, kStringsKey, c.value, buffer, c.chars), c.hr);
        EXPECT_STREQ(buffer, c.text);
    }
    wchar_t buffer[8];
    // A missing key gives the same error as a missing value, so callers cannot tell the two apart
    // by the result.
    EXPECT_EQ(RegistryGetString(HKEY_LOCAL_MACHINE, L"Software\\LinktallyTests\\NoSuchKey", L"name", buffer, 8),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The value exists here, so the zero size alone is what gets the call refused.
    EXPECT_EQ(RegistryGetString(HKEY_LOCAL_MACHINE, kStringsKey, L"name", buffer, 0), E_INVALIDARG);
    DeleteRegistryTree(kStringsKey);
}

TEST(ShellForeground, LowBitBringsTheLastActivePopup)
{
    HWND main = CreateWindowExW(0, L"Static", L"main", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    // For a WS_POPUP window the parent argument names its owner. That ownership is what lets
    // GetLastActivePopup find this window through main.
    HWND popup = CreateWindowExW(0, L"Static", L"popup", WS_POPUP | WS_VISIBLE, 10, 10, 30, 30, main, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(main && popup);
    // Activating the popup records it as main's last active one. The third window then takes the
    // foreground, so the call under test has something to change.
    SetActiveWindow(popup);
    HWND other = CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE, 60, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(other);
    Pump();
    ASSERT_EQ(GetLastActivePopup(main), popup);

    // The flag travels in bit 0 of the handle: 0x10020 would be passed as 0x10021. The call has to
    // strip the bit to find the window, and then brings up the popup instead of main itself.
    EXPECT_TRUE(PlatformSetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(main) | 1)));
    Pump();
    EXPECT_EQ(GetForegroundWindow(), popup);
    EXPECT_TRUE(PlatformSetForegroundWindow(other));
    Pump();
    EXPECT_EQ(GetForegroundWindow(), other);
    DestroyWindow(popup);
    DestroyWindow(main);
    DestroyWindow(other);
    // The main window is gone by now, so the handle without its flag names no window and the call
    // must report failure.
    EXPECT_FALSE(PlatformSetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(main) | 1)));
}

TEST(ShellExtraControls, InputPanelPreferenceStaysHidden)
{
    ASSERT_TRUE(SHInitExtraControls());
    // Setting up the controls a second time must succeed as well.
    EXPECT_TRUE(SHInitExtraControls());
    HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    // The parent is visible and WS_VISIBLE is asked for, so when IsWindowVisible says no, the
    // control itself is the cause. It has to stay hidden after ShowWindow too.
    HWND sip = CreateWindowExW(0, L"SIPPREF", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(sip, nullptr);
    EXPECT_FALSE(IsWindowVisible(sip));
    ShowWindow(sip, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(sip));
    SHACTIVATEINFO sai = {};
    sai.cbSize = sizeof(sai);
    EXPECT_TRUE(SHHandleWMActivate(parent, WA_ACTIVE, 0, &sai, 0));
    EXPECT_TRUE(SHHandleWMSettingChange(parent, SPI_SETSIPINFO, 0, &sai));
    DestroyWindow(parent);
}

TEST(ShellHelpViewer, RecordsItsCommandLineAndTopic)
{
    DeleteRegistryTree(kHelpKey);
    // The text is split at the '#': what stands before it is the file and what follows is the
    // topic. Without one the whole argument is the file and the topic is recorded as empty.
    const struct {
        LPCWSTR args;
        LPCWSTR file;
        LPCWSTR topic;
    } cases[] = {
        {L"file:\\Windows\\OrnLinktally_en.htm#main_contents", L"file:\\Windows\\OrnLinktally_en.htm", L"main_contents"},
        {L"file:\\Windows\\OrnLinktally_en.htm", L"file:\\Windows\\OrnLinktally_en.htm", L""},
    };
    DWORD starts = 0;
    for (const auto& c : cases) {
        CProgram help;
        ASSERT_TRUE(help.Start(L"PegHelp.exe", c.args));
        ASSERT_EQ(help.Wait(10000), 0u);
        ++starts;
        const std::wstring line = GetRegString(kHelpKey, L"CommandLine").value_or(L"");
        // A search and not a comparison, because the recorded line may hold more than the
        // arguments, such as the program's name.
        EXPECT_NE(line.find(c.args), std::wstring::npos);
        EXPECT_EQ(GetRegString(kHelpKey, L"File").value_or(L"?"), c.file);
        // The "?" stands for a value that was not written, which keeps it apart from a topic that
        // was recorded as empty.
        EXPECT_EQ(GetRegString(kHelpKey, L"Topic").value_or(L"?"), c.topic);
        // The key is cleared only before the loop, so the count has to carry over from one process
        // to the next: 1, then 2.
        EXPECT_EQ(GetRegDword(kHelpKey, L"Starts").value_or(0), starts);
    }
    DeleteRegistryTree(kHelpKey);
}

TEST(ShellDialogScroll, ResetScrollsToTopAndRecomputesTheRange)
{
    HWND dialog = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 0, 0, 120, 100, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(dialog, nullptr);
    HWND nearChild = CreateWindowExW(0, L"Static", L"near", WS_CHILD | WS_VISIBLE, 0, 10, 50, 20, dialog, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    HWND farChild = CreateWindowExW(0, L"Static", L"far", WS_CHILD | WS_VISIBLE, 0, 230, 50, 20, dialog, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    RECT client = {};
    GetClientRect(dialog, &client);
    // Gives the child's top in the dialog's client coordinates, which change when the content is
    // scrolled. GetWindowRect answers in screen coordinates, and the rectangle is mapped as two
    // points.
    auto childTop = [&](HWND child) {
        RECT rc = {};
        GetWindowRect(child, &rc);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
        return rc.top;
    };

    // Scrolled down by 60 as a person would have left it.
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // The far child ends at 230 + 20 = 250, so the last row is 249, and the range includes both
    // ends.
    si.nMax = 249;
    si.nPage = static_cast<UINT>(client.bottom);
    si.nPos = 60;
    SetScrollInfo(dialog, SB_VERT, &si, FALSE);
    // Setting the position only moves the scroll box. This call moves the children by the same 60,
    // so the far one goes from 230 to 170.
    ScrollWindowEx(dialog, 0, -60, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN);
    ASSERT_EQ(childTop(farChild), 170);

    ASSERT_TRUE(PlatformResetDialogScroll(dialog));
    EXPECT_EQ(childTop(nearChild), 10);
    EXPECT_EQ(childTop(farChild), 230);
    si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(dialog, SB_VERT, &si));
    EXPECT_EQ(si.nPos, 0);
    EXPECT_EQ(si.nMax, 249);
    EXPECT_EQ(si.nPage, static_cast<UINT>(client.bottom));

    // Once everything fits, no range is left.
    ShowWindow(farChild, SW_HIDE);
    // A hidden child no longer counts. The near one ends at 10 + 20 = 30, well within the 100 rows
    // of the window.
    ASSERT_TRUE(PlatformResetDialogScroll(dialog));
    si.fMask = SIF_ALL;
    GetScrollInfo(dialog, SB_VERT, &si);
    EXPECT_EQ(si.nPos, 0);
    EXPECT_LE(si.nMax, 0);
    EXPECT_FALSE(PlatformResetDialogScroll(nullptr));
    DestroyWindow(dialog);
}
