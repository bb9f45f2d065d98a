// The translator on a menu bar's buttons and pop-up menus, on Pocket PC and on Smartphone.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include "OrnLocalizerAPI.h"
#include "ShellUi.h"
#include "TestSupport.h"
#include <string>

using namespace TestSupport;

namespace {

// Translates a real toolbar and its pop-up menu in place and reads the texts back from the
// controls. The setup makes four buttons with the commands 100 to 103, the first of them carrying
// the menu, and fills the localizer through Add. Each test writes the platform to the registry
// before it translates, because the platform decides which buttons change; the teardown removes
// that key again.
class CFilledLocalizer : public COrnLocalizerAPI {
public:
    void Add(const wchar_t* key, const wchar_t* value) { Map().Insert(key, value); }
};

std::wstring ButtonText(HWND bar, int command)
{
    wchar_t text[512] = {};
    TBBUTTONINFOW info = {};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT;
    info.pszText = text;
    // Longer than the 300 letter value, so a cut seen in a test comes from the translation and not
    // from this reader.
    info.cchText = 512;
    // Without TBIF_BYINDEX in the mask the toolbar takes this number as a command id, not as a
    // position.
    SendMessageW(bar, TB_GETBUTTONINFOW, command, reinterpret_cast<LPARAM>(&info));
    return text;
}

std::wstring MenuText(HMENU menu, UINT pos)
{
    wchar_t text[128] = {};
    GetMenuStringW(menu, pos, text, 128, MF_BYPOSITION);
    return text;
}

class MenuBarTranslation : public testing::Test {
protected:
    void SetUp() override
    {
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        m_owner = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
        m_bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | TBSTYLE_LIST, 0, 0, 240, 26, m_owner, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_bar);
        // Has to be sent before buttons are added, since it tells the toolbar which size of
        // TBBUTTON the program uses.
        SendMessageW(m_bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        m_popup = CreatePopupMenu();
        AppendMenuW(m_popup, MF_STRING, 200, L"Copy");
        m_longKey = L"Long";
        // The last literal is split because a hex escape takes every hex digit that follows:
        // unsplit, the b would become part of the character code.
        const wchar_t* texts[] = {L"Menu", L"New", L"Long", L"a\x07" L"b"};
        TBBUTTON buttons[4] = {};
        for (int i = 0; i < 4; ++i) {
            buttons[i].iBitmap = I_IMAGENONE;
            buttons[i].idCommand = 100 + i;
            buttons[i].fsState = TBSTATE_ENABLED;
            buttons[i].fsStyle = BTNS_BUTTON | BTNS_SHOWTEXT;
            buttons[i].iString = reinterpret_cast<INT_PTR>(texts[i]);
        }
        // Only the first button has a menu. The toolbar treats dwData as a plain number and does
        // not own the menu, so TearDown destroys it separately.
        buttons[0].dwData = reinterpret_cast<DWORD_PTR>(m_popup);
        ASSERT_TRUE(SendMessageW(m_bar, TB_ADDBUTTONSW, 4, reinterpret_cast<LPARAM>(buttons)));
        m_localizer.Add(L"Menu", L"Menü");
        m_localizer.Add(L"New", L"Neu");
        m_localizer.Add(L"Copy", L"Kopieren");
        m_localizer.Add(L"Long", m_longValue.c_str());
    }
    void TearDown() override
    {
        DestroyWindow(m_owner);
        DestroyMenu(m_popup);
        DeleteRegistryTree(kScreenKey);
    }
    static void SetPlatform(const wchar_t* platform) { SetRegString(kScreenKey, L"Platform", platform); }

    HWND m_owner = nullptr;
    HWND m_bar = nullptr;
    HMENU m_popup = nullptr;
    std::wstring m_longKey;
    // The map keeps pointers to its texts, so this string has to live as long as the localizer;
    // declared before it, it is destroyed after it.
    const std::wstring m_longValue = std::wstring(300, L'L');
    CFilledLocalizer m_localizer;
};

} // namespace

TEST_F(MenuBarTranslation, PocketPcTranslatesEveryButtonAndItsMenuCuttingLongTexts)
{
    SetPlatform(L"PocketPC");
    m_localizer.TranslateMenuBar(m_bar, TRUE);
    EXPECT_EQ(ButtonText(m_bar, 100), L"Menü");
    EXPECT_EQ(ButtonText(m_bar, 101), L"Neu");
    // 300 letters are cut to 255.
    EXPECT_EQ(ButtonText(m_bar, 102), std::wstring(255, L'L'));
    // A text without an entry stays whole on a button, although Translate alone would return just
    // the part after the BEL.
    EXPECT_EQ(ButtonText(m_bar, 103), L"a\x07" L"b");
    EXPECT_EQ(MenuText(m_popup, 0), L"Kopieren");
}

TEST_F(MenuBarTranslation, SmartphoneTranslatesOnlyTheTwoSoftKeys)
{
    SetPlatform(L"Smartphone");
    m_localizer.TranslateMenuBar(m_bar, TRUE);
    EXPECT_EQ(ButtonText(m_bar, 100), L"Menü");
    EXPECT_EQ(ButtonText(m_bar, 101), L"Neu");
    // Stays although the map has an entry for it, as the third button is not a soft key. The menu
    // of the first one is still translated.
    EXPECT_EQ(ButtonText(m_bar, 102), L"Long");
    EXPECT_EQ(MenuText(m_popup, 0), L"Kopieren");
}

TEST_F(MenuBarTranslation, EmptyMapOrNoBarChangesNothing)
{
    SetPlatform(L"PocketPC");
    COrnLocalizerAPI empty;
    empty.TranslateMenuBar(m_bar, TRUE);
    EXPECT_EQ(ButtonText(m_bar, 100), L"Menu");
    EXPECT_EQ(MenuText(m_popup, 0), L"Copy");
    // A window without a shell menu bar, and no window at all.
    m_localizer.TranslateMenuBar(m_owner, FALSE);
    m_localizer.TranslateMenuBar(nullptr, FALSE);
    EXPECT_EQ(ButtonText(m_bar, 100), L"Menu");
}
