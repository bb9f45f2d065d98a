// FILE resources, the temporary folder and the command line.
#include "SetupFiles.h"
#include "SetupConfig.h"
#include "Install/InstallEngine.h"
#include <shellapi.h>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

HMODULE ResourceModule()
{
    // SetupMain stores the instance at start-up; until then the lookup falls back to the module
    // that started the process.
    return Setup().instance ? Setup().instance : GetModuleHandleW(nullptr);
}

bool FindFile(UINT id, const BYTE** data, DWORD* size)
{
    HMODULE module = ResourceModule();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"FILE");
    if (!found)
        return false;
    // The pointer leads straight into the loaded module, so it must be treated as read-only and is
    // not freed.
    HGLOBAL loaded = LoadResource(module, found);
    *data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    *size = SizeofResource(module, found);
    return *data != nullptr;
}

// Raw tables and the ANSI texts keep their first bytes.
bool KeepsFirstBytes(UINT id)
{
    return id == kFileLicence || id == kFileWelcome || (id >= 126 && id <= 132);
}

} // namespace

int LoadFileResource(UINT id, BYTE** buffer, DWORD* size, bool raw)
{
    *buffer = nullptr;
    *size = 0;
    const BYTE* data = nullptr;
    DWORD length = 0;
    // The lower limit of 2 keeps length - skip from wrapping below zero when the mark is dropped.
    if (!FindFile(id, &data, &length) || length < 2)
        return 0;
    BYTE* copy = new (std::nothrow) BYTE[length + 2];
    if (!copy)
        return 0;
    const DWORD skip = (raw || KeepsFirstBytes(id)) ? 0 : 2;
    memcpy(copy, data + skip, length - skip);
    // Of the length + 2 bytes allocated, length - skip now hold data, so 2 + skip remain to be
    // cleared. A 10-byte resource without its mark gives 8 bytes of text and 4 zero bytes, which
    // ends a UTF-16 text as well as an ANSI one.
    memset(copy + length - skip, 0, 2 + skip);
    *buffer = copy;
    *size = length - skip;
    return 1;
}

int ExtractFileResource(UINT id, const wchar_t* path, bool fixCabinet)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!path || !*path || !FindFile(id, &data, &size))
        return 0;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int ok = 0;
    // An empty file cannot be mapped, so a resource of no bytes counts as done once the file
    // exists.
    if (size == 0) {
        ok = 1;
    } else if (HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, size, nullptr)) {
        if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size)) {
            memcpy(view, data, size);
            // The header is adjusted in the mapped file, so the resource itself stays as it was.
            if (fixCabinet)
                FixCabHeader(static_cast<BYTE*>(view), size);
            UnmapViewOfFile(view);
            ok = 1;
        }
        CloseHandle(mapping);
    }
    // The view and the mapping are closed by now; Windows refuses to set the end of a file that
    // still has a mapped section.
    if (ok) {
        LARGE_INTEGER end;
        end.QuadPart = size;
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    CloseHandle(file);
    return ok;
}

std::wstring GetTempFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD len = GetTempPathW(MAX_PATH + 1, path);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so a
    // length above MAX_PATH means that nothing usable was written.
    if (len == 0 || len > MAX_PATH)
        return {};
    std::wstring folder(path, len);
    if (folder.back() != L'\\')
        folder += L'\\';
    // Whatever already has this name decides: a folder is used, a file in its place gives an empty
    // result.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? folder : std::wstring();
    // Create each missing level, so a temporary folder that was removed comes back.
    for (size_t i = 3; i < folder.size(); ++i) {
        // Index 3 starts behind a root such as "C:\". For "C:\a\b\" the levels made are "C:\a" and
        // then "C:\a\b"; the trailing backslash is what brings in the last one.
        if (folder[i] == L'\\') {
            const std::wstring level = folder.substr(0, i);
            if (GetFileAttributesW(level.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(level.c_str(), nullptr))
                return {};
        }
    }
    return folder;
}

std::wstring TempFilePath(const wchar_t* name)
{
    const std::wstring folder = GetTempFolder();
    return folder.empty() ? folder : folder + name;
}

bool FindOptionInArguments(const std::vector<std::wstring>& arguments, const wchar_t* option,
                           std::wstring& value)
{
    value.clear();
    const size_t optionLength = wcslen(option);
    for (const std::wstring& argument : arguments) {
        const size_t equals = argument.find(L'=');
        // A name part longer than the option cannot match; skipping it also keeps the comparison
        // below inside the option's text.
        if (equals == std::wstring::npos || equals > optionLength)
            continue;
        // Case matters and the first match wins. For the option "folder", "fol=D:\x=1" yields
        // "D:\x=1", since only the first equals sign splits the argument.
        if (argument.compare(0, equals, option, equals) == 0) {
            value = argument.substr(equals + 1);
            return true;
        }
    }
    return false;
}

bool FindCommandLineOption(const wchar_t* option, std::wstring& value)
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    // Index 0 is the program name. If the command line could not be split, the list stays empty
    // and no option is found.
    for (int i = 1; argv && i < count; ++i)
        arguments.emplace_back(argv[i]);
    // The argument array is one block that the caller frees with LocalFree; the strings were
    // copied out first.
    if (argv)
        LocalFree(argv);
    return FindOptionInArguments(arguments, option, value);
}
