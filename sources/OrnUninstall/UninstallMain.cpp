// Uninstall.exe <product name>: removes the product's uninstall entry, the files the installer
// wrote into this program's folder (named in its list there), the folder when that leaves it
// empty, and this program. A running program cannot delete its own file, so it hands the work to
// a copy of itself under a new name in the temporary folder, which waits for the original to end
// first. The copy runs while it holds an inherited delete-on-close handle of its own file: when it
// ends, the system closes that and the copy goes. It imports only the system's known libraries,
// so nothing beside it in the temporary folder is loaded.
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

// The copy's own file when it could not be made to go on its end: at the next start.
void RemoveSelfLater()
{
    const std::wstring self = ModulePath();
    if (!self.empty())
        MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The copy: "/continue-uninstall:<handle of the original>:<1 when it goes on its end> "<folder>" <product>".
int Continue(const std::wstring& arguments)
{
    const std::wstring rest = arguments.substr(wcslen(kContinueSwitch));
    const size_t space = rest.find(L' ');
    if (space == std::wstring::npos)
        return 1;
    wchar_t* end = nullptr;
    const HANDLE original = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wcstoull(rest.c_str(), &end, 16)));
    const bool goesOnItsEnd = end && *end == L':' && end[1] == L'1';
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
    if (!goesOnItsEnd)
        RemoveSelfLater();
    return 0;
}

// A new file name in the temporary folder, for a copy made with CopyFile's fail-if-exists.
std::wstring NewTempName(int attempt)
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD len = GetTempPathW(MAX_PATH + 1, temp);
    if (len == 0 || len > MAX_PATH - 40)
        return {};
    std::wstring path = temp;
    if (path.back() != L'\\')
        path += L'\\';
    wchar_t name[48];
    wsprintfW(name, L"OrnUninstall%lX%lX%X.exe", GetCurrentProcessId(), GetTickCount(), attempt);
    return path + name;
}

int Start(const std::wstring& product)
{
    if (!IsEntryName(product))
        return 1;
    const std::wstring self = ModulePath();
    const std::wstring folder = FolderOf(self);
    if (self.empty() || folder.empty())
        return 1;
    std::wstring copy;
    for (int attempt = 0; attempt < 100 && copy.empty(); ++attempt) {
        const std::wstring name = NewTempName(attempt);
        if (name.empty())
            return 1;
        if (CopyFileW(self.c_str(), name.c_str(), TRUE))
            copy = name;
        else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return 1;
    }
    if (copy.empty())
        return 1;
    HANDLE me = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &me, SYNCHRONIZE, TRUE, 0)) {
        DeleteFileW(copy.c_str());
        return 1;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE copyFile = CreateFileW(copy.c_str(), DELETE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                  OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const bool onItsEnd = copyFile != INVALID_HANDLE_VALUE;
    wchar_t handle[40];
    wsprintfW(handle, L"%IX:%d", reinterpret_cast<ULONG_PTR>(me), onItsEnd ? 1 : 0);
    std::wstring line = L"\"" + copy + L"\" " + kContinueSwitch + handle + L" \"" + folder + L"\" " + product;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // The copy runs in the temporary folder, so that the install folder is not its current one.
    const std::wstring parent = FolderOf(copy);
    const BOOL started = CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, parent.c_str(), &startup, &process);
    CloseHandle(me);
    if (copyFile != INVALID_HANDLE_VALUE)
        CloseHandle(copyFile);
    if (!started) {
        DeleteFileW(copy.c_str());
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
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
