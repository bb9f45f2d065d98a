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

constexpr DWORD kPeriodBillingMonth = 3;
constexpr wchar_t kVolatileFolder[] = L"\\Application Data\\Volatile\\";

struct Format {
    DWORD flag;
    const wchar_t* extension;
};
const Format kFormats[] = {{EXPORT_FORMAT_HTML, L".html"}, {EXPORT_FORMAT_CSV, L".csv"}};

std::wstring MonthText(DWORD time)
{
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
    DeleteFileW(temp.c_str());
    if (SendExportRequestTo(service, request) != 0) {
        DeleteFileW(temp.c_str());
        return 1;
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) {
        fwprintf(stderr, L"ltlyclient: the service answered, but %ls cannot be moved to %ls\n", temp.c_str(),
                 target.c_str());
        return 2;
    }
    return 0;
}

} // namespace

int ExportReports(const std::wstring& folder)
{
    const HWND service = FindServiceWindow();
    if (!service) {
        fwprintf(stderr, L"ltlyclient: the service is not running\n");
        return 1;
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    int status = 0;
    for (const ConnSetting& setting : settings) {
        if (!setting.present)
            continue;
        const std::wstring stem = base + SanitizeFileNamePart(setting.name) + L"-"
                                  + MonthText(GetBillingMonthStart(GetConnectionBillingDay(setting.name)));
        for (const Format& format : kFormats) {
            const std::wstring target = stem + format.extension;
            switch (ExportOne(service, setting.name, format, target)) {
            case 0:
                wprintf(L"export: %ls\n", target.c_str());
                break;
            case 1:
                wprintf(L"export: nothing counted on %ls this billing month, no %ls file\n", setting.name.c_str(),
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
