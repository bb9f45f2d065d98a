// Reads a device profile and writes it into the registry and onto the device's drive.
#include "TextFile.h"
#include "SimProfile.h"
#include "SimDevice.h"
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// A device path (starting with a backslash) always lands on the device's drive C:.
std::wstring DevicePath(const std::wstring& path)
{
    if (!path.empty() && path[0] == L'\\')
        return L"C:" + path;
    return path;
}

// Creates each level of the path in turn, since CreateDirectoryW makes only the last one. An
// existing folder just makes its call fail, which is harmless here.
void CreateFolders(const std::wstring& devicePath)
{
    std::wstring full = DevicePath(devicePath);
    // Index 3 skips "C:\". For "\Windows\Sub" the full path is "C:\Windows\Sub": i = 10 creates
    // "C:\Windows" and i = 14, the end, creates the rest. An empty path runs no iteration.
    for (size_t i = 3; i <= full.size(); ++i)
        if (i == full.size() || full[i] == L'\\')
            CreateDirectoryW(full.substr(0, i).c_str(), nullptr);
}

// Splits at the first '|', then at the first '=' and the first ':' after it.
// "HKLM\Software\X|Port=dword:0x50" gives key "Software\X", name "Port", type "dword" and the
// number 80. The key is created before the value part is parsed, so it remains even if that part
// is rejected.
bool SetRegistryLine(const std::wstring& line, std::wstring& error)
{
    std::wstring entry = line;
    if (entry.compare(0, 5, L"HKLM\\") != 0) {
        error = L"registry line must start with HKLM\\: " + line;
        return false;
    }
    entry = entry.substr(5);
    const size_t bar = entry.find(L'|');
    const std::wstring key = TrimText(entry.substr(0, bar));
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)
        != ERROR_SUCCESS) {
        error = L"cannot create key " + key;
        return false;
    }
    // From here on errors set ok instead of returning, so the one RegCloseKey below serves every
    // path.
    bool ok = true;
    if (bar != std::wstring::npos) {
        const std::wstring rest = entry.substr(bar + 1);
        const size_t eq = rest.find(L'=');
        // The search starts at '=', so the name may contain a colon, and only the first one after
        // '=' separates, so data such as "C:\x" stays whole.
        const size_t colon = eq == std::wstring::npos ? eq : rest.find(L':', eq);
        if (colon == std::wstring::npos) {
            error = L"registry value needs name=type:data: " + line;
            ok = false;
        } else {
            const std::wstring name = TrimText(rest.substr(0, eq));
            const std::wstring type = TrimText(rest.substr(eq + 1, colon - eq - 1));
            // Not trimmed: spaces after the colon become part of an sz value.
            const std::wstring data = rest.substr(colon + 1);
            // Stays in place for an unknown type or unreadable hex, so both end in the error
            // branch below.
            LONG r = ERROR_INVALID_DATA;
            if (type == L"dword") {
                const DWORD v = static_cast<DWORD>(wcstoul(TrimText(data).c_str(), nullptr, 0));
                r = RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
            } else if (type == L"sz") {
                r = RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
            } else if (type == L"hex") {
                std::vector<BYTE> bytes;
                if (ParseHexBytes(data, bytes))
                    r = RegSetValueExW(h, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
            }
            if (r != ERROR_SUCCESS) {
                error = L"cannot set registry value: " + line;
                ok = false;
            }
        }
    }
    RegCloseKey(h);
    return ok;
}

} // namespace

// Removes only the keys under kRootKey. Folders, copied files and registry lines outside that key
// stay.
void ClearDevice()
{
    SimDevice::DeleteTree(SimDevice::kRootKey);
}

// Applies the lines in file order and stops at the first error. Nothing is rolled back, so the
// lines before it stay applied.
bool SeedProfile(const std::wstring& profilePath, std::wstring& error)
{
    std::vector<std::wstring> lines;
    if (!ReadTextFileLines(profilePath, lines)) {
        error = L"cannot read profile " + profilePath;
        return false;
    }
    std::wstring folder = profilePath;
    // Sources in [files] are relative to the profile's own folder, not the current directory:
    // "sets\a.txt" gives "sets", a bare "a.txt" gives ".".
    const size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? L"." : folder.substr(0, slash);

    std::wstring section;
    for (const std::wstring& raw : lines) {
        const std::wstring line = TrimText(raw);
        // The empty test must come first, as front() and back() below need at least one character.
        if (line.empty() || line[0] == L';' || line[0] == L'#')
            continue;
        if (line.front() == L'[' && line.back() == L']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Only [files] and [system] use this split. [folders] and [registry] take the whole line,
        // the latter because its '=' comes after the key.
        const size_t eq = line.find(L'=');
        const std::wstring name = TrimText(line.substr(0, eq));
        const std::wstring value = eq == std::wstring::npos ? L"" : TrimText(line.substr(eq + 1));
        if (section == L"folders") {
            CreateFolders(line);
        } else if (section == L"files") {
            const std::wstring target = DevicePath(name);
            CreateFolders(name.substr(0, name.find_last_of(L'\\')));
            const std::wstring source = folder + L"\\" + value;
            // FALSE lets the copy replace an existing file, so a profile can be seeded again.
            if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
                error = L"cannot copy " + source + L" to " + target;
                return false;
            }
        } else if (section == L"system") {
            SimDevice::WriteString(SimDevice::kSystemKey, name.c_str(), value);
        } else if (section == L"registry") {
            if (!SetRegistryLine(line, error))
                return false;
        } else {
            // Also reached by a line before the first header, with an empty section name. A header
            // is judged only when a line follows it, so an unknown but empty section passes.
            error = L"unknown profile section [" + section + L"]";
            return false;
        }
    }
    return true;
}
