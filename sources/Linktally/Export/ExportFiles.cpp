// Export view files.
#include "ExportFiles.h"
#include "DataFiles.h"

namespace {

// Makes the name of a temporary export file and moves the finished file to its target. The name is
// bounded before the service gets it, and the move gives up the temporary file whatever the
// outcome, so a caller has nothing left to delete.
constexpr size_t kTimeDigitsMax = 10; // a 32-bit time value
constexpr wchar_t kTempExtension[] = L".tmp";

bool IsReadOnlyFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a target that does not
    // exist yet would count as read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

} // namespace

std::wstring BuildExportTempPath(const std::wstring& connection, DWORD timeValue)
{
    // 259 less 27 for the folder, 10 for the digits and 4 for the extension leaves 218 characters.
    const size_t nameMax = kExportPathMax - (std::size(kExportTempFolder) - 1) - kTimeDigitsMax
                           - (std::size(kTempExtension) - 1);
    std::wstring name = SanitizeFileNamePart(connection);
    if (name.size() > nameMax) {
        size_t cut = nameMax;
        // Never half a surrogate pair.
        if (IS_HIGH_SURROGATE(name[cut - 1]))
            --cut;
        name.resize(cut);
    }
    return kExportTempFolder + name + std::to_wstring(timeValue) + kTempExtension;
}

bool MoveExportFile(const std::wstring& temp, const std::wstring& target)
{
    bool moved = false;
    if (!IsReadOnlyFile(target)) {
        moved = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        if (!moved && GetLastError() == ERROR_NOT_SAME_DEVICE) {
            // Across volumes: a whole copy beside the target first, so a failed copy never
            // leaves the target half written.
            const std::wstring copy = target + L"." + std::to_wstring(GetCurrentProcessId()) + kTempExtension;
            if (CopyFileW(temp.c_str(), copy.c_str(), TRUE)) {
                moved = MoveFileExW(copy.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
                if (!moved)
                    DeleteFileW(copy.c_str());
            }
        }
    }
    // After a rename there is nothing left to delete here; after a copy or a failure this removes
    // the source.
    DeleteFileW(temp.c_str());
    return moved;
}
