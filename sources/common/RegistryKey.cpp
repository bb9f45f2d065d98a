// Registry key wrapper.
#include "RegistryKey.h"
#include <iterator>
#include <vector>

// Wraps one open registry key and reads and writes typed values through it. Open gives the object
// its handle, the value methods work on that handle, and Close or the destructor releases it. The
// constructor cannot return Open's result, so callers test GetHandle before relying on the key.
// Creating a key or calling a setter marks the object dirty, and Close flushes only a dirty key
// that was opened with flushOnClose. The free functions below store 64-bit numbers through a
// short-lived object and delete whole key trees with direct registry calls.
CRegistryKey::CRegistryKey(HKEY root, LPCWSTR subkey, BOOL create, BOOL flushOnClose, REGSAM access)
{
    Open(root, subkey, create, flushOnClose, access);
}

CRegistryKey::~CRegistryKey()
{
    Close();
}

BOOL CRegistryKey::Open(HKEY root, LPCWSTR subkey, BOOL create, BOOL flushOnClose, REGSAM access)
{
    // The old key is closed before the fields change, because Close decides on flushing by the old
    // key's m_flushOnClose and m_dirty.
    if (m_hKey)
        Close();
    m_flushOnClose = flushOnClose;
    m_dirty = FALSE;
    m_enumIndex = 0;
    if (!IsValidString(subkey))
        return FALSE;
    if (create) {
        DWORD disposition = 0;
        if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, access, nullptr, &m_hKey, &disposition) != ERROR_SUCCESS) {
            // A null m_hKey is how every other method recognises that no key is open, so a failed
            // call must leave it null.
            m_hKey = nullptr;
            return FALSE;
        }
        // Stays 0 for a key opened without create, so GetDisposition tells created or existing
        // only after a creating Open.
        m_disposition = disposition;
        if (disposition == REG_CREATED_NEW_KEY)
            m_dirty = TRUE;
        return TRUE;
    }
    if (RegOpenKeyExW(root, subkey, 0, access, &m_hKey) != ERROR_SUCCESS) {
        m_hKey = nullptr;
        return FALSE;
    }
    return TRUE;
}

BOOL CRegistryKey::Close()
{
    // Without an open key this only resets the fields, so a second Close, or the destructor after
    // Close, does no harm. The flush has to come before RegCloseKey, while the handle is still
    // valid.
    if (m_hKey) {
        if (m_flushOnClose && m_dirty)
            RegFlushKey(m_hKey);
        RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    m_disposition = 0;
    m_enumIndex = 0;
    return TRUE;
}

void CRegistryKey::Flush()
{
    if (m_hKey)
        RegFlushKey(m_hKey);
}

DWORD CRegistryKey::GetDWORD(LPCWSTR name, DWORD defaultValue)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LONG r = m_hKey ? RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size)
                          : ERROR_INVALID_HANDLE;
    if (r == ERROR_SUCCESS)
        return value;
    // With this default nothing is written. A stored number equal to REGKEY_NO_DEFAULT looks the
    // same as a missing one; QueryDWORD tells them apart.
    if (defaultValue == REGKEY_NO_DEFAULT)
        return REGKEY_NO_DEFAULT;
    // A stored value too long for a number is not ours to replace: answer the default, keep it.
    if (r == ERROR_MORE_DATA)
        return defaultValue;
    if (m_hKey)
        RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&defaultValue), sizeof(defaultValue));
    return defaultValue;
}

BOOL CRegistryKey::QueryDWORD(LPCWSTR name, DWORD* value)
{
    if (!m_hKey || !IsValidBuffer(value, sizeof(DWORD), TRUE))
        return FALSE;
    // Read into a local first, so the caller's variable keeps its old content when the query
    // fails.
    DWORD read = 0;
    DWORD size = sizeof(read);
    if (RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) != ERROR_SUCCESS)
        return FALSE;
    *value = read;
    return TRUE;
}

BOOL CRegistryKey::SetDWORD(LPCWSTR name, DWORD value)
{
    if (!IsValidString(name))
        return FALSE;
    m_dirty = TRUE;
    return m_hKey && RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                    sizeof(value)) == ERROR_SUCCESS;
}

std::wstring CRegistryKey::GetString(LPCWSTR name, LPCWSTR defaultValue)
{
    if (!IsValidString(name))
        return std::wstring();
    const bool hasDefault = IsValidString(defaultValue);
    DWORD type = 0;
    DWORD size = 0;
    // The first query asks only for type and byte count, so that the buffer can be sized.
    if (m_hKey && RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // A value of another type is left as stored: the default is answered but not written over
        // it.
        if (type != REG_SZ)
            return hasDefault ? std::wstring(defaultValue) : std::wstring();
        // Room for an odd byte count and one more terminator: unterminated data is read whole.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
        DWORD got = size;
        if (RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) == ERROR_SUCCESS)
            return std::wstring(buffer.data());
    }
    if (!hasDefault)
        return std::wstring();
    // Goes through SetString, so writing a default back also marks the key dirty.
    SetString(name, defaultValue);
    return std::wstring(defaultValue);
}

BOOL CRegistryKey::SetString(LPCWSTR name, LPCWSTR value)
{
    if (!IsValidString(name) || !IsValidString(value))
        return FALSE;
    m_dirty = TRUE;
    // The length is in bytes and counts the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    return m_hKey && RegSetValueExW(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
}

// On entry size holds the buffer's capacity in bytes, on return the value's length. A null buffer
// with a size asks for the length alone.
BOOL CRegistryKey::QueryBinary(LPCWSTR name, void* buffer, DWORD* size)
{
    if (buffer && size && *size && !IsValidBuffer(buffer, *size, TRUE))
        return FALSE;
    return m_hKey && RegQueryValueExW(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(buffer), size) == ERROR_SUCCESS;
}

BOOL CRegistryKey::SetBinary(LPCWSTR name, const void* data, DWORD length)
{
    if (!IsValidBuffer(data, length, FALSE))
        return FALSE;
    m_dirty = TRUE;
    return m_hKey && RegSetValueExW(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), length) == ERROR_SUCCESS;
}

BOOL CRegistryKey::ReadSubkeyName(std::wstring& name)
{
    wchar_t buffer[260];
    // Key names have at most 255 characters, so 260 is enough. The call takes the capacity with
    // the terminator and gives back the length without it.
    DWORD length = 260;
    if (m_hKey && RegEnumKeyExW(m_hKey, m_enumIndex, buffer, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        name.assign(buffer, length);
        return TRUE;
    }
    name.clear();
    return FALSE;
}

BOOL CRegistryKey::EnumFirstKey(std::wstring& name)
{
    m_enumIndex = 0;
    return ReadSubkeyName(name);
}

// Continues from the index last used, so it follows EnumFirstKey or EnumKey. Adding or deleting
// subkeys during the walk shifts the indexes and can skip or repeat names.
BOOL CRegistryKey::EnumNextKey(std::wstring& name)
{
    ++m_enumIndex;
    return ReadSubkeyName(name);
}

BOOL CRegistryKey::EnumKey(std::wstring& name, DWORD index)
{
    m_enumIndex = index;
    return ReadSubkeyName(name);
}

uint64_t ReadRegistryQword(HKEY root, LPCWSTR subkey, LPCWSTR name)
{
    CRegistryKey key(root, subkey, FALSE, TRUE, KEY_ALL_ACCESS);
    // Zeroed so that a shorter stored value reads with zero high bytes: the two bytes 01 02 give
    // 0x0201.
    BYTE bytes[8] = {};
    DWORD size = sizeof(bytes);
    if (!key.GetHandle() || !key.QueryBinary(name, bytes, &size))
        return 0;
    uint64_t value = 0;
    // Runs from the high-order byte down, each step shifting the earlier bytes up by eight bits.
    // The result 0 stands for a missing value as well as a stored zero.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

BOOL WriteRegistryQword(HKEY root, LPCWSTR subkey, LPCWSTR name, uint64_t value)
{
    // Creates the subkey when it is missing. If that fails the handle is null and SetBinary
    // returns FALSE.
    CRegistryKey key(root, subkey, TRUE, TRUE, KEY_ALL_ACCESS);
    BYTE bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
    return key.SetBinary(name, bytes, sizeof(bytes));
}

BOOL IsValidBuffer(const void* buffer, DWORD /*size*/, BOOL /*writable*/)
{
    return buffer != nullptr;
}

BOOL IsValidString(LPCWSTR text, DWORD /*maxLength*/)
{
    // An empty text passes, so SetString can store one as a lone terminator.
    return text != nullptr;
}

BOOL DeleteKeyTree(HKEY parent, LPCWSTR name)
{
    HKEY key = nullptr;
    if (!name || RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return FALSE;
    for (;;) {
        wchar_t subkey[260];
        DWORD length = static_cast<DWORD>(std::size(subkey));
        // Index 0 each time, because deleting a subkey moves the next one into its place; a rising
        // index would skip every second one. When none is left the key itself can go, since
        // RegDeleteKeyW refuses a key that still has subkeys.
        if (RegEnumKeyExW(key, 0, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return RegDeleteKeyW(parent, name) == ERROR_SUCCESS;
        }
        // Stopping here also keeps the loop finite: a subkey that cannot be deleted would come
        // back at index 0 forever.
        if (!DeleteKeyTree(key, subkey)) {
            RegCloseKey(key);
            return FALSE;
        }
    }
}
