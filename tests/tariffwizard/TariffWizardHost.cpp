// Test host (not shipped): runs the tariff wizard for the connection named on the command line
// as the Connections and Tariffs view does, with the ids of its first tariff period or 0, 0, 0.
// The exit code is the wizard's result.
#include "ResourceLibrary.h"
#include "Shell.h"
#include "Platform.h"
#include "TariffPeriods.h"
#include "TariffWizard.h"
#include <commctrl.h>
#include <shellapi.h>

CAppModule _Module;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring connection = argv && argc > 1 ? argv[1] : L"";
    if (argv)
        LocalFree(argv);

    INITCOMMONCONTROLSEX icc = {sizeof(icc), 0x109};
    InitCommonControlsEx(&icc);
    SHInitExtraControls();
    InitDpi();
    _Module.Init(instance);
    HINSTANCE resources = LoadResourceLibrary();
    if (!resources)
        return 100;
    _Module.SetResourceInstance(resources);

    // The language the wizard guesses from, for tests whose host may lack a locale.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\LinktallySim\\TariffWizardHost", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const DWORD language = GetSystemDefaultLangID();
        RegSetValueExW(key, L"LangId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), sizeof(language));
        RegCloseKey(key);
    }

    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(connection, periods);
    int32_t countryId = 0, operatorId = 0;
    DWORD tariffId = 0;
    if (!periods.empty()) {
        countryId = periods.front().trf_cid;
        operatorId = periods.front().trf_oid;
        tariffId = periods.front().trf_tid;
    }
    INT_PTR result = 0;
    {
        CTariffWizard wizard(connection, countryId, operatorId, tariffId);
        result = wizard.DoModal(GetActiveWindow());
    }
    _Module.Term();
    FreeResourceLibrary();
    return static_cast<int>(result);
}
