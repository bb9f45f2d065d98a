// Registry key wrapper: the one way the device programs read and write the registry.
// Reading a missing number or string writes the caller's default back, so every setting the
// programs use ends up in the registry with its default.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

// The product key under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kProductKey[] = L"Software\\Orn Labs\\Orn Linktally";

// Default of GetDWORD for a value that must not be written back; it is returned as is.
inline constexpr DWORD REGKEY_NO_DEFAULT = 0xDEF0;

class CRegistryKey {
public:
    CRegistryKey() = default;
    CRegistryKey(HKEY root, LPCWSTR subkey, BOOL create = TRUE, BOOL flushOnClose = TRUE,
                 REGSAM access = KEY_ALL_ACCESS);
    virtual ~CRegistryKey();

    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    BOOL Open(HKEY root, LPCWSTR subkey, BOOL create = TRUE, BOOL flushOnClose = TRUE,
              REGSAM access = KEY_ALL_ACCESS);
    BOOL Close();
    HKEY GetHandle() const { return m_hKey; }
    void Flush();

    DWORD GetDWORD(LPCWSTR name, DWORD defaultValue);
    BOOL QueryDWORD(LPCWSTR name, DWORD* value);
    BOOL SetDWORD(LPCWSTR name, DWORD value);
    std::wstring GetString(LPCWSTR name, LPCWSTR defaultValue = nullptr);
    BOOL SetString(LPCWSTR name, LPCWSTR value);
    BOOL SetString(LPCWSTR name, const std::wstring& value) { return SetString(name, value.c_str()); }
    BOOL QueryBinary(LPCWSTR name, void* buffer, DWORD* size);
    BOOL SetBinary(LPCWSTR name, const void* data, DWORD length);

    BOOL EnumFirstKey(std::wstring& name);
    BOOL EnumNextKey(std::wstring& name);
    BOOL EnumKey(std::wstring& name, DWORD index);

    DWORD GetDisposition() const { return m_disposition; }
    BOOL IsDirty() const { return m_dirty; }

private:
    BOOL ReadSubkeyName(std::wstring& name);

    HKEY m_hKey = nullptr;
    DWORD m_disposition = 0;
    DWORD m_enumIndex = 0;
    BOOL m_flushOnClose = TRUE;
    BOOL m_dirty = FALSE;
};

// Deletes parent\name with every subkey below it, deepest first; FALSE when it cannot be opened
// or a part of it cannot be deleted (what was deleted stays deleted).
BOOL DeleteKeyTree(HKEY parent, LPCWSTR name);

// A 64-bit number stored as an 8-byte REG_BINARY value, low-order byte first.
uint64_t ReadRegistryQword(HKEY root, LPCWSTR subkey, LPCWSTR name);
BOOL WriteRegistryQword(HKEY root, LPCWSTR subkey, LPCWSTR name, uint64_t value);

// Pointer checks; an unusable pointer gives 0 instead of a fault.
BOOL IsValidBuffer(const void* buffer, DWORD size, BOOL writable);
// maxLength: all bits set = no maximum.
BOOL IsValidString(LPCWSTR text, DWORD maxLength = 0xFFFFFFFF);
