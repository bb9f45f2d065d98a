// Uninstall.exe <product name>: removes the product's uninstall entry, the files the installer
// wrote into this program's folder (named in its list there), the folder when that leaves it
// empty, and this program. A running program cannot delete its own file, so it hands the work to
// a copy of itself in a new temporary folder, which waits for the original to end first.
#include <windows.h>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kListName[] = L"installed.lst";
constexpr wchar_t kOwnName[] = L"uninstall.exe";
constexpr wchar_t kContinueSwitch[] = L"/continue-uninstall:";

std::wstring ModulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD len = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (len == 0)
            return {};
        if (len < path.size()) {
            path.resize(len);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The command line after the program's own (possibly quoted) path.
std::wstring ArgumentsAfterProgram(const wchar_t* line)
{
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    std::wstring rest = line;
    while (!rest.empty() && (rest.back() == L' ' || rest.back() == L'\t'))
        rest.pop_back();
    return rest;
}

// A product name names one entry: no path separators, nothing that reaches another key.
bool IsEntryName(const std::wstring& name)
{
    return !name.empty() && name.size() < 256 && name.find_first_of(L"\\/") == std::wstring::npos && name != L"." && name != L"..";
}

// A file name of the list: a plain name inside the folder, never a path leading elsewhere.
bool IsPlainFileName(const std::wstring& name)
{
    return !name.empty() && name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos && name != L"." && name != L"..";
}

std::vector<std::wstring> ReadList(const std::wstring& path)
{
    std::vector<std::wstring> names;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return names;
    LARGE_INTEGER size = {};
    std::wstring text;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 20)) {
        std::vector<wchar_t> buffer(static_cast<size_t>(size.QuadPart) / sizeof(wchar_t));
        DWORD read = 0;
        const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (ReadFile(file, buffer.data(), bytes, &read, nullptr) && read == bytes)
            text.assign(buffer.begin(), buffer.end());
    }
    CloseHandle(file);
    if (!text.empty() && text[0] == 0xFEFF)
        text.erase(0, 1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring name = text.substr(start, end - start);
        if (IsPlainFileName(name))
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

// A file just let go by an ending process can stay locked for a moment.
void DeleteWithRetry(const std::wstring& path)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)
            return;
        Sleep(100);
    }
}

void RemoveInstallation(const std::wstring& folder, const std::wstring& product)
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + product).c_str());
    std::vector<std::wstring> names = ReadList(folder + kListName);
    names.push_back(kOwnName);
    names.push_back(kListName);
    for (const std::wstring& name : names)
        DeleteWithRetry(folder + name);
    // Only an empty folder goes: what others put there stays.
    RemoveDirectoryW(folder.substr(0, folder.size() - 1).c_str());
}

// The copy's own file and folder: deleted now when the system allows it, else at the next start.
void RemoveSelf()
{
    const std::wstring self = ModulePath();
    const std::wstring folder = FolderOf(self);
    wchar_t system[MAX_PATH] = {};
    if (GetSystemDirectoryW(system, MAX_PATH))
        SetCurrentDirectoryW(system);
    if (!DeleteFileW(self.c_str()))
        MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    const std::wstring bare = folder.substr(0, folder.size() - 1);
    if (!RemoveDirectoryW(bare.c_str()))
        MoveFileExW(bare.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The copy: "/continue-uninstall:<handle of the original> "<folder>" <product>".
int Continue(const std::wstring& arguments)
{
    const std::wstring rest = arguments.substr(wcslen(kContinueSwitch));
    const size_t space = rest.find(L' ');
    if (space == std::wstring::npos)
        return 1;
    const HANDLE original = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wcstoull(rest.substr(0, space).c_str(), nullptr, 16)));
    const size_t open = rest.find(L'"', space);
    const size_t close = open == std::wstring::npos ? open : rest.find(L'"', open + 1);
    if (close == std::wstring::npos || close + 2 > rest.size())
        return 1;
    const std::wstring folder = rest.substr(open + 1, close - open - 1);
    const std::wstring product = rest.substr(close + 2);
    if (original) {
        WaitForSingleObject(original, 30000);
        CloseHandle(original);
    }
    if (folder.empty() || folder.back() != L'\\' || !IsEntryName(product))
        return 1;
    RemoveInstallation(folder, product);
    RemoveSelf();
    return 0;
}

// A new folder under the temporary folder, made here.
std::wstring CreatePrivateFolder()
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD len = GetTempPathW(MAX_PATH + 1, temp);
    if (len == 0 || len > MAX_PATH - 40)
        return {};
    std::wstring base = temp;
    if (base.back() != L'\\')
        base += L'\\';
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[40];
        wsprintfW(name, L"OrnUninstall%lX%lX%X", GetCurrentProcessId(), GetTickCount(), attempt);
        const std::wstring folder = base + name;
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder + L"\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

int Start(const std::wstring& product)
{
    if (!IsEntryName(product))
        return 1;
    const std::wstring self = ModulePath();
    const std::wstring folder = FolderOf(self);
    const std::wstring temp = CreatePrivateFolder();
    if (self.empty() || folder.empty() || temp.empty())
        return 1;
    const std::wstring copy = temp + L"Uninstall.exe";
    HANDLE me = nullptr;
    if (!CopyFileW(self.c_str(), copy.c_str(), TRUE) ||
        !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &me, SYNCHRONIZE, TRUE, 0)) {
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(temp.substr(0, temp.size() - 1).c_str());
        return 1;
    }
    wchar_t handle[24];
    wsprintfW(handle, L"%IX", reinterpret_cast<ULONG_PTR>(me));
    std::wstring line = L"\"" + copy + L"\" " + kContinueSwitch + handle + L" \"" + folder + L"\" " + product;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // The copy runs from its own folder, so that this folder is not its current one.
    if (!CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, temp.c_str(), &startup, &process)) {
        CloseHandle(me);
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(temp.substr(0, temp.size() - 1).c_str());
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(me);
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    const std::wstring arguments = ArgumentsAfterProgram(GetCommandLineW());
    if (arguments.compare(0, wcslen(kContinueSwitch), kContinueSwitch) == 0)
        return Continue(arguments);
    return Start(arguments);
}
