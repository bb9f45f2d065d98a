// LinktallyRpConn: the report pop-up of the Today connections.
#include "ReportPopup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    return RunReportPopup(instance);
}
