// The process-wide list of files to fetch before installing, shared by the downloading page,
// its worker thread and the install step.
#pragma once
#include <windows.h>
#include <mutex>
#include <string>
#include <vector>

inline constexpr size_t kDownloadNameChars = 64;
inline constexpr size_t kDownloadAddressChars = 2084;
inline constexpr size_t kDownloadPathChars = MAX_PATH;

// One entry. A destination holds the folder (with its final "\") until the file's name is known;
// after a complete download it is the full path of the file.
struct DownloadItem {
    wchar_t name[kDownloadNameChars];
    wchar_t firstAddress[kDownloadAddressChars];
    wchar_t firstDestination[kDownloadPathChars];
    wchar_t secondAddress[kDownloadAddressChars];
    wchar_t secondDestination[kDownloadPathChars];
};

// The worker removes an item whose download failed (and deletes its files), so every item left
// once the worker has ended is complete and verified.
class CDownloadList {
public:
    void Clear();
    void Add(const DownloadItem& item);
    size_t Count() const;
    // A copy of the item at index; false when there is none (the worker may have removed it).
    bool Get(size_t index, DownloadItem& item) const;
    // Replaces the item at index; false when there is none.
    bool Set(size_t index, const DownloadItem& item);
    void RemoveAt(size_t index);
    // A copy of every item, in list order.
    std::vector<DownloadItem> Snapshot() const;

    // File names (any letter case) no download may take: those the install writes itself and
    // those earlier downloads took. Cleared with the list.
    void Reserve(const std::wstring& fileName);
    bool IsReserved(const std::wstring& fileName) const;

private:
    mutable std::mutex m_lock;
    std::vector<DownloadItem> m_items;
    std::vector<std::wstring> m_reserved;
};

CDownloadList& DownloadList();

// The install folder with its final "\": the application manager's folder, "\", AppFolderName.
// False (and empty) when the manager's path cannot be read, the result would not fit MAX_PATH, or
// AppFolderName is empty, "." or holds "\", "/" or "..", so nothing is ever written into the
// manager's own folder or beside it.
bool GetInstallFolder(std::wstring& folder);
