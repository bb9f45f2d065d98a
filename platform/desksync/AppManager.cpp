// CEAPPMGR.EXE stand-in: the desktop application manager that installs device packages onto the
// simulated device.
//
// Command line: the blank-separated list of (quoted) application-manager ini paths. Each ini names
// its component ("CEAppManager" "Component") and that section's "CabFiles" (comma-separated,
// relative to the ini's folder). With the device connected each cabinet is unpacked with the
// system's cabinet functions into a private temporary folder and its manifest ("manifest.ini", in
// the device profile format: [folders], [files], [registry]) is applied to the device; otherwise
// the cabinet waits. Every run made while the device is connected installs the waiting cabinets
// first, so a later run (with no ini at all, or "/connect") stands for the next connection.
//
// Results, in the device description's "AppManager" area: one counted request per run ("Run",
// detail the command line) and per cabinet ("installed", "waiting", "bad" or "missing", detail its
// path); REG_SZ "CommandLine" holds the last run's command line, subkey "Cabinets" each cabinet's
// last result by path, subkey "Waiting" the cabinets left for the next connection.
// A cabinet that cannot be unpacked, holds a path instead of a file name, or whose manifest is
// missing or malformed or reaches outside the device's folders is "bad" and writes nothing.
// Exit code 0 when every cabinet was installed or waits, 1 otherwise.
#include "DeviceRecord.h"
#include "SimDevice.h"
#include "SimProfile.h"
#include "SimSync.h"
#include "TextFile.h"
#include <windows.h>
#include <fcntl.h>
#include <fdi.h>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kArea[] = L"AppManager";
constexpr wchar_t kAreaKey[] = L"Software\\LinktallySim\\AppManager";
constexpr wchar_t kResultsKey[] = L"Software\\LinktallySim\\AppManager\\Cabinets";
constexpr wchar_t kWaitingKey[] = L"Software\\LinktallySim\\AppManager\\Waiting";
constexpr wchar_t kManifestName[] = L"manifest.ini";

enum class Result { Installed, Waiting, Bad, Missing };

const wchar_t* ResultName(Result r)
{
    switch (r) {
    case Result::Installed: return L"installed";
    case Result::Waiting: return L"waiting";
    case Result::Bad: return L"bad";
    default: return L"missing";
    }
}

std::wstring Widen(const char* text)
{
    // Names in a cabinet are in the system code page unless the cabinet marks them UTF-8.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

bool FileExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(full) : path;
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// The ini paths of the command line: quoted or bare, separated by blanks.
std::vector<std::wstring> SplitIniList(const std::wstring& text)
{
    std::vector<std::wstring> paths;
    size_t i = 0;
    while (i < text.size()) {
        if (iswspace(text[i])) {
            ++i;
            continue;
        }
        size_t end;
        if (text[i] == L'"') {
            end = text.find(L'"', i + 1);
            const size_t stop = end == std::wstring::npos ? text.size() : end;
            paths.push_back(text.substr(i + 1, stop - i - 1));
            i = stop == text.size() ? stop : stop + 1;
        } else {
            end = i;
            while (end < text.size() && !iswspace(text[end]))
                ++end;
            paths.push_back(text.substr(i, end - i));
            i = end;
        }
    }
    return paths;
}

// What follows the program's own name on the command line, as the caller wrote it.
std::wstring Arguments()
{
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p)
            ++p;
    } else {
        while (*p && !iswspace(*p))
            ++p;
    }
    while (*p && iswspace(*p))
        ++p;
    return p;
}

// ---- Checking a manifest before anything of it is applied ----------------------------------

// A file name inside the cabinet: no folder, no drive, nothing the system treats specially.
bool IsPlainFileName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L".." || name.size() > 200)
        return false;
    for (wchar_t c : name)
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c))
            return false;
    return true;
}

// A device path: absolute on the device ("\Program Files\x"), every part a plain name, so it
// never climbs out of the device's folders nor names another drive.
bool IsDevicePath(const std::wstring& path)
{
    if (path.size() < 2 || path[0] != L'\\' || path.size() > MAX_PATH - 4)
        return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        if (!IsPlainFileName(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

bool IsRegistryLine(const std::wstring& line)
{
    if (line.compare(0, 5, L"HKLM\\") != 0)
        return false;
    const std::wstring entry = line.substr(5);
    const size_t bar = entry.find(L'|');
    const std::wstring key = TrimText(entry.substr(0, bar));
    if (key.empty() || key.size() > 255 || key.front() == L'\\' || key.find(L"\\\\") != std::wstring::npos)
        return false;
    if (bar == std::wstring::npos)
        return true;
    const std::wstring rest = entry.substr(bar + 1);
    const size_t eq = rest.find(L'=');
    const size_t colon = eq == std::wstring::npos ? eq : rest.find(L':', eq);
    if (colon == std::wstring::npos || TrimText(rest.substr(0, eq)).empty())
        return false;
    const std::wstring type = TrimText(rest.substr(eq + 1, colon - eq - 1));
    const std::wstring data = TrimText(rest.substr(colon + 1));
    if (type == L"sz")
        return true;
    if (type == L"dword") {
        if (data.empty())
            return false;
        wchar_t* end = nullptr;
        errno = 0;
        const unsigned long long v = wcstoull(data.c_str(), &end, 0);
        return errno == 0 && *end == L'\0' && v <= 0xFFFFFFFFull && data[0] != L'-';
    }
    if (type == L"hex") {
        std::vector<BYTE> bytes;
        return ParseHexBytes(data, bytes);
    }
    return false;
}

// Empty when the manifest may be applied, else why not.
std::wstring CheckManifest(const std::wstring& path, const std::set<std::wstring>& unpacked)
{
    std::vector<std::wstring> lines;
    if (!ReadTextFileLines(path, lines))
        return L"no manifest";
    std::wstring section;
    for (const std::wstring& raw : lines) {
        const std::wstring line = TrimText(raw);
        if (line.empty() || line[0] == L';' || line[0] == L'#')
            continue;
        if (line.front() == L'[' && line.back() == L']') {
            section = line.substr(1, line.size() - 2);
            if (section != L"folders" && section != L"files" && section != L"registry")
                return L"section [" + section + L"] is not for packages";
            continue;
        }
        bool ok = false;
        if (section == L"folders") {
            ok = IsDevicePath(line);
        } else if (section == L"files") {
            const size_t eq = line.find(L'=');
            if (eq != std::wstring::npos) {
                const std::wstring target = TrimText(line.substr(0, eq));
                const std::wstring source = TrimText(line.substr(eq + 1));
                ok = IsDevicePath(target) && IsPlainFileName(source) && unpacked.count(source) != 0;
            }
        } else if (section == L"registry") {
            ok = IsRegistryLine(line);
        }
        if (!ok)
            return L"manifest line refused: " + line;
    }
    return L"";
}

// ---- Unpacking a cabinet ----------------------------------------------------------------------

struct Unpack {
    std::wstring folder;           // with a final backslash
    std::set<std::wstring> names;  // what was written there
    std::wstring refused;          // a name that is not a plain file name
};

FNALLOC(CabAlloc) { return HeapAlloc(GetProcessHeap(), 0, cb); }
FNFREE(CabFree) { HeapFree(GetProcessHeap(), 0, pv); }

FNOPEN(CabOpen)
{
    const DWORD access = (oflag & _O_RDWR) ? GENERIC_READ | GENERIC_WRITE
                         : (oflag & _O_WRONLY) ? GENERIC_WRITE : GENERIC_READ;
    const DWORD creation = (oflag & _O_CREAT) ? CREATE_ALWAYS : OPEN_EXISTING;
    const std::wstring path = Widen(pszFile);
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<INT_PTR>(h);
}

FNREAD(CabRead)
{
    DWORD done = 0;
    return ReadFile(reinterpret_cast<HANDLE>(hf), pv, cb, &done, nullptr) ? done : static_cast<UINT>(-1);
}

FNWRITE(CabWrite)
{
    DWORD done = 0;
    return WriteFile(reinterpret_cast<HANDLE>(hf), pv, cb, &done, nullptr) && done == cb ? done : static_cast<UINT>(-1);
}

FNCLOSE(CabClose)
{
    return CloseHandle(reinterpret_cast<HANDLE>(hf)) ? 0 : -1;
}

FNSEEK(CabSeek)
{
    return static_cast<LONG>(SetFilePointer(reinterpret_cast<HANDLE>(hf), dist, nullptr, seektype));
}

FNFDINOTIFY(CabNotify)
{
    auto* unpack = static_cast<Unpack*>(pfdin->pv);
    switch (fdint) {
    case fdintCOPY_FILE: {
        const std::wstring name = Widen(pfdin->psz1);
        if (!IsPlainFileName(name) || unpack->names.count(name)) {
            unpack->refused = name;
            return -1; // stops the unpacking
        }
        const std::wstring path = unpack->folder + name;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return -1;
        unpack->names.insert(name);
        return reinterpret_cast<INT_PTR>(h);
    }
    case fdintCLOSE_FILE_INFO:
        return CloseHandle(reinterpret_cast<HANDLE>(pfdin->hf)) ? TRUE : FALSE;
    case fdintNEXT_CABINET:
        return -1; // a package is one cabinet, never a set
    default:
        return 0;
    }
}

// Removes the private folder and what was unpacked into it.
void RemoveUnpacked(const Unpack& unpack)
{
    for (const std::wstring& name : unpack.names)
        DeleteFileW((unpack.folder + name).c_str());
    RemoveDirectoryW(unpack.folder.c_str());
}

bool MakePrivateFolder(std::wstring& folder)
{
    wchar_t temp[MAX_PATH] = {};
    if (!GetTempPathW(MAX_PATH, temp))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        folder = std::wstring(temp) + L"ltlyappmgr-" + std::to_wstring(GetCurrentProcessId()) + L"-"
                 + std::to_wstring(GetTickCount() + attempt) + L"\\";
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

Result InstallCabinet(const std::wstring& cabPath, std::wstring& why)
{
    Unpack unpack;
    if (!MakePrivateFolder(unpack.folder)) {
        why = L"no temporary folder";
        return Result::Bad;
    }
    ERF erf = {};
    HFDI fdi = FDICreate(CabAlloc, CabFree, CabOpen, CabRead, CabWrite, CabClose, CabSeek, cpuUNKNOWN, &erf);
    if (!fdi) {
        RemoveDirectoryW(unpack.folder.c_str());
        why = L"the cabinet functions did not start";
        return Result::Bad;
    }
    const size_t slash = cabPath.find_last_of(L"\\/");
    std::string name = Narrow(cabPath.substr(slash + 1));
    std::string folder = Narrow(cabPath.substr(0, slash + 1));
    const BOOL copied = FDICopy(fdi, name.data(), folder.data(), 0, CabNotify, nullptr, &unpack);
    FDIDestroy(fdi);

    Result result = Result::Bad;
    if (!unpack.refused.empty()) {
        why = L"the cabinet holds \"" + unpack.refused + L"\", not a plain file name";
    } else if (!copied) {
        why = L"the cabinet cannot be unpacked (error " + std::to_wstring(erf.erfOper) + L")";
    } else if (!unpack.names.count(kManifestName)) {
        why = L"the cabinet has no manifest";
    } else {
        const std::wstring manifest = unpack.folder + kManifestName;
        why = CheckManifest(manifest, unpack.names);
        if (why.empty()) {
            std::wstring error;
            if (SeedProfile(manifest, error))
                result = Result::Installed;
            else
                why = error;
        }
    }
    RemoveUnpacked(unpack);
    return result;
}

// ---- Recording --------------------------------------------------------------------------------

void Record(const std::wstring& cabPath, Result result, const std::wstring& why)
{
    SimRecord::RecordRequest(kArea, ResultName(result), cabPath + (why.empty() ? L"" : L" (" + why + L")"));
    SimDevice::WriteString(kResultsKey, cabPath.c_str(), ResultName(result));
}

void SetWaiting(const std::wstring& cabPath, bool waiting)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWaitingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return;
    if (waiting) {
        const DWORD one = 1;
        RegSetValueExW(key, cabPath.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    } else {
        RegDeleteValueW(key, cabPath.c_str());
    }
    RegCloseKey(key);
}

std::vector<std::wstring> WaitingCabinets()
{
    std::vector<std::wstring> cabs;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWaitingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return cabs;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD size = 16384;
        if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        cabs.emplace_back(name, size);
    }
    RegCloseKey(key);
    return cabs;
}

// One cabinet: installed now, left waiting, or refused.
Result HandleCabinet(const std::wstring& cabPath, bool connected)
{
    std::wstring why;
    Result result;
    if (!FileExists(cabPath)) {
        result = Result::Missing;
        SetWaiting(cabPath, false);
    } else if (!connected) {
        result = Result::Waiting;
        SetWaiting(cabPath, true);
    } else {
        SetWaiting(cabPath, false);
        result = InstallCabinet(cabPath, why);
    }
    Record(cabPath, result, why);
    return result;
}

std::wstring IniString(const std::wstring& ini, const std::wstring& section, const wchar_t* key)
{
    std::vector<wchar_t> value(4096);
    GetPrivateProfileStringW(section.c_str(), key, L"", value.data(), static_cast<DWORD>(value.size()), ini.c_str());
    return TrimText(value.data());
}

// The cabinets an ini names, as full paths; empty with a reason when it names none.
std::vector<std::wstring> IniCabinets(const std::wstring& ini, std::wstring& why)
{
    std::vector<std::wstring> cabs;
    const std::wstring component = IniString(ini, L"CEAppManager", L"Component");
    if (component.empty()) {
        why = L"no component";
        return cabs;
    }
    const std::wstring list = IniString(ini, component, L"CabFiles");
    const std::wstring folder = FolderOf(ini);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(L',', start);
        if (end == std::wstring::npos)
            end = list.size();
        const std::wstring name = TrimText(list.substr(start, end - start));
        if (!name.empty())
            cabs.push_back(folder + L"\\" + name);
        start = end + 1;
    }
    if (cabs.empty())
        why = L"component \"" + component + L"\" names no cabinet";
    return cabs;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    const std::wstring args = Arguments();
    SimRecord::RecordRequest(kArea, L"Run", args);
    SimDevice::WriteString(kAreaKey, L"CommandLine", args);
    const bool connected = SimSync::IsConnected();

    bool allWell = true;
    std::set<std::wstring> handled; // each cabinet once per run, by its lower-case full path
    const auto firstTime = [&handled](const std::wstring& cab) {
        std::wstring lower = cab;
        CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
        return handled.insert(lower).second;
    };
    if (connected)
        for (const std::wstring& cab : WaitingCabinets())
            if (firstTime(cab))
                allWell &= HandleCabinet(cab, true) == Result::Installed;

    for (const std::wstring& listed : SplitIniList(args)) {
        if (listed == L"/connect")
            continue;
        std::wstring ini = FullPath(listed);
        if (!FileExists(ini)) {
            Record(ini, Result::Missing, L"no such ini file");
            allWell = false;
            continue;
        }
        std::wstring why;
        const std::vector<std::wstring> cabs = IniCabinets(ini, why);
        if (cabs.empty()) {
            Record(ini, Result::Bad, why);
            allWell = false;
        }
        for (const std::wstring& cab : cabs) {
            if (!firstTime(cab))
                continue;
            const Result r = HandleCabinet(cab, connected);
            allWell &= r == Result::Installed || r == Result::Waiting;
        }
    }
    return allWell ? 0 : 1;
}
