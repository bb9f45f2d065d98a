// The installer's logic in-process: command-line options, localisation files, UI languages,
// glyph coverage, the language table and native names.
#include <gtest/gtest.h>
#include "Language/Localisation.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include "OrnLocalizerAPI.h"
#include "WinLib.h"
#include <cstring>
#include <string>
#include <vector>

// Feeds the installer's parsers and lookups with data built in memory, and through two temporary
// files where a function takes a path. The helpers produce encoded text and language records, and
// the tests compare the parsed maps, tables and combo box entries with fixed expectations. Two
// pieces of state outlive a single call: the installer's translator, which each file load
// replaces, and the UI language query, which one test substitutes and puts back. The global below
// is the module object that WTL code expects a program to define.
CAppModule _Module;

namespace {

// Writes the little-endian byte order mark and then the characters as they lie in memory, as
// wchar_t has two bytes on Windows. No terminator is added, so a parser has to rely on the length
// it is given.
std::vector<BYTE> Utf16File(const std::wstring& text)
{
    std::vector<BYTE> bytes(2 + text.size() * 2);
    bytes[0] = 0xFF;
    bytes[1] = 0xFE;
    memcpy(bytes.data() + 2, text.data(), text.size() * 2);
    return bytes;
}

// The text must already be UTF-8; only the three-byte mark is optional.
std::vector<BYTE> Utf8File(const std::string& text, bool mark = false)
{
    std::vector<BYTE> bytes;
    if (mark)
        bytes = {0xEF, 0xBB, 0xBF};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Returns a marker for a missing key, so that "not in the map" can't be confused with an empty
// translation.
std::wstring Lookup(const COrnLocalizerAPI& localizer, const wchar_t* key)
{
    const wchar_t* found = nullptr;
    return localizer.Map().Lookup(key, &found) ? std::wstring(found) : L"<absent>";
}

// Copies at most three characters into a zeroed record, which leaves the code terminated. The
// three ids differ by their base, so a mixed-up field shows: index 1 gives 0x301, 0x401 and 0x501.
LanguageRecord Record(const wchar_t* code, uint32_t i)
{
    LanguageRecord record = {};
    wcsncpy(record.Code, code, 3);
    record.WelcomeId = 0x300 + i;
    record.LicenceId = 0x400 + i;
    record.LocFileId = 0x500 + i;
    return record;
}

} // namespace

// The part before the first equals sign has to be a prefix of the option. So "-l=de" and even
// "=de" match, while "-languages=de" is longer than the option and does not. An argument without
// an equals sign is passed over.
TEST(SetupOptions, NamePartMatchesAPrefixOfTheOptionAndTheFirstMatchWins)
{
    struct Case {
        std::vector<std::wstring> arguments;
        bool found;
        std::wstring value;
    };
    // Far longer than a usual fixed buffer, to show that the value comes back whole.
    const std::wstring huge(5000, L'x');
    const Case cases[] = {
        {{L"/x", L"-lang=ru", L"-language=de"}, true, L"ru"},
        {{L"-languageX=de"}, false, L""},
        {{L"-languages=de"}, false, L""},
        {{L"=de"}, true, L"de"},
        {{L"-l=de"}, true, L"de"},
        {{L"-language"}, false, L""},
        {{L"-language="}, true, L""},
        {{L"-language=a=b"}, true, L"a=b"},
        {{L"-language=" + huge}, true, huge},
        {{}, false, L""},
    };
    for (const Case& c : cases) {
        // The empty list has no front element to read, and the cut keeps the huge value out of the
        // trace.
        SCOPED_TRACE(c.arguments.empty() ? std::wstring(L"(none)") : c.arguments.front().substr(0, 20));
        // Preset so that a failed search must also clear the output.
        std::wstring value = L"stale";
        EXPECT_EQ(FindOptionInArguments(c.arguments, L"-language", value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

// The code has to equal a record's code exactly, letter case included. The last case has five
// characters with a null after "de": a comparison that stopped at the null would wrongly accept
// it.
TEST(SetupOptions, OnlyACodeOfARecordChoosesALanguage)
{
    const std::vector<LanguageRecord> records = {Record(L"en", 0), Record(L"de", 1), Record(L"sc", 2)};
    struct Case {
        std::wstring code;
        const wchar_t* chosen;
    };
    const Case cases[] = {
        {L"de", L"de"}, {L"sc", L"sc"}, {L"", nullptr}, {L"xx", nullptr}, {L"DE", nullptr},
        {L"../x?y", nullptr}, {L"dex", nullptr}, {std::wstring(5000, L'd'), nullptr},
        {std::wstring(L"de\0zz", 5), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.substr(0, 10));
        const LanguageRecord* record = FindLanguageRecord(records, c.code);
        if (c.chosen) {
            ASSERT_NE(record, nullptr);
            EXPECT_STREQ(record->Code, c.chosen);
        } else {
            EXPECT_EQ(record, nullptr);
        }
    }
}

TEST(LocFile, EscapesFieldsAndIgnoredLines)
{
    // Covers each rule once: \n and \r become control characters, an escaped backslash or bar is
    // literal, an unknown escape such as \x keeps its letter, and a caret becomes the bell
    // character 7. A third field is dropped, as is a lone backslash at the end. Line ends are
    // mixed on purpose, and the last line has none.
    const std::wstring text =
        L"Line one\\nline two|Zeile eins\\nZeile zwei\r\n"
        L"no bar on this line\r\n"
        L"Empty translation|\r\n"
        L"First|Second|Third\r\n"
        L"Back\\\\slash \\| bar|B\\\\s \\| b\r\n"
        L"Bel^mark|Glocke^Zeichen\n"
        L"\\r\\x|cr\\rx\r\r\n\n"
        L"&Next >|&Weiter >\r\n"
        L"Repeated|old\r\n"
        L"Repeated|new\r\n"
        L"Trailing|cut\\";
    COrnLocalizerAPI localizer;
    const auto bytes = Utf16File(text);
    LoadLocText(localizer, bytes.data(), static_cast<DWORD>(bytes.size()));
    struct Case {
        const wchar_t* key;
        std::wstring value;
    };
    const Case cases[] = {
        {L"Line one\nline two", L"Zeile eins\nZeile zwei"},
        {L"no bar on this line", L"<absent>"},
        {L"Empty translation", L"<absent>"},
        {L"First", L"Second"},
        {L"Back\\slash | bar", L"B\\s | b"},
        {L"Bel\x07mark", L"Glocke\x07Zeichen"},
        {L"\rx", L"cr\rx"},
        {L"&Next >", L"&Weiter >"},
        {L"Repeated", L"new"},
        {L"Trailing", L"cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Lookup(localizer, c.key), c.value);
    }
    // Eleven non-blank lines, less the one without a bar, the one with an empty translation and
    // the repeated key, leave 8. The blank lines add nothing.
    EXPECT_EQ(localizer.Map().Count(), 8);
}

TEST(LocFile, Utf8WithOrWithoutMarkGivesTheSameMapAsUtf16)
{
    // The narrow text spells out the bytes of the same two lines, so it doesn't depend on the
    // character set used to compile the string.
    const std::wstring wide = L"Cancel|Отмена\r\nLanguage Selection|Выбор языка\r\n";
    const std::string narrow = "Cancel|\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0\r\nLanguage Selection|"
                               "\xD0\x92\xD1\x8B\xD0\xB1\xD0\xBE\xD1\x80 \xD1\x8F\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0\r\n";
    for (bool mark : {false, true}) {
        SCOPED_TRACE(mark ? "UTF-8 with mark" : "UTF-8");
        COrnLocalizerAPI utf16, utf8;
        const auto a = Utf16File(wide);
        const auto b = Utf8File(narrow, mark);
        LoadLocText(utf16, a.data(), static_cast<DWORD>(a.size()));
        LoadLocText(utf8, b.data(), static_cast<DWORD>(b.size()));
        // Checked as well because two empty maps would also agree in the comparison below.
        EXPECT_EQ(utf8.Map().Count(), 2);
        for (const wchar_t* key : {L"Cancel", L"Language Selection"})
            EXPECT_EQ(Lookup(utf8, key), Lookup(utf16, key));
    }
}

// Loading goes into the shared translator, which the translation calls then read. The closing load
// of a missing file checks that old entries are dropped, and it leaves the translator empty for
// later tests.
TEST(LocFile, FileLoadsIntoTheInstallerTranslatorAndAMissingOneLeavesItEmpty)
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"ltly_locfile_test.txt";
    const auto bytes = Utf16File(L"Please select %s language:|Bitte wählen Sie die Sprache von %s:\r\nOK|Schließen\r\n");
    // Share mode 0 bars a second open, so the handle must be closed before the loader can read the
    // file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);

    ASSERT_EQ(LoadLocFile(path.c_str()), 1);
    wchar_t buffer[64] = L"Please select %s language:";
    // The arguments are the buffer, its capacity and the current text length; the result is the
    // new length. The 26 characters are replaced in place by 36, which fit in 64.
    EXPECT_EQ(TranslateResourceString(buffer, 64, 26), 36);
    EXPECT_STREQ(buffer, L"Bitte wählen Sie die Sprache von %s:");
    wchar_t small[8] = L"OK";
    // With a capacity of 4 the translation is cut to three characters plus the terminator. The
    // array really has 8, so a write past the stated capacity would show in the text.
    EXPECT_EQ(TranslateResourceString(small, 4, 2), 3);
    EXPECT_STREQ(small, L"Sch");
    wchar_t untranslated[8] = L"Cancel";
    // Text without a translation stays as it is and its own length is returned.
    EXPECT_EQ(TranslateResourceString(untranslated, 8, 6), 6);
    EXPECT_STREQ(untranslated, L"Cancel");

    EXPECT_EQ(LoadLocFile((path + L".missing").c_str()), 0);
    EXPECT_EQ(SetupLocalizer().Map().Count(), 0);
    DeleteFileW(path.c_str());
}

// The low ten bits of a language identifier hold the primary language: 0x409 and 0x809 both give
// 9, English. Chinese is decided on the full identifier instead, so 0x804 and 0x404 have codes and
// 0xC04 and 0x1004 have none.
TEST(UiLanguage, EveryVariantCountsAsItsLanguageButOnlyTwoChinese)
{
    struct Case {
        LANGID id;
        const wchar_t* code;
    };
    const Case cases[] = {
        {0x409, L"en"}, {0x809, L"en"}, {0x807, L"de"}, {0x419, L"ru"}, {0x804, L"sc"},
        {0x404, L"cn"}, {0xC04, nullptr}, {0x1004, nullptr}, {0x41E, L"th"}, {0x40E, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const wchar_t* code = LanguageCodeOfUiLanguage(c.id);
        if (c.code)
            EXPECT_STREQ(code, c.code);
        else
            EXPECT_EQ(code, nullptr);
    }
}

TEST(GlyphCoverage, EveryCharacterInARangeOtherwiseTheEnglishName)
{
    // GLYPHSET ends in a variable array, so it is laid over a byte buffer with room to spare,
    // aligned for the structure.
    alignas(GLYPHSET) BYTE storage[sizeof(GLYPHSET) + sizeof(WCRANGE)] = {};
    auto* glyphs = reinterpret_cast<GLYPHSET*>(storage);
    glyphs->cRanges = 1;
    glyphs->ranges[0].wcLow = 0x20;
    // A count, not an end: 0x5F characters from 0x20 end at 0x7E, the tilde. That makes 0x7F the
    // first one outside.
    glyphs->ranges[0].cGlyphs = 0x5F;
    EXPECT_TRUE(FontCoversText(L"English", glyphs));
    EXPECT_TRUE(FontCoversText(L"~", glyphs));
    EXPECT_FALSE(FontCoversText(L"\x7F", glyphs));
    EXPECT_FALSE(FontCoversText(L"Русский", glyphs));
    // Empty text has no character that could be missing, so it counts as covered; without a glyph
    // set nothing can be confirmed.
    EXPECT_TRUE(FontCoversText(L"", glyphs));
    EXPECT_FALSE(FontCoversText(L"English", nullptr));
    EXPECT_STREQ(EnglishLanguageName(L"ru"), L"Russian");
    EXPECT_EQ(EnglishLanguageName(L"zz"), nullptr);
}

// The header claims 21 records, but the data holds two and 7 spare bytes, too few for a third. The
// result has to follow the data.
TEST(LanguageTable, CountIsClampedToTheRecordsPresent)
{
    std::vector<BYTE> data(4 + 2 * sizeof(LanguageRecord) + 7);
    const uint32_t count = 21;
    memcpy(data.data(), &count, 4);
    LanguageRecord records[2] = {Record(L"en", 0), Record(L"de", 1)};
    // A code that fills its field is terminated inside it.
    memcpy(records[1].Code, L"dexy", 8);
    memcpy(data.data() + 4, records, sizeof(records));
    const auto parsed = ParseLangsData(data.data(), static_cast<DWORD>(data.size()));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_STREQ(parsed[0].Code, L"en");
    EXPECT_STREQ(parsed[1].Code, L"dex");
    EXPECT_EQ(parsed[1].LocFileId, 0x501u);
    // Three bytes can't hold the four-byte count, so there is nothing to read, just as with no
    // data at all.
    EXPECT_TRUE(ParseLangsData(data.data(), 3).empty());
    EXPECT_TRUE(ParseLangsData(nullptr, 0).empty());
}

TEST(LanguageNames, LinesSplitAtTheFirstEqualsAndTheLastNameWins)
{
    // Blank lines are skipped, a line without an equals sign is stored under the empty key, and
    // the second "de" line replaces the first while keeping its later equals sign. That leaves
    // four keys.
    const std::wstring text = L"en=English\r\n\r\nde=Deutsch\r\nde=German=Deutsch\nno equals\r\nru=Русский";
    LangNames names;
    ParseLangNames(text.c_str(), text.size(), names);
    EXPECT_EQ(names[L"en"], L"English");
    EXPECT_EQ(names[L"de"], L"German=Deutsch");
    EXPECT_EQ(names[L""], L"no equals");
    EXPECT_EQ(names[L"ru"], L"Русский");
    EXPECT_EQ(names.size(), 4u);
}

namespace {
LANGID g_fakeUiLanguage = 0;
LANGID WINAPI FakeUiLanguage()
{
    return g_fakeUiLanguage;
}
} // namespace

// Refills one combo box for several UI languages, so the repeated count of 4 also proves that
// earlier entries were cleared.
TEST(LanguageCombo, EntriesInFileOrderAndTheUiLanguagePreselected)
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"ltly_langsdata_test.bin";
    std::vector<BYTE> data(4 + 4 * sizeof(LanguageRecord));
    const uint32_t count = 4;
    memcpy(data.data(), &count, 4);
    const LanguageRecord records[4] = {Record(L"en", 0), Record(L"ru", 1), Record(L"de", 2), Record(L"zz", 3)};
    memcpy(data.data() + 4, records, sizeof(records));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);

    // Has neither a parent nor the visible style, so nothing appears on screen. Without the sort
    // style the entries keep the order in which they were added.
    HWND combo = CreateWindowExW(0, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(combo);
    const LangNames names = {{L"en", L"English"}, {L"de", L"Deutsch"}, {L"ru", L"Русский"}};
    struct Case {
        LANGID ui;
        int selected;
    };
    // German, 0x807, is the third record and so index 2. 0xC04 has no code and falls back to the
    // first entry.
    for (const Case& c : {Case{0x807, 2}, Case{0xC04, 0}, Case{0x419, 1}}) {
        SCOPED_TRACE(c.ui);
        g_fakeUiLanguage = c.ui;
        SetUiLanguageQuery(&FakeUiLanguage);
        std::vector<LanguageRecord> read;
        ASSERT_TRUE(FillLanguageCombo(combo, names, read, path.c_str()));
        ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
        EXPECT_EQ(read.size(), 4u);
        wchar_t text[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, L"Deutsch");
        // A code without a name and outside the fixed table shows an empty entry.
        SendMessageW(combo, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, L"");
        // Each entry carries its position in the record list, which links a selection back to its
        // record.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, i, 0), i);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), c.selected);
    }
    // Takes the fake query out before the remaining calls, so it doesn't reach later tests. The
    // first entry is then expected to be selected.
    SetUiLanguageQuery(nullptr);
    std::vector<LanguageRecord> read;
    EXPECT_TRUE(FillLanguageCombo(combo, names, read, path.c_str()));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    EXPECT_FALSE(FillLanguageCombo(combo, names, read, (path + L".missing").c_str()));
    DestroyWindow(combo);
    DeleteFileW(path.c_str());
}
