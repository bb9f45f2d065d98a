// The shell's registry string read: one value into a caller's buffer, always terminated.
#include "Shell.h"

extern "C" HRESULT WINAPI ShellRegistryGetString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPWSTR buffer,
                                                 UINT cchBuffer)
{
    if (!buffer || cchBuffer == 0)
        return E_INVALIDARG;
    buffer[0] = L'\0';
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root, subKey, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    DWORD type = 0;
    // One WCHAR is held back so that the terminator written after the read stays in bounds: a
    // 16-character buffer offers 30 bytes, so bytes / 2 gives at most index 15.
    DWORD bytes = (cchBuffer - 1) * sizeof(WCHAR);
    rc = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
        rc = ERROR_DATATYPE_MISMATCH;
    if (rc != ERROR_SUCCESS) {
        // The query may already have copied a value of another type here, so the buffer is emptied
        // before the error is returned.
        buffer[0] = L'\0';
        return HRESULT_FROM_WIN32(rc);
    }
    buffer[bytes / sizeof(WCHAR)] = L'\0';
    return S_OK;
}
