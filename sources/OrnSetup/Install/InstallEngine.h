// The install engine: the device package, its ini files and device values handed to the
// desktop application manager, the uninstall entry and the desktop part.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

class CFeaturesTree;

// FILE resources the engine writes.
enum InstallFileId : UINT {
    kFileUninstaller = 115,
    kFileDesktopPart = 117,
    kFileCustomStep = 133,
    kFileComponentCab = 0x100,
    kFileComponentIni = 0x200,
    kFileProductCab = 0x700,
    kFileProductIni = 0x800,
};

// One offered product of the other-products page, as the engine reads it.
struct OfferedProduct {
    bool checked = false;
    std::wstring name;
    std::wstring packageFile;
};

// One downloaded file: its name, where its package lies, and its ini when it came with one.
struct DownloadedFile {
    std::wstring name;
    std::wstring firstDestination;
    std::wstring secondDestination;
};

// What the installing page hands to the install thread; the thread owns it.
struct InstallInputs {
    HWND page = nullptr;
    CFeaturesTree* tree = nullptr;
    bool hasProducts = false;
    std::vector<OfferedProduct> products;
};

struct ProductTable;
// The products page's table as the engine reads it (a copy, taken on the main thread).
std::vector<OfferedProduct> OfferedProductsOf(const ProductTable& table);
// The downloading page's complete files, in list order.
std::vector<DownloadedFile> CollectDownloads();

// The install worker: custom step, desktop part, InstallPackage; posts WM_APP+1 to the page or
// ends the program. Takes a new'ed InstallInputs.
DWORD WINAPI InstallThread(void* inputs);
// 1 when the install was handed to the application manager, 0 after a failure message.
int InstallPackage(CFeaturesTree* tree, const std::wstring& language, const std::vector<OfferedProduct>* products,
                   const std::vector<DownloadedFile>& downloads);

void WriteAppManagerIni(const std::wstring& path, const std::wstring& name, const std::wstring& packageFile);
void FixCabHeader(BYTE* data, DWORD size);
// Starts the application manager with the quoted ini paths and waits for its end; false when it
// could not be started.
bool RunAppManager(const std::vector<std::wstring>& iniList);

// Calls "PerformCustomStep" of FILE 133 with the window; false when there is none to call.
bool RunCustomStep(HWND wizard);

// The pieces of the steps, kept apart so each can be checked alone.
// CabFileName itself when it contains ".cab" in any case, else with ".arm.cab".
std::wstring MainPackageName(const wchar_t* cabFileName);
// A folder name of its own beside the manager's: not empty, not ".", no "\", "/" or "..".
bool IsSafeAppFolderName(const wchar_t* name);
// What follows the last "\", "/" or ":".
std::wstring FileNamePart(const std::wstring& path);
// The path with the extension of its file name (not of a folder) replaced by ".ini".
std::wstring IniPathFor(const std::wstring& path);
// Every entry followed by one blank.
std::wstring JoinIniList(const std::vector<std::wstring>& quoted);
// "HKLM\Software\x" gives 0x80000002 and "Software\x"; an unknown word gives root 0.
uint32_t SplitRootKey(const std::wstring& key, std::wstring& path);
// "GetLastError() returned 0x%08X" as the second failure message.
void ShowErrorCode(DWORD code);

// Device values, in the order they are queued.
struct DeviceRegistryValue {
    uint32_t root = 0;
    std::wstring key;
    std::wstring name;
    uint32_t type = REG_DWORD;
    uint32_t number = 0;
    std::wstring text;
    uint32_t size = 0;
};
using DeviceValueList = std::vector<DeviceRegistryValue>;

void AddDeviceNumberValue(DeviceValueList& list, uint32_t root, const std::wstring& key, const std::wstring& name, uint32_t number);
void AddDeviceStringValue(DeviceValueList& list, uint32_t root, const std::wstring& key, const std::wstring& name, const std::wstring& text);
// The device's handle for a 32-bit root word: sign-extended, as the remote API expects.
HKEY DeviceRootKey(uint32_t root);
// True when the remote API came up and every entry was tried.
bool WriteDeviceRegistryValues(const DeviceValueList& list);
// False for an empty list or when the user cancels the retry prompt.
bool WriteDeviceRegistryValuesWithRetry(const DeviceValueList& list);

// The uninstall entry for the install folder (ending in "\").
void RegisterUninstall(const std::wstring& installFolder);
// "<folder>Uninstall.exe" in quotes, a blank and the product name.
std::wstring UninstallCommand(const std::wstring& installFolder, const wchar_t* productName);
// The file naming what the installer wrote into the install folder, for the uninstaller.
inline constexpr wchar_t kInstalledFilesList[] = L"installed.lst";
bool WriteInstalledFilesList(const std::wstring& installFolder, const std::vector<std::wstring>& names);

// 1 when FILE 117 ran to its end, 0 when it could not be written or started.
int RunDesktopPartInstaller();
// The desktop part's command line after its quoted program path; empty for a folder with '"'.
std::wstring DesktopPartArguments(const wchar_t* folder, bool desktopShortcut, bool startMenu);
