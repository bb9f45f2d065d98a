// The installer's start-up sequence.
#include "SetupMain.h"
#include "SetupConfig.h"
#include "../Language/Localisation.h"
#include "../resource.h"
#include "../Wizard/Browser.h"
#include "../Wizard/Wizard.h"
#include "WinLib.h"
#include <commctrl.h>
#include <objbase.h>
#include <string>

namespace {

// Libraries load from the system folders only, never from the program's or the current folder.
void RestrictDllSearch()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    using SetDirsFunc = BOOL(WINAPI*)(DWORD);
    // The function is looked up at run time, so the program still starts on a system whose
    // kernel32 does not export it.
    if (auto setDirs = reinterpret_cast<SetDirsFunc>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))))
        setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
}

void RegisterCommonControls()
{
    // The tree and progress bar classes must be registered before a dialog that contains such
    // controls is created.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
}

} // namespace

int SetupMain(HINSTANCE instance)
{
    // This comes first so that libraries loaded by the later steps already follow the restricted
    // search.
    RestrictDllSearch();
    SetupState& state = Setup();
    // ResourceModule reads this field, so it is set before the first resource is loaded.
    state.instance = instance;
    _Module.Init(instance);
    RegisterCommonControls();
    // The steps below read the configuration, so a failure here ends the program with exit code 1.
    if (!LoadSetupConfig(state.config)) {
        MessageBoxW(nullptr, L"Failed to load setup strings.", L"OrnSetup", MB_OK);
        return 1;
    }
    const std::wstring folder = DefaultDesktopPartFolder(state.config.ProductName);
    wcsncpy(state.desktopPartFolder, folder.c_str(), MAX_PATH - 1);
    if (state.config.ChooseLanguage) {
        // Leaving the language choice without a selection ends the program with exit code 0, not
        // as an error.
        if (!ChooseSetupLanguage())
            return 0;
    } else if (state.config.SingleLanguageFile) {
        LoadSingleLanguageFile();
    }
    RunSetupWizard();
    return 0;
}
