// histgen: writes a long stored traffic history into a data folder, for benchmarks and for a
// look at a year's report on the simulated device. Run it while the service is not running.
//   histgen [--folder <device path>] [--from YYYY-MM-DD] [--days N] [--apps N] [--seed N]
//           [--conn name[:apn]]... [--settings]
// --folder sets the product key's "DataPath" first (default: the current "DataPath");
// --days defaults to 396 and --from to the day that makes the history end today (by the
// platform clock), --apps to 20; the connections default to usb, wifi and GPRS1:internet; --settings gives every
// connection that has none a "ConnSettings" entry (apn, counted, present).
// Exit code 0 on success, 1 when writing failed, 2 on a usage error.
#include "ConnSettings.h"
#include "DataFiles.h"
#include "HistGen.h"
#include "RegistryKey.h"
#include "TimeLib.h"
#include <cstdio>
#include <cwchar>
#include <cstdlib>

namespace {

int Usage()
{
    fwprintf(stderr, L"usage: histgen [--folder <path>] [--from YYYY-MM-DD] [--days N] [--apps N] [--seed N]"
                     L" [--conn name[:apn]]... [--settings]\n");
    return 2;
}

bool ParseDay(const wchar_t* text, DWORD& day)
{
    int y = 0, m = 0, d = 0;
    if (swscanf(text, L"%d-%d-%d", &y, &m, &d) != 3 || y < 1970 || y > 2105 || m < 1 || m > 12 || d < 1
        || d > GetDaysInMonth(y, m))
        return false;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    day = SystemTimeToSeconds(st);
    return true;
}

bool ParseCount(const wchar_t* text, int lo, int hi, int& value)
{
    wchar_t* end = nullptr;
    const long n = wcstol(text, &end, 10);
    if (!end || *end || n < lo || n > hi)
        return false;
    value = static_cast<int>(n);
    return true;
}

HistConnection ParseConnection(const std::wstring& text)
{
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos)
        return {text, L""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

void AddMissingSettings(const std::vector<HistConnection>& connections)
{
    for (const HistConnection& connection : connections) {
        ConnSetting setting;
        if (!IsValidConnectionName(connection.name) || ReadConnectionSetting(connection.name, setting))
            continue;
        setting.name = connection.name;
        setting.apn = connection.apn;
        setting.enabled = TRUE;
        setting.present = TRUE;
        WriteConnectionSettings({setting});
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    HistoryShape shape;
    shape.days = 396;
    bool fromGiven = false;
    bool settings = false;
    int seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == L"--settings") {
            settings = true;
            continue;
        }
        if (!value)
            return Usage();
        ++i;
        if (arg == L"--folder") {
            CRegistryKey product(HKEY_LOCAL_MACHINE, kProductKey);
            product.SetString(L"DataPath", value);
        } else if (arg == L"--from") {
            if (!ParseDay(value, shape.firstDay))
                return Usage();
            fromGiven = true;
        } else if (arg == L"--days") {
            if (!ParseCount(value, 0, 20000, shape.days))
                return Usage();
        } else if (arg == L"--apps") {
            if (!ParseCount(value, 1, 49, shape.applications))
                return Usage();
        } else if (arg == L"--seed") {
            if (!ParseCount(value, 1, 0x7FFFFFFF, seed))
                return Usage();
        } else if (arg == L"--conn") {
            shape.connections.push_back(ParseConnection(value));
        } else {
            return Usage();
        }
    }
    shape.seed = static_cast<DWORD>(seed);
    if (!fromGiven)
        shape.firstDay = GetTodayStart() - static_cast<DWORD>(shape.days > 0 ? shape.days - 1 : 0) * 86400u;
    if (shape.connections.empty())
        shape.connections = {{L"usb", L""}, {L"wifi", L""}, {L"GPRS1", L"internet"}};
    if (settings)
        AddMissingSettings(shape.connections);

    HistoryWritten written;
    std::wstring error;
    if (!GenerateHistory(shape, written, error)) {
        fwprintf(stderr, L"histgen: %ls\n", error.c_str());
        return 1;
    }
    wprintf(L"histgen: %u records of %d applications in %u files under %ls, %llu bytes of traffic\n",
            static_cast<unsigned>(written.records), shape.applications, static_cast<unsigned>(written.files),
            GetDataPath().c_str(), static_cast<unsigned long long>(written.bytes));
    return 0;
}
