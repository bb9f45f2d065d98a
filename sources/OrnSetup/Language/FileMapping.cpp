// A whole file mapped read-only.
#include "FileMapping.h"

// Opens, measures and maps a file in one call, closing whatever the object held before; every
// failure ends with all handles released and Data() null, so an object can be reused.
bool CFileMapping::Open(const wchar_t* path)
{
    Close();
    m_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    // The limit keeps the size within a signed 32-bit count, which LoadLocText casts it to.
    if (!GetFileSizeEx(m_file, &size) || size.QuadPart > 0x7FFFFFFF) {
        Close();
        return false;
    }
    m_size = static_cast<DWORD>(size.QuadPart);
    // Windows cannot map an empty file, so success here leaves Data() null.
    if (m_size == 0)
        return true;
    m_mapping = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    m_view = m_mapping ? static_cast<const BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0)) : nullptr;
    if (!m_view) {
        Close();
        return false;
    }
    return true;
}

void CFileMapping::Close()
{
    if (m_view)
        UnmapViewOfFile(m_view);
    if (m_mapping)
        CloseHandle(m_mapping);
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_view = nullptr;
    m_mapping = nullptr;
    m_file = INVALID_HANDLE_VALUE;
    m_size = 0;
}
