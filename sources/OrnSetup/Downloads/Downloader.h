// Fetching the chosen components and products before the install: the list, the worker thread
// and its messages to the downloading page, and the check of every fetched file.
#pragma once
#include <windows.h>
#include <wininet.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include "DownloadList.h"
#include "OtherProducts.h"

struct Component;
class CFeaturesTree;

// From the worker to the page. The first parameter of the per-file messages holds the item index
// in bits 0-15 and the first-file flag in bits 16-23.
inline constexpr UINT WM_DOWNLOAD_FILE_BEGIN = WM_APP + 0x1E;   // posted; size or 0
inline constexpr UINT WM_DOWNLOAD_FILE_BYTES = WM_APP + 0x1F;   // posted; bytes just written
inline constexpr UINT WM_DOWNLOAD_FILE_DONE = WM_APP + 0x20;    // posted
inline constexpr UINT WM_DOWNLOAD_ALL_DONE = WM_APP + 0x21;     // posted
inline constexpr UINT WM_DOWNLOAD_NO_INTERNET = WM_APP + 0x22;  // sent; the answer is the button
inline constexpr UINT WM_DOWNLOAD_OPEN_FAILED = WM_APP + 0x23;  // sent
inline constexpr UINT WM_DOWNLOAD_READ_FAILED = WM_APP + 0x24;  // sent

inline WPARAM DownloadParam(size_t index, bool first)
{
    return static_cast<WPARAM>((index & 0xFFFF) | (first ? 0x10000u : 0u));
}
inline size_t DownloadParamIndex(WPARAM wParam) { return wParam & 0xFFFF; }
inline bool DownloadParamFirst(WPARAM wParam) { return ((wParam >> 16) & 0xFF) != 0; }

// FILE resource of the build: UTF-16 lines "<SHA-256 in hex> <address>", one for every file the
// build may fetch, by its address after the templates were filled.
inline constexpr UINT kFileDownloadDigests = 151;

// One run of the worker. The page and the worker share the handles: whoever takes a handle out
// (an atomic exchange) closes it, so each is closed once; closing makes a pending call return.
struct DownloadContext {
    HWND page = nullptr;
    std::atomic<HINTERNET> internet{nullptr};
    std::atomic<HINTERNET> request{nullptr};
    std::atomic<LONG> cancel{0};
    // How the internet handle is opened; the system's by default.
    HINTERNET (*openInternet)() = nullptr;
    DWORD pauseMs = 100;
};
void CloseSharedHandle(std::atomic<HINTERNET>& handle);

struct ChosenComponent {
    std::wstring name;
    std::wstring address1;
    std::wstring address2;
    std::wstring packageFile;
    std::wstring iniFile;
    bool chosen = false;
};

// Clears and fills the download list; the number of files to fetch. Without an install folder
// (no application manager, or an unusable AppFolderName) nothing is to be fetched.
size_t BuildDownloadList(const CFeaturesTree* tree, const ProductTable* products);
size_t BuildDownloadList(const std::vector<ChosenComponent>& components, const ProductTable* products);
// "%LANGUAGE%" by the language code when there is one, "%SCREEN%" by the class of the screen
// (asked of the device the first time it is needed when screen is 0 x 0).
std::wstring FillAddressTemplates(const std::wstring& address, const std::wstring& language, SIZE& screen);

DWORD WINAPI DownloadThread(void* context);
bool DownloadFile(DownloadContext& context, size_t index, bool first);
// The opened request (status 200; 200 or 206 when resuming at a byte offset) or null.
HINTERNET OpenUrlWithRetry(DownloadContext& context, HINTERNET internet, const wchar_t* address, size_t index,
                           bool first, uint64_t resumeAt = 0);

// The text after "filename=" up to the next ";" or the end, quotes and blanks stripped.
bool GetContentDispositionName(const wchar_t* header, std::wstring& name);
// A server's name counts only as 1-64 of [A-Za-z0-9._-], ending ".cab" for an item's first file
// and ".ini" for its second, no device name, and none the install writes or an earlier download
// took.
bool IsAcceptableServerName(const std::wstring& name, bool first);
// The name a file gets without an acceptable server name: from the item's display name.
std::wstring DerivedFileName(const wchar_t* displayName, bool first);

// SHA-256 of a file; false when it cannot be read.
bool Sha256OfFile(const wchar_t* path, uint8_t digest[32]);
// The digests of the build (FILE 151, read on first use) or of a text given instead.
class CDigestTable {
public:
    void Parse(const std::wstring& text);
    bool Matches(const std::wstring& address, const uint8_t digest[32]);

private:
    struct Entry {
        std::wstring address;
        uint8_t digest[32];
    };
    std::mutex m_lock;
    bool m_loaded = false;
    std::vector<Entry> m_entries;
};
CDigestTable& DownloadDigests();
// Whether the build lists this address with the file's digest.
bool IsVerifiedDownload(const wchar_t* address, const wchar_t* path);
