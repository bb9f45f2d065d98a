// A whole file mapped read-only.
#pragma once
#include <windows.h>

class CFileMapping {
public:
    CFileMapping() = default;
    ~CFileMapping() { Close(); }
    CFileMapping(const CFileMapping&) = delete;
    CFileMapping& operator=(const CFileMapping&) = delete;

    // False when the file cannot be opened or mapped. An empty file maps to no bytes.
    bool Open(const wchar_t* path);
    void Close();
    const BYTE* Data() const { return m_view; }
    DWORD Size() const { return m_size; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    HANDLE m_mapping = nullptr;
    const BYTE* m_view = nullptr;
    DWORD m_size = 0;
};
