// The uninstall entry, the uninstaller's list of installed files and the desktop part's run.
#include "InstallEngine.h"
#include "PrivateTemp.h"
#include "Language/Localisation.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include "resource.h"

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The byte count takes in the terminating zero that REG_SZ data carries: "Orn" gives (3 + 1) * 2 =
// 8 bytes.
LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

} // namespace

std::wstring UninstallCommand(const std::wstring& installFolder, const wchar_t* productName)
{
    return L"\"" + installFolder + L"Uninstall.exe\" " + productName;
}

void RegisterUninstall(const std::wstring& installFolder)
{
    const wchar_t* product = Setup().config.ProductName;
    HKEY uninstall = nullptr;
    HKEY entry = nullptr;
    // The second call runs only when the first opened the parent, so on failure a non-null
    // uninstall is the one handle to close. An entry that exists already is opened and its values
    // are overwritten.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE, &uninstall) != ERROR_SUCCESS ||
        RegCreateKeyExW(uninstall, product, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &entry, nullptr) != ERROR_SUCCESS) {
        if (uninstall)
            RegCloseKey(uninstall);
        MessageBoxW(nullptr, LoadSetupString(IDS_NO_UNINSTALL_INFO).c_str(), product, MB_OK | MB_ICONERROR);
        return;
    }
    SetString(entry, L"DisplayName", product);
    SetString(entry, L"UninstallString", UninstallCommand(installFolder, product));
    RegCloseKey(entry);
    RegCloseKey(uninstall);
}

bool WriteInstalledFilesList(const std::wstring& installFolder, const std::vector<std::wstring>& names)
{
    // UTF-16 with its mark, one file name a line; the list itself goes last.
    std::wstring text = L"\xFEFF";
    for (const std::wstring& name : names)
        text += name + L"\r\n";
    text += std::wstring(kInstalledFilesList) + L"\r\n";
    const std::wstring path = installFolder + kInstalledFilesList;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Counts bytes without the terminating zero, so the file ends with the last line break; a
    // short write counts as failure.
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    const bool ok = WriteFile(file, text.c_str(), bytes, &written, nullptr) && written == bytes;
    CloseHandle(file);
    return ok;
}

// An empty result means refusal, since an accepted folder, even a null one, gives at least the
// /install and /path switches. RunDesktopPartInstaller relies on this to stop before it starts
// anything.
std::wstring DesktopPartArguments(const wchar_t* folder, bool desktopShortcut, bool startMenu)
{
    const std::wstring path = folder ? folder : L"";
    // A quote in the folder would end the argument early and let the rest become switches.
    if (path.find(L'"') != std::wstring::npos)
        return {};
    std::wstring arguments = L"/install /path:\"" + path + L"\"";
    if (desktopShortcut)
        arguments += L" /addtodesktop";
    if (startMenu)
        arguments += L" /addtostartmenu";
    return arguments;
}

// 1 means that the program was started and has ended; its exit code is not read.
int RunDesktopPartInstaller()
{
    const SetupState& state = Setup();
    const std::wstring arguments = DesktopPartArguments(state.desktopPartFolder, state.desktopShortcut, state.startMenuFolder);
    if (arguments.empty())
        return 0;
    CPrivateTempFolder folder;
    if (!folder.Create(L"Orn"))
        return 0;
    const std::wstring program = folder.PathOf(L"OrnDesktopPart.exe");
    if (!ExtractFileResource(kFileDesktopPart, program.c_str(), false))
        return 0;
    // CreateProcessW may write into its command line, so this string must stay modifiable.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0;
    // The folder's destructor deletes the program on return, and Windows refuses to delete a
    // running one, hence the wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}
