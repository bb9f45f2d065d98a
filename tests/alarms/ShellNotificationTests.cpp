// The shell's notifications on the simulated device: a bubble window per notification and the
// record that tests and tools read.
#include "Shell.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// Drives SHNotificationAdd and SHNotificationRemove and checks both results: the registry record
// under kNotificationRecordKey and the bubble window. Data fills a valid notification, the test
// adds it, and Last finds the newest sequence number, through which LastString and LastDword read
// that record. The fixture clears the record key around each test, so sequences and counters start
// afresh. Bubbles and the sink live on desktop state shared between tests, so tests should keep to
// ids 1 and 2, which TearDown removes.
constexpr CLSID kClass = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr wchar_t kBubbleClass[] = L"LtlySimNotification";

std::wstring RecordKey(DWORD sequence)
{
    return std::wstring(kNotificationRecordKey) + L"\\" + std::to_wstring(sequence);
}

// Returns 0 when nothing has been recorded, which no record uses since numbering starts at 1.
DWORD Last()
{
    return GetRegDword(kNotificationRecordKey, L"Last").value_or(0);
}

// The marker keeps an absent value apart from one stored as an empty string, as SoftKey2 is
// expected to be.
std::wstring LastString(LPCWSTR value)
{
    return GetRegString(RecordKey(Last()).c_str(), value).value_or(L"<missing>");
}

// The fallback is not 0, because 0 is a real expected value, for instance in Removed.
DWORD LastDword(LPCWSTR value)
{
    return GetRegDword(RecordKey(Last()).c_str(), value).value_or(0xFFFFFFFF);
}

// Handles what is already queued and returns at once; it does not wait for later messages.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

class ShellNotification : public testing::Test {
protected:
    void SetUp() override
    {
        DeleteRegistryTree(kNotificationRecordKey);
        // A message-only window is never shown but still has a queue on this thread, where the tap
        // test looks for the command.
        m_sink = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
        ASSERT_NE(nullptr, m_sink);
    }
    void TearDown() override
    {
        // The results are ignored because a test may have left either id unused or already
        // removed.
        SHNotificationRemove(&kClass, 1);
        SHNotificationRemove(&kClass, 2);
        Pump();
        DestroyWindow(m_sink);
        DeleteRegistryTree(kNotificationRecordKey);
    }

    // The record holds the title and html pointers as given, so both strings must outlive its use.
    // Only the first soft key is filled; the second stays zeroed.
    SHNOTIFICATIONDATA Data(DWORD id, LPCWSTR title, LPCWSTR html)
    {
        SHNOTIFICATIONDATA data = {};
        data.cbStruct = sizeof data;
        data.dwID = id;
        data.npPriority = SHNP_INFORM;
        data.clsid = kClass;
        data.hwndSink = m_sink;
        data.pszTitle = title;
        data.pszHTML = html;
        data.rgskn[0].pszTitle = L"Dismiss";
        data.rgskn[0].skc.wpCmd = 40025;
        return data;
    }

    HWND m_sink = nullptr;
};

} // namespace

TEST_F(ShellNotification, AddRecordsTheNotificationAndShowsItsBubble)
{
    SHNOTIFICATIONDATA data = Data(1, L"Traffic alarm", L"<p>Limit of <b>usb</b></p>");
    data.hicon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));
    data.csDuration = 30;
    ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&data));

    EXPECT_EQ(1u, GetRegDword(kNotificationRecordKey, L"SHNotificationAdd").value_or(0));
    EXPECT_EQ(1u, Last());
    EXPECT_EQ(1u, LastDword(L"Id"));
    // Nearly every byte of kClass differs, so a swapped field or byte order would show in this
    // string.
    EXPECT_EQ(L"{11223344-5566-7788-99AA-BBCCDDEEFF00}", LastString(L"Clsid"));
    EXPECT_EQ(0x1B1u, LastDword(L"Priority"));
    EXPECT_EQ(30u, LastDword(L"Duration"));
    EXPECT_EQ(1u, LastDword(L"Icon"));
    // Window handles carry 32 significant bits, so the value fits a DWORD in a 64-bit build too.
    EXPECT_EQ(HandleToULong(m_sink), LastDword(L"Sink"));
    EXPECT_EQ(L"Traffic alarm", LastString(L"Title"));
    EXPECT_EQ(L"<p>Limit of <b>usb</b></p>", LastString(L"Html"));
    EXPECT_EQ(L"Limit of usb", LastString(L"Text"));
    EXPECT_EQ(L"Dismiss", LastString(L"SoftKey1"));
    EXPECT_EQ(40025u, LastDword(L"SoftKey1Cmd"));
    EXPECT_EQ(L"", LastString(L"SoftKey2"));
    EXPECT_EQ(0u, LastDword(L"Removed"));

    const HWND bubble = FindWindowW(kBubbleClass, L"Traffic alarm");
    ASSERT_NE(nullptr, bubble);
    EXPECT_TRUE(IsWindowVisible(bubble));
    EXPECT_TRUE(GetWindowLongW(bubble, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(ShellNotification, HtmlIsShownAsPlainText)
{
    // Between them the cases fix these rules: a paragraph end breaks the line but leaves no break
    // at the end of the text, entities may be named, decimal or hexadecimal, unknown ones stay as
    // written, runs of white space shrink to one blank and are trimmed at the ends, and an
    // unclosed tag is dropped.
    const struct {
        const wchar_t* html;
        const wchar_t* text;
    } cases[] = {
        {L"<p>a <b>b</b></p><p>c</p>", L"a b\nc"},
        {L"x<br/>y<br />z", L"x\ny\nz"},
        {L"&lt;x&gt; &amp; &quot;&#65;&#x42;&quot;", L"<x> & \"AB\""},
        {L"a&unknown;b &", L"a&unknown;b &"},
        {L"  many \r\n  spaces  ", L"many spaces"},
        {L"cut <b", L"cut"},
    };
    for (const auto& c : cases) {
        SHNOTIFICATIONDATA data = Data(2, L"t", c.html);
        ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&data));
        EXPECT_EQ(c.text, LastString(L"Text")) << c.html;
    }
}

TEST_F(ShellNotification, SameIdReplacesTheBubbleAndRemoveTakesItAway)
{
    SHNOTIFICATIONDATA first = Data(1, L"First", L"one");
    SHNOTIFICATIONDATA second = Data(1, L"Second", L"two");
    ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&first));
    ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&second));
    Pump();
    EXPECT_EQ(nullptr, FindWindowW(kBubbleClass, L"First"));
    ASSERT_NE(nullptr, FindWindowW(kBubbleClass, L"Second"));
    // A replacement gets its own record, so the sequence moves on although the id is the same.
    EXPECT_EQ(2u, Last());

    EXPECT_EQ(ERROR_SUCCESS, SHNotificationRemove(&kClass, 1));
    Pump();
    EXPECT_EQ(nullptr, FindWindowW(kBubbleClass, L"Second"));
    // Removal marks the record instead of deleting it, so it can still be read after the bubble
    // has gone.
    EXPECT_EQ(1u, LastDword(L"Removed"));
    EXPECT_EQ(ERROR_NOT_FOUND, SHNotificationRemove(&kClass, 1));
}

TEST_F(ShellNotification, TapOnTheBubbleSendsTheFirstSoftKeyToTheSink)
{
    SHNOTIFICATIONDATA data = Data(2, L"Tap me", L"text");
    ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&data));
    const HWND bubble = FindWindowW(kBubbleClass, L"Tap me");
    ASSERT_NE(nullptr, bubble);
    // SendMessageW returns only after the bubble has handled the tap, so the checks below need no
    // Pump.
    SendMessageW(bubble, WM_LBUTTONUP, 0, 0);
    MSG msg;
    // PeekMessageW returns only posted messages, so this also proves that the command is posted,
    // not sent.
    ASSERT_TRUE(PeekMessageW(&msg, m_sink, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(40025u, msg.wParam);
    EXPECT_FALSE(IsWindow(bubble));
}

TEST_F(ShellNotification, RecordOfAnotherSizeIsRefused)
{
    SHNOTIFICATIONDATA data = Data(1, L"t", L"x");
    data.cbStruct = 84;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, SHNotificationAdd(&data));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, SHNotificationAdd(nullptr));
    // A refused call must leave no record behind.
    EXPECT_EQ(0u, Last());
}

TEST_F(ShellNotification, OnlyTheNewestRecordsAreKept)
{
    // Two more than the limit are added, so records 1 and 2 must go and 3 up to the last remain.
    for (DWORD i = 0; i < kMaxNotificationRecords + 2; ++i) {
        SHNOTIFICATIONDATA data = Data(2, L"t", L"x");
        ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&data));
    }
    EXPECT_EQ(kMaxNotificationRecords + 2, Last());
    // The call counter keeps counting past the limit; only the record keys are pruned.
    EXPECT_EQ(kMaxNotificationRecords + 2, GetRegDword(kNotificationRecordKey, L"SHNotificationAdd").value_or(0));
    EXPECT_FALSE(RegKeyExists(RecordKey(1).c_str()));
    EXPECT_FALSE(RegKeyExists(RecordKey(2).c_str()));
    EXPECT_TRUE(RegKeyExists(RecordKey(3).c_str()));
    EXPECT_TRUE(RegKeyExists(RecordKey(kMaxNotificationRecords + 2).c_str()));
}
