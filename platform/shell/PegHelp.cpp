// PegHelp.exe: the device's help viewer, installed in the Windows folder. It records how it was
// started under HKLM "Software\LinktallySim\Help": "CommandLine" (as GetCommandLine gives it),
// "File" and "Topic" (the argument before and after its '#'), and "Starts" (a count).
#include <windows.h>
#include <string>

namespace {

constexpr wchar_t kHelpKey[] = L"Software\\LinktallySim\\Help";

// The arguments after the program's own name, quoted or not.
std::wstring Arguments(const wchar_t* commandLine)
{
    const wchar_t* p = commandLine;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p)
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    const std::wstring commandLine = GetCommandLineW();
    const std::wstring args = Arguments(commandLine.c_str());
    const size_t hash = args.find(L'#');
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHelpKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 1;
    SetString(key, L"CommandLine", commandLine);
    SetString(key, L"File", hash == std::wstring::npos ? args : args.substr(0, hash));
    SetString(key, L"Topic", hash == std::wstring::npos ? std::wstring() : args.substr(hash + 1));
    DWORD starts = 0;
    DWORD size = sizeof(starts);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"Starts", nullptr, &type, reinterpret_cast<BYTE*>(&starts), &size) != ERROR_SUCCESS
        || type != REG_DWORD)
        starts = 0;
    ++starts;
    RegSetValueExW(key, L"Starts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&starts), sizeof(starts));
    RegCloseKey(key);
    return 0;
}
