// The simulated screen as the stand-in's pieces see it (internal to the shell library).
#pragma once
#include <windows.h>
#include <string>

namespace ShellScreen {

// "Platform" of the screen description, "" when missing.
std::wstring PlatformType();
bool IsPocketPc();
// The screen's dpi as the system reports it.
int Dpi();
int BarHeight();
// The area between the top bar and the menu bar, in screen coordinates.
RECT WorkArea();

} // namespace ShellScreen

struct SHMENUBARINFO;
extern "C" BOOL WINAPI ShellSHCreateMenuBar(SHMENUBARINFO* pmbi);
extern "C" HWND WINAPI ShellSHFindMenuBar(HWND hwnd);
struct SHINITDLGINFO;
extern "C" BOOL WINAPI ShellSHInitDialog(SHINITDLGINFO* pshidi);
