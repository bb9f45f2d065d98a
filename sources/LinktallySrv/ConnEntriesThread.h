// The connection-entries thread: follows the device's dial-up connection entries and keeps
// them in a connection list, with a notice to the list's window after every read.
#pragma once
#include "ConnectionList.h"
#include <windows.h>
#include <string>
#include <vector>

// The connection manager's provider key; its subkeys change with the entries.
inline constexpr wchar_t kConnProviderKey[] = L"Comm\\ConnMgr\\Providers\\{7C4B7A38-5FF7-4bc1-80F6-5DA7870BB1AA}";

// The query of every cellular and PPP entry, as the device expects it.
inline constexpr wchar_t kConnEntriesQuery[] =
    L"<wap-provisioningdoc>    <characteristic-query type=\"CM_GPRSEntries\" />    "
    L"<characteristic-query type=\"CM_PPPEntries\" /> </wap-provisioningdoc> ";

// Starts the thread on the list; the handle stays owned by the list. 0 when the thread or its
// events cannot be made (readers then find the list empty and incomplete), or the list is
// already being filled.
HANDLE StartConnectionEntriesThread(CConnectionList& list);
// Thread procedure; `param` is the CConnectionList. Reads the entries, then again after every
// change of the provider key's subkeys, until the change cannot be waited for or the list asks
// it to stop.
DWORD WINAPI ConnectionEntriesThread(LPVOID param);
// One read into the list and one notice.
void ReadConnectionEntries(CConnectionList& list);

// The modem entries of a query answer: cellular entries with their access point and Bluetooth
// modem entries with none, from the GPRS section (or, without one, the PPP section) on. TRUE
// when the scan reached the end of the entries; FALSE when the answer holds no section or an
// entry lacks a part the scan needs, `entries` then holding those read before.
BOOL ParseConnectionEntries(const std::wstring& answer, std::vector<ConnectionEntry>& entries);
