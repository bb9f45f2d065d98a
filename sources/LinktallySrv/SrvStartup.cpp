// Steps of the service program's start whose units are not part of the service yet.
#include "SrvStartup.h"
#include "ConnEntriesThread.h"
#include "ConvertDialog.h"
#include <commctrl.h>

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
    // The service's start registers only the date classes; the dialog needs the progress bar.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    CConvertDialog dialog;
    dialog.DoModal(nullptr);
    // The worker ends the dialog as its last step; the program must not end under it.
    dialog.WaitForWorker();
    return 1;
}
