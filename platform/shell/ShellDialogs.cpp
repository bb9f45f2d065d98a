// The shell's dialog helpers. A desktop dialog has no Done button in its caption, so hiding or
// showing it changes nothing here.
#include "Shell.h"

extern "C" BOOL WINAPI ShellSHDoneButton(HWND hwnd, DWORD state)
{
    if (!IsWindow(hwnd) || state > SHDB_SHOWCANCEL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
