// The configuration manager: provisioning documents processed against the simulated device.
// Answers queries of the connection entries (cellular and PPP) and of one entry's access point,
// and takes uninstall documents.
#pragma once
#include <windows.h>

#ifndef CFGFLAG_PROCESS
#define CFGFLAG_PROCESS 0x0001
#define CFGFLAG_METADATA 0x0002
#endif

// The connection entries live where the device's connection manager keeps them: one subkey
// per entry under this key, with "Section" REG_SZ ("GPRS" or "PPP", default GPRS),
// "DeviceType" REG_SZ (default "modem"), "DeviceName" REG_SZ (default "Cellular Line") and
// "Apn" REG_SZ (access point of a cellular entry).
inline constexpr wchar_t kConnMgrEntriesKey[] =
    L"Comm\\ConnMgr\\Providers\\{7C4B7A38-5FF7-4bc1-80F6-5DA7870BB1AA}";

// HKLM "Software\LinktallySim\ConfigManager": "Fail" REG_DWORD non-zero makes every query fail
// (a device whose configuration manager is busy); processed uninstall documents are recorded
// under its subkey "Uninstalled" (one value per application name, the count of documents).
inline constexpr wchar_t kConfigManagerKey[] = L"Software\\LinktallySim\\ConfigManager";

// Processes the document; *out receives the result document (free it with delete[]), or null.
// S_OK on success; E_INVALIDARG for a malformed document; E_FAIL when a queried entry or
// parameter does not exist or the device refuses.
HRESULT DMProcessConfigXML(LPCWSTR xmlIn, DWORD flags, LPWSTR* out);
