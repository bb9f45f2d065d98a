// OrnSetup.exe: the desktop installer's entry.
#include <windows.h>
#include "Setup/SetupMain.h"
#include "WinLib.h"

CAppModule _Module;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    return SetupMain(instance);
}
