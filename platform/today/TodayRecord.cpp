// The host's record and the DrawTextW hook of the items.
#include "TodayRecord.h"
#include <cwchar>

namespace {

// Appends lines of text to a file and can swap a loaded module's DrawTextW import for
// RecordingDrawTextW, which logs the call and passes it on. The shared state is one file handle:
// while it is invalid, RecordLine drops its text and PatchDrawTextImport leaves the module
// untouched. OpenRecord therefore has to come before the modules are patched.
HANDLE g_record = INVALID_HANDLE_VALUE;

// Must keep the exact signature and calling convention of DrawTextW, as patched modules call it in
// that function's place.
int WINAPI RecordingDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format)
{
    if (text && rect) {
        // A negative count means zero-terminated text; otherwise the text may have no terminator.
        const size_t n = count < 0 ? wcslen(text) : static_cast<size_t>(count);
        std::wstring t(text, n);
        // Tabs separate the fields and a line break ends the entry, so either one inside the text
        // would spoil the line.
        for (wchar_t& c : t)
            if (c == L'\t' || c == L'\r' || c == L'\n')
                c = L' ';
        wchar_t head[96];
        swprintf(head, 96, L"text\t%ld\t%ld\t%ld\t%ld\t%06lX\t", rect->left, rect->top, rect->right, rect->bottom,
                 static_cast<unsigned long>(GetTextColor(dc)));
        RecordLine(head + t);
    }
    return DrawTextW(dc, text, count, rect, format);
}

} // namespace

bool OpenRecord(const std::wstring& path)
{
    // Append access puts each write at the end of the file and keeps earlier content. The sharing
    // flags let others read it while the host runs.
    g_record = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return g_record != INVALID_HANDLE_VALUE;
}

void CloseRecord()
{
    if (g_record != INVALID_HANDLE_VALUE)
        CloseHandle(g_record);
    g_record = INVALID_HANDLE_VALUE;
}

void RecordLine(const std::wstring& line)
{
    if (g_record == INVALID_HANDLE_VALUE)
        return;
    const std::wstring full = line + L"\n";
    // The first call measures and the second converts. The explicit length leaves the terminator
    // out of the file.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, full.c_str(), static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, full.c_str(), static_cast<int>(full.size()), utf8.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(g_record, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring HexWord(UINT_PTR value)
{
    wchar_t text[24];
    swprintf(text, 24, L"0x%llX", static_cast<unsigned long long>(value));
    return text;
}

bool PatchDrawTextImport(HMODULE module)
{
    if (g_record == INVALID_HANDLE_VALUE || !module)
        return false;
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return false;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), "user32.dll") != 0)
            continue;
        // Once a module is loaded, the FirstThunk slots hold addresses, so names come from the
        // parallel OriginalFirstThunk table where there is one. Both pointers advance together.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), "DrawTextW") != 0)
                continue;
            DWORD old = 0;
            // The slot may lie in read-only memory; the old protection is put back after the
            // write.
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&RecordingDrawTextW);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            return true;
        }
    }
    return false;
}
