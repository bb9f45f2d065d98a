// Removal stage of the migration from the older product.
#include "OldProductRemoval.h"
#include "CfgMgr.h"
#include "ConvertMessages.h"
#include "RegistryKey.h"
#include "StringUtil.h"
#include "XmlText.h"

namespace {

// Reports progress to the dialog, reads both uninstall paths from the registry, renames the old
// setup library if its name clashes, then processes an uninstall document for each old product
// name. The rename first rewrites the library's path inside the old uninstall file and then moves
// the library, putting the original bytes back if the move fails. RemoveOldProduct ignores the
// results of these steps, so a failure in one does not stop the next.
constexpr int kRemovalProgress = 120;
constexpr wchar_t kSetupLibraryPattern[] = L"STP*.dll";

// The first file matching the pattern; FALSE when there is none.
BOOL FindFirstMatch(const std::wstring& pattern, std::wstring& name)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return FALSE;
    // This is the bare file name without its folder, so callers join it to the directory they
    // searched.
    name = data.cFileName;
    FindClose(find);
    return TRUE;
}

std::wstring ReadUninstallValue(CRegistryKey& key)
{
    // A key that did not open gives an empty path, which makes RemoveOldProduct skip the library
    // move.
    return key.GetHandle() ? key.GetString(L"Uninstall") : std::wstring();
}

// Owns one file handle and closes it once; copying is deleted because two owners would close the
// same handle twice.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE handle) : m_handle(handle) {}
    ~CFileHandle() { Close(); }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    HANDLE Get() const { return m_handle; }
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool Close()
    {
        // With nothing open this counts as success. The handle is then marked invalid, so the
        // destructor's later call does nothing.
        const bool closed = !IsOpen() || CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE m_handle;
};

} // namespace

std::wstring ReadOldUninstallPath()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kOldInstallKey, FALSE);
    if (!key.GetHandle())
        key.Open(HKEY_LOCAL_MACHINE, kOldInstallKeyAlt, FALSE);
    return ReadUninstallValue(key);
}

std::wstring ReadNewUninstallPath()
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kNewInstallKey, FALSE);
    return ReadUninstallValue(key);
}

std::wstring BuildUninstallDocument(const std::wstring& appName)
{
    return L"<wap-provisioningdoc><characteristic type=\"UnInstall\"><characteristic type=\"" + EscapeXml(appName)
           + L"\"><parm name=\"uninstall\" value=\"1\"/></characteristic></characteristic></wap-provisioningdoc>";
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    // An empty search text is found at every position, so the loop below would not end.
    if (from.empty())
        return text;
    // The search resumes behind the inserted text, so a replacement that contains the search text
    // is not replaced again: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<BYTE> ReplaceInUtf16Bytes(const std::vector<BYTE>& bytes, const std::wstring& from,
                                      const std::wstring& to)
{
    std::wstring text(bytes.size() / 2, L'\0');
    // The low byte comes first: 0x41 0x00 becomes 0x0041, "A". Seven bytes give three characters,
    // and the seventh is added back at the end.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    text = ReplaceAll(std::move(text), from, to);
    std::vector<BYTE> out;
    out.reserve(text.size() * 2 + 1);
    for (wchar_t c : text) {
        out.push_back(static_cast<BYTE>(c));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (bytes.size() % 2)
        out.push_back(bytes.back());
    return out;
}

BOOL ReadWholeFile(const std::wstring& path, std::vector<BYTE>& bytes)
{
    bytes.clear();
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    // The size limit keeps the length within the DWORD that ReadFile takes; a larger file is
    // refused before memory is set aside.
    if (!file.IsOpen() || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7FFFFFFF)
        return FALSE;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    const DWORD length = static_cast<DWORD>(bytes.size());
    DWORD got = 0;
    // An empty file succeeds without a read, while a short read counts as failure. The vector
    // already has its full size by then, so its content means something only after TRUE.
    return !length || (ReadFile(file.Get(), bytes.data(), length, &got, nullptr) && got == length);
}

BOOL ReplaceFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes)
{
    // The temporary file shares the target's folder, since the final move does not allow a copy to
    // another volume.
    const std::wstring temp = path + L".tmp";
    CFileHandle file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen())
        return FALSE;
    DWORD written = 0;
    bool whole = bytes.empty()
                 || (WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
                     && written == bytes.size());
    // The data is flushed before the rename, so the target's name does not come to stand for bytes
    // still waiting in the cache.
    whole = whole && FlushFileBuffers(file.Get());
    // Close stands first so that it runs even after a failed write. The file was opened without
    // sharing and must be closed before it can be moved or deleted.
    whole = file.Close() && whole;
    if (whole && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return TRUE;
    DeleteFileW(temp.c_str());
    return FALSE;
}

BOOL MoveOldSetupLibrary(const std::wstring& oldUninstall, const std::wstring& newUninstall)
{
    const std::wstring oldDir = GetPathDirectory(oldUninstall);
    const std::wstring newDir = GetPathDirectory(newUninstall);
    std::wstring found, newFound;
    if (!FindFirstMatch(oldDir + L"\\" + kSetupLibraryPattern, found)
        || !FindFirstMatch(newDir + L"\\" + kSetupLibraryPattern, newFound) || !EqualsNoCase(found, newFound))
        return FALSE;
    // "STP12.dll" becomes "NEW12.dll". The replacement is case-sensitive but the file search is
    // not, so "stp12.dll" is found, stays unchanged and ends the move here.
    const std::wstring newName = ReplaceAll(found, L"STP", L"NEW");
    if (newName == found)
        return FALSE;
    const std::wstring from = oldDir + L"\\" + found;
    const std::wstring to = oldDir + L"\\" + newName;
    std::vector<BYTE> original;
    // The full old path is replaced, not the bare name. The order matters: if reading or rewriting
    // fails, the library has not been touched yet.
    if (!ReadWholeFile(oldUninstall, original)
        || !ReplaceFileBytes(oldUninstall, ReplaceInUtf16Bytes(original, from, to)))
        return FALSE;
    if (MoveFileW(from.c_str(), to.c_str()))
        return TRUE;
    // The uninstall file must not name a library that is not there.
    ReplaceFileBytes(oldUninstall, original);
    return FALSE;
}

void RemoveOldProduct(HWND dialog)
{
    SendConvertProgress(dialog, kRemovalProgress);
    SendConvertStatus(dialog, IDS_CONVERT_REMOVE);
    const std::wstring oldUninstall = ReadOldUninstallPath();
    const std::wstring newUninstall = ReadNewUninstallPath();
    if (!oldUninstall.empty() && !newUninstall.empty())
        MoveOldSetupLibrary(oldUninstall, newUninstall);
    for (const wchar_t* name : kOldProductNames) {
        LPWSTR result = nullptr;
        // The result text is allocated by the configuration manager and released here with
        // delete[]; starting from null keeps that valid when none is returned.
        DMProcessConfigXML(BuildUninstallDocument(name).c_str(), CFGFLAG_PROCESS, &result);
        delete[] result;
    }
}
