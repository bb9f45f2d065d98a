// The installer's start-up sequence.
#pragma once
#include <windows.h>

// Returns the process exit code.
int SetupMain(HINSTANCE instance);
