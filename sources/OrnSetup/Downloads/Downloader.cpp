/*
 * Builds the list of files to fetch from the chosen components and offered products, then fetches
 * them on a worker thread. BuildDownloadList fills the shared list and reserves the names the
 * install writes itself; it has to run before DownloadThread, which walks the list and calls
 * DownloadFile once or twice per item. A file is opened with retries, named, copied in pieces, and
 * kept only when its SHA-256 matches a digest stored for its address. The worker reports to the
 * page by posted messages and asks it by sent ones. A cancel flag and two atomic handles let
 * another thread stop it.
 */
#include "Downloader.h"
#include "DeviceClass.h"
#include "DeviceSync/DeviceSync.h"
#include "Install/InstallEngine.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include "Wizard/FeaturesTree.h"
#include <algorithm>
#include <bcrypt.h>
#include <cwchar>
#include <cwctype>
#include <iterator>

namespace {

constexpr DWORD kPieceBytes = 10240;
constexpr int kAttempts = 5;
constexpr DWORD kOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                             INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES;

bool Cancelled(const DownloadContext& context)
{
    return context.cancel.load() != 0;
}

// Cuts text to N - 1 characters and always terminates it, so that a 70-character name in a
// 64-character field keeps its first 63.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text)
{
    const size_t n = std::min(text.size(), N - 1);
    wmemcpy(field, text.c_str(), n);
    field[n] = L'\0';
}

template <size_t N>
std::wstring FieldText(const wchar_t (&field)[N])
{
    return std::wstring(field, wcsnlen(field, N));
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* tail)
{
    const size_t n = wcslen(tail);
    return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, tail) == 0;
}

HINTERNET OpenSystemInternet()
{
    return InternetOpenW(L"OrnSetup/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
}

DWORD QueryStatus(HINTERNET request)
{
    DWORD status = 0, size = sizeof(status);
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return 0;
    return status;
}

std::wstring QueryText(HINTERNET request, DWORD what)
{
    wchar_t text[1024] = {};
    // One character is kept out of the size, so text stays terminated. A header that does not fit
    // makes the query fail and counts as absent.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (!HttpQueryInfoW(request, what, text, &size, nullptr))
        return {};
    return text;
}

// 0 stands for an unknown length, and FileTransfer then takes the end of the data as the end of
// the file. Up to 18 digits are read, which fit 64 bits.
uint64_t QueryContentLength(HINTERNET request)
{
    const std::wstring text = QueryText(request, HTTP_QUERY_CONTENT_LENGTH);
    if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos || text.size() > 18)
        return 0;
    return wcstoull(text.c_str(), nullptr, 10);
}

// "bytes N-M/T" starting at offset.
bool RangeStartsAt(const std::wstring& range, uint64_t offset)
{
    if (_wcsnicmp(range.c_str(), L"bytes ", 6) != 0)
        return false;
    const wchar_t* p = range.c_str() + 6;
    while (*p == L' ')
        ++p;
    // wcstoull would accept a sign or blanks, so the digit is checked first. "bytes
    // 2048-4095/4096" matches offset 2048 and no other.
    if (!iswdigit(*p))
        return false;
    wchar_t* end = nullptr;
    const uint64_t start = wcstoull(p, &end, 10);
    return end && *end == L'-' && start == offset;
}

bool IsDeviceName(const std::wstring& name)
{
    // Windows reserves these names with an extension too, so only the part before the first dot
    // counts: "com1.cab" is refused as "COM1".
    std::wstring base = name.substr(0, name.find(L'.'));
    for (wchar_t& c : base)
        c = static_cast<wchar_t>(towupper(c));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CLOCK$", L"CONIN$", L"CONOUT$"})
        if (base == device)
            return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           base[3] >= L'0' && base[3] <= L'9';
}

// Blocks until the page's window procedure returns, so the page's thread must not wait for the
// worker without handling sent messages. A cancel already set gives IDABORT with nothing sent,
// which the callers treat like any answer but IDRETRY.
int Ask(DownloadContext& context, UINT message, WPARAM wParam, LPARAM lParam = 0)
{
    if (Cancelled(context))
        return IDABORT;
    return static_cast<int>(SendMessageW(context.page, message, wParam, lParam));
}

// Does not wait, so lParam may carry numbers but no pointer to the worker's locals.
void Post(DownloadContext& context, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    PostMessageW(context.page, message, wParam, lParam);
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

void DeleteItemFiles(const DownloadItem& item)
{
    for (const wchar_t* path : {item.firstDestination, item.secondDestination}) {
        const size_t n = wcsnlen(path, kDownloadPathChars);
        if (n && path[n - 1] != L'\\')
            DeleteFileW(path);
    }
}

} // namespace

// The exchange hands the handle to one caller only, so the worker and a cancelling thread cannot
// both close it. Closing it also ends a WinINet call waiting on it.
void CloseSharedHandle(std::atomic<HINTERNET>& handle)
{
    if (HINTERNET taken = handle.exchange(nullptr))
        InternetCloseHandle(taken);
}

// ---------------------------------------------------------------------------------------------
// The list

std::wstring FillAddressTemplates(const std::wstring& address, const std::wstring& language, SIZE& screen)
{
    // Searches resume after the inserted text, so a value holding the marker itself cannot loop.
    // With "en" and a 480x640 screen, "a/%LANGUAGE%/%SCREEN%.cab" becomes "a/en/vga.cab". An empty
    // language leaves its marker in place.
    std::wstring result = address;
    if (!language.empty())
        for (size_t at = result.find(L"%LANGUAGE%"); at != std::wstring::npos; at = result.find(L"%LANGUAGE%", at + language.size()))
            result.replace(at, 10, language);
    if (result.find(L"%SCREEN%") == std::wstring::npos)
        return result;
    // The device is asked only when the marker occurs and the size is unknown. The answer goes
    // back through screen, so the next address in the list reuses it; if the device does not
    // answer, the class stays "qvga".
    if (screen.cx <= 0 || screen.cy <= 0) {
        HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        int width = 0, height = 0;
        if (QueryDeviceScreen(width, height)) {
            screen.cx = width;
            screen.cy = height;
        }
        SetCursor(old);
    }
    std::wstring screenClass = L"qvga";
    GetScreenClass(screen, screenClass);
    for (size_t at = result.find(L"%SCREEN%"); at != std::wstring::npos; at = result.find(L"%SCREEN%", at + screenClass.size()))
        result.replace(at, 8, screenClass);
    return result;
}

size_t BuildDownloadList(const CFeaturesTree* tree, const ProductTable* products)
{
    std::vector<ChosenComponent> components;
    if (tree) {
        const std::vector<Component>& records = tree->Records();
        for (size_t k = 0; k < records.size(); ++k)
            components.push_back({records[k].name, records[k].address1, records[k].address2, records[k].packageFile,
                                  records[k].iniFile, tree->IsChosen(k)});
    }
    return BuildDownloadList(components, products);
}

// Returns the number of files, not of items: an item with two addresses counts as 2. Without an
// install folder the list stays empty and 0 is returned.
size_t BuildDownloadList(const std::vector<ChosenComponent>& components, const ProductTable* products)
{
    CDownloadList& list = DownloadList();
    list.Clear();
    std::wstring folder;
    if (!GetInstallFolder(folder))
        return 0;

    // What the install writes itself.
    const SetupConfig& config = Setup().config;
    const std::wstring cab(config.CabFileName, wcsnlen(config.CabFileName, std::size(config.CabFileName)));
    list.Reserve(MainPackageName(cab.c_str()));
    list.Reserve(L"install.ini");
    list.Reserve(L"uninstall.exe");
    // Components that were not chosen are reserved too, so a download cannot take a name that
    // belongs to one of them.
    for (const ChosenComponent& c : components) {
        list.Reserve(FileNamePart(c.packageFile));
        list.Reserve(FileNamePart(c.iniFile));
    }
    const uint32_t offered = products ? std::min<uint32_t>(products->count, kMaxOfferedProducts) : 0;
    for (uint32_t slot = 0; slot < offered; ++slot) {
        const OtherProductRecord& p = products->slots[slot];
        list.Reserve(FileNamePart(FieldText(p.packageFile)));
        list.Reserve(FieldText(p.name) + L".ini");
    }

    size_t files = 0;
    auto add = [&](const std::wstring& name, const std::wstring& first, const std::wstring& second) {
        DownloadItem item = {};
        CopyField(item.name, name);
        CopyField(item.firstAddress, first);
        // Just the folder for now; DownloadFile replaces it with the full path once the name is
        // known. Without a second address both second fields stay empty, and DownloadThread tests
        // for that.
        CopyField(item.firstDestination, folder);
        if (!second.empty()) {
            CopyField(item.secondAddress, second);
            CopyField(item.secondDestination, folder);
        }
        list.Add(item);
        files += second.empty() ? 1 : 2;
    };
    for (const ChosenComponent& c : components)
        if (c.chosen && !c.address1.empty())
            add(c.name, c.address1, c.address2);

    const std::wstring language(Setup().languageCode, wcsnlen(Setup().languageCode, std::size(Setup().languageCode)));
    SIZE screen = {Setup().deviceScreenWidth, Setup().deviceScreenHeight};
    for (uint32_t slot = 0; slot < offered; ++slot) {
        const OtherProductRecord& p = products->slots[slot];
        const std::wstring address = FieldText(p.packageAddress);
        if (!p.checked || address.empty())
            continue;
        const std::wstring ini = FieldText(p.iniAddress);
        add(FieldText(p.name), FillAddressTemplates(address, language, screen),
            ini.empty() ? std::wstring() : FillAddressTemplates(ini, language, screen));
    }
    if (screen.cx > 0 && screen.cy > 0) {
        Setup().deviceScreenWidth = screen.cx;
        Setup().deviceScreenHeight = screen.cy;
    }
    return files;
}

// ---------------------------------------------------------------------------------------------
// File names

bool GetContentDispositionName(const wchar_t* header, std::wstring& name)
{
    if (!header)
        return false;
    std::wstring text = header;
    // The search runs on a lowercased copy of equal length, so the offset also fits the original,
    // whose letter case is kept. The header attachment; filename="Tool.CAB"; size=5 gives
    // Tool.CAB. The name may come out empty; IsAcceptableServerName refuses that.
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(towlower(c));
    const size_t at = lower.find(L"filename=");
    if (at == std::wstring::npos)
        return false;
    const size_t start = at + 9;
    const size_t end = text.find(L';', start);
    std::wstring value = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    std::wstring stripped;
    for (wchar_t c : value)
        if (c != L'"' && c != L'\'' && c != L' ' && c != L'\t')
            stripped += c;
    name = stripped;
    return true;
}

// The name comes from the server and becomes part of a local path, so only letters, digits, ".",
// "_" and "-" pass: no separator can lead out of the folder. The length test against 4 refuses a
// bare extension.
bool IsAcceptableServerName(const std::wstring& name, bool first)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (wchar_t c : name)
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' ||
              c == L'_' || c == L'-'))
            return false;
    if (!EndsWithNoCase(name, first ? L".cab" : L".ini") || name.size() == 4)
        return false;
    return !IsDeviceName(name) && !DownloadList().IsReserved(name);
}

// Builds a name from the display name when the server's is missing or refused. "My Tool+" gives
// "My_Tool.cab", a device name such as "CON" gives "downloadCON.cab", and a taken name gets "_2",
// "_3" and so on. With at most 48 characters for the base the result stays below 64.
std::wstring DerivedFileName(const wchar_t* displayName, bool first)
{
    std::wstring base;
    for (const wchar_t* p = displayName; *p && base.size() < 48; ++p) {
        const wchar_t c = *p;
        if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_')
            base += c;
        else if (c == L' ' && !base.empty() && base.back() != L'_')
            base += L'_';
    }
    if (base.empty() || IsDeviceName(base))
        base = L"download" + base;
    const wchar_t* extension = first ? L".cab" : L".ini";
    std::wstring name = base + extension;
    for (int n = 2; DownloadList().IsReserved(name) && n < 1000; ++n)
        name = base + L"_" + std::to_wstring(n) + extension;
    return name;
}

// ---------------------------------------------------------------------------------------------
// Digests

bool Sha256OfFile(const wchar_t* path, uint8_t digest[32])
{
    // DownloadFile still holds the file open for writing at this point, so write sharing is needed
    // for this open to succeed.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    static thread_local BYTE buffer[65536];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
            ok = false;
            break;
        }
        if (!got)
            break;
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, buffer, got, 0));
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, 32, 0));
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    CloseHandle(file);
    return ok;
}

// A line is 64 hex digits, a space and an address, hence at least 66 characters. Lines that do not
// fit are skipped, including the empty one between "\r" and "\n".
void CDigestTable::Parse(const std::wstring& text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Set even for empty text; Matches relies on it to stop after one load.
    m_loaded = true;
    m_entries.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(at, end - at);
        at = end + 1;
        Entry entry = {};
        if (line.size() < 66 || line[64] != L' ')
            continue;
        bool ok = true;
        for (size_t i = 0; i < 32 && ok; ++i) {
            const int hi = HexValue(line[2 * i]), lo = HexValue(line[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            entry.digest[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        entry.address = line.substr(65);
        if (ok && !entry.address.empty())
            m_entries.push_back(entry);
    }
}

// Loads the table from the resource at the first call. The inner braces release the lock before
// Parse, which takes the same mutex. A missing resource leaves the table empty, so that no
// download matches. Addresses are compared exactly, letter case included.
bool CDigestTable::Matches(const std::wstring& address, const uint8_t digest[32])
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_loaded) {
            for (const Entry& entry : m_entries)
                if (entry.address == address && memcmp(entry.digest, digest, 32) == 0)
                    return true;
            return false;
        }
    }
    BYTE* data = nullptr;
    DWORD size = 0;
    std::wstring text;
    if (LoadFileResource(kFileDownloadDigests, &data, &size, false)) {
        text.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        delete[] data;
    }
    Parse(text);
    return Matches(address, digest);
}

CDigestTable& DownloadDigests()
{
    static CDigestTable table;
    return table;
}

bool IsVerifiedDownload(const wchar_t* address, const wchar_t* path)
{
    uint8_t actual[32] = {};
    return Sha256OfFile(path, actual) && DownloadDigests().Matches(address, actual);
}

// ---------------------------------------------------------------------------------------------
// The worker

HINTERNET OpenUrlWithRetry(DownloadContext& context, HINTERNET internet, const wchar_t* address, size_t index,
                           bool first, uint64_t resumeAt)
{
    // Returns an open request that the caller must close, or null after a cancel or an answer
    // other than Retry. Five tries, each followed by a pause, come before each question to the
    // page.
    const std::wstring headers = resumeAt ? L"Range: bytes=" + std::to_wstring(resumeAt) + L"-\r\n" : std::wstring();
    for (;;) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (Cancelled(context))
                return nullptr;
            HINTERNET request = InternetOpenUrlW(internet, address, headers.empty() ? nullptr : headers.c_str(),
                                                 headers.empty() ? 0 : static_cast<DWORD>(-1L), kOpenFlags, 0);
            if (request) {
                const DWORD status = QueryStatus(request);
                // 206 is accepted only for a resumed request. A server that ignores the range
                // answers 200 with the whole file, and Reopen then starts over.
                if (status == HTTP_STATUS_OK || (resumeAt && status == HTTP_STATUS_PARTIAL_CONTENT))
                    return request;
                InternetCloseHandle(request);
            }
            Sleep(context.pauseMs);
        }
        if (Ask(context, WM_DOWNLOAD_OPEN_FAILED, DownloadParam(index, first)) != IDRETRY)
            return nullptr;
    }
}

namespace {

// One file into an open local file; the request is the context's. False after a prompt that was
// not answered with Retry, a failed reopen or a cancel.
enum class ReadResult { Complete, Failed };

// State of one file's copy. received counts the bytes written to the file and is also the offset
// for a resume; expected is the full length, or 0 when unknown. The file handle stays the caller's
// to close.
struct FileTransfer {
    DownloadContext& context;
    size_t index;
    bool first;
    const wchar_t* address;
    HANDLE file;
    uint64_t received = 0;
    uint64_t expected = 0;

    bool Restart(HINTERNET request, bool announce)
    {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        if (!SetEndOfFile(file))
            return false;
        received = 0;
        expected = QueryContentLength(request);
        if (announce)
            Post(context, WM_DOWNLOAD_FILE_BEGIN, DownloadParam(index, first), static_cast<LPARAM>(expected));
        return true;
    }

    // Reopens at the bytes kept; appends on a 206 from there, else starts the file over.
    bool Reopen()
    {
        CloseSharedHandle(context.request);
        HINTERNET request = OpenUrlWithRetry(context, context.internet.load(), address, index, first, received);
        if (!request)
            return false;
        context.request.store(request);
        // A cancel that came before the store found no request to close, so the flag is checked
        // again after it.
        if (Cancelled(context)) {
            CloseSharedHandle(context.request);
            return false;
        }
        // A 206 alone is not enough: bytes from another offset would be appended in the wrong
        // place.
        if (received && QueryStatus(request) == HTTP_STATUS_PARTIAL_CONTENT &&
            RangeStartsAt(QueryText(request, HTTP_QUERY_CONTENT_RANGE), received)) {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(received);
            if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
                return false;
            // The length sent with a 206 covers the remainder: 4096 bytes kept and 6144 announced
            // make 10240.
            const uint64_t rest = QueryContentLength(request);
            expected = rest ? received + rest : 0;
            return true;
        }
        return Restart(request, true);
    }

    // Copies piece by piece until the data ends. A piece gets up to five read attempts; when they
    // fail, or the write does, the page is asked and Retry goes through Reopen.
    ReadResult Run()
    {
        static thread_local BYTE piece[kPieceBytes];
        for (;;) {
            if (Cancelled(context))
                return ReadResult::Failed;
            DWORD got = 0;
            bool read = false;
            bool written = true;
            for (int attempt = 0; attempt < kAttempts && !read; ++attempt) {
                got = 0;
                HINTERNET request = context.request.load();
                // Only what has arrived is read, so that a slow body never holds a read (and a
                // cancel) for long.
                DWORD available = 0;
                // If the query fails, a full piece is asked for, so that the read itself shows the
                // error. Zero bytes available is treated the same, as that is how the end of the
                // data appears.
                if (request && !InternetQueryDataAvailable(request, &available, 0, 0))
                    available = sizeof(piece);
                const DWORD want = available ? std::min<DWORD>(available, sizeof(piece)) : sizeof(piece);
                if (request && InternetReadFile(request, piece, want, &got))
                    // An end before the announced length is a failed read.
                    read = got > 0 || !expected || received >= expected;
                Sleep(context.pauseMs);
                if (Cancelled(context))
                    return ReadResult::Failed;
            }
            if (read && !got)
                return ReadResult::Complete;
            if (read) {
                DWORD done = 0;
                // received grows only after a whole write, so a partly written piece does not
                // stay: Reopen goes back to received and truncates there, or starts the file over.
                written = WriteFile(file, piece, got, &done, nullptr) && done == got;
                if (written) {
                    received += got;
                    Post(context, WM_DOWNLOAD_FILE_BYTES, DownloadParam(index, first), static_cast<LPARAM>(got));
                    continue;
                }
            }
            if (Ask(context, WM_DOWNLOAD_READ_FAILED, DownloadParam(index, first)) != IDRETRY || !Reopen())
                return ReadResult::Failed;
        }
    }
};

} // namespace

// Fetches one of the item's two files and returns true only once it is verified and closed. On
// failure a file already created is deleted; the item stays in the list for DownloadThread to
// remove.
bool DownloadFile(DownloadContext& context, size_t index, bool first)
{
    CDownloadList& list = DownloadList();
    DownloadItem item;
    if (!list.Get(index, item))
        return false;
    const std::wstring address = first ? FieldText(item.firstAddress) : FieldText(item.secondAddress);
    const std::wstring folder = first ? FieldText(item.firstDestination) : FieldText(item.secondDestination);
    HINTERNET request = OpenUrlWithRetry(context, context.internet.load(), address.c_str(), index, first);
    if (!request)
        return false;
    context.request.store(request);

    std::wstring name;
    if (!GetContentDispositionName(QueryText(request, HTTP_QUERY_CONTENT_DISPOSITION).c_str(), name) ||
        !IsAcceptableServerName(name, first))
        name = DerivedFileName(item.name, first);
    const std::wstring path = folder + name;
    if (path.size() >= kDownloadPathChars) {
        CloseSharedHandle(context.request);
        return false;
    }
    // Taken at once, so that later files cannot pick it. Whichever way it was chosen, the name
    // ends in a four-character extension, so cutting 4 below leaves the base: "Tool.cab" also
    // reserves "Tool.ini".
    list.Reserve(name);
    // The file's own ini, when the install writes one for it, is taken as well.
    if (first && !item.secondAddress[0])
        list.Reserve(name.substr(0, name.size() - 4) + L".ini");
    // Stored before the file is created, so that DeleteItemFiles can find it if the item fails
    // later, for example on its second file.
    CopyField(first ? item.firstDestination : item.secondDestination, path);
    list.Set(index, item);

    // Shared for reading only: the digest is taken while the file is still held.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        CloseSharedHandle(context.request);
        return false;
    }
    FileTransfer transfer{context, index, first, address.c_str(), file};
    transfer.Restart(request, true);
    for (;;) {
        bool ok = transfer.Run() == ReadResult::Complete;
        ok = ok && FlushFileBuffers(file);
        if (!ok || Cancelled(context)) {
            CloseHandle(file);
            CloseSharedHandle(context.request);
            if (Cancelled(context))
                CloseSharedHandle(context.internet);
            DeleteFileW(path.c_str());
            return false;
        }
        CloseSharedHandle(context.request);
        // A package is code the device will run: only the build's own files pass.
        if (IsVerifiedDownload(address.c_str(), path.c_str()))
            break;
        // A digest mismatch is put to the page as a read failure. Retry fetches the file from the
        // start, since bytes that failed the check are no basis for a resume.
        if (Ask(context, WM_DOWNLOAD_READ_FAILED, DownloadParam(index, first)) != IDRETRY) {
            CloseHandle(file);
            DeleteFileW(path.c_str());
            return false;
        }
        request = OpenUrlWithRetry(context, context.internet.load(), address.c_str(), index, first);
        if (!request) {
            CloseHandle(file);
            DeleteFileW(path.c_str());
            return false;
        }
        context.request.store(request);
        if (!transfer.Restart(request, true)) {
            CloseHandle(file);
            CloseSharedHandle(context.request);
            DeleteFileW(path.c_str());
            return false;
        }
    }
    if (!CloseHandle(file)) {
        DeleteFileW(path.c_str());
        return false;
    }
    Post(context, WM_DOWNLOAD_FILE_DONE);
    return true;
}

// Works through the list until it is done, declined or cancelled. The context belongs to the
// starter and must outlive the thread.
DWORD WINAPI DownloadThread(void* parameter)
{
    DownloadContext& context = *static_cast<DownloadContext*>(parameter);
    CDownloadList& list = DownloadList();
    HINTERNET (*open)() = context.openInternet ? context.openInternet : OpenSystemInternet;
    HINTERNET internet = nullptr;
    while (!internet) {
        for (int attempt = 0; attempt < kAttempts && !internet; ++attempt) {
            if (Cancelled(context))
                return 0;
            internet = open();
            Sleep(context.pauseMs);
        }
        // Without a connection nothing can be fetched, so the list is emptied and no item is left
        // for the install step.
        if (!internet && Ask(context, WM_DOWNLOAD_NO_INTERNET, 0) != IDRETRY) {
            list.Clear();
            return 0;
        }
    }
    context.internet.store(internet);
    if (Cancelled(context)) {
        CloseSharedHandle(context.internet);
        return 0;
    }
    for (size_t index = 0; index < list.Count();) {
        if (Cancelled(context)) {
            CloseSharedHandle(context.internet);
            return 0;
        }
        DownloadItem item;
        if (!list.Get(index, item))
            break;
        // DownloadFile writes the full path into the list, not into this copy, which is why a
        // failure reads the item again before deleting its files.
        bool ok = DownloadFile(context, index, true);
        if (ok && item.secondAddress[0])
            ok = DownloadFile(context, index, false);
        if (ok) {
            ++index;
            continue;
        }
        // A failed item is not installed: its files go with it.
        if (list.Get(index, item))
            DeleteItemFiles(item);
        // The next item moves into the same index, so index advances only after a success.
        list.RemoveAt(index);
    }
    CloseSharedHandle(context.internet);
    if (!Cancelled(context))
        Post(context, WM_DOWNLOAD_ALL_DONE);
    return 0;
}
