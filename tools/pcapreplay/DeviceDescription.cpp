// Reading the replay's device description.
#include "DeviceDescription.h"
#include <cwctype>

namespace {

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
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got)
        data.append(buffer, got);
    CloseHandle(f);
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        data.erase(0, 3);
    std::wstring text(data.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, data.data(), static_cast<int>(data.size()), text.data(),
                                      static_cast<int>(text.size()));
    text.resize(n > 0 ? n : 0);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        const size_t comment = line.find_first_of(L";#");
        if (comment != std::wstring::npos)
            line.erase(comment);
        lines.push_back(Trim(line));
        start = end + 1;
    }
    return true;
}

bool ParseMac(const std::wstring& text, BYTE mac[6])
{
    std::wstring digits;
    for (wchar_t c : text)
        if (iswxdigit(c))
            digits += c;
        else if (c != L':' && c != L'-')
            return false;
    if (digits.size() != 12)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<BYTE>(wcstoul(digits.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

bool ParseAddress(const std::wstring& text, DWORD& address)
{
    unsigned a, b, c, d;
    wchar_t rest;
    if (swscanf(text.c_str(), L"%u.%u.%u.%u%lc", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    address = a << 24 | b << 16 | c << 8 | d;
    return true;
}

PortOwner ParseOwner(const std::wstring& text)
{
    const size_t comma = text.find(L',');
    return {Trim(text.substr(0, comma)), comma == std::wstring::npos ? L"" : Trim(text.substr(comma + 1))};
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return _wcsnicmp(text.c_str(), prefix, wcslen(prefix)) == 0;
}

} // namespace

bool ReadDeviceDescription(const std::wstring& path, DeviceDescription& description, std::wstring& error)
{
    std::vector<std::wstring> lines;
    if (!ReadLines(path, lines)) {
        error = L"cannot read " + path;
        return false;
    }
    std::wstring section;
    std::wstring framing;
    for (const std::wstring& line : lines) {
        if (line.empty())
            continue;
        if (line.front() == L'[' && line.back() == L']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) {
            error = L"a line needs name = value: " + line;
            return false;
        }
        const std::wstring name = Trim(line.substr(0, eq));
        const std::wstring value = Trim(line.substr(eq + 1));
        bool ok = true;
        if (section == L"adapters") {
            DeviceDescription::Adapter adapter;
            adapter.name = name;
            ok = ParseMac(value, adapter.mac);
            description.adapters.push_back(adapter);
        } else if (section == L"rawip" && name == L"address") {
            ok = ParseAddress(value, description.rawAddress);
        } else if (section == L"rawip" && name == L"adapter") {
            description.rawAdapter = value;
        } else if (section == L"rawip" && name == L"framing") {
            framing = value;
            ok = value == L"ip" || value == L"ppp";
        } else if (section == L"ports" && name == L"default") {
            description.defaultOwner = ParseOwner(value);
        } else if (section == L"ports") {
            wchar_t* end = nullptr;
            const unsigned long port = wcstoul(name.c_str(), &end, 10);
            ok = end && *end == L'\0' && port > 0 && port < 65536;
            description.ports[static_cast<DWORD>(port)] = ParseOwner(value);
        } else {
            ok = false;
        }
        if (!ok) {
            error = L"cannot read the line: " + line;
            return false;
        }
    }
    description.pppFraming = framing.empty() ? StartsWith(description.rawAdapter, L"Cellular")
                                                   || StartsWith(description.rawAdapter, L"Bluetooth")
                                             : framing == L"ppp";
    return true;
}
