// Steps of the service program's start whose units are not part of the service yet.
#include "SrvStartup.h"
#include "ConnEntriesThread.h"

// A thread that cannot start leaves the list filled, empty and incomplete, so the window's
// merge neither waits for it nor takes the empty list for vanished connections; the service
// runs on with the connection settings it has.
void StartConnectionEntries()
{
    if (!StartConnectionEntriesThread(GetConnectionList()))
        OutputDebugStringW(L"LinktallySrv: the connection-entries thread did not start\n");
}

int RunDataConversion()
{
    return 1;
}
