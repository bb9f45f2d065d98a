// The downloaded files the install hands to the application manager.
#include "InstallEngine.h"

std::vector<DownloadedFile> CollectDownloads()
{
    return {};
}
