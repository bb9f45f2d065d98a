// The installer's start-up sequence.
#include "SetupMain.h"
#include "SetupConfig.h"
#include "../Language/Localisation.h"
#include "../resource.h"
#include <commctrl.h>
#include <objbase.h>
#include <string>

namespace {

// Libraries load from the system folders only, never from the program's or the current folder.
void RestrictDllSearch()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    using SetDirsFunc = BOOL(WINAPI*)(DWORD);
    if (auto setDirs = reinterpret_cast<SetDirsFunc>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))))
        setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
}

void RegisterCommonControls()
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
}

// Stands for the wizard until it is built: says so and ends like a finished wizard.
void RunWizard()
{
    if (FAILED(CoInitialize(nullptr)))
        return;
    std::wstring text = LoadSetupString(IDS_WIZARD_NOT_BUILT);
    const size_t at = text.find(L"%s");
    if (at != std::wstring::npos)
        text.replace(at, 2, Setup().config.ProductName);
    MessageBoxW(GetActiveWindow(), text.c_str(), Setup().config.ProductName, MB_OK);
    CoUninitialize();
}

} // namespace

int SetupMain(HINSTANCE instance)
{
    RestrictDllSearch();
    SetupState& state = Setup();
    state.instance = instance;
    RegisterCommonControls();
    if (!LoadSetupConfig(state.config)) {
        MessageBoxW(nullptr, L"Failed to load setup strings.", L"OrnSetup", MB_OK);
        return 1;
    }
    if (state.config.ChooseLanguage) {
        if (!ChooseSetupLanguage())
            return 0;
    } else if (state.config.SingleLanguageFile) {
        LoadSingleLanguageFile();
    }
    RunWizard();
    return 0;
}
