// Localisation files, the language table and native names, and the language choice at start.
#include "Localisation.h"
#include "FileMapping.h"
#include "LanguageDialog.h"
#include "../Setup/SetupConfig.h"
#include "../Setup/SetupFiles.h"
#include "OrnLocalizerAPI.h"
#include <cstring>
#include <cwchar>
#include <new>

namespace {

COrnLocalizerAPI g_localizer;

struct FixedLanguage {
    const wchar_t* code;
    const wchar_t* englishName;
    LANGID uiLanguage;
};

// Except for the two Chinese rows each id is a primary language plus 0x400, the form
// LanguageCodeOfUiLanguage looks up; a row with another sublanguage would never match.
constexpr FixedLanguage kFixedLanguages[] = {
    {L"en", L"English", 0x409},   {L"de", L"German", 0x407},
    {L"it", L"Italian", 0x410},   {L"es", L"Spanish", 0x40A},
    {L"ru", L"Russian", 0x419},   {L"fr", L"French", 0x40C},
    {L"th", L"Thai", 0x41E},      {L"da", L"Danish", 0x406},
    {L"pt", L"Portuguese", 0x416}, {L"cz", L"Czech", 0x405},
    {L"pl", L"Polish", 0x415},    {L"cn", L"Traditional Chinese", 0x404},
    {L"sc", L"Simplified Chinese", 0x804}, {L"jp", L"Japanese", 0x411},
    {L"nl", L"Dutch", 0x413},     {L"gr", L"Greek", 0x408},
    {L"sk", L"Slovak", 0x41B},    {L"sv", L"Swedish", 0x41D},
    {L"nb", L"Norwegian", 0x414}, {L"fi", L"Finnish", 0x40B},
    {L"ar", L"Arabic", 0x401},    {L"ko", L"Korean", 0x412},
    {L"tr", L"Turkish", 0x41F},
};


bool IsLineEnd(wchar_t c)
{
    return c == L'\r' || c == L'\n';
}

// Resolves one field's escapes over its own characters. Stops at "|", a line end, the end or a
// lone trailing backslash; returns where it stopped and writes the field's end to out.
wchar_t* ReadField(wchar_t* p, wchar_t** fieldEnd)
{
    // The writer w never passes the reader p, since an escape takes two characters and yields one,
    // so decoding needs no second buffer. For a\nb|c the field shrinks from four characters to
    // three, fieldEnd is at index 3 and the result points at index 4, the bar.
    wchar_t* w = p;
    while (*p && *p != L'|' && !IsLineEnd(*p)) {
        wchar_t c = *p++;
        if (c == L'\\') {
            if (!*p)
                break;
            const wchar_t e = *p++;
            c = e == L'n' ? L'\n' : e == L'r' ? L'\r' : e;
        } else if (c == L'^') {
            c = COrnLocalizerAPI::kBel;
        }
        *w++ = c;
    }
    *fieldEnd = w;
    return p;
}

// Reads lines of the form source|translation and cuts them into terminated strings in place, so
// text must be writable and is changed for good. Lines without a bar, or with either side empty,
// add no entry; anything after a second bar is skipped.
void ParseLocText(COrnLocalizerAPI& localizer, wchar_t* text)
{
    wchar_t* p = text;
    while (*p) {
        wchar_t* source = p;
        wchar_t* sourceEnd = nullptr;
        p = ReadField(p, &sourceEnd);
        if (*p != L'|') {
            while (*p && !IsLineEnd(*p))
                ++p;
        } else {
            ++p;
            *sourceEnd = 0;
            wchar_t* translation = p;
            wchar_t* translationEnd = nullptr;
            p = ReadField(p, &translationEnd);
            while (*p && !IsLineEnd(*p))
                ++p;
            // The translation's terminator may fall on the line end itself.
            if (translationEnd < p) {
                *translationEnd = 0;
            } else if (*p) {
                *p = 0;
                // In OK|Gut\r\n the translation ends at the \r: the zero replaces it and p moves
                // on to the \n, where stopping on the zero would end the outer loop.
                ++p;
            }
            if (*source && *translation)
                localizer.Map().Insert(source, translation);
        }
        while (IsLineEnd(*p))
            ++p;
    }
}

bool UiLanguageQueryAvailable()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel && GetProcAddress(kernel, "GetUserDefaultUILanguage");
}

// An odd last byte is dropped: 7 bytes give 3 characters. The copy also spares the mapped bytes
// any alignment demand.
std::wstring Utf16FromBytes(const BYTE* data, size_t bytes)
{
    std::wstring text(bytes / 2, L'\0');
    if (!text.empty())
        memcpy(text.data(), data, text.size() * 2);
    return text;
}

void DeleteTempFile(const std::wstring& path)
{
    if (!path.empty())
        DeleteFileW(path.c_str());
}

// Loads the language's localisation file through a temporary copy.
void LoadLanguageFile(const LanguageRecord& record)
{
    const std::wstring path = TempFilePath(kLocFileName);
    if (path.empty())
        return;
    // The mask keeps the low 16 bits, the range of a numeric resource id: 0x10083 becomes 0x83.
    if (ExtractFileResource(record.LocFileId & 0xFFFF, path.c_str(), false))
        LoadLocFile(path.c_str());
    // LoadLocFile has closed its mapping by now; the file was opened without delete sharing, so it
    // could not be deleted earlier.
    DeleteTempFile(path);
}

void TakeLanguage(const LanguageRecord& record)
{
    SetupState& state = Setup();
    wcsncpy(state.languageCode, record.Code, 3);
    state.languageCode[3] = 0;
    state.welcomeId = record.WelcomeId;
    state.licenceId = record.LicenceId;
}

} // namespace

COrnLocalizerAPI& SetupLocalizer()
{
    return g_localizer;
}

// Clears first, so entries of an earlier language do not survive, even if memory runs out. The
// size tests come before the byte tests, so null data with size 0, as from an empty file, is never
// read and gives an empty text.
void LoadLocText(COrnLocalizerAPI& localizer, const BYTE* data, DWORD size)
{
    localizer.Clear();
    wchar_t* buffer = nullptr;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        const size_t chars = (size - 2) / 2;
        buffer = new (std::nothrow) wchar_t[chars + 1];
        if (!buffer)
            return;
        memcpy(buffer, data + 2, chars * 2);
        buffer[chars] = 0;
    } else {
        if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
            data += 3;
            size -= 3;
        }
        // The first call counts the characters and the second converts; without a terminator in
        // the input none is written, hence the extra element and the zero set by hand.
        const int chars = size ? MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(data),
                                                     static_cast<int>(size), nullptr, 0) : 0;
        buffer = new (std::nothrow) wchar_t[static_cast<size_t>(chars) + 1];
        if (!buffer)
            return;
        if (chars)
            MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(data), static_cast<int>(size), buffer, chars);
        buffer[chars] = 0;
    }
    // A character zero inside the file ends the text, as it would end every field.
    localizer.SetTextBuffer(buffer);
    ParseLocText(localizer, buffer);
}

int LoadLocFile(const wchar_t* path)
{
    COrnLocalizerAPI& localizer = SetupLocalizer();
    localizer.Clear();
    CFileMapping file;
    if (!file.Open(path))
        return 0;
    LoadLocText(localizer, file.Data(), file.Size());
    return 1;
}

// The buffer's text is the lookup key and is overwritten only on a match; otherwise length comes
// back unchanged. A translation is cut to capacity - 1 characters: with capacity 4, Weiter becomes
// Wei and 3 is returned.
int TranslateResourceString(wchar_t* buffer, int capacity, int length)
{
    if (!buffer || capacity <= 0)
        return length;
    const wchar_t* found = SetupLocalizer().Find(buffer);
    if (!found)
        return length;
    int n = 0;
    while (n < capacity - 1 && found[n]) {
        buffer[n] = found[n];
        ++n;
    }
    buffer[n] = 0;
    return n;
}

std::wstring LoadSetupString(UINT id)
{
    wchar_t buffer[1024] = {};
    HINSTANCE module = Setup().instance ? Setup().instance : GetModuleHandleW(nullptr);
    int length = LoadStringW(module, id, buffer, 1024);
    length = TranslateResourceString(buffer, 1024, length);
    return std::wstring(buffer, static_cast<size_t>(length));
}

const wchar_t* LanguageCodeOfUiLanguage(LANGID id)
{
    // Of Chinese only the two listed variants count; every other language by its primary id.
    const LANGID key = (id & 0x3FF) == 4 ? id : static_cast<LANGID>((id & 0x3FF) | 0x400);
    for (const FixedLanguage& language : kFixedLanguages)
        if (language.uiLanguage == key)
            return language.code;
    return nullptr;
}

const wchar_t* EnglishLanguageName(const wchar_t* code)
{
    for (const FixedLanguage& language : kFixedLanguages)
        if (wcscmp(language.code, code) == 0)
            return language.englishName;
    return nullptr;
}

bool DetectUiLanguage(std::wstring& code)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    using QueryFunc = LANGID(WINAPI*)();
    auto query = kernel ? reinterpret_cast<QueryFunc>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetUserDefaultUILanguage"))) : nullptr;
    if (!query)
        return false;
    const wchar_t* found = LanguageCodeOfUiLanguage(query());
    if (!found)
        return false;
    code = found;
    return true;
}

// True when every UTF-16 unit of the text lies in one of the font's ranges. A range from 0x20 with
// 95 glyphs covers 0x20 to 0x7E. Without ranges the answer is false, which makes FillLanguageCombo
// turn to the English name.
bool FontCoversText(const wchar_t* text, const GLYPHSET* glyphs)
{
    if (!glyphs)
        return false;
    for (const wchar_t* p = text; p && *p; ++p) {
        bool covered = false;
        for (DWORD i = 0; i < glyphs->cRanges && !covered; ++i) {
            const WCRANGE& range = glyphs->ranges[i];
            covered = *p >= range.wcLow && static_cast<DWORD>(*p) < static_cast<DWORD>(range.wcLow) + range.cGlyphs;
        }
        if (!covered)
            return false;
    }
    return true;
}

// The first equals sign splits a line: de=Deutsch stores Deutsch under de, a later line with the
// same code replaces it, and a line without the sign goes under the empty key.
void ParseLangNames(const wchar_t* text, size_t length, LangNames& names)
{
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && text[end] && !IsLineEnd(text[end]))
            ++end;
        if (end > i) {
            const std::wstring line(text + i, end - i);
            const size_t equals = line.find(L'=');
            if (equals == std::wstring::npos)
                names[L""] = line;
            else
                names[line.substr(0, equals)] = line.substr(equals + 1);
        }
        i = end + 1;
    }
}

bool ReadLangNames(const wchar_t* path, LangNames& names)
{
    CFileMapping file;
    if (!file.Open(path))
        return false;
    if (file.Size() < 2 || file.Data()[0] != 0xFF || file.Data()[1] != 0xFE)
        return true;
    const std::wstring text = Utf16FromBytes(file.Data() + 2, file.Size() - 2);
    ParseLangNames(text.c_str(), text.size(), names);
    return true;
}

// The layout is a 32-bit count followed by 20-byte records. The count is clamped before resize, so
// a wrong one causes neither a huge allocation nor a read past the end: 64 bytes with a count of 5
// give (64 - 4) / 20 = 3 records.
std::vector<LanguageRecord> ParseLangsData(const BYTE* data, DWORD size)
{
    std::vector<LanguageRecord> records;
    if (!data || size < 4)
        return records;
    uint32_t count = 0;
    memcpy(&count, data, 4);
    const uint32_t present = (size - 4) / sizeof(LanguageRecord);
    if (count > present)
        count = present;
    records.resize(count);
    if (count)
        memcpy(records.data(), data + 4, count * sizeof(LanguageRecord));
    // Later code compares Code as a terminated string, so the last character is forced to zero.
    for (LanguageRecord& record : records)
        record.Code[3] = 0;
    return records;
}

bool ReadLangsData(const wchar_t* path, std::vector<LanguageRecord>& records)
{
    CFileMapping file;
    if (!file.Open(path))
        return false;
    records = ParseLangsData(file.Data(), file.Size());
    return true;
}

// The records filled here must keep their order while the combo is in use, because an entry's item
// data is an index into them.
bool FillLanguageCombo(HWND combo, const LangNames& names, std::vector<LanguageRecord>& records,
                       const wchar_t* langsDataPath)
{
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    std::vector<BYTE> glyphBytes;
    const GLYPHSET* glyphs = nullptr;
    using RangesFunc = DWORD(WINAPI*)(HDC, LPGLYPHSET);
    HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
    auto ranges = gdi ? reinterpret_cast<RangesFunc>(reinterpret_cast<void*>(GetProcAddress(gdi, "GetFontUnicodeRanges"))) : nullptr;
    if (ranges) {
        HDC dc = GetDC(combo);
        // GetFontUnicodeRanges reports on the font selected into the device context, so the
        // combo's own font goes in first. The call with null gives the size in bytes, the second
        // fills the buffer; glyphs points into glyphBytes and stays null on failure.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(combo, WM_GETFONT, 0, 0)));
        const DWORD size = ranges(dc, nullptr);
        if (size >= sizeof(GLYPHSET)) {
            glyphBytes.resize(size);
            if (ranges(dc, reinterpret_cast<LPGLYPHSET>(glyphBytes.data())))
                glyphs = reinterpret_cast<const GLYPHSET*>(glyphBytes.data());
        }
        SelectObject(dc, old);
        ReleaseDC(combo, dc);
    }
    if (!ReadLangsData(langsDataPath, records))
        return false;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto named = names.find(records[i].Code);
        const std::wstring native = named == names.end() ? std::wstring() : named->second;
        std::wstring shown;
        if (FontCoversText(native.c_str(), glyphs)) {
            shown = native;
        } else if (const wchar_t* english = EnglishLanguageName(records[i].Code)) {
            shown = english;
        }
        const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        if (at >= 0)
            SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
    }
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    std::wstring detected;
    if (UiLanguageQueryAvailable() && DetectUiLanguage(detected)) {
        for (size_t i = 0; i < records.size(); ++i) {
            if (detected == records[i].Code) {
                SendMessageW(combo, CB_SETCURSEL, i, 0);
                break;
            }
        }
    }
    return true;
}

// A longer code cannot match, as Code holds three characters and a zero. The pointer refers into
// records and lasts only as long as that vector is unchanged.
const LanguageRecord* FindLanguageRecord(const std::vector<LanguageRecord>& records, const std::wstring& code)
{
    if (code.empty() || code.size() > 3)
        return nullptr;
    for (const LanguageRecord& record : records)
        if (code == record.Code)
            return &record;
    return nullptr;
}

// The command line comes first, then detection if the configuration asks for it, and the dialog
// only when neither gives a code. A code from the first two never leads to the dialog, even if it
// has no record.
bool ChooseSetupLanguage()
{
    const SetupConfig& config = Setup().config;
    std::wstring code;
    bool haveCode = FindCommandLineOption(L"-language", code);
    if (!haveCode && config.AutoDetectLanguage)
        haveCode = DetectUiLanguage(code);
    if (haveCode) {
        const std::wstring path = TempFilePath(kLangsDataName);
        std::vector<LanguageRecord> records;
        if (!path.empty() && ExtractFileResource(kFileLangsData, path.c_str(), false))
            ReadLangsData(path.c_str(), records);
        DeleteTempFile(path);
        // A code without a record chooses no language: the texts stay English.
        if (const LanguageRecord* record = FindLanguageRecord(records, code)) {
            LoadLanguageFile(*record);
            TakeLanguage(*record);
        }
        return true;
    }
    CLanguageDialog dialog;
    if (dialog.DoModal(GetActiveWindow()) != IDOK)
        return false;
    // OK on an empty list goes on in English.
    if (dialog.Chosen().Code[0]) {
        LoadLanguageFile(dialog.Chosen());
        TakeLanguage(dialog.Chosen());
    }
    return true;
}

void LoadSingleLanguageFile()
{
    const std::wstring folder = GetTempFolder();
    wchar_t path[MAX_PATH] = {};
    // With 0 as its number GetTempFileNameW picks a free name and creates the file at once, so the
    // deletion below is needed even when extraction fails.
    if (folder.empty() || !GetTempFileNameW(folder.c_str(), L"loc", 0, path))
        return;
    if (ExtractFileResource(kFileSingleLocFile, path, false))
        LoadLocFile(path);
    DeleteFileW(path);
}
