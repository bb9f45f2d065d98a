// Removal of the older product: its setup library moved out of the new product's way, then its
// uninstall through the configuration manager.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Status text of the removal stage.
inline constexpr UINT IDS_CONVERT_REMOVE = 186;

// Install keys under HKEY_LOCAL_MACHINE; the older product's is the first of the two that exists.
inline constexpr wchar_t kOldInstallKey[] = L"Security\\AppInstall\\Orn Celltally";
inline constexpr wchar_t kOldInstallKeyAlt[] = L"Security\\AppInstall\\VekCelltally";
inline constexpr wchar_t kNewInstallKey[] = L"Security\\AppInstall\\Orn Linktally";

// Their "Uninstall" files; empty when missing. No key is created and nothing is written.
std::wstring ReadOldUninstallPath();
std::wstring ReadNewUninstallPath();

// The names under which the older product may be installed, each uninstalled in turn.
inline constexpr const wchar_t* kOldProductNames[] = {L"Orn Celltally", L"Vek Celltally", L"orn Celltally"};

// The provisioning document that uninstalls one application, without whitespace between its
// elements; the name is escaped.
std::wstring BuildUninstallDocument(const std::wstring& appName);

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to);
// UTF-16 text of a file's bytes with every `from` replaced; an odd last byte stays as it was.
std::vector<BYTE> ReplaceInUtf16Bytes(const std::vector<BYTE>& bytes, const std::wstring& from,
                                      const std::wstring& to);

// The whole file, opened for reading and shared for reading; FALSE when it cannot be read.
BOOL ReadWholeFile(const std::wstring& path, std::vector<BYTE>& bytes);
// Writes the bytes to a temporary file beside it and puts that in its place, so the file holds
// either its old or its new bytes; FALSE when it still holds the old ones.
BOOL ReplaceFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);

// When the older and the new product's folders (those of their uninstall files) hold setup
// libraries "STP*.dll" of the same name, the older one is renamed with "NEW" for every "STP"
// and the older uninstall file is made to name it. TRUE when it was moved; when the move fails
// the uninstall file is put back as it was.
BOOL MoveOldSetupLibrary(const std::wstring& oldUninstall, const std::wstring& newUninstall);

// The removal stage: the setup library, then the three uninstall documents, processed whatever
// came before.
void RemoveOldProduct(HWND dialog);
