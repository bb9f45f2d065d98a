// Connection manager stand-in: connected when the simulated device's Wi-Fi is on or it has a
// cellular connection entry, unless the description's "Answer" says otherwise.
#include "ConnMgr.h"
#include "CfgMgr.h"
#include "SimConnMgr.h"
#include "SimDevice.h"
#include <objbase.h>
#include <string>

namespace {

// Answers connection requests from registry state alone and opens no real link. A request is
// checked, recorded under a numbered key, then decided by the "Answer" override or, without one,
// by the Wi-Fi bit and the connection entries. Establish and release share one constant handle
// value, so open connections are not tracked individually.
constexpr wchar_t kHardwareStateKey[] = L"System\\State\\Hardware";
constexpr DWORD kWifiOnBit = 0x10;
constexpr UINT_PTR kConnectionHandle = 0xC0DE;

// Only the number of subkeys counts. A missing key, or a failed query that leaves the count at 0,
// means no entry.
bool HasCellularEntry()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConnMgrEntriesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
    return subkeys > 0;
}

bool IsWifiOn()
{
    // The value is a bit mask: 0x11 has the bit and means on, 0x0F lacks it and means off.
    return (SimDevice::ReadDword(kHardwareStateKey, L"wifi", 0) & kWifiOnBit) != 0;
}

// The next record's key, "<list>\<n>", counting it under countName.
std::wstring NextRecordKey(const wchar_t* listKey, const wchar_t* countName)
{
    // With the counter at 2, the counter becomes 3 and the returned key ends in "\3".
    const DWORD n = SimDevice::ReadDword(SimConnMgr::kConnMgrKey, countName, 0) + 1;
    SimDevice::WriteDword(SimConnMgr::kConnMgrKey, countName, n);
    return std::wstring(listKey) + L"\\" + std::to_wstring(n);
}

void RecordRequest(const CONNMGR_CONNECTIONINFO& info, DWORD timeoutMs)
{
    const std::wstring key = NextRecordKey(SimConnMgr::kRequestsKey, L"RequestCount");
    wchar_t guid[64] = {};
    StringFromGUID2(info.guidDestNet, guid, 64);
    SimDevice::WriteString(key.c_str(), L"Destination", guid);
    SimDevice::WriteDword(key.c_str(), L"Params", info.dwParams);
    SimDevice::WriteDword(key.c_str(), L"Flags", info.dwFlags);
    SimDevice::WriteDword(key.c_str(), L"Priority", info.dwPriority);
    SimDevice::WriteDword(key.c_str(), L"Exclusive", info.bExclusive ? 1 : 0);
    SimDevice::WriteDword(key.c_str(), L"Timeout", timeoutMs);
}

} // namespace

extern "C" HRESULT WINAPI ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* info, HANDLE* connection,
                                                         DWORD timeoutMs, DWORD* status)
{
    if (!info || !connection || !status || info->cbSize != sizeof(CONNMGR_CONNECTIONINFO))
        return E_INVALIDARG;
    *connection = nullptr;
    *status = CONNMGR_STATUS_UNKNOWN;
    // Recorded before the answer is read, so a request that then gets E_FAIL still leaves a
    // record, while one with bad arguments leaves none.
    RecordRequest(*info, timeoutMs);
    const std::wstring answer = SimDevice::ReadString(SimConnMgr::kConnMgrKey, L"Answer");
    if (_wcsicmp(answer.c_str(), L"fail") == 0)
        return E_FAIL;
    // The device state is the starting value; an "Answer" other than the texts compared here
    // leaves it in force.
    bool connected = IsWifiOn() || HasCellularEntry();
    if (_wcsicmp(answer.c_str(), L"connected") == 0)
        connected = true;
    else if (_wcsicmp(answer.c_str(), L"not connected") == 0)
        connected = false;
    *connection = reinterpret_cast<HANDLE>(kConnectionHandle);
    *status = connected ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_CONNECTIONFAILED;
    return S_OK;
}

extern "C" HRESULT WINAPI ConnMgrReleaseConnection(HANDLE connection, LONG cache)
{
    // A foreign handle is refused before a release number is used up.
    if (reinterpret_cast<UINT_PTR>(connection) != kConnectionHandle)
        return E_HANDLE;
    const std::wstring key = NextRecordKey(SimConnMgr::kReleasesKey, L"ReleaseCount");
    SimDevice::WriteDword(key.c_str(), L"Cache", static_cast<DWORD>(cache));
    return S_OK;
}
