// Drives the installer's wizard in its own process: test builds made from the product build with
// FILE resources replaced, the sheet's pages and buttons, captures of the sheet.
#pragma once
#include "Setup/SetupConfig.h"
#include "TestScreen.h"
#include "TestSupport.h"
#include <commctrl.h>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace WizardDriver {

using namespace TestSupport;
using FileResources = std::vector<std::pair<UINT, Bytes>>;

constexpr wchar_t kRoot[] = L"C:\\ltlywizard";
constexpr wchar_t kTemp[] = L"C:\\ltlywizard\\temp";
constexpr DWORD kTimeoutMs = 20000;
constexpr int kBack = 0x3023, kNext = 0x3024, kFinish = 0x3025;

// The product build's configuration, changed by edit, in a copy of the program; FILE 126 is
// replaced when components are given, and each of files by its bytes.
inline std::wstring MakeWizardBuild(const wchar_t* name, const std::function<void(SetupConfig&)>& edit,
                                    const Bytes* components = nullptr, const FileResources& files = {})
{
    HMODULE product = LoadLibraryExW(BinPath(L"OrnSetup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!product)
        return {};
    SetupConfig config = {};
    HRSRC found = FindResourceW(product, MAKEINTRESOURCEW(111), L"FILE");
    if (found)
        memcpy(&config, LockResource(LoadResource(product, found)), std::min<DWORD>(SizeofResource(product, found), sizeof(config)));
    FreeLibrary(product);
    if (!found)
        return {};
    edit(config);
    CreateDirectoryW(kRoot, nullptr);
    const std::wstring folder = std::wstring(kRoot) + L"\\" + name;
    RecreateFolder(folder);
    const std::wstring exe = folder + L"\\OrnSetup.exe";
    if (!CopyFileW(BinPath(L"OrnSetup.exe").c_str(), exe.c_str(), FALSE))
        return {};
    HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
    const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    UpdateResourceW(update, L"FILE", MAKEINTRESOURCEW(111), language, &config, sizeof(config));
    if (components)
        UpdateResourceW(update, L"FILE", MAKEINTRESOURCEW(126), language, const_cast<uint8_t*>(components->data()),
                        static_cast<DWORD>(components->size()));
    for (const auto& [id, bytes] : files)
        UpdateResourceW(update, L"FILE", MAKEINTRESOURCEW(id), language, const_cast<uint8_t*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
    return EndUpdateResourceW(update, FALSE) ? exe : std::wstring();
}

// The running wizard of a program.
class CWizardUnderTest {
public:
    bool Start(const std::wstring& exe, const std::wstring& args)
    {
        RecreateFolder(kTemp);
        if (!m_program.Start(exe, args, {{L"TEMP", kTemp}, {L"TMP", kTemp}}))
            return false;
        return Attach();
    }
    // Finds the sheet of the program already started (after a dialog before the wizard).
    bool Attach()
    {
        return WaitUntil([&] {
            m_sheet = FindProgramWindow(L"#32770", L"", m_program.Pid());
            return m_sheet && IsWindowVisible(m_sheet) && Page();
        }, kTimeoutMs);
    }
    HWND Sheet() const { return m_sheet; }
    // Every message to the installer is bounded: a page that runs a modal loop or a hung install
    // thread must fail the test, not hold it until the test's time is up.
    static LRESULT Send(HWND to, UINT msg, WPARAM w, LPARAM l)
    {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(to, msg, w, l, SMTO_NORMAL, 5000, &result) ? static_cast<LRESULT>(result) : 0;
    }
    HWND Page() const { return reinterpret_cast<HWND>(Send(m_sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
    int PageId() const
    {
        const LRESULT index = Send(m_sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(Page()), 0);
        return static_cast<int>(Send(m_sheet, PSM_INDEXTOID, index, 0));
    }
    // The sheet's buttons change by a posted message: a moment passes before they are read.
    bool Enabled(int sheetButton) const
    {
        Sleep(150);
        HWND b = GetDlgItem(m_sheet, sheetButton);
        return b && IsWindowVisible(b) && IsWindowEnabled(b);
    }
    // Presses a sheet button and waits until the page changed to the one expected.
    bool Press(int sheetButton, int expectedPage)
    {
        PostMessageW(GetDlgItem(m_sheet, sheetButton), BM_CLICK, 0, 0);
        if (!WaitUntil([&] { return PageId() == expectedPage; }, 5000))
            return false;
        // The page's set-active has run once the sheet answers.
        Send(m_sheet, WM_NULL, 0, 0);
        Sleep(100);
        return true;
    }
    void Click(int control)
    {
        Send(GetDlgItem(Page(), control), BM_CLICK, 0, 0);
    }
    std::wstring Text(int control) const { return GetWindowTextOf(GetDlgItem(Page(), control)); }
    RECT Rect(int control) const
    {
        RECT r = {};
        GetWindowRect(GetDlgItem(Page(), control), &r);
        MapWindowPoints(nullptr, Page(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    bool ControlEnabled(int control) const { return IsWindowEnabled(GetDlgItem(Page(), control)) != FALSE; }
    bool ControlVisible(int control) const { return IsWindowVisible(GetDlgItem(Page(), control)) != FALSE; }
    void Capture(const std::wstring& name)
    {
        Sleep(300);
        RedrawWindow(m_sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sleep(200);
        // The client area: without a window manager the frame is never painted.
        RECT client = {};
        GetClientRect(m_sheet, &client);
        MapWindowPoints(m_sheet, nullptr, reinterpret_cast<POINT*>(&client), 2);
        CCaptureImage image;
        if (CaptureScreenRect(client, image))
            SavePng(image, CapturesDir() + L"\\" + name + L".png");
    }
    CProgram& Program() { return m_program; }
    DWORD Pid() const { return m_program.Pid(); }

private:
    CProgram m_program;
    HWND m_sheet = nullptr;
};

// The installer's language dialog once it has been filled and shown: before WM_INITDIALOG has
// ended, its list's selection is not yet the one it starts with.
inline HWND WaitForLanguageDialog(DWORD pid)
{
    HWND dialog = WaitForWindow(L"#32770", L"Language Selection", pid, kTimeoutMs);
    if (!dialog || !WaitUntil([&] { return IsWindowVisible(dialog) != FALSE; }, kTimeoutMs))
        return nullptr;
    return dialog;
}

inline std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// String id of a build as the program shows it untranslated.
inline std::wstring LoadSetupStringFrom(HMODULE build, UINT id)
{
    wchar_t text[1024] = {};
    const int length = LoadStringW(build, id, text, 1024);
    return std::wstring(text, static_cast<size_t>(length > 0 ? length : 0));
}

inline constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";
inline constexpr wchar_t kCallsKey[] = L"Software\\LinktallySim\\Calls";
inline constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orn Linktally";

// What a recorder copy named file (lower case) was started with; empty when it was not.
inline std::wstring RecordedCall(const wchar_t* file)
{
    return GetRegString((std::wstring(kCallsKey) + L"\\" + file).c_str(), L"CommandLine").value_or(L"");
}

// The application manager is the call recorder, copied to "<folder>\CEAPPMGR.EXE", for as long as
// this lives; the prefix's own path and the recorded calls are restored and cleared on leaving.
class CAppManagerStandIn {
public:
    explicit CAppManagerStandIn(const std::wstring& folder, DWORD holdMs = 0) : m_folder(folder)
    {
        m_previous = GetRegString(kAppPathsKey, nullptr);
        DeleteRegistryTree(kCallsKey);
        if (holdMs)
            SetRegDword(kCallsKey, L"HoldMs", holdMs);
        CreateDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        CopyFileW(BinPath(L"callrecorder.exe").c_str(), Manager().c_str(), FALSE);
        SetRegString(kAppPathsKey, nullptr, Manager());
    }
    ~CAppManagerStandIn()
    {
        if (m_previous)
            SetRegString(kAppPathsKey, nullptr, *m_previous);
        DeleteRegistryTree(kCallsKey);
    }
    std::wstring Manager() const { return m_folder + L"\\CEAPPMGR.EXE"; }
    // The parameters the manager got: its command line after its own quoted path.
    std::wstring Parameters() const
    {
        const std::wstring line = RecordedCall(L"ceappmgr.exe");
        const size_t close = line.empty() || line[0] != L'"' ? std::wstring::npos : line.find(L'"', 1);
        return close == std::wstring::npos ? line : line.substr(std::min(line.size(), close + 2));
    }

private:
    std::wstring m_folder;
    std::optional<std::wstring> m_previous;
};

} // namespace WizardDriver
