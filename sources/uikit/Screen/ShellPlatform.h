// The device shell's calls the screen kit needs, resolved from the shell library when it is
// loaded so the kit runs (answering "no") where the shell lacks one.
#pragma once
#include <windows.h>

// The shell's SystemParametersInfo: the platform type and the system's other actions.
BOOL PlatformSystemParametersInfo(UINT action, UINT param, void* value, UINT winIni);
// Registers the shell's extra control classes ("SIPPREF" among them).
BOOL PlatformInitExtraControls();
