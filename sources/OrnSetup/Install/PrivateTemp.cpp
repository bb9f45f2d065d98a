// A new folder of this run under the temporary folder.
#include "PrivateTemp.h"
#include "Setup/SetupFiles.h"

// Makes a folder whose name joins the process id, the tick count and a counter, and stores its
// path with a trailing backslash. That path doubles as the ownership mark: it is set only after
// CreateDirectoryW succeeds, and Remove does nothing while it is empty.
bool CPrivateTempFolder::Create(const wchar_t* prefix)
{
    Remove();
    const std::wstring temp = GetTempFolder();
    if (temp.empty())
        return false;
    static LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t unique[48];
        wsprintfW(unique, L"%s%lX%lX%lX", prefix, GetCurrentProcessId(), GetTickCount(),
                  static_cast<unsigned long>(InterlockedIncrement(&counter)));
        const std::wstring folder = temp + unique;
        // The 40 characters keep room for a file name under MAX_PATH.
        if (folder.size() + 40 >= MAX_PATH)
            return false;
        // A name that exists already is someone else's: only a folder made here is used.
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            m_folder = folder + L"\\";
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

void CPrivateTempFolder::Remove()
{
    if (m_folder.empty())
        return;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((m_folder + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((m_folder + found.cFileName).c_str());
        } while (FindNextFileW(find, &found));
        // The search handle holds the folder open, so it must close before RemoveDirectoryW.
        FindClose(find);
    }
    RemoveDirectoryW(m_folder.substr(0, m_folder.size() - 1).c_str());
    m_folder.clear();
}
