// Real builds of the installer under Wine: the product build and variants written into a copy.
#include <gtest/gtest.h>
#include "Language/Localisation.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include "OrnLocalizerAPI.h"
#include "TestSupport.h"
#include "WizardDriver.h"
#include <commctrl.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace TestSupport;

namespace {

// Windows tells resources apart by type, name and language together. A replacement written under
// another language than the existing entry would be added beside it instead of taking its place.
constexpr WORD kResourceLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr wchar_t kRoot[] = L"C:\\ltlysetup";
constexpr wchar_t kTemp[] = L"C:\\ltlysetup\\temp";
constexpr wchar_t kFailureText[] = L"Failed to load setup strings.";
// The welcome page's last line, as the wizard shows it in the language chosen.
constexpr wchar_t kEnglishWizard[] = L"To continue, click Next.";
constexpr wchar_t kGermanWizard[] = L"Klicken Sie auf Weiter, um fortzufahren.";
constexpr DWORD kTimeoutMs = 20000;

// The record is padded with 16 zero bytes and then cut or extended to the size asked for. With
// sizeof(SetupConfig) + 1 one zero byte follows the record, and with 0x0A00 everything behind that
// offset is gone. The product name is copied without a bound, so it must fit its field with the
// terminator.
Bytes ConfigBytes(const wchar_t* product, DWORD chooseLanguage, DWORD autoDetect, size_t size = sizeof(SetupConfig))
{
    SetupConfig config = {};
    wcscpy(config.ProductName, product);
    config.ChooseLanguage = chooseLanguage;
    config.AutoDetectLanguage = autoDetect;
    Bytes bytes(sizeof(config) + 16, 0);
    memcpy(bytes.data(), &config, sizeof(config));
    bytes.resize(size);
    return bytes;
}

// The table is a DWORD count followed by the records back to back. The number beside each code
// picks its resources: {L"de", 2} gives welcome text 0x302, licence 0x402 and translation file
// 0x502. An empty list gives just the count 0.
Bytes LangsData(std::initializer_list<std::pair<const wchar_t*, DWORD>> records)
{
    Bytes bytes = Le({static_cast<DWORD>(records.size())});
    for (const auto& [code, i] : records) {
        LanguageRecord record = {};
        wcsncpy(record.Code, code, 3);
        record.WelcomeId = 0x300 + i;
        record.LicenceId = 0x400 + i;
        record.LocFileId = 0x500 + i;
        const auto* p = reinterpret_cast<const uint8_t*>(&record);
        bytes.insert(bytes.end(), p, p + sizeof(record));
    }
    return bytes;
}

// A copy of the product build with some FILE resources replaced; a file without bytes empties
// the copy of every resource (removing one alone leaves it in place under Wine).
std::wstring MakeBuild(const wchar_t* name, std::initializer_list<std::pair<UINT, std::optional<Bytes>>> files)
{
    bool removeAll = false;
    // One entry without bytes is enough to empty the whole copy. Entries that do have bytes are
    // still written into it afterwards.
    for (const auto& file : files)
        removeAll = removeAll || !file.second;
    // CreateDirectoryW makes one level at a time, so the root has to come before the build's own
    // folder. The result is ignored because the root usually exists from an earlier test.
    CreateDirectoryW(kRoot, nullptr);
    const std::wstring folder = std::wstring(kRoot) + L"\\" + name;
    RecreateFolder(folder);
    const std::wstring exe = folder + L"\\OrnSetup.exe";
    // Every failure on the way gives an empty path, which the tests can check before they start
    // the build.
    if (!CopyFileW(BinPath(L"OrnSetup.exe").c_str(), exe.c_str(), FALSE))
        return {};
    HANDLE update = BeginUpdateResourceW(exe.c_str(), removeAll);
    if (!update)
        return {};
    for (const auto& [id, bytes] : files) {
        if (bytes)
            UpdateResourceW(update, L"FILE", MAKEINTRESOURCEW(id), kResourceLanguage,
                            const_cast<uint8_t*>(bytes->data()), static_cast<DWORD>(bytes->size()));
    }
    // The updates above are only collected; the executable is rewritten here. FALSE means that the
    // collected changes are kept, TRUE would throw them away.
    return EndUpdateResourceW(update, FALSE) ? exe : std::wstring();
}

// GetTempPathW looks at TMP before TEMP, so both are set. With only one of them changed, the
// program could still pick up the folder of the surrounding environment.
EnvList TempEnv(const std::wstring& temp = kTemp)
{
    return {{L"TEMP", temp}, {L"TMP", temp}};
}

// Runs a build until its wizard or failure box; returns the box text (or the welcome page's last
// line, with the caption asked for) and the exit code. The wizard is cancelled.
struct Outcome {
    std::wstring caption;
    std::wstring text;
    // Stays at STILL_ACTIVE (259) when the program could not be started, which differs from the 0
    // and 1 the tests expect.
    DWORD exitCode = STILL_ACTIVE;
};

// Waits for the program's wizard or its box with the caption; answers the box or cancels the
// wizard. The text is the box's or the welcome page's last line.
std::wstring WaitForWizardOrBox(CProgram& program, const wchar_t* caption)
{
    MessageBoxSeen box;
    HWND sheet = nullptr;
    // Each round looks for the box first, without waiting, and then for the sheet. The order
    // matters because message boxes and property sheets share the window class #32770.
    WaitUntil([&] {
        if (WaitForMessageBox(caption, program.Pid(), 0, box))
            return true;
        sheet = FindProgramWindow(L"#32770", nullptr, program.Pid());
        // A visible sheet is not enough. Its current page must already hold control 1039, because
        // that control's text is read right after the wait.
        return sheet && IsWindowVisible(sheet)
               && GetDlgItem(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)), 1039);
    }, kTimeoutMs);
    if (box.hwnd) {
        AnswerMessageBox(box.hwnd, IDOK);
        return box.text;
    }
    // After a timeout the last window found may still be set although it never showed control
    // 1039. The text then comes back empty, and the cancel is posted all the same.
    if (!sheet)
        return {};
    HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    wchar_t text[256] = {};
    // The text has to be read before the cancel, which destroys the page. The cancel is posted
    // rather than sent so that the test does not sit inside the sheet's own handling of it.
    GetDlgItemTextW(page, 1039, text, 256);
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    return text;
}

Outcome RunToBox(const std::wstring& exe, const std::wstring& args, const wchar_t* caption, const EnvList& env = TempEnv())
{
    Outcome outcome;
    CProgram program;
    if (!program.Start(exe, args, env))
        return outcome;
    outcome.text = WaitForWizardOrBox(program, caption);
    // The caption is a copy of the argument, set only when some text was read. It does not show
    // what the wizard's title bar says.
    if (!outcome.text.empty())
        outcome.caption = caption;
    outcome.exitCode = program.Wait(kTimeoutMs);
    return outcome;
}

std::wstring ComboItem(HWND combo, int i)
{
    wchar_t text[128] = {};
    // CB_GETLBTEXT takes no buffer size, so the length is asked for first: up to 127 characters
    // fit with the terminator. For an index out of range both messages return CB_ERR and the text
    // stays empty.
    if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 128)
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    return text;
}

// Handles no message, so the dialog keeps the texts of its template. It serves a dialog that is
// created just to be read.
INT_PTR CALLBACK PassiveDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// The order is part of the expectation: a code's position is its record number in the build's
// language table and its place in the language dialog. German, for example, is 2.
const wchar_t* const kProductCodes[] = {L"en", L"ru", L"de", L"fr", L"es", L"it", L"pt", L"cz", L"pl", L"gr", L"nl",
                                        L"th", L"sv", L"nb", L"fi", L"sk", L"tr", L"cn", L"sc", L"jp", L"ko"};

// The native names the product build carries.
LangNames ProductLangNames()
{
    LangNames names;
    // Loading as a data file maps the resources without running the program. LoadFileResource
    // takes no module argument, so the shared Setup().instance points at the build during the call
    // and is cleared again before the library is freed.
    HMODULE build = LoadLibraryExW(BinPath(L"OrnSetup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ::Setup().instance = build;
    BYTE* data = nullptr;
    DWORD size = 0;
    // The size is in bytes while the parser counts UTF-16 units: 42 bytes are 21 units, of which
    // 20 are left behind the mark.
    if (build && LoadFileResource(kFileLangNames, &data, &size, false)) {
        // Tables are read raw: the text starts behind its mark.
        ParseLangNames(reinterpret_cast<const wchar_t*>(data) + 1, size / 2 - 1, names);
        delete[] data;
    }
    ::Setup().instance = nullptr;
    if (build)
        FreeLibrary(build);
    // If the build or its table cannot be loaded the map is empty. The caller notices this by
    // checking for 21 names.
    return names;
}

// The temporary folder is recreated before each test, so that what TempHolds finds afterwards
// comes from the program this test ran.
class SetupBuilds : public testing::Test {
protected:
    void SetUp() override
    {
        CreateDirectoryW(kRoot, nullptr);
        RecreateFolder(kTemp);
    }
    bool TempHolds(const wchar_t* name) const { return FileExists(std::wstring(kTemp) + L"\\" + name); }
};

} // namespace

// Two cases pass the same option, -language=de. German in the exact case shows that the choice
// field was read, and English in the short one that it was not. A record one byte too long is
// refused with exit code 1, just like a build without resources.
TEST_F(SetupBuilds, ConfigurationRecordSizes)
{
    struct Case {
        const wchar_t* name;
        std::optional<Bytes> config;
        std::wstring args;
        const wchar_t* caption;
        const wchar_t* text;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"exact", ConfigBytes(L"Orn Linktally", 1, 0), L"-language=de", L"Orn Linktally", kGermanWizard, 0},
        {L"oversized", ConfigBytes(L"Orn Linktally", 1, 0, sizeof(SetupConfig) + 1), L"", L"OrnSetup", kFailureText, 1},
        {L"none", std::nullopt, L"", L"OrnSetup", kFailureText, 1},
        // Everything behind 0x0A00 reads as zero: no language is chosen even when asked for.
        {L"short", ConfigBytes(L"Orn Linktally", 1, 0, 0x0A00), L"-language=de", L"Orn Linktally", kEnglishWizard, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name, so each variant gets its own copy of the
        // executable.
        const std::wstring exe = MakeBuild(c.name, {{kFileConfig, c.config}});
        ASSERT_FALSE(exe.empty());
        const Outcome outcome = RunToBox(exe, c.args, c.caption);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
}

TEST_F(SetupBuilds, LanguageOptionChoosesOnlyALanguageOfTheBuild)
{
    struct Case {
        std::wstring args;
        const wchar_t* text;
    };
    // The second case expects German although -language=ru comes later on the line, so -lang=de
    // counts as well and wins here. Unknown, empty, malformed and very long codes all fall back to
    // English without an error box.
    const Case cases[] = {
        {L"-language=de", kGermanWizard}, {L"/x -lang=de -language=ru", kGermanWizard},
        {L"-language=xx", kEnglishWizard}, {L"-language=", kEnglishWizard},
        {L"\"-language=../x?y\"", kEnglishWizard}, {L"-language=" + std::wstring(5000, L'd'), kEnglishWizard},
        {L"-languageX=de", kEnglishWizard},
    };
    for (const Case& c : cases) {
        // The 5000-character argument would flood the failure output, so the trace keeps its first
        // 30 characters.
        SCOPED_TRACE(c.args.substr(0, 30));
        const Outcome outcome = RunToBox(BinPath(L"OrnSetup.exe"), c.args, L"Orn Linktally");
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.exitCode, 0u);
        // RunToBox has already waited for the program to end, so a file found here would be one it
        // left behind, not one still in use.
        EXPECT_FALSE(TempHolds(kLangsDataName));
        EXPECT_FALSE(TempHolds(kLocFileName));
    }
}

TEST_F(SetupBuilds, LanguageDialogListsNativeNamesInFileOrderAndPreselectsTheUiLanguage)
{
    const std::wstring exe = MakeBuild(L"dialog", {{kFileConfig, ConfigBytes(L"Orn Linktally", 1, 0)}});
    ASSERT_FALSE(exe.empty());
    {
        CProgram program;
        ASSERT_TRUE(program.Start(exe, L"", TempEnv(kTemp)));
        HWND dialog = WizardDriver::WaitForLanguageDialog(program.Pid());
        ASSERT_TRUE(dialog);
        HWND combo = GetDlgItem(dialog, 1036);
        ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 21);
        const LangNames native = ProductLangNames();
        ASSERT_EQ(native.size(), 21u);
        for (int i = 0; i < 21; ++i) {
            SCOPED_TRACE(kProductCodes[i]);
            const std::wstring shown = ComboItem(combo, i);
            // Either form of the name is accepted, so this line alone does not prove that native
            // names are shown. The checks for Deutsch and English below pin two entries exactly.
            EXPECT_TRUE(shown == native.at(kProductCodes[i]) || shown == EnglishLanguageName(kProductCodes[i]));
            // The item data is the record number. Its match with the list position shows that the
            // box keeps the table's order and does not sort the names.
            EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, i, 0), i);
        }
        EXPECT_EQ(ComboItem(combo, 2), L"Deutsch");
        EXPECT_EQ(ComboItem(combo, 0), L"English");
        // The prefix's UI language is English.
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
        wchar_t prompt[128] = {};
        GetDlgItemTextW(dialog, 1037, prompt, 128);
        EXPECT_STREQ(prompt, L"Please select Orn Linktally language:");

        // Cancel ends the program with no wizard and no temporary copies.
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        EXPECT_EQ(program.Wait(kTimeoutMs), 0u);
        EXPECT_FALSE(FindProgramWindow(L"#32770", L"Orn Linktally", program.Pid()));
        for (const wchar_t* name : {kLangsDataName, kLangNamesName, kLocFileName})
            EXPECT_FALSE(TempHolds(name)) << name;
    }
}

TEST_F(SetupBuilds, OkInTheDialogLoadsTheChosenLanguage)
{
    const std::wstring exe = MakeBuild(L"choose", {{kFileConfig, ConfigBytes(L"Orn Linktally", 1, 0)}});
    CProgram program;
    ASSERT_TRUE(program.Start(exe, L"", TempEnv(kTemp)));
    HWND dialog = WizardDriver::WaitForLanguageDialog(program.Pid());
    ASSERT_TRUE(dialog);
    // CB_SETCURSEL sends no selection notice to the dialog. The test therefore passes only if the
    // dialog asks the combo box for its selection when OK arrives.
    SendDlgItemMessageW(dialog, 1036, CB_SETCURSEL, 2, 0);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForWizardOrBox(program, L"Orn Linktally"), kGermanWizard);
    EXPECT_EQ(program.Wait(kTimeoutMs), 0u);
    EXPECT_FALSE(TempHolds(kLocFileName));
}

TEST_F(SetupBuilds, OneLanguageIsChosenWithoutShowingTheDialog)
{
    // Only the language table is replaced. The number 2 leads to the German resources that the
    // copy still carries from the product build.
    const std::wstring exe = MakeBuild(L"single", {{kFileConfig, ConfigBytes(L"Orn Linktally", 1, 0)},
                                                   {kFileLangsData, LangsData({{L"de", 2}})}});
    const Outcome outcome = RunToBox(exe, L"", L"Orn Linktally");
    // Nothing here would answer a language dialog. If one came up, the wait would run out and the
    // German text would never be read.
    EXPECT_EQ(outcome.text, kGermanWizard);
    EXPECT_EQ(outcome.exitCode, 0u);
}

TEST_F(SetupBuilds, OkWithNoLanguageOfferedGoesOnInEnglish)
{
    // A table with the count 0 is still a valid table. Unlike a single language, which is taken at
    // once, no language at all still brings up the dialog, with an empty list.
    const std::wstring exe = MakeBuild(L"nolanguages", {{kFileConfig, ConfigBytes(L"Orn Linktally", 1, 0)},
                                                        {kFileLangsData, LangsData({})}});
    CProgram program;
    ASSERT_TRUE(program.Start(exe, L"", TempEnv()));
    HWND dialog = WizardDriver::WaitForLanguageDialog(program.Pid());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(SendDlgItemMessageW(dialog, 1036, CB_GETCOUNT, 0, 0), 0);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForWizardOrBox(program, L"Orn Linktally"), kEnglishWizard);
    EXPECT_EQ(program.Wait(kTimeoutMs), 0u);
}

TEST_F(SetupBuilds, MissingTemporaryFolderIsCreatedAndNothingLandsInTheCurrentFolder)
{
    const std::wstring exe = MakeBuild(L"notemp", {{kFileConfig, ConfigBytes(L"Orn Linktally", 1, 0)}});
    const std::wstring missing = std::wstring(kRoot) + L"\\gone\\deeper";
    // RemoveDirectoryW removes only empty folders, so the inner one goes first. Failures are
    // ignored because the folders are normally not there.
    RemoveDirectoryW(missing.c_str());
    RemoveDirectoryW((std::wstring(kRoot) + L"\\gone").c_str());
    CProgram program;
    ASSERT_TRUE(program.Start(exe, L"-language=de", TempEnv(missing)));
    EXPECT_EQ(WaitForWizardOrBox(program, L"Orn Linktally"), kGermanWizard);
    EXPECT_EQ(program.Wait(kTimeoutMs), 0u);
    for (const wchar_t* name : {kLangsDataName, kLangNamesName, kLocFileName})
        EXPECT_FALSE(FileExists(std::wstring(L"C:\\") + name)) << name;
    EXPECT_TRUE(GetFileAttributesW(missing.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// The product build read as data: every language has its texts, and every language but English
// translates every text the installer shows.
TEST(SetupProductBuild, EveryLanguageHasItsTextsAndTranslatesEveryShownText)
{
    HMODULE build = LoadLibraryExW(BinPath(L"OrnSetup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(build);
    ::Setup().instance = build;

    // Collects five texts in the build's own English: strings 6 and 900, the language dialog's
    // caption and its two buttons. These serve as the keys looked up in every translation below.
    std::vector<std::wstring> shown;
    for (UINT id : {6u, 900u}) {
        wchar_t text[512] = {};
        ASSERT_GT(LoadStringW(build, id, text, 512), 0) << id;
        shown.push_back(text);
    }
    HWND dialog = CreateDialogParamW(build, MAKEINTRESOURCEW(127), nullptr, &PassiveDialogProc, 0);
    ASSERT_TRUE(dialog);
    wchar_t caption[128] = {};
    GetWindowTextW(dialog, caption, 128);
    shown.push_back(caption);
    for (int id : {IDOK, IDCANCEL}) {
        wchar_t text[128] = {};
        GetDlgItemTextW(dialog, id, text, 128);
        shown.push_back(text);
    }
    DestroyWindow(dialog);

    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(LoadFileResource(kFileLangsData, &data, &size, false));
    const auto records = ParseLangsData(data, size);
    delete[] data;
    // This must stop the test, since the loop uses the record number as an index into
    // kProductCodes.
    ASSERT_EQ(records.size(), std::size(kProductCodes));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].Code);
        EXPECT_STREQ(records[i].Code, kProductCodes[i]);
        for (UINT id : {records[i].WelcomeId, records[i].LicenceId}) {
            ASSERT_TRUE(LoadFileResource(id, &data, &size, false)) << id;
            EXPECT_GT(size, 20u);
            delete[] data;
        }
        // Record 0 is English, the language of the texts themselves, so it needs no translation.
        if (i == 0)
            continue;
        ASSERT_TRUE(LoadFileResource(records[i].LocFileId & 0xFFFF, &data, &size, true));
        // A new localizer for each language keeps a text translated in one language from hiding
        // its absence in the next.
        COrnLocalizerAPI localizer;
        LoadLocText(localizer, data, size);
        delete[] data;
        for (const std::wstring& text : shown)
            EXPECT_NE(localizer.Find(text.c_str()), nullptr) << std::string(text.begin(), text.end());
    }
    ::Setup().instance = nullptr;
    FreeLibrary(build);
}

TEST(SetupProductBuild, FileResourcesKeepOrDropTheirMark)
{
    // The three resources are text without a mark, text with the UTF-16 mark FF FE, and a single
    // byte.
    const std::wstring exe = MakeBuild(L"marks", {{kFileWelcome, Bytes{'A', 'B', 'C'}}, {0x301, Bytes{0xFF, 0xFE, 'h', 0}},
                                                  {0x302, Bytes{'x'}}});
    ASSERT_FALSE(exe.empty());
    HMODULE build = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(build);
    ::Setup().instance = build;
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(LoadFileResource(kFileWelcome, &data, &size, false));
    // Two bytes more than the reported size are compared, because the buffer must end in two zero
    // bytes that the size does not count. Here the size is 3 and five bytes are read.
    EXPECT_EQ(Bytes(data, data + size + 2), (Bytes{'A', 'B', 'C', 0, 0}));
    delete[] data;
    ASSERT_TRUE(LoadFileResource(0x301, &data, &size, false));
    // Four bytes went in. The mark is dropped and the size falls to 2, which leaves one character
    // followed by the two zero bytes.
    EXPECT_EQ(Bytes(data, data + size + 2), (Bytes{'h', 0, 0, 0}));
    delete[] data;
    EXPECT_FALSE(LoadFileResource(0x302, &data, &size, false));
    // The pointer still held the buffer freed above, so null shows that a failed load resets it.
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(LoadFileResource(0x399, &data, &size, false));

    const std::wstring out = std::wstring(kRoot) + L"\\marks\\welcome.txt";
    ASSERT_TRUE(ExtractFileResource(kFileWelcome, out.c_str(), false));
    // The extracted file has exactly the resource's three bytes; the two zero bytes belong to the
    // buffer in memory alone.
    EXPECT_EQ(ReadFileBytes(out), (Bytes{'A', 'B', 'C'}));
    EXPECT_FALSE(ExtractFileResource(0x399, out.c_str(), false));
    ::Setup().instance = nullptr;
    FreeLibrary(build);
}
