// The alarm editor in a dialog of this process on the device screen: what it opens on, the
// sentence's flow and wrapping, the growing number field, and OK.
#include "AlarmEditor.h"
#include "Alarms.h"
#include "ConnSettings.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "ScreenCapture.h"
#include "TestScreen.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <memory>

using namespace TestSupport;

namespace {

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int S(int v)
{
    return ScaleByDpi(v, g_nDpiX);
}
int SY(int v)
{
    return ScaleByDpi(v, g_nDpiY);
}

RECT RectIn(HWND parent, HWND child)
{
    RECT rc;
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

bool Shown(HWND w)
{
    return (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0;
}

std::wstring Text(HWND w)
{
    wchar_t buffer[256] = {};
    GetWindowTextW(w, buffer, 256);
    return buffer;
}

std::wstring ScreenName()
{
    return std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"_"
         + std::to_wstring(g_nDpiX);
}

// A timer inside a menu's own loop: moves to the second entry and picks it.
void CALLBACK PickSecondChoice(HWND /*hwnd*/, UINT /*msg*/, UINT_PTR id, DWORD /*time*/)
{
    KillTimer(nullptr, id);
    if (HWND menu = FindWindowW(L"#32768", nullptr)) {
        PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }
}

class AlarmEditorTest : public CScreenTest {
protected:
    static void SetUpTestSuite()
    {
        _Module.Init(GetModuleHandleW(nullptr));
        InitDpi();
    }

    void SetUp() override
    {
        HINSTANCE resources = LoadLibraryExW(BinPath(L"LtlyRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(resources);
        SetResourceLibrary(resources);
        _Module.SetResourceInstance(resources);
        DeleteRegistryTree(kConnSettingsKey);
        for (const wchar_t* name : {L"usb", L"wifi", L"gprs"}) {
            SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + name).c_str(), L"enabled", 1);
            SetRegDword((std::wstring(kConnSettingsKey) + L"\\" + name).c_str(), L"present", 1);
        }
    }

    void TearDown() override
    {
        if (m_editor && m_editor->m_hWnd)
            DestroyWindow(m_editor->m_hWnd);
        Pump();
        m_editor.reset();
        DeleteRegistryTree(kConnSettingsKey);
        CScreenTest::TearDown();
    }

    CAlarmEditor& Open(const std::wstring& connection, DWORD period, DWORD type, DWORD threshold)
    {
        m_editor = std::make_unique<CAlarmEditor>();
        m_editor->m_connection = connection;
        m_editor->m_period = period;
        m_editor->m_thresholdType = type;
        m_editor->m_threshold = threshold;
        HWND dlg = m_editor->Create(nullptr);
        EXPECT_TRUE(dlg);
        ShowWindow(dlg, SW_SHOW);
        Pump();
        return *m_editor;
    }

    // Index of the control in the sentence, -1 when it is not in the flow.
    int IndexOf(HWND control) const
    {
        const auto& list = m_editor->SentenceControls();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == control)
                return static_cast<int>(i);
        return -1;
    }

    void CheckFlow()
    {
        // Each control follows the one before on its line, 3 units on, or starts a new line at
        // the left edge whose centre lies 4 units and its height below the previous line's.
        const auto& list = m_editor->SentenceControls();
        HWND dlg = m_editor->m_hWnd;
        RECT client;
        GetClientRect(dlg, &client);
        const int left = S(5);
        int centre = SY(5) + SY(10) + SY(24);
        int x = left;
        for (HWND control : list) {
            const RECT rc = RectIn(dlg, control);
            const int w = rc.right - rc.left, h = rc.bottom - rc.top;
            EXPECT_TRUE(Shown(control));
            if (x + w > client.right - S(5)) {
                x = left;
                centre += SY(4) + h;
            }
            EXPECT_EQ(rc.left, x) << Text(control);
            EXPECT_EQ(rc.top, centre - h / 2) << Text(control);
            EXPECT_LE(rc.right, client.right - S(5) + (rc.left == left ? w : 0)) << Text(control);
            x += w + S(3);
        }
    }

    std::unique_ptr<CAlarmEditor> m_editor;
};

} // namespace

TEST_F(AlarmEditorTest, OpensOnTheAlarmsValuesAndFlowsTheSentence)
{
    CAlarmEditor& e = Open(L"WIFI", 1, 2, 250);
    EXPECT_EQ(e.PeriodLink().GetChoiceText(), L"week");
    EXPECT_EQ(e.KindLink().GetChoiceText(), L"traffic");
    EXPECT_EQ(e.ConnectionLink().GetChoiceText(), L"wifi") << "names match without regard to case";
    EXPECT_EQ(e.UnitLink().GetChoiceText(), L"GB");
    EXPECT_EQ(Text(e.ThresholdEdit()), L"250");
    EXPECT_EQ(GetFocus(), e.PeriodLink().m_hWnd);
    // "Warn me when the %2 of %3 in one %1 passes %4 %5": 13 words, five of them controls.
    const auto& list = e.SentenceControls();
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(IndexOf(e.KindLink()), 4);
    EXPECT_EQ(IndexOf(e.ConnectionLink()), 6);
    EXPECT_EQ(IndexOf(e.PeriodLink()), 9);
    EXPECT_EQ(IndexOf(e.ThresholdEdit()), 11);
    EXPECT_EQ(IndexOf(e.UnitLink()), 12);
    EXPECT_EQ(Text(list[0]), L"Warn");
    // Links are as wide as their label in the shared underlined font.
    LOGFONTW lf = {};
    GetObjectW(e.PeriodLink().GetDrawFont(), sizeof(lf), &lf);
    EXPECT_TRUE(lf.lfUnderline);
    EXPECT_EQ(e.PeriodLink().GetDrawFont(), e.UnitLink().GetDrawFont());
    const RECT period = RectIn(e.m_hWnd, e.PeriodLink());
    EXPECT_EQ(period.right - period.left, e.PeriodLink().GetLabelExtent().cx);
    CheckFlow();
    Sleep(100);
    SaveScreenCapture(L"alarmeditor_" + ScreenName());
}

TEST_F(AlarmEditorTest, MoneyHidesTheUnitAndTrafficBringsItBack)
{
    CAlarmEditor& e = Open(L"usb", 0, 3, 10);
    const RECT editBefore = RectIn(e.m_hWnd, e.ThresholdEdit());
    e.KindLink().SelectChoice(1);
    Pump();
    EXPECT_EQ(IndexOf(e.UnitLink()), -1);
    EXPECT_FALSE(Shown(e.UnitLink()));
    EXPECT_EQ(e.SentenceControls().size(), 12u);
    CheckFlow();
    SaveScreenCapture(L"alarmeditor_money_" + ScreenName());

    e.KindLink().SelectChoice(0);
    Pump();
    EXPECT_EQ(IndexOf(e.UnitLink()), 12);
    EXPECT_TRUE(Shown(e.UnitLink()));
    EXPECT_EQ(e.UnitLink().GetChoiceText(), L"% of the included volume") << "its choice kept";
    const RECT editAfter = RectIn(e.m_hWnd, e.ThresholdEdit());
    EXPECT_EQ(editAfter.left, editBefore.left);
    CheckFlow();

    // OK stores the kind as type 4 on money, else the unit's index.
    e.KindLink().SelectChoice(1);
    SendMessageW(e.m_hWnd, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(e.m_thresholdType, 4u);
}

TEST_F(AlarmEditorTest, StoredValuesOutsideTheChoicesOpenOnTheFirst)
{
    struct Case {
        const wchar_t* connection;
        DWORD period, type;
        const wchar_t* periodText;
        const wchar_t* kindText;
        const wchar_t* unitText;
        const wchar_t* connectionText;
    } cases[] = {
        {L"usb", 2, 4, L"billing month", L"cost", L"KB", L"usb"}, // money: the hidden unit on KB
        {L"usb", 5, 1, L"day", L"traffic", L"MB", L"usb"},
        {L"usb", 0, 9, L"day", L"traffic", L"KB", L"usb"},
        {L"gone", 0, 1, L"day", L"traffic", L"MB", nullptr}, // the first connection read
    };
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    ASSERT_EQ(settings.size(), 3u);
    for (const Case& c : cases) {
        CAlarmEditor& e = Open(c.connection, c.period, c.type, 10);
        EXPECT_EQ(e.PeriodLink().GetChoiceText(), c.periodText) << c.period;
        EXPECT_EQ(e.KindLink().GetChoiceText(), c.kindText) << c.type;
        EXPECT_EQ(e.UnitLink().GetChoiceText(), c.unitText) << c.type;
        EXPECT_EQ(e.ConnectionLink().GetChoiceText(), c.connectionText ? c.connectionText : settings[0].name);
        SendMessageW(e.m_hWnd, WM_COMMAND, IDOK, 0);
        EXPECT_FALSE(IsWindowVisible(e.m_hWnd)) << "accepted";
        EXPECT_EQ(e.m_thresholdType, c.type == 4 ? 4u : (c.type == 9 ? 0u : c.type));
        DestroyWindow(e.m_hWnd);
        Pump();
    }
    // No connection settings at all: the alarm's own connection is offered and kept.
    DeleteRegistryTree(kConnSettingsKey);
    CAlarmEditor& e = Open(L"cellular", 0, 1, 10);
    EXPECT_EQ(e.ConnectionLink().GetChoices(), (std::vector<std::wstring>{L"cellular"}));
    SendMessageW(e.m_hWnd, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(e.m_connection, L"cellular");
}

TEST_F(AlarmEditorTest, DigitsWidenTheFieldUpToTheScreenAndPushTheWords)
{
    CAlarmEditor& e = Open(L"usb", 0, 1, 1);
    HWND edit = e.ThresholdEdit();
    const RECT narrow = RectIn(e.m_hWnd, edit);
    const RECT unitBefore = RectIn(e.m_hWnd, e.UnitLink());
    SetWindowTextW(edit, L"123456");
    Pump();
    const RECT wide = RectIn(e.m_hWnd, edit);
    const int grown = (wide.right - wide.left) - (narrow.right - narrow.left);
    EXPECT_GT(grown, 0);
    const RECT unitAfter = RectIn(e.m_hWnd, e.UnitLink());
    if (unitAfter.top == unitBefore.top) {
        EXPECT_EQ(unitAfter.left - unitBefore.left, grown) << "the next word moved on";
    }
    CheckFlow();

    // Far more than fits: exactly the screen less 10 units, on a line of its own.
    SetWindowTextW(edit, std::wstring(80, L'9').c_str());
    Pump();
    const RECT widest = RectIn(e.m_hWnd, edit);
    EXPECT_EQ(widest.right - widest.left, GetSystemMetrics(SM_CXSCREEN) - S(10));
    CheckFlow();
    // The field takes ten characters from the keyboard.
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 10);
}

TEST_F(AlarmEditorTest, OkAcceptsANumberAndRefusesTheRest)
{
    struct Case {
        const wchar_t* text;
        bool accepted;
        DWORD threshold;
    } cases[] = {
        {L"12abc", true, 12}, {L"  7", true, 7}, {L"", false, 10}, {L"-5", false, 10}, {L"99999999999", false, 10},
    };
    for (const Case& c : cases) {
        CAlarmEditor& e = Open(L"usb", 0, 1, 10);
        HWND edit = e.ThresholdEdit();
        SetWindowTextW(edit, c.text);
        SetFocus(e.PeriodLink());
        SendMessageW(e.m_hWnd, WM_COMMAND, IDOK, 0);
        Pump();
        EXPECT_EQ(!IsWindowVisible(e.m_hWnd), c.accepted) << static_cast<const void*>(c.text);
        EXPECT_EQ(e.m_threshold, c.threshold);
        if (!c.accepted) {
            EXPECT_EQ(GetFocus(), edit);
            DWORD from = 1, to = 0;
            SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
            EXPECT_EQ(from, 0u);
            EXPECT_EQ(to, static_cast<DWORD>(wcslen(c.text)));
        }
        DestroyWindow(e.m_hWnd);
        Pump();
    }
}

TEST_F(AlarmEditorTest, EnterOnALinkOpensItsMenuAndAPickChangesTheSentence)
{
    CAlarmEditor& e = Open(L"usb", 0, 1, 10);
    // The menu runs its own loop: pick the second entry (wifi) from a timer inside it.
    SetTimer(nullptr, 0, 300, PickSecondChoice);
    SetFocus(e.ConnectionLink());
    MSG key = {e.ConnectionLink(), WM_KEYDOWN, VK_RETURN, 0x001C0001, GetTickCount(), {0, 0}};
    if (!IsDialogMessageW(e.m_hWnd, &key)) {
        TranslateMessage(&key);
        DispatchMessageW(&key);
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageW(e.m_hWnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    EXPECT_TRUE(IsWindowVisible(e.m_hWnd)) << "Enter did not press OK";
    const std::wstring picked = e.ConnectionLink().GetChoiceText();
    EXPECT_NE(picked, L"usb");
    EXPECT_EQ(e.ConnectionLink().GetLabel(), picked);
    const RECT rc = RectIn(e.m_hWnd, e.ConnectionLink());
    EXPECT_EQ(rc.right - rc.left, e.ConnectionLink().GetLabelExtent().cx);
    CheckFlow();
}

namespace {

// The same dialog with a sentence whose connection comes first and whose period carries a comma,
// from resources of this test program.
class AlarmEditorOwnSentenceTest : public AlarmEditorTest {
protected:
    void SetUp() override
    {
        AlarmEditorTest::SetUp();
        SetResourceLibrary(GetModuleHandleW(nullptr)); // the dialog's template stays the product's
    }
};

} // namespace

TEST_F(AlarmEditorOwnSentenceTest, PlaceholdersAreWholeWordsAnywhere)
{
    CAlarmEditor& e = Open(L"usb", 0, 1, 10);
    const auto& list = e.SentenceControls();
    // "%3 warns   %1, at %4 %5" (runs of blanks separate like one)
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], e.ConnectionLink().m_hWnd);
    EXPECT_EQ(Text(list[1]), L"warns");
    EXPECT_EQ(Text(list[2]), L"%1,");
    EXPECT_EQ(IndexOf(e.PeriodLink()), -1);
    EXPECT_EQ(list[4], e.ThresholdEdit());
    CheckFlow();
}
