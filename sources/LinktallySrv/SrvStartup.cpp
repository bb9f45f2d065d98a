// Steps of the service program's start whose units are not part of the service yet.
#include "SrvStartup.h"

void StartConnectionEntries()
{
}

int RunDataConversion()
{
    return 1;
}
