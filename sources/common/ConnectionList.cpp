// The process-wide connection-entry list and the access point lookup.
#include "ConnectionList.h"
#include "CfgMgr.h"
#include "ConnSettings.h"
#include "Network.h"
#include "StringUtil.h"
#include "XmlText.h"
#include <cwchar>
#include <map>

namespace {

// At process exit the filling thread is asked to end; one that does not end in this time
// keeps the lock and events it may still use.
constexpr DWORD kStopAtExitMs = 5000;

// The marker ends with the opening quote of the value, so the value starts right behind it. It is
// compared as plain text, so attribute order and spacing count.
constexpr wchar_t kApnMarker[] = L"<parm name=\"GPRSInfoAccessPointName\" value=\"";

// Keys are the names exactly as passed, so two spellings that differ in letter case take two
// entries.
std::map<std::wstring, std::wstring>& ApnCache()
{
    static std::map<std::wstring, std::wstring> cache;
    return cache;
}

// A failed call and an answer without an access point both give an empty name. The answer buffer
// belongs to the caller and is released on either path; deleting null does nothing.
std::wstring QueryApn(const std::wstring& name)
{
    LPWSTR answer = nullptr;
    const HRESULT hr = DMProcessConfigXML(BuildApnQuery(name).c_str(), CFGFLAG_PROCESS, &answer);
    std::wstring apn;
    if (SUCCEEDED(hr) && answer)
        apn = FindApnInAnswer(answer);
    delete[] answer;
    return apn;
}

} // namespace

CConnectionList::CConnectionList()
{
    InitializeCriticalSection(&m_lock);
}

// When no thread was ever set, StopFilling returns TRUE at once, and the null tests below pass
// over handles that were not made.
CConnectionList::~CConnectionList()
{
    if (!StopFilling(kStopAtExitMs))
        return;
    if (m_thread)
        CloseHandle(m_thread);
    if (m_filled)
        CloseHandle(m_filled);
    if (m_stop)
        CloseHandle(m_stop);
    DeleteCriticalSection(&m_lock);
}

BOOL CConnectionList::GetEntries(std::vector<ConnectionEntry>& entries, DWORD timeoutMs) const
{
    entries.clear();
    // The wait happens before the lock is taken: StoreRead needs that lock to deliver the entries,
    // so waiting inside it would hold up the very fill being waited for. A null event means no
    // filling was prepared, and the call returns at once.
    if (!m_filled || WaitForSingleObject(m_filled, timeoutMs) != WAIT_OBJECT_0)
        return FALSE;
    EnterCriticalSection(&m_lock);
    entries = m_entries;
    // Read under the same lock as the entries, so the flag and the copy describe the same state of
    // the list.
    const BOOL complete = m_complete;
    LeaveCriticalSection(&m_lock);
    return complete;
}

// Notices are posted under this same lock, so once this returns no new notice goes to the previous
// window. One already in its message queue can still arrive.
void CConnectionList::SetNotifyWindow(HWND window)
{
    EnterCriticalSection(&m_lock);
    m_notifyWindow = window;
    LeaveCriticalSection(&m_lock);
}

BOOL CConnectionList::PrepareFilling()
{
    if (m_filled || m_thread)
        return FALSE;
    // Both events are manual reset and start unset. Once set they release every waiter and stay
    // set, so a reader that comes after the first fill does not wait.
    m_filled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_filled || !m_stop) {
        if (m_filled)
            CloseHandle(m_filled);
        if (m_stop)
            CloseHandle(m_stop);
        // Back to null, so that GetEntries sees that nothing was prepared and a later
        // PrepareFilling can try again.
        m_filled = m_stop = nullptr;
        return FALSE;
    }
    InterlockedExchange(&m_running, 1);
    return TRUE;
}

// Comes after PrepareFilling, because StopFilling signals the stop event as soon as a thread is
// known. Until this call StopFilling finds no thread and reports it as ended.
void CConnectionList::SetThread(HANDLE thread)
{
    m_thread = thread;
}

void CConnectionList::StoreRead(std::vector<ConnectionEntry>& entries, BOOL complete, UINT notice)
{
    EnterCriticalSection(&m_lock);
    // The swap keeps the time under the lock short; the caller's vector holds the previous list
    // afterwards. Posting below does not wait for the window, so it cannot block while the lock is
    // held.
    m_entries.swap(entries);
    m_complete = complete;
    PostNotice(notice);
    LeaveCriticalSection(&m_lock);
}

void CConnectionList::StoreFailedRead(UINT notice)
{
    EnterCriticalSection(&m_lock);
    m_complete = FALSE;
    PostNotice(notice);
    LeaveCriticalSection(&m_lock);
}

// Belongs after StoreRead or StoreFailedRead, because waiting readers copy whatever the list holds
// at this moment. After a failed first read it still spares them the full timeout.
void CConnectionList::SetFilled()
{
    if (m_filled)
        SetEvent(m_filled);
}

void CConnectionList::SetStopped()
{
    InterlockedExchange(&m_running, 0);
}

// The thread handle stays open, so the call can be repeated after a timeout. With a timeout of 0
// it only asks and reports whether the thread has already ended.
BOOL CConnectionList::StopFilling(DWORD timeoutMs)
{
    if (!m_thread)
        return TRUE;
    SetEvent(m_stop);
    return WaitForSingleObject(m_thread, timeoutMs) == WAIT_OBJECT_0;
}

// The caller holds the lock, which guards m_notifyWindow.
void CConnectionList::PostNotice(UINT notice) const
{
    if (m_notifyWindow)
        PostMessageW(m_notifyWindow, notice, 0, 0);
}

CConnectionList& GetConnectionList()
{
    static CConnectionList list;
    return list;
}

BOOL ReadAnswerValue(const std::wstring& answer, const wchar_t* marker, size_t& pos, size_t limit,
                     std::wstring& value)
{
    // The limit applies to where the marker starts, not to where the value ends; npos as the limit
    // searches the whole answer.
    const size_t at = answer.find(marker, pos);
    if (at == std::wstring::npos || at >= limit)
        return FALSE;
    const size_t start = at + wcslen(marker);
    const size_t end = answer.find(L'"', start);
    if (end == std::wstring::npos)
        return FALSE;
    // Unescaped before the cut, so the length counts real characters and the cut cannot split an
    // escape such as "&amp;".
    value = UnescapeXml(answer.substr(start, end - start));
    if (value.size() > kMaxEntryValueLength)
        value.resize(kMaxEntryValueLength);
    pos = end + 1;
    return TRUE;
}

std::wstring BuildApnQuery(const std::wstring& connectionName)
{
    return L"<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\"><characteristic type=\""
           + EscapeXml(connectionName)
           + L"\"><characteristic type=\"DevSpecificCellular\"><parm-query name=\"GPRSInfoAccessPointName\"/>"
             L"</characteristic></characteristic></characteristic></wap-provisioningdoc>";
}

std::wstring FindApnInAnswer(const std::wstring& answer)
{
    size_t pos = 0;
    std::wstring apn;
    if (!ReadAnswerValue(answer, kApnMarker, pos, std::wstring::npos, apn))
        apn.clear();
    return apn;
}

std::wstring GetApnByConnectionName(const std::wstring& name)
{
    if (name.empty())
        return std::wstring();
    // The fixed connections need neither registry nor configuration manager: "USB" gives "usb".
    if (GetConnectionType(name) != CONN_TYPE_DIALUP)
        return ToLower(name);

    std::map<std::wstring, std::wstring>& cache = ApnCache();
    const auto cached = cache.find(name);
    if (cached != cache.end())
        return cached->second;

    // A settings value is returned without being cached, so while the name has no cache entry a
    // changed "apn" shows on the next call.
    ConnSetting setting;
    if (ReadConnectionSetting(name, setting) && !setting.apn.empty())
        return setting.apn;

    const std::wstring apn = QueryApn(name);
    cache[name] = apn;
    return apn;
}
