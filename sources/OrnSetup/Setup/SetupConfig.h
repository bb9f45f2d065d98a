// The installer's configuration record (resource FILE 111) and the process-wide state.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// Little-endian 32-bit numbers and UTF-16 texts terminated inside their fields.
struct SetupConfig {
    wchar_t ProductName[256];
    uint8_t Reserved0200[2048];
    uint32_t ProductId;
    wchar_t CabFileName[256];
    wchar_t AppFolderName[256];
    uint32_t HasDesktopPart;
    uint32_t SingleLanguageFile;
    uint32_t DesktopPartOptional;
    uint32_t OfferShortcuts;
    wchar_t DesktopPartName[256];
    uint32_t CheckSyncVersion;
    uint8_t Reserved1018[528];
    uint8_t Reserved1228[8];
    uint32_t HideMakerLinks;
    uint32_t ChooseLanguage;
    wchar_t WelcomeHeading[256];
    uint32_t LanguageRoot;
    wchar_t LanguageKey[260];
    uint32_t SkipToInstall;
    uint32_t ScreenQueryFlagA;
    uint32_t ScreenQueryFlagB;
    uint32_t Reserved1650;
    uint32_t AutoDetectLanguage;
};
static_assert(sizeof(wchar_t) == 2);
static_assert(sizeof(SetupConfig) == 5720);
static_assert(offsetof(SetupConfig, ProductId) == 0x0A00);
static_assert(offsetof(SetupConfig, CabFileName) == 0x0A04);
static_assert(offsetof(SetupConfig, AppFolderName) == 0x0C04);
static_assert(offsetof(SetupConfig, HasDesktopPart) == 0x0E04);
static_assert(offsetof(SetupConfig, DesktopPartName) == 0x0E14);
static_assert(offsetof(SetupConfig, CheckSyncVersion) == 0x1014);
static_assert(offsetof(SetupConfig, HideMakerLinks) == 0x1230);
static_assert(offsetof(SetupConfig, WelcomeHeading) == 0x1238);
static_assert(offsetof(SetupConfig, LanguageRoot) == 0x1438);
static_assert(offsetof(SetupConfig, LanguageKey) == 0x143C);
static_assert(offsetof(SetupConfig, SkipToInstall) == 0x1644);
static_assert(offsetof(SetupConfig, AutoDetectLanguage) == 0x1654);

// FILE resource ids.
enum SetupFileId : UINT {
    kFileCab = 103,
    kFileCabIni = 104,
    kFileConfig = 111,
    kFileLicence = 112,
    kFileWelcome = 113,
    kFileSingleLocFile = 119,
    kFileLangsData = 129,
    kFileLangNames = 130,
};

// Copies FILE 111 into the record; the fields behind a short resource read as zero and every
// text is terminated inside its field. 0 when missing or 5721 bytes or larger.
int LoadSetupConfig(SetupConfig& config);
// Terminates every text field of the record inside its field.
void TerminateConfigTexts(SetupConfig& config);

struct SetupState {
    HINSTANCE instance = nullptr;
    SetupConfig config = {};
    wchar_t desktopPartFolder[MAX_PATH] = {};
    bool desktopPartDeclined = false;
    bool desktopShortcut = false;
    bool startMenuFolder = false;
    UINT welcomeId = kFileWelcome;
    UINT licenceId = kFileLicence;
    wchar_t languageCode[4] = {};
    int offeredLanguages = 0;
    int deviceScreenWidth = 0;
    int deviceScreenHeight = 0;
    wchar_t browserPath[MAX_PATH] = {};
    void* wizard = nullptr;
};

// The process-wide state, filled at start and read by every step.
SetupState& Setup();
