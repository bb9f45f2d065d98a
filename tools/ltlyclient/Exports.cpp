// Exports of the current billing month's reports.
#include "Exports.h"
#include "ConnSettings.h"
#include "DataFiles.h"
#include "ReportClient.h"
#include "ReportProtocol.h"
#include "TimeLib.h"
#include <cstdio>
#include <vector>

namespace {

// Asks the service for one report file per present connection and format, and moves each from the
// device's volatile folder to the user's folder. The connection list and the file name stems come
// from one function, so the printed names and the exported files agree. A connection without
// traffic is reported but is no failure, and one failed export does not stop the others.
constexpr DWORD kPeriodBillingMonth = 3;
constexpr wchar_t kVolatileFolder[] = L"\\Application Data\\Volatile\\";

struct Format {
    DWORD flag;
    const wchar_t* extension;
};
const Format kFormats[] = {{EXPORT_FORMAT_HTML, L".html"}, {EXPORT_FORMAT_CSV, L".csv"}};

std::wstring MonthText(DWORD time)
{
    // Four digits of the year and two of the month make the names sort by time.
    const SYSTEMTIME st = SecondsToSystemTime(time);
    wchar_t text[16];
    swprintf(text, 16, L"%04u-%02u", st.wYear, st.wMonth);
    return text;
}

// 0 written, 1 nothing to write (no traffic), 2 failed.
int ExportOne(HWND service, const std::wstring& connection, const Format& format, const std::wstring& target)
{
    // The temporary name the Export view uses: the connection and the time of the request.
    const std::wstring temp = kVolatileFolder + SanitizeFileNamePart(connection) + std::to_wstring(GetLocalTimeSeconds())
                              + L".tmp";
    ReportDefinition definition = {};
    ExportRequest request = {};
    if (!InitReportDefinition(definition, connection, 0, 0, kPeriodBillingMonth)
        || !InitExportRequest(request, definition, temp, format.flag))
        return 2;
    // A leftover of the same name is removed first, so that what is moved below comes from this
    // request. Both formats can ask for the same name within one second; the first file has been
    // moved away by then.
    DeleteFileW(temp.c_str());
    if (SendExportRequestTo(service, request) != 0) {
        DeleteFileW(temp.c_str());
        return 1;
    }
    // Copying is allowed because the target may be on another volume, where a plain rename fails.
    // An existing target is replaced, so a second export in the same billing month overwrites the
    // first.
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) {
        fwprintf(stderr, L"ltlyclient: the service answered, but %ls cannot be moved to %ls\n", temp.c_str(),
                 target.c_str());
        return 2;
    }
    return 0;
}

// The present connections and the file name stems of their exports this billing month.
std::vector<std::pair<std::wstring, std::wstring>> ExportStems()
{
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    std::vector<std::pair<std::wstring, std::wstring>> stems;
    for (const ConnSetting& setting : settings)
        if (setting.present)
            stems.push_back({setting.name, SanitizeFileNamePart(setting.name) + L"-"
                                               + MonthText(GetBillingMonthStart(GetConnectionBillingDay(setting.name)))});
    return stems;
}

} // namespace

int PrintExportNames()
{
    for (const auto& [connection, stem] : ExportStems())
        wprintf(L"%ls\t%ls\n", connection.c_str(), stem.c_str());
    return 0;
}

int ExportReports(const std::wstring& folder)
{
    const HWND service = FindServiceWindow();
    if (!service) {
        fwprintf(stderr, L"ltlyclient: the service is not running\n");
        return 1;
    }
    // The result is not checked, as the folder may already exist; if it could not be made, the
    // moves fail and set the status.
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring base = folder;
    // An empty folder stays empty and thus means the current directory; otherwise exactly one
    // separator is added if none is there, so out becomes out\.
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    int status = 0;
    for (const auto& [connection, stem] : ExportStems()) {
        for (const Format& format : kFormats) {
            const std::wstring target = base + stem + format.extension;
            switch (ExportOne(service, connection, format, target)) {
            case 0:
                wprintf(L"export: %ls\n", target.c_str());
                break;
            case 1:
                // Adding 1 to the extension skips its dot, so .csv is printed as csv.
                wprintf(L"export: nothing counted on %ls this billing month, no %ls file\n", connection.c_str(),
                        format.extension + 1);
                break;
            default:
                status = 1;
                break;
            }
        }
    }
    return status;
}
