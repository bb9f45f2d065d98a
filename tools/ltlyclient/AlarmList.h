// The alarms of the simulated device: their stored state and last firing, and the shell
// notifications the simulated device recorded.
#pragma once
#include "TextOut.h"

void PrintAlarms(CTextOut& out);
