// Application names and the display-name table.
#include "AppNames.h"
#include "SimProcesses.h"
#include "StringUtil.h"

namespace {

// A row holds up to 11 image names for one display name. Entries not filled in are null, and the
// lookup stops at the first null; a full row, like the last one, has none and ends with the array.
// A twelfth name needs a larger array.
struct DisplayRow {
    const wchar_t* images[11];
    const wchar_t* display;
};

// Looked up in order; the first row with a matching image (case-insensitive) gives the name.
const DisplayRow kDisplayNames[] = {
    {{L"device.exe"}, L"system"},
    {{L"rapiclnt.exe", L"repllog.exe"}, L"ActiveSync"},
    {{L"iexplore.exe"}, L"Internet Explorer"},
    {{L"pMSNServer.exe"}, L"MSN"},
    {{L"tmail.exe"}, L"Messaging"},
    {{L"OrnLinktally.exe"}, L"Orn Linktally"},
    {{L"opera9.exe", L"operaWM.exe"}, L"Opera"},
    {{L"connmgr.exe"}, L"system"},
    {{L"youtube.exe"}, L"YouTube"},
    {{L"rsshub.exe"}, L"RSS Hub"},
    {{L"omadmclient.exe"}, L"Windows Update"},
    {{L"googlemaps.exe"}, L"Google Maps"},
    {{L"rssreader.exe"}, L"RSS Reader"},
    {{L"samsungfunclub.exe"}, L"Samsung Fun Club"},
    {{L"podcasts.exe"}, L"Podcasts"},
    {{L"lifediaryweb.exe"}, L"Life Diary"},
    {{L"diaryeditor.exe"}, L"Life Diary"},
    {{L"lifesync.exe"}, L"Life Sync"},
    {{L"wmplayer.exe"}, L"Windows Media"},
    {{L"streamingplayer.exe"}, L"Streaming Media"},
    {{L"yandexmaps.exe"}, L"Yandex Maps"},
    {{L"implus.exe"}, L"IM+"},
    {{L"qip.exe"}, L"QIP"},
    {{L"wlmmessengerplugin.dll", L"wlmcontactsplugin.dll", L"wlmservice.dll", L"wlmmailplugin.dll",
      L"wlmprofileplugin.dll"},
     L"Windows Live"},
    {{L"rndisfn.dll"}, L"RNDIS driver"},
    {{L"", L"wininet.dll", L"dtpt_srv.dll", L"ws2.dll", L"ipv6hlp.dll", L"netbios.dll", L"asyncmac.dll",
      L"cxport.dll", L"afd.dll", L"ndis.dll", L"udp2tcp.exe"},
     L"system"},
};

} // namespace

std::wstring GetModuleFileNameSafe(HANDLE handle)
{
    wchar_t path[260];
    const DWORD n = PlatformGetModuleFileName(static_cast<HMODULE>(handle), path, 260);
    // Built from the returned length, so a length of 0 gives an empty string without reading the
    // uninitialized buffer.
    return std::wstring(path, n);
}

std::wstring GetAppNameByHandle(HANDLE handle)
{
    const std::wstring name = GetModuleFileNameSafe(handle);
    // This is the module's path, not yet a display name. The fallback can still go through
    // GetAppDisplayName: no row lists "system" as an image, so it comes back unchanged.
    return name.empty() ? std::wstring(L"system") : name;
}

std::wstring GetAppDisplayName(const std::wstring& imagePath)
{
    // Only the file name is compared, so the folder does not matter: \Windows\TMAIL.EXE gives
    // "Messaging".
    const std::wstring file = GetPathFileName(imagePath);
    for (const DisplayRow& row : kDisplayNames) {
        for (const wchar_t* image : row.images) {
            if (!image)
                break;
            if (EqualsNoCase(file, image))
                return row.display;
        }
    }
    // A program without a row is shown by its file name, extension included.
    return file;
}
