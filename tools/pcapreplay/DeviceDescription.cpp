// Reading the replay's device description.
#include "TextFile.h"
#include "DeviceDescription.h"
#include <cwctype>

namespace {

// The description's lines without their comments (from ';' or '#'), trimmed.
bool ReadLines(const std::wstring& path, std::vector<std::wstring>& lines)
{
    if (!ReadTextFileLines(path, lines))
        return false;
    // Without a comment mark find_first_of gives npos and substr keeps the whole line. "a = b ;
    // note" becomes "a = b", and a line with nothing but a comment becomes empty, which
    // ReadDeviceDescription skips.
    for (std::wstring& line : lines)
        line = TrimText(line.substr(0, line.find_first_of(L";#")));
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
    // Without a comma, substr(0, npos) takes the whole text as the process and the module stays
    // empty, which SetOwner turns into a thread start of 0.
    return {TrimText(text.substr(0, comma)), comma == std::wstring::npos ? L"" : TrimText(text.substr(comma + 1))};
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return _wcsnicmp(text.c_str(), prefix, wcslen(prefix)) == 0;
}

} // namespace

// Lines are applied one by one over the defaults of the description, so after a false return it
// may be partly filled.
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
        // A single character cannot be both brackets, so the line has at least two and size() - 2
        // cannot wrap.
        if (line.front() == L'[' && line.back() == L']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) {
            error = L"a line needs name = value: " + line;
            return false;
        }
        const std::wstring name = TrimText(line.substr(0, eq));
        const std::wstring value = TrimText(line.substr(eq + 1));
        bool ok = true;
        // The order of these lines matters: EthernetCall gives frames that match no adapter to the
        // first one.
        if (section == L"adapters") {
            DeviceDescription::Adapter adapter;
            adapter.name = name;
            ok = ParseMacAddress(value, adapter.mac);
            description.adapters.push_back(adapter);
        } else if (section == L"rawip" && name == L"address") {
            ok = ParseAddress(value, description.rawAddress);
        } else if (section == L"rawip" && name == L"adapter") {
            description.rawAdapter = value;
        } else if (section == L"rawip" && name == L"framing") {
            framing = value;
            // Tested ahead of the numbered ports, because "default" would fail there as a number.
            ok = value == L"ip" || value == L"ppp";
        } else if (section == L"ports" && name == L"default") {
            description.defaultOwner = ParseOwner(value);
        } else if (section == L"ports") {
            wchar_t* end = nullptr;
            const unsigned long port = wcstoul(name.c_str(), &end, 10);
            // The whole name must be a decimal number from 1 to 65535. 0 is refused because
            // LocalPort returns it for "no port".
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
    // Decided after the loop, since the adapter and framing lines may come in either order.
    description.pppFraming = framing.empty() ? StartsWith(description.rawAdapter, L"Cellular")
                                                   || StartsWith(description.rawAdapter, L"Bluetooth")
                                             : framing == L"ppp";
    return true;
}
