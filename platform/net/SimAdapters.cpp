// The simulated adapters in the device description.
#include "SimAdapters.h"
#include "SimDevice.h"
#include <algorithm>
#include <cwchar>

namespace SimNet {

namespace {

// Stores a list of adapters in the registry, one subkey of kAdaptersKey for each, and reads it
// back. Writing replaces the whole tree and numbers the subkeys by list position; reading sorts
// them by name, and the three-digit padding keeps the order intact for up to 1000 adapters.
// Nothing is cached, so a read reflects the registry as it is at that moment.
constexpr size_t kMaxAddress = 8;

std::vector<std::wstring> SubkeyNames(const wchar_t* root)
{
    std::vector<std::wstring> names;
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW overwrites len with the length of the name, so it has to be set back to
        // the buffer's size in each round.
        DWORD len = 256;
        if (RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    RegCloseKey(h);
    // The list order is the description's, never the registry's enumeration order.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

std::vector<BYTE> ReadBinary(const std::wstring& key, const wchar_t* value)
{
    std::vector<BYTE> bytes;
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return bytes;
    DWORD type = 0, size = 0;
    // The first query gets type and size, the second the data. A missing, non-binary or unreadable
    // value ends as an empty vector.
    if (RegQueryValueExW(h, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
        bytes.resize(size);
        if (RegQueryValueExW(h, value, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS)
            size = 0;
        // size now holds what the second query delivered; a 10-byte value is cut to 8.
        bytes.resize(size < kMaxAddress ? size : kMaxAddress);
    }
    RegCloseKey(h);
    return bytes;
}

std::vector<std::wstring> SplitList(const std::wstring& text)
{
    std::vector<std::wstring> items;
    std::wstring item;
    // The added space ends the last item. Separators in a row give no empty items, so "a, b"
    // yields a and b.
    for (wchar_t c : text + L" ") {
        if (c == L' ' || c == L',' || c == L'\t') {
            if (!item.empty())
                items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

} // namespace

std::vector<Adapter> ReadAdapters()
{
    std::vector<Adapter> adapters;
    for (const std::wstring& sub : SubkeyNames(kAdaptersKey)) {
        const std::wstring key = std::wstring(kAdaptersKey) + L"\\" + sub;
        Adapter a;
        a.name = SimDevice::ReadString(key.c_str(), L"Name");
        a.description = SimDevice::ReadString(key.c_str(), L"Description");
        a.address = ReadBinary(key, L"Address");
        a.ipAddresses = SplitList(SimDevice::ReadString(key.c_str(), L"IpAddresses"));
        a.gateway = SimDevice::ReadString(key.c_str(), L"Gateway");
        a.type = SimDevice::ReadDword(key.c_str(), L"Type", 6);
        // The default comes from the number of adapters read so far: the third one gets 3 if it
        // has no index.
        a.index = SimDevice::ReadDword(key.c_str(), L"Index", static_cast<DWORD>(adapters.size() + 1));
        adapters.push_back(a);
    }
    return adapters;
}

bool WriteAdapters(const std::vector<Adapter>& adapters)
{
    // Without this, subkeys of a longer earlier list would remain and be read back as adapters.
    ClearAdapters();
    bool ok = true;
    for (size_t i = 0; i < adapters.size(); ++i) {
        const Adapter& a = adapters[i];
        wchar_t sub[32];
        swprintf(sub, 32, L"\\Adapter%03u", static_cast<unsigned>(i));
        const std::wstring key = kAdaptersKey + std::wstring(sub);
        std::wstring ips;
        for (const std::wstring& ip : a.ipAddresses)
            ips += (ips.empty() ? L"" : L" ") + ip;
        // The write stands left of && so that it runs even after an earlier failure. A failure
        // makes the result false but undoes nothing already written.
        ok = SimDevice::WriteString(key.c_str(), L"Name", a.name) && ok;
        ok = SimDevice::WriteString(key.c_str(), L"Description", a.description) && ok;
        ok = SimDevice::WriteString(key.c_str(), L"IpAddresses", ips) && ok;
        ok = SimDevice::WriteString(key.c_str(), L"Gateway", a.gateway) && ok;
        ok = SimDevice::WriteDword(key.c_str(), L"Type", a.type) && ok;
        ok = SimDevice::WriteDword(key.c_str(), L"Index", a.index ? a.index : static_cast<DWORD>(i + 1)) && ok;
        HKEY h;
        // RegOpenKeyExW creates nothing, so the key has to exist by now from the writes above; if
        // it does not, the result is false.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
            ok = RegSetValueExW(h, L"Address", 0, REG_BINARY, a.address.data(),
                                static_cast<DWORD>(a.address.size())) == ERROR_SUCCESS && ok;
            RegCloseKey(h);
        } else {
            ok = false;
        }
    }
    return ok;
}

void ClearAdapters()
{
    SimDevice::DeleteTree(kAdaptersKey);
}

} // namespace SimNet
