// Benchmark support.
#include "BenchSupport.h"
#include "RegistryKey.h"
#include <string>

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
    SetCurrentDirectoryW(L"C:\\");
    const std::wstring path = folder;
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
