// The install thread and InstallPackage: what goes beside the application manager, in which
// order, and the manager's start.
#include "InstallEngine.h"
#include "PrivateTemp.h"
#include "DeviceSync/DeviceSync.h"
#include "Language/Localisation.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include "Wizard/FeaturesTree.h"
#include "Wizard/Wizard.h"
#include "resource.h"
#include <objbase.h>
#include <shellapi.h>
#include <cstring>
#include <cwctype>
#include <memory>

namespace {

void ShowFailure(UINT id)
{
    MessageBoxW(nullptr, LoadSetupString(id).c_str(), Setup().config.ProductName, MB_OK | MB_ICONERROR);
}

// Only the text is lowered, so part must be passed in lower case or it can never match.
bool ContainsNoCase(const std::wstring& text, const wchar_t* part)
{
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    return lower.find(part) != std::wstring::npos;
}

std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

// What InstallPackage has written so far, and where.
class CInstallWriter {
public:
    // The folder must end in a backslash: PathFor appends names directly to it and Remember cuts
    // at its length.
    CInstallWriter(std::wstring folder, bool fixCabinets) : m_folder(std::move(folder)), m_fix(fixCabinets) {}

    // The folder and the name part of the name, or empty when that is no file name or too long.
    std::wstring PathFor(const std::wstring& name) const
    {
        // Folder parts in the name are dropped, so "sub\a.cab" lands as "a.cab" directly in the
        // install folder. A name ending in a backslash leaves nothing and is refused.
        const std::wstring file = FileNamePart(name);
        if (file.empty() || file == L"." || file == L"..")
            return {};
        const std::wstring path = m_folder + file;
        // MAX_PATH counts the terminator, so at most 259 characters pass.
        return path.size() < MAX_PATH ? path : std::wstring();
    }
    // FILE id under the name in the install folder; a missing resource writes nothing.
    bool WriteFile(UINT id, const std::wstring& path, bool package)
    {
        // An empty path from PathFor counts as a failed write, so callers can pass its result
        // straight in. The cabinet fix is requested only for packages, not for ini files or
        // programs.
        if (path.empty() || !ExtractFileResource(id, path.c_str(), package && m_fix))
            return false;
        Remember(path);
        return true;
    }
    void WriteIni(const std::wstring& path, const std::wstring& name, const std::wstring& package)
    {
        WriteAppManagerIni(path, name, package);
        Remember(path);
    }
    // Files inside the install folder go on the uninstaller's list.
    void Remember(const std::wstring& path)
    {
        // With folder "C:\S\App\", "c:\s\app\x.ini" is listed as "x.ini", while
        // "C:\S\App\sub\x.ini" and files elsewhere are ignored. An empty path fails the length
        // test. Repeated names are not filtered out.
        if (path.size() > m_folder.size() && _wcsnicmp(path.c_str(), m_folder.c_str(), m_folder.size()) == 0 &&
            path.find(L'\\', m_folder.size()) == std::wstring::npos)
            m_written.push_back(path.substr(m_folder.size()));
    }
    const std::wstring& Folder() const { return m_folder; }
    const std::vector<std::wstring>& Written() const { return m_written; }

private:
    std::wstring m_folder;
    bool m_fix;
    std::vector<std::wstring> m_written;
};

// The install folder beside the manager, created; empty after the failure messages.
std::wstring CreateInstallFolder(const std::wstring& managerPath)
{
    const wchar_t* name = Setup().config.AppFolderName;
    const size_t slash = managerPath.find_last_of(L"\\/");
    const std::wstring parent = slash == std::wstring::npos ? std::wstring() : managerPath.substr(0, slash);
    // Never the manager's own folder or one outside it: the uninstaller empties this folder.
    if (parent.empty() || !IsSafeAppFolderName(name)) {
        ShowFailure(IDS_NO_INSTALL_FOLDER);
        ShowErrorCode(ERROR_INVALID_NAME);
        return {};
    }
    const std::wstring folder = parent + L"\\" + name;
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        // The code is saved at once because the attribute query below can overwrite the last
        // error. An existing directory is accepted, so installing again works; a plain file of
        // that name is a failure.
        DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ShowFailure(IDS_NO_INSTALL_FOLDER);
            ShowErrorCode(code);
            return {};
        }
    }
    return folder + L"\\";
}

void QueueLanguage(DeviceValueList& values, const std::wstring& language)
{
    SetupConfig& config = Setup().config;
    // A root of 0 means no place is configured, and the value then goes under HKEY_LOCAL_MACHINE
    // in a key built from the product name.
    if (config.LanguageRoot != 0) {
        AddDeviceStringValue(values, config.LanguageRoot, config.LanguageKey, L"Language", language);
        return;
    }
    config.LanguageRoot = 0x80000002;
    AddDeviceStringValue(values, config.LanguageRoot, std::wstring(L"Software\\Orn Labs\\") + config.ProductName,
                         L"Language", language);
}

} // namespace

std::wstring MainPackageName(const wchar_t* cabFileName)
{
    const std::wstring name = cabFileName ? cabFileName : L"";
    // "App" becomes "App.arm.cab" and "App.CAB" stays as it is. The match may be anywhere, so
    // "App.cab.old" is also left alone.
    return ContainsNoCase(name, L".cab") ? name : name + L".arm.cab";
}

bool IsSafeAppFolderName(const wchar_t* name)
{
    if (!name || !*name)
        return false;
    const std::wstring text = name;
    // The ".." test matches inside a name as well, so "My..App" is refused.
    return text != L"." && text.find_first_of(L"\\/") == std::wstring::npos && text.find(L"..") == std::wstring::npos;
}

std::wstring FileNamePart(const std::wstring& path)
{
    const size_t at = path.find_last_of(L"\\/:");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring IniPathFor(const std::wstring& path)
{
    const size_t nameStart = path.size() - FileNamePart(path).size();
    const size_t dot = path.rfind(L'.');
    // The last dot may belong to a folder: in "C:\v1.2\app" it is at 5 and the name starts at 8,
    // so ".ini" is appended instead of cutting the path at "C:\v1".
    if (dot == std::wstring::npos || dot < nameStart)
        return path + L".ini";
    return path.substr(0, dot) + L".ini";
}

// Entries must already be quoted, since a blank separates them and paths may contain blanks
// themselves.
std::wstring JoinIniList(const std::vector<std::wstring>& quoted)
{
    std::wstring joined;
    for (const std::wstring& entry : quoted)
        joined += entry + L" ";
    return joined;
}

void ShowErrorCode(DWORD code)
{
    wchar_t text[64];
    wsprintfW(text, L"GetLastError() returned 0x%08X", code);
    MessageBoxW(nullptr, text, L"", MB_OK | MB_ICONERROR);
}

void WriteAppManagerIni(const std::wstring& path, const std::wstring& name, const std::wstring& packageFile)
{
    // An empty path selects a file named after the product in the temp folder.
    const std::wstring file = path.empty() ? TempFilePath((name + L".ini").c_str()) : path;
    if (file.empty())
        return;
    // Profile writes merge into an existing file, so an old one is removed first to keep stale
    // sections and keys out.
    DeleteFileW(file.c_str());
    const wchar_t* ini = file.c_str();
    WritePrivateProfileStringW(L"CEAppManager", L"Version", L"1.0", ini);
    // Component names the section that holds the details: for "Foo" the next three calls fill
    // [Foo], with CabFiles giving the package.
    WritePrivateProfileStringW(L"CEAppManager", L"Component", name.c_str(), ini);
    WritePrivateProfileStringW(name.c_str(), L"Description", name.c_str(), ini);
    WritePrivateProfileStringW(name.c_str(), L"Uninstall", name.c_str(), ini);
    WritePrivateProfileStringW(name.c_str(), L"CabFiles", packageFile.c_str(), ini);
    // All-null arguments flush cached profile data to disk, so that the manager, a separate
    // process, finds the file complete.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini);
}

void FixCabHeader(BYTE* data, DWORD size)
{
    // The size test keeps the reads at offsets 8 to 11 and 30 to 31 inside the buffer; data
    // without the cabinet signature is left untouched.
    if (!data || size <= 40 || memcmp(data, "MSCF", 4) != 0)
        return;
    uint32_t cabinetSize = 0;
    uint16_t flags = 0;
    memcpy(&cabinetSize, data + 8, 4);
    memcpy(&flags, data + 30, 2);
    constexpr uint16_t kPrevCabinet = 1, kNextCabinet = 2, kReserve = 4;
    if (cabinetSize == size && !(flags & kReserve))
        return;
    // A cabinet that belongs to a chained set is left alone. With flags 4 the size field is
    // rewritten to the real byte count, with flags 5 it is not.
    if (flags & (kPrevCabinet | kNextCabinet))
        return;
    if (flags & kReserve)
        memcpy(data + 8, &size, 4);
}

bool RunAppManager(const std::vector<std::wstring>& iniList)
{
    const std::wstring manager = ReadAppManagerPath();
    if (manager.empty())
        return false;
    const std::wstring parameters = JoinIniList(iniList);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // The process handle is requested so the end can be waited for, the launch completes before
    // the call returns, and the shell shows no error box of its own.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"Open";
    info.lpFile = manager.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return false;
    // The shell can succeed without giving a process handle; the function then returns true
    // without waiting.
    if (info.hProcess) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
    }
    return true;
}

bool RunCustomStep(HWND wizard)
{
    CPrivateTempFolder folder;
    if (!folder.Create(L"OrnStep"))
        return false;
    const std::wstring path = folder.PathOf(L"OrnCustomStep.dll");
    if (!ExtractFileResource(kFileCustomStep, path.c_str(), false))
        return false;
    // With a full path, this flag makes Windows look for the library's own dependencies in its
    // folder rather than in the program's.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library)
        return false;
    using PerformCustomStepFunc = void(WINAPI*)(HWND);
    auto step = reinterpret_cast<PerformCustomStepFunc>(reinterpret_cast<void*>(GetProcAddress(library, "PerformCustomStep")));
    if (step)
        step(wizard);
    // The library is released before folder goes out of scope, since Windows does not delete a DLL
    // that is still loaded. The step must therefore leave no code running in it.
    FreeLibrary(library);
    return step != nullptr;
}

int InstallPackage(CFeaturesTree* tree, const std::wstring& language, const std::vector<OfferedProduct>* products,
                   const std::vector<DownloadedFile>& downloads)
{
    SetupConfig& config = Setup().config;
    const std::wstring manager = ReadAppManagerPath();
    if (manager.empty()) {
        ShowFailure(IDS_NO_SYNC_SOFTWARE);
        return 0;
    }
    bool fixCabinets = false;
    // The fix is wanted only for sync software below version 4: major 3 turns it on, 4 leaves it
    // off. Without the version check it stays off.
    if (config.CheckSyncVersion) {
        DWORD major = 0, minor = 0;
        if (!ReadSyncVersion(major, minor)) {
            ShowFailure(IDS_NO_SYNC_SOFTWARE);
            return 0;
        }
        fixCabinets = major < 4;
    }
    // The folder is created before anything is extracted or queued, so a failure up to here leaves
    // no package files behind.
    const std::wstring folder = CreateInstallFolder(manager);
    if (folder.empty())
        return 0;
    CInstallWriter writer(folder, fixCabinets);
    const std::wstring mainPackage = MainPackageName(config.CabFileName);
    DeviceValueList values;
    std::vector<std::wstring> iniList;

    if (!language.empty())
        QueueLanguage(values, language);

    if (products) {
        // The slot number picks the resources: slot 2 uses 0x702 for the package and 0x802 for the
        // ini. Skipped products still advance it, so later ones keep their own ids.
        for (size_t slot = 0; slot < products->size() && slot < 3; ++slot) {
            const OfferedProduct& product = (*products)[slot];
            if (!product.checked || product.packageFile.empty())
                continue;
            const std::wstring package = writer.PathFor(product.packageFile);
            const std::wstring ini = writer.PathFor(FileNamePart(product.name) + L".ini");
            if (package.empty() || ini.empty())
                continue;
            writer.WriteFile(kFileProductCab + static_cast<UINT>(slot), package, true);
            // A product without an ini resource gets a generated one, so the manager still has a
            // file to read.
            if (!writer.WriteFile(kFileProductIni + static_cast<UINT>(slot), ini, false))
                writer.WriteIni(ini, product.name, FileNamePart(package));
            iniList.push_back(Quoted(ini));
        }
    }

    for (const DownloadedFile& item : downloads) {
        std::wstring ini = item.secondDestination;
        // A second destination is an ini that came with the download. Otherwise one is generated
        // beside the package, which is why it can refer to the package by bare file name.
        if (ini.empty()) {
            if (item.firstDestination.empty())
                continue;
            ini = IniPathFor(item.firstDestination);
            if (ini.size() >= MAX_PATH)
                continue;
            writer.WriteIni(ini, item.name, FileNamePart(item.firstDestination));
        } else {
            writer.Remember(ini);
        }
        if (ini.size() >= MAX_PATH)
            continue;
        // Only downloads lying directly in the install folder reach the uninstaller's list;
        // Remember ignores the others.
        writer.Remember(item.firstDestination);
        iniList.push_back(Quoted(ini));
    }

    if (tree) {
        const std::vector<Component>& records = tree->Records();
        for (size_t k = 0; k < records.size(); ++k) {
            const Component& record = records[k];
            const bool chosen = tree->IsChosen(k);
            // A record with both file names is a package component and is skipped when not chosen.
            // Its index gives the ids, so record 5 uses 0x105 and 0x205.
            if (!record.packageFile.empty() && !record.iniFile.empty()) {
                if (!chosen)
                    continue;
                const std::wstring package = writer.PathFor(record.packageFile);
                const std::wstring ini = writer.PathFor(record.iniFile);
                if (package.empty() || ini.empty())
                    continue;
                writer.WriteFile(kFileComponentCab + static_cast<UINT>(k), package, true);
                if (!writer.WriteFile(kFileComponentIni + static_cast<UINT>(k), ini, false))
                    writer.WriteIni(ini, record.name, FileNamePart(package));
                iniList.push_back(Quoted(ini));
            } else if (!record.settingKey.empty() && !record.settingValue.empty()) {
                std::wstring path;
                const uint32_t root = SplitRootKey(record.settingKey, path);
                // The setting is queued for an unchosen component too, as 0, so that a 1 left by
                // an earlier install is overwritten.
                AddDeviceNumberValue(values, root, path, record.settingValue, chosen ? 1 : 0);
            }
        }
    }

    writer.WriteFile(kFileCab, writer.PathFor(mainPackage), true);
    const std::wstring installIni = folder + L"install.ini";
    writer.WriteFile(kFileCabIni, installIni.size() < MAX_PATH ? installIni : std::wstring(), false);
    writer.WriteFile(kFileUninstaller, writer.PathFor(L"uninstall.exe"), false);
    // The main ini joins the list last, after products, downloads and components, and the manager
    // receives them in that order.
    iniList.push_back(Quoted(installIni));
    // This has to follow every write above, because the list holds only what the writer has
    // recorded by now.
    WriteInstalledFilesList(folder, writer.Written());

    // The values go out before the manager starts. Cancelling the retry prompt does not stop the
    // install.
    WriteDeviceRegistryValuesWithRetry(values);
    if (!config.HasDesktopPart)
        RegisterUninstall(folder);
    RunAppManager(iniList);
    return 1;
}

DWORD WINAPI InstallThread(void* parameter)
{
    // Ownership is taken first, so the inputs are freed on the normal return. The page and tree
    // they point to are not owned and must outlive this thread's use of them.
    std::unique_ptr<InstallInputs> inputs(static_cast<InstallInputs*>(parameter));
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetupState& state = Setup();

    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    RunCustomStep(GetParent(inputs->page));
    SetCursor(old);

    // A declined desktop part is cleared before both uses of the flag: it decides whether the
    // desktop installer runs here and whether InstallPackage registers the uninstall entry.
    if (state.desktopPartDeclined)
        state.config.HasDesktopPart = 0;
    if (state.config.HasDesktopPart)
        RunDesktopPartInstaller();

    // With a single offered language there was no choice to pass on, so the empty string keeps
    // InstallPackage from queuing a language value.
    const std::wstring language = (state.languageCode[0] && state.offeredLanguages > 1) ? state.languageCode : L"";
    const int installed = InstallPackage(inputs->tree, language, inputs->hasProducts ? &inputs->products : nullptr,
                                         CollectDownloads());
    // Only a successful initialisation may be balanced by CoUninitialize.
    if (SUCCEEDED(com))
        CoUninitialize();
    // This ends the whole program, not just the thread, so the page gets no message after a
    // failure.
    if (!installed)
        ExitProcess(0);
    // Posting does not wait for the page, so the thread can finish while the window handles the
    // message later.
    PostMessageW(inputs->page, WM_INSTALL_DONE, 1, 0);
    return 0;
}
