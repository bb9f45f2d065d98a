// The application-id table and its file.
#include "AppIdTable.h"
#include "AppNameNodes.h"
#include "DataFiles.h"
#include "LittleEndian.h"
#include "ResourceLibrary.h"
#include <algorithm>

namespace {

constexpr wchar_t kAppIdFileName[] = L"\\AppIdMathing.dat";
constexpr wchar_t kUnknownAppName[] = L"unknown";
// Shown for the older product's traffic only when the resource library lacks string 191.
constexpr wchar_t kOlderProductFallbackName[] = L"Celltally";
// A table this large is damaged; what lies beyond is not read.
constexpr DWORD kMaxAppIdFileBytes = 16 * 1024 * 1024;
// A file that promises 0xFFFFFFFF entries gives a floor of 0x7FFFFFFF, which leaves over two
// billion ids above it for new names.
constexpr DWORD kMaxIdFloor = 0x7FFFFFFF;

// Owns one file handle and closes it on every way out of a function, early returns included. The
// test is against INVALID_HANDLE_VALUE rather than null, because that is what CreateFileW returns
// on failure.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE h) : m_h(h) {}
    ~CFileHandle()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    HANDLE Get() const { return m_h; }
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

// Cuts the name at its first zero character, then at 259 characters, so "ab\0cd" becomes "ab".
// Look-up and file use the same form; comparing an uncut name would miss its own stored entry and
// give it a second id.
std::wstring StoredName(const std::wstring& name)
{
    const size_t end = name.find(L'\0');
    std::wstring stored = end == std::wstring::npos ? name : name.substr(0, end);
    if (stored.size() > kMaxAppIdNameChars)
        stored.resize(kMaxAppIdNameChars);
    return stored;
}

bool ReadWhole(HANDLE file, std::vector<BYTE>& bytes)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return false;
    // The cap is applied while the size still has 64 bits: a 5 GB file gives 16 MB here, not the
    // low 32 bits of its size.
    const DWORD length = size.QuadPart > kMaxAppIdFileBytes ? kMaxAppIdFileBytes : static_cast<DWORD>(size.QuadPart);
    bytes.resize(length);
    DWORD got = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    if (length && !ReadFile(file, bytes.data(), length, &got, nullptr))
        return false;
    bytes.resize(got);
    return true;
}

bool WriteAt(HANDLE file, DWORD offset, const std::vector<BYTE>& bytes)
{
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
           && written == bytes.size();
}

// The entries of a file image, up to the first that is cut short or damaged; `validEnd` is the
// offset after the last whole entry (4 for a file without entries) and `count` the number the
// file promises. False without a count.
bool ParseAppIdFile(const std::vector<BYTE>& bytes, std::vector<AppIdEntry>& table, DWORD& validEnd, DWORD& count)
{
    validEnd = 4;
    count = 0;
    CLeReader reader(bytes.data(), bytes.size());
    if (!reader.ReadU32(count))
        return false;
    for (DWORD i = 0; i < count; ++i) {
        DWORD id = 0;
        DWORD length = 0;
        // The length is checked before it is doubled, so 2 * length is at most 518. A damaged
        // length of 0x80000001 would otherwise double to 2 and pass the size test.
        if (!reader.ReadU32(id) || !reader.ReadU32(length) || length > kMaxAppIdNameChars
            || reader.Remaining() < 2 * length)
            break;
        std::wstring name(length, L'\0');
        const BYTE* chars = reader.Current();
        for (DWORD c = 0; c < length; ++c)
            name[c] = static_cast<wchar_t>(chars[2 * c] | chars[2 * c + 1] << 8);
        reader.Skip(2 * length);
        table.push_back({id, std::move(name), nullptr});
        // Moves only after a whole entry. A first entry with a three-character name takes 4 + 4 +
        // 6 = 14 bytes, so validEnd goes from 4 to 18.
        validEnd = static_cast<DWORD>(reader.Position());
    }
    return true;
}

std::vector<BYTE> EncodeEntry(const AppIdEntry& entry)
{
    const std::wstring name = StoredName(entry.name);
    std::vector<BYTE> bytes(8 + 2 * name.size());
    PutLe32(bytes.data(), entry.id);
    PutLe32(bytes.data() + 4, static_cast<DWORD>(name.size()));
    for (size_t c = 0; c < name.size(); ++c) {
        bytes[8 + 2 * c] = static_cast<BYTE>(name[c]);
        bytes[9 + 2 * c] = static_cast<BYTE>(name[c] >> 8);
    }
    return bytes;
}

} // namespace

void CAppIdTable::Reset(const std::wstring& path)
{
    m_entries.clear();
    m_idByNode.clear();
    m_path = path;
    m_idFloor = 0;
}

BOOL CAppIdTable::Read()
{
    // Stays 0 when the file cannot be opened or read, so a missing file sets no floor.
    DWORD count = 0;
    const BOOL read = ReadAppIdFile(m_path, m_entries, &count);
    // A file cut short lost entries whose ids stored traffic may use: new ids start above the
    // count the file promised (bounded, so a damaged count cannot use up every id).
    if (count > m_entries.size())
        m_idFloor = std::min<DWORD>(count, kMaxIdFloor);
    return read;
}

DWORD CAppIdTable::GetNextId() const
{
    // A file that promises 10 entries but yields 7, with ids 1 to 7, has floor 10, so the next id
    // is 11. Once saved, that entry keeps later ids above 10 even after a reload.
    DWORD largest = m_idFloor;
    for (const AppIdEntry& e : m_entries)
        if (e.id != kOlderProductAppId)
            largest = std::max(largest, e.id);
    // Unsigned arithmetic wraps 0xFFFFFFFF to 0. After 0xF01C the result is 0xF01E, since 0xF01D
    // is taken by the older product's traffic.
    DWORD next = largest + 1;
    if (next == kOlderProductAppId)
        ++next;
    return next; // 0 once every id is used
}

void CAppIdTable::EnsureLoaded()
{
    // The path doubles as the loaded mark. Reset sets it even when the read then fails, so a
    // missing file is tried once here and not at every look-up.
    if (m_path.empty()) {
        Reset(GetAppIdFilePath());
        Read();
    }
}

DWORD CAppIdTable::GetAppIdByName(const std::wstring& name)
{
    EnsureLoaded();
    const std::wstring stored = StoredName(name);
    for (const AppIdEntry& e : m_entries)
        if (CompareStringOrdinal(e.name.c_str(), static_cast<int>(e.name.size()), stored.c_str(),
                                 static_cast<int>(stored.size()), TRUE)
            == CSTR_EQUAL)
            return e.id;
    AppIdEntry entry{GetNextId(), stored, nullptr};
    // Saved before it enters the table: if the append fails, the table gets no entry, the caller
    // gets 0, and the next call for the name tries again.
    if (entry.id == 0 || !AppendAppId(m_path, entry))
        return 0;
    m_entries.push_back(std::move(entry));
    return m_entries.back().id;
}

DWORD CAppIdTable::GetAppIdByNode(const AppNameNode* node)
{
    if (!node)
        return 0;
    // Checked before the cache and the names, because going by name would put the older product
    // into the file under an ordinary id.
    if (node == GetOlderProductAppNode())
        return kOlderProductAppId;
    const auto it = m_idByNode.find(node);
    if (it != m_idByNode.end())
        return it->second;
    const DWORD id = GetAppIdByName(GetAppNodeName(node));
    // A failure is not cached, so a later call can still obtain an id. The node's address can
    // serve as the key because nodes are never freed.
    if (id)
        m_idByNode[node] = id;
    return id;
}

const AppNameNode* CAppIdTable::GetAppNodeById(DWORD id)
{
    if (id == kOlderProductAppId)
        return GetOlderProductAppNode();
    EnsureLoaded();
    for (AppIdEntry& e : m_entries) {
        if (e.id == id) {
            if (!e.node)
                e.node = InternAppName(e.name);
            return e.node;
        }
    }
    return GetUnknownAppNode();
}

CAppIdTable& GetAppIdTable()
{
    static CAppIdTable table;
    return table;
}

std::wstring GetAppIdFilePath()
{
    return GetDataPath() + kAppIdFileName;
}

BOOL LoadAppIdTable()
{
    CAppIdTable& table = GetAppIdTable();
    table.Reset(GetAppIdFilePath());
    return table.Read();
}

BOOL ReadAppIdFile(const std::wstring& path, std::vector<AppIdEntry>& table, DWORD* promised)
{
    // Sharing for writing lets this open succeed while AppendAppId has the file open.
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<BYTE> bytes;
    if (!file.IsOpen() || !ReadWhole(file.Get(), bytes))
        return FALSE;
    DWORD validEnd = 0;
    DWORD count = 0;
    const bool parsed = ParseAppIdFile(bytes, table, validEnd, count);
    if (promised)
        *promised = count;
    return parsed;
}

BOOL AppendAppId(const std::wstring& path, const AppIdEntry& entry)
{
    // Sharing for reading alone keeps a second writer out from the read to the final count; two
    // appends at once would pick the same offset, and one entry would be lost.
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<BYTE> bytes;
    if (!file.IsOpen() || !ReadWhole(file.Get(), bytes))
        return FALSE;
    std::vector<AppIdEntry> present;
    DWORD validEnd = 0;
    DWORD promised = 0;
    ParseAppIdFile(bytes, present, validEnd, promised);
    // Bytes after the last whole entry are a crash's unfinished entry or damage: keep a copy
    // before they are overwritten.
    if (bytes.size() > validEnd) {
        const std::wstring copy = path + L".bad";
        CFileHandle bad(CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!bad.IsOpen() || !WriteAt(bad.Get(), 0, bytes))
            return FALSE;
    }
    // The new end of file cuts off leftovers behind the entry, and the flush comes before the
    // count that includes the entry is written.
    if (!WriteAt(file.Get(), validEnd, EncodeEntry(entry)) || !SetEndOfFile(file.Get())
        || !FlushFileBuffers(file.Get())) {
        // Takes a partly written entry back by cutting the file at the end of the last whole one.
        SetFilePointer(file.Get(), static_cast<LONG>(validEnd), nullptr, FILE_BEGIN);
        SetEndOfFile(file.Get());
        return FALSE;
    }
    std::vector<BYTE> count(4);
    // Counts the entries found, not the old promise plus one: with 7 found of 10 promised it
    // writes 8, which matches what a reader can parse.
    PutLe32(count.data(), static_cast<DWORD>(present.size() + 1));
    return WriteAt(file.Get(), 0, count) && FlushFileBuffers(file.Get());
}

DWORD GetAppIdByName(const std::wstring& name)
{
    return GetAppIdTable().GetAppIdByName(name);
}

const AppNameNode* GetAppNodeById(DWORD id)
{
    return GetAppIdTable().GetAppNodeById(id);
}

const AppNameNode* GetUnknownAppNode()
{
    static const AppNameNode* node = InternAppName(kUnknownAppName);
    return node;
}

const AppNameNode* GetOlderProductAppNode()
{
    // Interned once, so later calls return the same node; GetAppIdByNode relies on this when it
    // compares addresses.
    static const AppNameNode* node = [] {
        const std::wstring text = LoadResString(IDS_OLDER_PRODUCT_APP);
        return InternAppName(text.empty() ? std::wstring(kOlderProductFallbackName) : text);
    }();
    return node;
}
