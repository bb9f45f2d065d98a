// Benchmark support.
#include "BenchSupport.h"
#include "ConnSettings.h"
#include "RegistryKey.h"
#include "TariffPeriods.h"
#include <string>

// Times with the performance counter and prepares what a benchmark starts from: a data folder
// without old files, named in the product's registry key, and one enabled connection with a
// tariff. A stopwatch starts when it is constructed and has no stop, so it can be read repeatedly,
// and assigning a new one restarts it.
CStopwatch::CStopwatch()
{
    QueryPerformanceFrequency(&m_frequency);
    QueryPerformanceCounter(&m_start);
}

double CStopwatch::Seconds() const
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - m_start.QuadPart) / static_cast<double>(m_frequency.QuadPart);
}

void PrepareBenchDataFolder(const wchar_t* folder)
{
    // A path that begins with a backslash but names no drive is taken on the current drive, so
    // this comes before the folder is used.
    SetCurrentDirectoryW(L"C:\\");
    const std::wstring path = folder;
    // Makes each parent in turn: \a\b creates \a, then \a\b.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == L'\\')
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((path + L"\\" + fd.cFileName).c_str());
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    CRegistryKey product(HKEY_LOCAL_MACHINE, kProductKey);
    product.SetString(L"DataPath", folder);
}

void WriteBenchConnection(const wchar_t* name, const wchar_t* apn)
{
    ConnSetting setting;
    setting.name = name;
    setting.apn = apn;
    setting.enabled = TRUE;
    setting.present = TRUE;
    WriteConnectionSettings({setting});
    TariffPeriod period;
    period.trf_name = L"bench";
    TariffParams& p = period.params;
    p.data_block = 10240;
    p.inclusive = 500ll * 1024 * 1024;
    p.data_unit = 1024 * 1024;
    p.peak_price_data = 50;
    p.offpeak_price_data = 20;
    p.time_unit = 60;
    p.peak_price_time = 2;
    p.offpeak_price_time = 1;
    p.day_start = 8;
    p.night_start = 20;
    p.peak_day_mask = 65;
    p.monthly_price = 1500;
    p.billing_month_start = 15;
    SaveConnectionTariff(name, period);
}
