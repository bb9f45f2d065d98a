// A folder of this run's own under the temporary folder, for programs and libraries the
// installer writes and then runs: nothing else can have planted a file there first.
#pragma once
#include <windows.h>
#include <string>

class CPrivateTempFolder {
public:
    CPrivateTempFolder() = default;
    ~CPrivateTempFolder() { Remove(); }
    CPrivateTempFolder(const CPrivateTempFolder&) = delete;
    CPrivateTempFolder& operator=(const CPrivateTempFolder&) = delete;

    // Creates a new folder "<temp><prefix><unique>\"; false when none could be made.
    bool Create(const wchar_t* prefix);
    // The path of a file inside it.
    std::wstring PathOf(const wchar_t* name) const { return m_folder + name; }
    const std::wstring& Folder() const { return m_folder; }
    // Deletes every file made inside, then the folder.
    void Remove();

private:
    std::wstring m_folder;
};
