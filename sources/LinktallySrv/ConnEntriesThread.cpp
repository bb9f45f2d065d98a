// The connection-entries thread and the scan of the provisioning answer.
#include "ConnEntriesThread.h"
#include "CfgMgr.h"
#include "RegChange.h"
#include "SrvProtocol.h"
#include "StringUtil.h"
#include <cwchar>

namespace {

constexpr wchar_t kGprsSectionMarker[] = L"<characteristic type=\"CM_GPRSEntries\">";
constexpr wchar_t kPppSectionMarker[] = L"<characteristic type=\"CM_PPPEntries\">";
// Both section markers and the device parts begin with this text too, so a search for it also
// stops there; FindEntryStart passes over the device parts and ParseConnectionEntries over the PPP
// header.
constexpr wchar_t kEntryMarker[] = L"<characteristic type=\"";
constexpr wchar_t kDeviceTypeMarker[] = L"<parm name=\"DeviceType\" value=\"";
constexpr wchar_t kDeviceNameMarker[] = L"<parm name=\"DeviceName\" value=\"";
constexpr wchar_t kCellularPartMarker[] = L"<characteristic type=\"DevSpecificCellular\">";
constexpr wchar_t kAccessPointMarker[] = L"<parm name=\"GPRSInfoAccessPointName\" value=\"";
constexpr wchar_t kModemPartMarker[] = L"<characteristic type=\"DevSpecificUnimodem\">";

constexpr wchar_t kPppSectionName[] = L"CM_PPPEntries";
constexpr wchar_t kModemDeviceType[] = L"modem";
constexpr wchar_t kCellularDeviceName[] = L"Cellular Line";
constexpr wchar_t kBluetoothDeviceName[] = L"Bluetooth";

constexpr size_t npos = std::wstring::npos;

// The device-specific part inside an entry opens with the entry marker too; it is no entry.
bool IsDevicePart(const std::wstring& type)
{
    return EqualsNoCase(type, L"DevSpecificCellular") || EqualsNoCase(type, L"DevSpecificUnimodem");
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* word)
{
    const size_t length = wcslen(word);
    return text.size() >= length && EqualsNoCase(text.substr(0, length), word);
}

// Where the next entry (or section header) opens at or after pos; npos when none does.
size_t FindEntryStart(const std::wstring& answer, size_t pos)
{
    for (;;) {
        const size_t at = answer.find(kEntryMarker, pos);
        if (at == npos)
            return npos;
        size_t after = at;
        std::wstring type;
        // When the type cannot be read, the position is still returned, so the caller's own read
        // fails there and the answer counts as incomplete instead of ended.
        if (!ReadAnswerValue(answer, kEntryMarker, after, npos, type) || !IsDevicePart(type))
            return at;
        pos = after;
    }
}

// Moves pos past the marker when it is found before limit.
bool SkipPastMarker(const std::wstring& answer, const wchar_t* marker, size_t& pos, size_t limit)
{
    const size_t at = answer.find(marker, pos);
    // On failure pos stays where it was, so the caller can try another marker from the same place.
    // A limit of npos means no limit, as a found position is below it.
    if (at == npos || at >= limit)
        return false;
    pos = at + wcslen(marker);
    return true;
}

} // namespace

BOOL ParseConnectionEntries(const std::wstring& answer, std::vector<ConnectionEntry>& entries)
{
    entries.clear();
    size_t pos = 0;
    // With a GPRS section the scan begins there and meets a later PPP header as if it were an
    // entry. The PPP marker is searched for only when there is no GPRS section.
    if (!SkipPastMarker(answer, kGprsSectionMarker, pos, npos) && !SkipPastMarker(answer, kPppSectionMarker, pos, npos))
        return FALSE;

    for (;;) {
        const size_t start = FindEntryStart(answer, pos);
        if (start == npos)
            return TRUE;
        size_t cursor = start;
        ConnectionEntry entry;
        if (!ReadAnswerValue(answer, kEntryMarker, cursor, npos, entry.name))
            return FALSE;
        // Set before the first continue, so a skipped entry is not found again and the loop moves
        // on.
        pos = cursor;
        if (EqualsNoCase(entry.name, kPppSectionName))
            continue;

        // An entry's parameters are looked for up to the next entry only, so a missing one is
        // never taken from the entry behind it.
        const size_t limit = FindEntryStart(answer, cursor);
        std::wstring deviceType, deviceName;
        // The cursor moves forward through the entry, so type, name and device part must come in
        // this order. Even an entry that is no modem needs a device type, or the scan ends with
        // FALSE.
        if (!ReadAnswerValue(answer, kDeviceTypeMarker, cursor, limit, deviceType))
            return FALSE;
        if (!EqualsNoCase(deviceType, kModemDeviceType))
            continue;
        if (!ReadAnswerValue(answer, kDeviceNameMarker, cursor, limit, deviceName))
            return FALSE;
        if (EqualsNoCase(deviceName, kCellularDeviceName)) {
            if (!SkipPastMarker(answer, kCellularPartMarker, cursor, limit)
                || !ReadAnswerValue(answer, kAccessPointMarker, cursor, limit, entry.apn))
                return FALSE;
        } else if (StartsWithNoCase(deviceName, kBluetoothDeviceName)) {
            if (!SkipPastMarker(answer, kModemPartMarker, cursor, limit))
                return FALSE;
        } else {
            // Modems of other kinds are left out without making the list incomplete.
            continue;
        }
        pos = cursor;
        entries.push_back(entry);
    }
}

void ReadConnectionEntries(CConnectionList& list)
{
    LPWSTR answer = nullptr;
    const HRESULT hr = DMProcessConfigXML(kConnEntriesQuery, CFGFLAG_PROCESS, &answer);
    if (FAILED(hr) || !answer) {
        // Deleting null does nothing, so this covers a failure with or without an answer.
        delete[] answer;
        list.StoreFailedRead(SRV_CONN_ENTRIES_CHANGED_MESSAGE);
        return;
    }
    std::vector<ConnectionEntry> entries;
    const BOOL complete = ParseConnectionEntries(answer, entries);
    delete[] answer;
    // Entries read before the scan broke off are stored as well, with complete telling the list
    // that some may be lacking.
    list.StoreRead(entries, complete, SRV_CONN_ENTRIES_CHANGED_MESSAGE);
}

DWORD WINAPI ConnectionEntriesThread(LPVOID param)
{
    CConnectionList& list = *static_cast<CConnectionList*>(param);
    HKEY key = nullptr;
    HANDLE change = INVALID_HANDLE_VALUE;
    // The watch is set up before the first read, so a change made during that read ends the next
    // wait at once.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConnProviderKey, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS)
        change = CeFindFirstRegChange(key, TRUE, REG_NOTIFY_CHANGE_NAME);
    else
        key = nullptr;

    // Without a notification the entries are read once.
    for (;;) {
        ReadConnectionEntries(list);
        list.SetFilled();
        if (change == INVALID_HANDLE_VALUE)
            break;
        const HANDLE waits[] = {change, list.GetStopEvent()};
        // Index 0 is the change. The stop event has index 1, so it gives WAIT_OBJECT_0 + 1 and
        // ends the loop, as does a failed wait.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
            break;
        // Armed again before the next read, so that changes during it are noticed. If that fails,
        // the handle is closed and marked invalid, one last read picks up the change just seen,
        // and the loop ends without closing it twice.
        if (!CeFindNextRegChange(change)) {
            CeFindCloseRegChange(change);
            change = INVALID_HANDLE_VALUE;
        }
    }

    if (change != INVALID_HANDLE_VALUE)
        CeFindCloseRegChange(change);
    if (key)
        RegCloseKey(key);
    list.SetStopped();
    return 0;
}

HANDLE StartConnectionEntriesThread(CConnectionList& list)
{
    if (!list.PrepareFilling())
        return nullptr;
    HANDLE thread = CreateThread(nullptr, 0, ConnectionEntriesThread, &list, 0, nullptr);
    if (!thread) {
        // Readers get the empty, incomplete list at once instead of waiting for a fill.
        list.SetStopped();
        list.SetFilled();
        return nullptr;
    }
    list.SetThread(thread);
    return thread;
}
