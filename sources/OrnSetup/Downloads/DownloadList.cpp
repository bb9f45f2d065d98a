/*
 * Keeps the files to fetch and the file names already taken behind one mutex, and works out the
 * folder the files go to. Each list method takes the lock itself, and the mutex is not recursive,
 * so none may call another. Items go in and out as copies, so callers hold no reference once the
 * lock is gone. An index stays right only until an earlier item is removed. To change an item,
 * callers get a copy, edit it and set it back.
 */
#include "DownloadList.h"
#include "DeviceSync/DeviceSync.h"
#include "Install/InstallEngine.h"
#include "Setup/SetupConfig.h"
#include <iterator>

void CDownloadList::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.clear();
    m_reserved.clear();
}

void CDownloadList::Reserve(const std::wstring& fileName)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!fileName.empty())
        m_reserved.push_back(fileName);
}

bool CDownloadList::IsReserved(const std::wstring& fileName) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const std::wstring& name : m_reserved)
        if (_wcsicmp(name.c_str(), fileName.c_str()) == 0)
            return true;
    return false;
}

void CDownloadList::Add(const DownloadItem& item)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.push_back(item);
}

size_t CDownloadList::Count() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items.size();
}

bool CDownloadList::Get(size_t index, DownloadItem& item) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (index >= m_items.size())
        return false;
    item = m_items[index];
    return true;
}

bool CDownloadList::Set(size_t index, const DownloadItem& item)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (index >= m_items.size())
        return false;
    m_items[index] = item;
    return true;
}

void CDownloadList::RemoveAt(size_t index)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (index < m_items.size())
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<DownloadItem> CDownloadList::Snapshot() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items;
}

CDownloadList& DownloadList()
{
    static CDownloadList list;
    return list;
}

bool GetInstallFolder(std::wstring& folder)
{
    folder.clear();
    const std::wstring manager = ReadAppManagerPath();
    const size_t slash = manager.find_last_of(L"\\/");
    if (manager.empty() || slash == std::wstring::npos)
        return false;
    const wchar_t* field = Setup().config.AppFolderName;
    // Bounded, because a name that fills the whole field has no terminator.
    const std::wstring name(field, wcsnlen(field, std::size(Setup().config.AppFolderName)));
    if (!IsSafeAppFolderName(name.c_str()))
        return false;
    // "C:\Sync\CEAPPMGR.EXE" with the name "Tools" gives "C:\Sync\Tools\".
    std::wstring result = manager.substr(0, slash) + L"\\" + name + L"\\";
    // A length of MAX_PATH would leave no room for the terminator.
    if (result.size() >= MAX_PATH)
        return false;
    folder = std::move(result);
    return true;
}
