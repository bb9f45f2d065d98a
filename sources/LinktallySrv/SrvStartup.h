// Steps of the service program's start that come before or instead of the service window.
#pragma once

// Starts the connection-entries thread on the process-wide connection list, before the service
// window exists; a thread that cannot start leaves the list empty and incomplete.
void StartConnectionEntries();

// "/ConvertData": runs the migration's modal progress dialog until the migration has ended; the
// program's exit code is 1.
int RunDataConversion();
