// Reads a device profile and writes it into the registry and onto the device's drive.
#include "SimProfile.h"
#include "SimDevice.h"
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

std::wstring Widen(const std::string& s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::wstring Trim(const std::wstring& s)
{
    size_t b = 0, e = s.size();
    while (b < e && iswspace(s[b]))
        ++b;
    while (e > b && iswspace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool ReadLines(const std::wstring& path, std::vector<std::wstring>& lines)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    std::string data;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got)
        data.append(buf, got);
    CloseHandle(f);
    if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        data.erase(0, 3);
    size_t start = 0;
    while (start <= data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(Widen(line));
        start = end + 1;
    }
    return true;
}

// A device path (starting with a backslash) always lands on the device's drive C:.
std::wstring DevicePath(const std::wstring& path)
{
    if (!path.empty() && path[0] == L'\\')
        return L"C:" + path;
    return path;
}

void CreateFolders(const std::wstring& devicePath)
{
    std::wstring full = DevicePath(devicePath);
    for (size_t i = 3; i <= full.size(); ++i)
        if (i == full.size() || full[i] == L'\\')
            CreateDirectoryW(full.substr(0, i).c_str(), nullptr);
}

bool ParseHex(const std::wstring& text, std::vector<BYTE>& bytes)
{
    std::wstring digits;
    for (wchar_t c : text)
        if (iswxdigit(c))
            digits += c;
        else if (!iswspace(c) && c != L',' && c != L':' && c != L'-')
            return false;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(wcstoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

bool SetRegistryLine(const std::wstring& line, std::wstring& error)
{
    std::wstring spec = line;
    if (spec.compare(0, 5, L"HKLM\\") != 0) {
        error = L"registry line must start with HKLM\\: " + line;
        return false;
    }
    spec = spec.substr(5);
    const size_t bar = spec.find(L'|');
    const std::wstring key = Trim(spec.substr(0, bar));
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)
        != ERROR_SUCCESS) {
        error = L"cannot create key " + key;
        return false;
    }
    bool ok = true;
    if (bar != std::wstring::npos) {
        const std::wstring rest = spec.substr(bar + 1);
        const size_t eq = rest.find(L'=');
        const size_t colon = eq == std::wstring::npos ? eq : rest.find(L':', eq);
        if (colon == std::wstring::npos) {
            error = L"registry value needs name=type:data: " + line;
            ok = false;
        } else {
            const std::wstring name = Trim(rest.substr(0, eq));
            const std::wstring type = Trim(rest.substr(eq + 1, colon - eq - 1));
            const std::wstring data = rest.substr(colon + 1);
            LONG r = ERROR_INVALID_DATA;
            if (type == L"dword") {
                const DWORD v = static_cast<DWORD>(wcstoul(Trim(data).c_str(), nullptr, 0));
                r = RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
            } else if (type == L"sz") {
                r = RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
            } else if (type == L"hex") {
                std::vector<BYTE> bytes;
                if (ParseHex(data, bytes))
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

void ClearDevice()
{
    SimDevice::DeleteTree(SimDevice::kRootKey);
}

bool SeedProfile(const std::wstring& profilePath, std::wstring& error)
{
    std::vector<std::wstring> lines;
    if (!ReadLines(profilePath, lines)) {
        error = L"cannot read profile " + profilePath;
        return false;
    }
    std::wstring folder = profilePath;
    const size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? L"." : folder.substr(0, slash);

    std::wstring section;
    for (const std::wstring& raw : lines) {
        const std::wstring line = Trim(raw);
        if (line.empty() || line[0] == L';' || line[0] == L'#')
            continue;
        if (line.front() == L'[' && line.back() == L']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find(L'=');
        const std::wstring name = Trim(line.substr(0, eq));
        const std::wstring value = eq == std::wstring::npos ? L"" : Trim(line.substr(eq + 1));
        if (section == L"folders") {
            CreateFolders(line);
        } else if (section == L"files") {
            const std::wstring target = DevicePath(name);
            CreateFolders(name.substr(0, name.find_last_of(L'\\')));
            const std::wstring source = folder + L"\\" + value;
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
            error = L"unknown profile section [" + section + L"]";
            return false;
        }
    }
    return true;
}
