// The service as the installer left it: started from the product key's "AppPath" with only the
// system stand-ins on PATH, as on a device where nothing of the build's folder is found.
#pragma once
#include "TestSupport.h"
#include <string>

namespace ConnTrackDevice {

// Copies the system stand-ins into standIns (a new folder), turns Wi-Fi present and on, and
// starts the installed service with its clock at now; true once its packet logging is on.
bool StartInstalledService(TestSupport::CProgram& service, const std::wstring& standIns, const std::wstring& now,
                           DWORD waitMs);

} // namespace ConnTrackDevice
