// Registry change notification over RegNotifyChangeKeyValue with an event.
#include "RegChange.h"
#include <map>
#include <mutex>

namespace {

// Each watch pairs an auto-reset event, which is the handle callers wait on, with a privately
// opened key. One registration signals once, so the stored key, subtree flag and filter let the
// next call arm the same event again. The map under g_lock decides which handles are accepted.
struct Watch {
    HKEY key;
    BOOL subtree;
    DWORD filter;
};

std::mutex g_lock;
std::map<HANDLE, Watch> g_watches;

bool Arm(HANDLE event, const Watch& w)
{
    return RegNotifyChangeKeyValue(w.key, w.subtree, w.filter, event, TRUE) == ERROR_SUCCESS;
}

} // namespace

HANDLE CeFindFirstRegChange(HKEY key, BOOL watchSubtree, DWORD filter)
{
    // A key of our own, so the caller may close theirs while the watch goes on.
    HKEY own = nullptr;
    if (RegOpenKeyExW(key, nullptr, 0, KEY_NOTIFY, &own) != ERROR_SUCCESS)
        return INVALID_HANDLE_VALUE;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const Watch w = {own, watchSubtree, filter};
    if (!event || !Arm(event, w)) {
        if (event)
            CloseHandle(event);
        RegCloseKey(own);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_watches[event] = w;
    return event;
}

BOOL CeFindNextRegChange(HANDLE change)
{
    // The lock is held through Arm, so a concurrent close cannot take the key away midway.
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_watches.find(change);
    return it != g_watches.end() && Arm(change, it->second);
}

BOOL CeFindCloseRegChange(HANDLE change)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_watches.find(change);
    if (it == g_watches.end())
        return FALSE;
    // Closing a watched key signals its event, so the key goes while the event handle is still
    // valid.
    RegCloseKey(it->second.key);
    CloseHandle(change);
    g_watches.erase(it);
    return TRUE;
}
