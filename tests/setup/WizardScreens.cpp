// The wizard on screen, used as a person does: pages reached with the sheet's buttons, choices
// clicked, texts and enabled states read back, every page captured.
#include <gtest/gtest.h>
#include "Setup/SetupConfig.h"
#include "Wizard/Browser.h"
#include "TestScreen.h"
#include "TestSupport.h"
#include "WizardDriver.h"
#include <commctrl.h>
#include <cstring>
#include <functional>
#include <string>

using namespace TestSupport;
using namespace WizardDriver;

namespace {

class WizardScreens : public CScreenTest {};

} // namespace

TEST_F(WizardScreens, WelcomeLicenceComponentsAndInstallingPages)
{
    // The manager is a recorder that keeps the install waiting a moment: nothing reaches the
    // prefix's own synchronisation folder, and the installing page can be looked at.
    CAppManagerStandIn manager(L"C:\\ltlywizard\\Sync", 4000);
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(BinPath(L"OrnSetup.exe"), L"-language=en"));
    ASSERT_EQ(wizard.PageId(), 107);
    RECT page = {};
    GetWindowRect(wizard.Page(), &page);
    EXPECT_EQ(page.right - page.left, 500);
    // The heading on its own lines, the text 20 pixels below it.
    EXPECT_EQ(wizard.Text(1038), L"Welcome to the Orn Linktally Setup Wizard");
    EXPECT_EQ(wizard.Rect(1008).top, wizard.Rect(1038).bottom + 20);
    EXPECT_NE(wizard.Text(1008).find(L"Welcome!"), std::wstring::npos);
    EXPECT_TRUE(wizard.Enabled(kNext));
    EXPECT_FALSE(wizard.Enabled(kBack));
    wizard.Capture(L"wizard_welcome");

    // The licence: Next only once the terms are accepted, also after Back and Next.
    ASSERT_TRUE(wizard.Press(kNext, 108));
    EXPECT_EQ(wizard.Text(1010), L"License Agreement");
    EXPECT_NE(wizard.Text(1009).find(L"licensed"), std::wstring::npos);
    EXPECT_FALSE(wizard.Enabled(kNext));
    EXPECT_TRUE(wizard.Enabled(kBack));
    ASSERT_TRUE(wizard.Press(kBack, 107));
    ASSERT_TRUE(wizard.Press(kNext, 108));
    EXPECT_FALSE(wizard.Enabled(kNext));
    wizard.Click(1001);
    EXPECT_TRUE(wizard.Enabled(kNext));
    wizard.Click(1002);
    EXPECT_FALSE(wizard.Enabled(kNext));
    wizard.Click(1001);
    wizard.Capture(L"wizard_licence");

    // No desktop part: the components page follows, with the space row below the tree.
    ASSERT_TRUE(wizard.Press(kNext, 117));
    ASSERT_TRUE(WaitUntil([&] { return !wizard.Text(2003).empty(); }, 5000));
    EXPECT_EQ(wizard.Text(2000), L"Space required on a");
    EXPECT_EQ(wizard.Text(2001), L"240x320");
    EXPECT_EQ(wizard.Text(2002), L"device:");
    // The package, the Today item and the pop-up start chosen.
    EXPECT_EQ(wizard.Text(2003), L"1.07 MB");
    const RECT tree = wizard.Rect(1033);
    EXPECT_GT(wizard.Rect(2000).top, tree.bottom);
    // The space bar on the last item (the pop-up) unchecks it.
    HWND treeWindow = GetDlgItem(wizard.Page(), 1033);
    LPARAM item = SendMessageW(treeWindow, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    item = SendMessageW(treeWindow, TVM_GETNEXTITEM, TVGN_CHILD, item);
    for (int i = 0; i < 2; ++i)
        item = SendMessageW(treeWindow, TVM_GETNEXTITEM, TVGN_NEXT, item);
    ASSERT_TRUE(item);
    SendMessageW(treeWindow, TVM_SELECTITEM, TVGN_CARET, item);
    PostMessageW(treeWindow, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_TRUE(WaitUntil([&] { return wizard.Text(2003) == L"1.04 MB"; }, 5000)) << Narrow(wizard.Text(2003));
    EXPECT_FALSE(wizard.Text(1035).empty());
    wizard.Capture(L"wizard_components");
    // Back and again: the tree keeps its height and the row its place.
    const RECT row = wizard.Rect(2000);
    ASSERT_TRUE(wizard.Press(kBack, 108));
    ASSERT_TRUE(wizard.Press(kNext, 117));
    EXPECT_EQ(wizard.Rect(1033).bottom, tree.bottom);
    EXPECT_EQ(wizard.Rect(2000).top, row.top);

    // The maker's other products for a Pocket PC, none ticked: nothing to download, so Next
    // passes over the downloading page.
    ASSERT_TRUE(wizard.Press(kNext, 131));
    EXPECT_EQ(wizard.Text(1039), L"Orn Pocket Notes");
    EXPECT_EQ(wizard.Text(1042), L"Orn Battery Guard");
    EXPECT_FALSE(wizard.ControlVisible(1045));
    wizard.Capture(L"wizard_products");

    // Installing: only Cancel while the thread works.
    ASSERT_TRUE(wizard.Press(kNext, 111));
    EXPECT_FALSE(wizard.Enabled(kNext));
    EXPECT_FALSE(wizard.Enabled(kBack));
    EXPECT_FALSE(wizard.Enabled(kFinish));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(wizard.Sheet(), IDCANCEL)));
    EXPECT_EQ(wizard.Text(1014).find(L"%s"), std::wstring::npos);
    wizard.Capture(L"wizard_installing");
    // The install handed to the manager: the finish page with Finish only.
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kTimeoutMs));
    EXPECT_TRUE(wizard.Enabled(kFinish));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(wizard.Sheet(), IDCANCEL)));
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
    EXPECT_NE(manager.Parameters().find(L"install.ini\""), std::wstring::npos);
    DeleteRegistryTree(kUninstallKey);
}

TEST_F(WizardScreens, GermanPageTextsAndLicence)
{
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(BinPath(L"OrnSetup.exe"), L"-language=de"));
    EXPECT_EQ(wizard.Text(1038), L"Willkommen beim Installationsassistenten von Orn Linktally");
    ASSERT_TRUE(wizard.Press(kNext, 108));
    EXPECT_EQ(wizard.Text(1010), L"Lizenzvereinbarung");
    EXPECT_EQ(wizard.Text(1001), L"Ich &akzeptiere die Bedingungen der Lizenzvereinbarung");
    EXPECT_NE(wizard.Text(1009).find(L"lizenziert"), std::wstring::npos);
    wizard.Capture(L"wizard_licence_de");
    // The other products in German, their line breaks kept.
    wizard.Click(1001);
    ASSERT_TRUE(wizard.Press(kNext, 117));
    ASSERT_TRUE(wizard.Press(kNext, 131));
    EXPECT_EQ(wizard.Text(1010), L"Weitere Produkte");
    EXPECT_EQ(wizard.Text(1044), L"Überwacht den Akku Ihres Pocket PC und warnt Sie, bevor er leer ist.\r\n"
                                 L"Zeigt, wie lange die Ladung bei der jetzigen Nutzung reicht.");
    wizard.Capture(L"wizard_products_de");
    PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
}

TEST_F(WizardScreens, DesktopPartFolderPage)
{
    const std::wstring exe = MakeWizardBuild(L"desktop", [](SetupConfig& c) {
        c.HasDesktopPart = 1;
        c.DesktopPartOptional = 1;
        c.OfferShortcuts = 1;
        wcscpy(c.DesktopPartName, L"Linktally Desktop");
    });
    ASSERT_FALSE(exe.empty());
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
    ASSERT_TRUE(wizard.Press(kNext, 108));
    wizard.Click(1001);
    ASSERT_TRUE(wizard.Press(kNext, 113));
    EXPECT_EQ(wizard.Text(1027), L"C:\\Program Files\\Orn Labs\\Orn Linktally");
    EXPECT_EQ(wizard.Text(1028), L"Install Linktally Desktop");
    wizard.Capture(L"wizard_folder");
    wizard.Click(1028);
    for (int id : {1023, 1025, 1026, 1027, 1029})
        EXPECT_FALSE(wizard.ControlEnabled(id)) << id;
    wizard.Click(1028);
    for (int id : {1023, 1025, 1026, 1027, 1029})
        EXPECT_TRUE(wizard.ControlEnabled(id)) << id;
    ASSERT_TRUE(wizard.Press(kNext, 117));
    ASSERT_TRUE(wizard.Press(kBack, 113));
    PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
}

TEST_F(WizardScreens, SkipToInstallEmptyHeadingAndABuildWithoutComponents)
{
    const Bytes none = Le({11600, 0});
    const struct {
        const wchar_t* name;
        bool skip;
        const Bytes* components;
    } cases[] = {{L"skip", true, nullptr}, {L"nocomponents", false, &none}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring exe = MakeWizardBuild(c.name, [&](SetupConfig& config) {
            config.SkipToInstall = c.skip;
            config.WelcomeHeading[0] = 0;
        }, c.components);
        ASSERT_FALSE(exe.empty());
        CWizardUnderTest wizard;
        ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
        EXPECT_FALSE(wizard.ControlVisible(1038));
        EXPECT_EQ(wizard.Rect(1008).top, wizard.Rect(1038).top);
        if (c.skip)
            wizard.Capture(L"wizard_welcome_noheading");
        ASSERT_TRUE(wizard.Press(kNext, 108));
        wizard.Click(1001);
        // The manager holds the install thread: Cancel on the installing page ends the program
        // while the thread still works.
        CAppManagerStandIn manager(L"C:\\ltlywizard\\Sync", 5000);
        if (!c.skip) {
            ASSERT_TRUE(wizard.Press(kNext, 131));
        }
        ASSERT_TRUE(wizard.Press(kNext, 111));
        ASSERT_TRUE(WaitUntil([&] { return !RecordedCall(L"ceappmgr.exe").empty(); }, kTimeoutMs));
        PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
        DeleteRegistryTree(kUninstallKey);
    }
}

namespace {

constexpr wchar_t kHtmClass[] = L"LtlyTestHtm";

std::wstring ClassesValue(const wchar_t* key)
{
    wchar_t text[512] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return {};
    return text;
}

void SetClassesValue(const wchar_t* key, const std::wstring& value)
{
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Makes ".htm" open with the recorder, or with nothing; restores the prefix's own on leaving.
class CBrowserAssociation {
public:
    explicit CBrowserAssociation(bool recorder)
    {
        m_previous = ClassesValue(L".htm");
        SetClassesValue(L".htm", recorder ? kHtmClass : L"LtlyTestNone");
        SetClassesValue(L"LtlyTestHtm\\shell\\open\\command", L"\"" + BinPath(L"browserrecord.exe") + L"\" \"%1\"");
        DeleteRegistryTree(L"Software\\LinktallySim\\Browser");
    }
    ~CBrowserAssociation()
    {
        SetClassesValue(L".htm", m_previous);
        DeleteRegistryTree(kHtmClass, HKEY_CLASSES_ROOT);
    }

private:
    std::wstring m_previous;
};

DWORD BrowserOpened(const std::wstring& address)
{
    return GetRegDword(L"Software\\LinktallySim\\Browser", address.c_str()).value_or(0);
}

} // namespace

TEST(OpenInBrowser, TheAssociatedProgramGetsTheAddressAndIsLookedUpOnce)
{
    CreateDirectoryW(kRoot, nullptr);
    RecreateFolder(kTemp);
    SetEnvironmentVariableW(L"TMP", kTemp);
    SetEnvironmentVariableW(L"TEMP", kTemp);
    {
        CBrowserAssociation none(false);
        ForgetBrowser();
        EXPECT_FALSE(OpenInBrowser(L"https://a.example/"));
    }
    CBrowserAssociation recorder(true);
    ForgetBrowser();
    const int lookups = BrowserLookups();
    EXPECT_TRUE(OpenInBrowser(L"https://a.example/1"));
    EXPECT_TRUE(OpenInBrowser(L"https://a.example/2"));
    EXPECT_EQ(BrowserLookups(), lookups + 1);
    EXPECT_TRUE(WaitUntil([] { return BrowserOpened(L"https://a.example/1") == 1 && BrowserOpened(L"https://a.example/2") == 1; }, 10000));
    // The probe file made for the lookup is gone again.
    EXPECT_FALSE(FileExists(std::wstring(kTemp) + L"\\tmp.htm"));
    ForgetBrowser();
}

TEST_F(WizardScreens, WelcomeLinkOpensTheMakersSiteAndTurnsPurple)
{
    CBrowserAssociation recorder(true);
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(BinPath(L"OrnSetup.exe"), L"-language=en"));
    HWND link = GetDlgItem(wizard.Page(), 1000);
    ASSERT_TRUE(ClickWindow(link, 10, -1));
    EXPECT_TRUE(WaitUntil([] { return BrowserOpened(L"https://www.ornlabs.example") == 1; }, 10000));
    // The label is drawn in the visited colour.
    Sleep(300);
    RECT r = {};
    GetWindowRect(link, &r);
    CCaptureImage image;
    ASSERT_TRUE(CaptureScreenRect(r, image));
    bool purple = false;
    for (int y = 0; y < image.Height() && !purple; ++y)
        for (int x = 0; x < image.Width() && !purple; ++x)
            purple = image.Pixel(x, y) == RGB(128, 0, 128);
    EXPECT_TRUE(purple);
    wizard.Capture(L"wizard_welcome_visited");
    PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
}


TEST_F(WizardScreens, DeviceScreenChoosesTheVariantAndClicksOnStateImagesToggle)
{
    SetRegString(L"Software\\LinktallySim\\Sync", L"Mode", L"connected");
    SetRegDword(L"Software\\LinktallySim\\Screen", L"Width", 320);
    SetRegDword(L"Software\\LinktallySim\\Screen", L"Height", 240);
    const std::wstring exe = MakeWizardBuild(L"screen", [](SetupConfig& c) { c.ScreenQueryFlagA = 1; });
    ASSERT_FALSE(exe.empty());
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(exe, L"-language=en"));
    ASSERT_TRUE(wizard.Press(kNext, 108));
    wizard.Click(1001);
    ASSERT_TRUE(wizard.Press(kNext, 117));
    ASSERT_TRUE(WaitUntil([&] { return !wizard.Text(2003).empty(); }, 5000));
    EXPECT_EQ(wizard.Text(2001), L"240x320");

    // A click on the Today item's state image (second level, third row) unchecks it and the
    // pop-up that needs it.
    HWND tree = GetDlgItem(wizard.Page(), 1033);
    const int row = static_cast<int>(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0));
    const int indent = static_cast<int>(SendMessageW(tree, TVM_GETINDENT, 0, 0));
    ASSERT_TRUE(ClickWindow(tree, 2 + 2 * indent + 8, 2 + 2 * row + row / 2));
    EXPECT_TRUE(WaitUntil([&] { return wizard.Text(2003) == L"1024 KB"; }, 5000)) << Narrow(wizard.Text(2003));
    wizard.Capture(L"wizard_components_clicked");

    // The link's menu switches the variant.
    ASSERT_TRUE(ClickWindow(GetDlgItem(wizard.Page(), 2001), 5, -1));
    ASSERT_TRUE(WaitUntil([&] { return FindProgramWindow(L"#32768", nullptr, wizard.Pid()) != nullptr; }, 5000));
    wizard.Capture(L"wizard_components_variants");
    // The second of three items.
    RECT menuRect = {};
    GetWindowRect(FindProgramWindow(L"#32768", nullptr, wizard.Pid()), &menuRect);
    ClickAt(menuRect.left + 20, menuRect.top + (menuRect.bottom - menuRect.top) / 2);
    EXPECT_TRUE(WaitUntil([&] { return wizard.Text(2001) == L"480x640"; }, 5000));
    EXPECT_EQ(wizard.Text(2003), L"1.50 MB");
    wizard.Capture(L"wizard_components_480x640");
    PostMessageW(wizard.Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);
    DeleteRegistryTree(L"Software\\LinktallySim\\Screen");
}
