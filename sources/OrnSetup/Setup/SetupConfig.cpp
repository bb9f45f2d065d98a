// Loading the configuration record; the process-wide state.
#include "SetupConfig.h"
#include <cstring>

namespace {

template <size_t N>
void TerminateField(wchar_t (&field)[N])
{
    // N is deduced from the array: ProductName gets its zero at index 255, so a completely full
    // field loses its last character.
    field[N - 1] = 0;
}

} // namespace

void TerminateConfigTexts(SetupConfig& config)
{
    TerminateField(config.ProductName);
    TerminateField(config.CabFileName);
    TerminateField(config.AppFolderName);
    TerminateField(config.DesktopPartName);
    TerminateField(config.WelcomeHeading);
    TerminateField(config.LanguageKey);
}

int LoadSetupConfig(SetupConfig& config)
{
    HMODULE module = Setup().instance ? Setup().instance : GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kFileConfig), L"FILE");
    if (!found)
        return 0;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size > sizeof(SetupConfig))
        return 0;
    // Clearing comes after the checks, so a failure leaves config unchanged. A resource of 5716
    // bytes ends just before AutoDetectLanguage, which then reads as 0.
    memset(&config, 0, sizeof(config));
    memcpy(&config, data, size);
    TerminateConfigTexts(config);
    return 1;
}

// The state is built on the first call, which makes it usable from other files' static
// initialisers.
SetupState& Setup()
{
    static SetupState state;
    return state;
}
