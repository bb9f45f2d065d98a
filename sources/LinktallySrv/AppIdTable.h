// The application-id table "AppIdMathing.dat": the numbers under which stored traffic names its
// applications, shared by every connection and month of the data folder.
#pragma once
#include "ReportHeap.h"
#include <string>
#include <unordered_map>
#include <vector>

// Traffic taken over from the older product; never in the file, named by resource string 191.
inline constexpr DWORD kOlderProductAppId = 0xF01D;
inline constexpr UINT IDS_OLDER_PRODUCT_APP = 191;
// The longest name the file may hold; a longer length word marks a damaged file.
inline constexpr DWORD kMaxAppIdNameChars = 259;

struct AppIdEntry {
    DWORD id;
    std::wstring name;
    const AppNameNode* node = nullptr; // interned on first use
};

class CAppIdTable {
public:
    // Empties the table and makes `path` its file; Read appends the file's entries.
    void Reset(const std::wstring& path);
    BOOL Read();
    std::vector<AppIdEntry>& Entries() { return m_entries; }
    const std::wstring& Path() const { return m_path; }

    // The id of the name (without regard to case); a new name gets the largest id + 1, handed
    // out only once its entry is in the file. 0 when no id could be given.
    DWORD GetAppIdByName(const std::wstring& name);
    // The same for a name node; the older product's node gives kOlderProductAppId.
    DWORD GetAppIdByNode(const AppNameNode* node);
    // The name node of an id; an id that is not in the table gives the one "unknown" node.
    const AppNameNode* GetAppNodeById(DWORD id);
    DWORD GetNextId() const;

private:
    // A table used before LoadAppIdTable reads the data folder's file first, so a new id never
    // repeats one the file holds.
    void EnsureLoaded();

    std::vector<AppIdEntry> m_entries;
    std::wstring m_path;
    DWORD m_idFloor = 0; // new ids lie above it
    std::unordered_map<const AppNameNode*, DWORD> m_idByNode;
};

CAppIdTable& GetAppIdTable();

// DataPath + "\AppIdMathing.dat".
std::wstring GetAppIdFilePath();
// Empties the process's table and reads the data folder's file into it; FALSE when the file is
// missing or too short for its count (the table keeps what could be read).
BOOL LoadAppIdTable();
// Appends the file's entries to the table in file order. The read stops, keeping the entries
// before it, at an entry cut short or with a name longer than 259 characters.
// `promised` receives the count the file gives.
BOOL ReadAppIdFile(const std::wstring& path, std::vector<AppIdEntry>& table, DWORD* promised = nullptr);
// Writes the entry after the last whole entry of the file, then the new count at offset 0, so a
// crash in between leaves the file as it was. FALSE when the entry is not in the file.
BOOL AppendAppId(const std::wstring& path, const AppIdEntry& entry);

DWORD GetAppIdByName(const std::wstring& name);
const AppNameNode* GetAppNodeById(DWORD id);
// The fixed node of ids the table does not know, and the node of the older product's traffic.
const AppNameNode* GetUnknownAppNode();
const AppNameNode* GetOlderProductAppNode();
