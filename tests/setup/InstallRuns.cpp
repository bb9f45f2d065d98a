// Installs as a person runs them: test builds under Wine, pages reached with the sheet's
// buttons, then what landed beside the application manager, on the device and in the desktop's
// list of installed programs, and the uninstaller run from that list.
#include <gtest/gtest.h>
#include "DeviceRecord.h"
#include "TestScreen.h"
#include "TestSupport.h"
#include "WizardDriver.h"
#include <commctrl.h>
#include <cstring>
#include <string>

using namespace TestSupport;
using namespace WizardDriver;

namespace {

constexpr wchar_t kSyncKey[] = L"Software\\LinktallySim\\Sync";
constexpr wchar_t kVersionKey[] = L"SOFTWARE\\Microsoft\\Windows CE Services";
constexpr wchar_t kUsbKey[] = L"Software\\Orn Labs\\Orn Linktally\\ConnSettings\\usb";
constexpr wchar_t kStepKey[] = L"Software\\LinktallySim\\CustomStep";
constexpr wchar_t kSync[] = L"C:\\ltly engine\\Desktop Sync";

class InstallRuns : public CScreenTest {
protected:
    void SetUp() override
    {
        SetRegString(kSyncKey, L"Mode", L"connected");
        DeleteRegistryTree(kUninstallKey);
        DeleteRegistryTree(kStepKey);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUsbKey, L"enabled");
        m_major = GetRegDword(kVersionKey, L"MajorVersion");
    }
    void TearDown() override
    {
        SetRegString(kSyncKey, L"Mode", L"connected");
        if (m_major)
            SetRegDword(kVersionKey, L"MajorVersion", *m_major);
        DeleteRegistryTree(kUninstallKey);
        DeleteRegistryTree(kStepKey);
        CScreenTest::TearDown();
    }
    static std::wstring Folder(const wchar_t* appFolder) { return std::wstring(kSync) + L"\\" + appFolder + L"\\"; }
    // Empties the install folder of an earlier run.
    static void ClearFolder(const std::wstring& folder)
    {
        RecreateFolder(folder.substr(0, folder.size() - 1));
    }
    std::optional<DWORD> m_major;
};

// Welcome, licence accepted, (folder page), components: the page that leads to the installing page.
void ReachComponents(CWizardUnderTest& wizard, bool folderPage)
{
    ASSERT_TRUE(wizard.Press(kNext, 108));
    wizard.Click(1001);
    ASSERT_TRUE(wizard.Press(kNext, folderPage ? 113 : 117));
    if (folderPage)
        return;
    ASSERT_TRUE(WaitUntil([&] { return !wizard.Text(2003).empty(); }, 5000));
}

// Unticks the tree's item under the root by its place.
void UntickChild(CWizardUnderTest& wizard, int place)
{
    HWND tree = GetDlgItem(wizard.Page(), 1033);
    LPARAM item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, item);
    for (int i = 0; i < place; ++i)
        item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, item);
    ASSERT_TRUE(item);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, item);
    PostMessageW(tree, WM_KEYDOWN, VK_SPACE, 0);
    // The tree's state lives in the other process: the effect is read back from the device later.
    SendMessageW(tree, WM_NULL, 0, 0);
}

std::wstring TextFile(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::wstring(bytes.begin(), bytes.end());
}

// FILE id of a build as it carries it.
std::vector<uint8_t> BuildFile(const wchar_t* exe, UINT id)
{
    std::vector<uint8_t> bytes;
    HMODULE build = LoadLibraryExW(BinPath(exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = build ? FindResourceW(build, MAKEINTRESOURCEW(id), L"FILE") : nullptr;
    if (found) {
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(build, found)));
        bytes.assign(data, data + SizeofResource(build, found));
    }
    if (build)
        FreeLibrary(build);
    return bytes;
}

// The uninstaller's copies left in the test's temporary folder.
int UninstallerCopies()
{
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((std::wstring(kTemp) + L"\\OrnUninstall*").c_str(), &found);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found))
        ++count;
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    return count;
}

// Runs the uninstall entry's command and waits until the uninstaller has removed itself, its
// copy in the temporary folder included.
bool RunUninstallEntry(const std::wstring& folder)
{
    const std::wstring command = GetRegString(kUninstallKey, L"UninstallString").value_or(L"");
    const size_t close = command.find(L'"', 1);
    if (command.empty() || command[0] != L'"' || close == std::wstring::npos)
        return false;
    RecreateFolder(kTemp);
    CProgram uninstaller;
    if (!uninstaller.Start(command.substr(1, close - 1), command.substr(close + 2), {{L"TEMP", kTemp}, {L"TMP", kTemp}}))
        return false;
    if (uninstaller.Wait(kTimeoutMs) != 0)
        return false;
    return WaitUntil([&] {
        return !FileExists(folder + L"uninstall.exe") && !RegKeyExists(kUninstallKey) && UninstallerCopies() == 0;
    }, kTimeoutMs);
}

} // namespace

TEST_F(InstallRuns, PackagesInisAndValuesBesideTheManagerThenTheUninstallerRemovesThem)
{
    CAppManagerStandIn manager(kSync);
    const std::wstring folder = Folder(L"Orn Linktally");
    ClearFolder(folder);
    // An old synchronisation software: the written cabinet gets the header fix-up.
    SetRegDword(kVersionKey, L"MajorVersion", 3);
    SetRegString(kSyncKey, L"Mode", L"refused");

    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(BinPath(L"SetupEngine.exe"), L""));
    ReachComponents(wizard, false);
    UntickChild(wizard, 0);
    wizard.Capture(L"install_components");
    ASSERT_TRUE(wizard.Press(kNext, 111));

    // The device refuses: string 5 until Retry finds it connected.
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(L"Orn Linktally", wizard.Pid(), kTimeoutMs, box));
    EXPECT_NE(box.text.find(L"not connected"), std::wstring::npos);
    wizard.Capture(L"install_installing");
    SetRegString(kSyncKey, L"Mode", L"connected");
    AnswerMessageBox(box.hwnd, IDRETRY);
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kTimeoutMs));
    wizard.Capture(L"install_finish");
    EXPECT_EQ(GetRegDword(kUsbKey, L"enabled").value_or(9), 0u);

    // Every ini quoted, blank-separated, "install.ini" last.
    EXPECT_EQ(manager.Parameters(), L"\"" + folder + L"LinktallyToday.ini\" \"" + folder + L"install.ini\" ");
    // A component without its own ini resource gets one written.
    const std::wstring today = TextFile(folder + L"LinktallyToday.ini");
    for (const wchar_t* line : {L"[CEAppManager]", L"Version=1.0", L"Component=Today item", L"[Today item]",
                                L"Description=Today item", L"Uninstall=Today item", L"CabFiles=LinktallyToday.cab"})
        EXPECT_NE(today.find(line), std::wstring::npos) << std::string(line, line + wcslen(line));
    EXPECT_EQ(ReadFileBytes(folder + L"install.ini"), BuildFile(L"SetupEngine.exe", 104));
    const std::vector<uint8_t> cab = ReadFileBytes(folder + L"OrnLinktally.arm.cab");
    ASSERT_EQ(cab.size(), 64u);
    uint32_t cabinetSize = 0;
    memcpy(&cabinetSize, cab.data() + 8, 4);
    EXPECT_EQ(cabinetSize, 64u);
    EXPECT_TRUE(FileExists(folder + L"uninstall.exe"));
    EXPECT_EQ(GetRegString(kUninstallKey, L"DisplayName").value_or(L""), L"Orn Linktally");
    EXPECT_EQ(GetRegString(kUninstallKey, L"UninstallString").value_or(L""),
              L"\"" + folder + L"Uninstall.exe\" Orn Linktally");
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);

    // What the manager put into the folder stays, and so does the folder; the manager's own too.
    WriteFileBytes(folder + L"manager.dat", {1, 2, 3});
    ASSERT_TRUE(RunUninstallEntry(folder));
    for (const wchar_t* file : {L"OrnLinktally.arm.cab", L"install.ini", L"LinktallyToday.ini", L"installed.lst"})
        EXPECT_FALSE(FileExists(folder + file)) << std::string(file, file + wcslen(file));
    EXPECT_TRUE(FileExists(folder + L"manager.dat"));
    EXPECT_TRUE(FileExists(manager.Manager()));
}

TEST_F(InstallRuns, DesktopPartGetsItsFolderAndSwitchesAndTheInstallerRegistersNothing)
{
    CAppManagerStandIn manager(kSync);
    ClearFolder(Folder(L"Orn Linktally Desktop"));
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(BinPath(L"SetupDesktopPart.exe"), L""));
    ReachComponents(wizard, true);
    SetDlgItemTextW(wizard.Page(), 1027, L"C:\\ltly engine\\Desk Part");
    wizard.Click(1026);
    wizard.Capture(L"install_folder");
    ASSERT_TRUE(wizard.Press(kNext, 117));
    ASSERT_TRUE(wizard.Press(kNext, 111));
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kTimeoutMs));
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);

    const std::wstring program = GetRegString((std::wstring(kCallsKey) + L"\\orndesktoppart.exe").c_str(), L"Program").value_or(L"");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(RecordedCall(L"orndesktoppart.exe"), L"\"" + program + L"\" /install /path:\"C:\\ltly engine\\Desk Part\" /addtodesktop");
    // It ran from a folder of its own under the temporary folder, gone with it afterwards.
    EXPECT_EQ(_wcsnicmp(program.c_str(), kTemp, wcslen(kTemp)), 0);
    const std::wstring privateFolder = program.substr(0, program.rfind(L'\\'));
    EXPECT_GT(privateFolder.size(), wcslen(kTemp) + 1);
    EXPECT_FALSE(FileExists(program));
    EXPECT_FALSE(FileExists(privateFolder));
    // The desktop part registers itself; the manager still gets the device package.
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_NE(manager.Parameters().find(L"install.ini\""), std::wstring::npos);
}

TEST_F(InstallRuns, CustomStepGetsTheWizardAndCancelOnARefusedDeviceStillStartsTheManager)
{
    CAppManagerStandIn manager(kSync);
    const std::wstring folder = Folder(L"Orn Linktally Step");
    ClearFolder(folder);
    SetRegString(kSyncKey, L"Mode", L"refused");
    CWizardUnderTest wizard;
    ASSERT_TRUE(wizard.Start(BinPath(L"SetupCustomStep.exe"), L""));
    ReachComponents(wizard, false);
    ASSERT_TRUE(wizard.Press(kNext, 111));
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(L"Orn Linktally", wizard.Pid(), kTimeoutMs, box));
    AnswerMessageBox(box.hwnd, IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return wizard.PageId() == 112; }, kTimeoutMs));

    wchar_t sheet[32];
    wsprintfW(sheet, L"%IX", reinterpret_cast<ULONG_PTR>(wizard.Sheet()));
    EXPECT_EQ(GetRegString(kStepKey, L"Window").value_or(L""), sheet);
    const std::wstring library = GetRegString(kStepKey, L"Module").value_or(L"");
    EXPECT_EQ(_wcsnicmp(library.c_str(), kTemp, wcslen(kTemp)), 0);
    EXPECT_FALSE(library.empty() || FileExists(library));
    EXPECT_FALSE(FileExists(library.substr(0, library.rfind(L'\\'))));
    // Default settings on the device, the package handed over all the same.
    EXPECT_FALSE(GetRegDword(kUsbKey, L"enabled"));
    EXPECT_EQ(manager.Parameters(), L"\"" + folder + L"LinktallyToday.ini\" \"" + folder + L"install.ini\" ");
    PostMessageW(GetDlgItem(wizard.Sheet(), kFinish), BM_CLICK, 0, 0);
    EXPECT_EQ(wizard.Program().Wait(kTimeoutMs), 0u);

    // Nothing else in the folder: the uninstaller leaves no trace of it.
    ASSERT_TRUE(RunUninstallEntry(folder));
    EXPECT_FALSE(FileExists(folder.substr(0, folder.size() - 1)));
    EXPECT_TRUE(FileExists(manager.Manager()));
}
