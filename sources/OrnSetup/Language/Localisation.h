// Languages of a build: the language table, native names, localisation files and the choice.
#pragma once
#include <windows.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class COrnLocalizerAPI;

// Names of the temporary copies in the temporary folder.
inline constexpr wchar_t kLangsDataName[] = L"LangsData.bin";
inline constexpr wchar_t kLangNamesName[] = L"LangNames.txt";
inline constexpr wchar_t kLocFileName[] = L"LocFile.txt";

// One record of LangsData.bin.
struct LanguageRecord {
    wchar_t Code[4];
    uint32_t WelcomeId;
    uint32_t LicenceId;
    uint32_t LocFileId;
};
static_assert(sizeof(LanguageRecord) == 20);

// The installer's translator.
COrnLocalizerAPI& SetupLocalizer();

// Replaces the translator's contents by the file's entries; 0 (translator empty) when it cannot
// be opened or mapped.
int LoadLocFile(const wchar_t* path);
// Decodes a localisation file's bytes (UTF-16 with mark, else UTF-8) into the translator.
void LoadLocText(COrnLocalizerAPI& localizer, const BYTE* data, DWORD size);
int TranslateResourceString(wchar_t* buffer, int capacity, int length);
// Loads string id of the program and translates it; empty when missing.
std::wstring LoadSetupString(UINT id);

// The code of a UI language id, or null when the fixed table lacks it.
const wchar_t* LanguageCodeOfUiLanguage(LANGID id);
const wchar_t* EnglishLanguageName(const wchar_t* code);
bool DetectUiLanguage(std::wstring& code);
bool FontCoversText(const wchar_t* text, const GLYPHSET* glyphs);

using LangNames = std::map<std::wstring, std::wstring>;
bool ReadLangNames(const wchar_t* path, LangNames& names);
void ParseLangNames(const wchar_t* text, size_t length, LangNames& names);
// The records present in a LangsData.bin image: the count is clamped to the records there.
std::vector<LanguageRecord> ParseLangsData(const BYTE* data, DWORD size);
bool ReadLangsData(const wchar_t* path, std::vector<LanguageRecord>& records);
bool FillLanguageCombo(HWND combo, const LangNames& names, std::vector<LanguageRecord>& records,
                       const wchar_t* langsDataPath);

// The code only when it equals a record's code (at most 3 characters); else null.
const LanguageRecord* FindLanguageRecord(const std::vector<LanguageRecord>& records, const std::wstring& code);

// Start-up step 4: false when the user cancelled the language dialog.
bool ChooseSetupLanguage();
// A single-language build's localisation file.
void LoadSingleLanguageFile();
