// Tariff database download: connection manager, one HTTP GET into a temporary file, checks, and
// a one-step replace of the database.
#include "TariffDownload.h"
#include "ConnMgr.h"
#include "DataFiles.h"
#include "RegistryKey.h"
#include "ResourceLibrary.h"
#include "TariffDb.h"
#include <wininet.h>
#include <string>

namespace {

// The connection manager's Internet destination network.
constexpr GUID kInternetDestination = {0x436EF144, 0xB4FB, 0x4863, {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}};
// Two minutes: the longest the synchronous connect may hold up the caller.
constexpr DWORD kConnectionWaitMs = 120000;
constexpr DWORD kReadSize = 512;
constexpr INTERNET_PORT kDefaultPort = 80;

// Resource strings of the failure reasons.
enum : UINT {
    IDS_DOWNLOAD_NO_SERVER = 300,
    IDS_DOWNLOAD_NO_CONNECTION = 301,
    IDS_DOWNLOAD_UNREACHABLE = 302,
    IDS_DOWNLOAD_HTTP_STATUS = 303,
    IDS_DOWNLOAD_INCOMPLETE = 304,
    IDS_DOWNLOAD_TOO_LARGE = 305,
    IDS_DOWNLOAD_NOT_DATABASE = 306,
    IDS_DOWNLOAD_WRITE_FAILED = 307,
};

// Shows the wait cursor for as long as the object lives and puts the earlier one back on scope
// exit, so early returns need no cleanup of their own.
class CWaitCursor {
public:
    CWaitCursor() : m_previous(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~CWaitCursor() { SetCursor(m_previous); }

private:
    HCURSOR m_previous;
};

// A connection handed out by the connection manager, released (and kept for reuse) on every path.
class CManagedConnection {
public:
    ~CManagedConnection()
    {
        if (m_connection)
            ConnMgrReleaseConnection(m_connection, 1);
    }
    bool Connect()
    {
        CONNMGR_CONNECTIONINFO info = {};
        info.cbSize = sizeof(info);
        // This flag marks guidDestNet as filled in; without it the connection manager would not
        // take the destination from the structure.
        info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
        info.dwFlags = CONNMGR_FLAG_PROXY_HTTP | CONNMGR_FLAG_PROXY_WAP | CONNMGR_FLAG_PROXY_SOCKS4 |
                       CONNMGR_FLAG_PROXY_SOCKS5;
        info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
        info.guidDestNet = kInternetDestination;
        DWORD status = 0;
        const HRESULT hr = ConnMgrEstablishConnectionSync(&info, &m_connection, kConnectionWaitMs, &status);
        // Both results count: the call may return without an error while the status still reports
        // something other than a connection.
        return SUCCEEDED(hr) && status == CONNMGR_STATUS_CONNECTED;
    }

private:
    HANDLE m_connection = nullptr;
};

// Owns one WinINet handle and closes it on scope exit. Copying is deleted because two owners would
// close the same handle twice. The handles in Download are declared session, connect, request, so
// they close in the reverse order, children before parents.
class CInternetHandle {
public:
    explicit CInternetHandle(HINTERNET h = nullptr) : m_h(h) {}
    ~CInternetHandle()
    {
        if (m_h)
            InternetCloseHandle(m_h);
    }
    CInternetHandle(const CInternetHandle&) = delete;
    CInternetHandle& operator=(const CInternetHandle&) = delete;
    operator HINTERNET() const { return m_h; }

private:
    HINTERNET m_h;
};

// The temporary file: deleted when the download does not reach the replace.
class CTemporaryFile {
public:
    explicit CTemporaryFile(std::wstring path) : m_path(std::move(path)) {}
    ~CTemporaryFile()
    {
        // The file is open without sharing, so it has to be closed before DeleteFileW can remove
        // it.
        Close();
        if (!m_kept)
            DeleteFileW(m_path.c_str());
    }
    bool Create()
    {
        // A file of this name is only ever ours, left by a download that was cut off.
        DeleteFileW(m_path.c_str());
        // CREATE_NEW fails if the old file could not be deleted, so writing starts only on a new,
        // empty file. Share mode 0 keeps others out until Close.
        m_file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return m_file != INVALID_HANDLE_VALUE;
    }
    bool Write(const BYTE* data, DWORD size)
    {
        DWORD written = 0;
        // A short write, as on a full volume, counts as a failure even when WriteFile itself
        // reports success.
        return WriteFileW(data, size, written) && written == size;
    }
    // May be called again: once the handle is reset it does nothing and returns true, which lets
    // the destructor call it after an explicit Close. Flushing first brings out write errors that
    // WriteFile had not yet reported.
    bool Close()
    {
        if (m_file == INVALID_HANDLE_VALUE)
            return true;
        const bool flushed = FlushFileBuffers(m_file) != FALSE;
        const bool closed = CloseHandle(m_file) != FALSE;
        m_file = INVALID_HANDLE_VALUE;
        return flushed && closed;
    }
    // Call Close first, since a file held open without sharing cannot be moved. On failure m_kept
    // stays false and the destructor deletes the temporary file.
    bool ReplaceOver(const std::wstring& target)
    {
        if (!MoveFileExW(m_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        m_kept = true;
        return true;
    }
    const std::wstring& Path() const { return m_path; }

private:
    bool WriteFileW(const BYTE* data, DWORD size, DWORD& written)
    {
        return WriteFile(m_file, data, size, &written, nullptr) != FALSE;
    }

    std::wstring m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_kept = false;
};

std::wstring ReadProductSetting(LPCWSTR name)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey, TRUE);
    return key.GetString(name, L"");
}

// "host" or "host:port"; false for a port that is not a number of 1-65535.
bool SplitServer(const std::wstring& server, std::wstring& host, INTERNET_PORT& port)
{
    port = kDefaultPort;
    // The last colon separates the port. Without one, rfind gives npos and substr(0, npos) takes
    // the whole text as the host.
    const size_t colon = server.rfind(L':');
    host = server.substr(0, colon);
    if (colon == std::wstring::npos)
        return !host.empty();
    const std::wstring digits = server.substr(colon + 1);
    // Five digits at most keep the number far from overflowing; the range test below does the
    // rest. "host:" fails here for want of digits, while "host:70000" passes here and fails there.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    const unsigned long value = wcstoul(digits.c_str(), nullptr, 10);
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<INTERNET_PORT>(value);
    return !host.empty();
}

// The number flag has WinINet convert the header to a DWORD. When the header is missing or the
// query fails, the result is false and callers keep the zero they started with.
bool QueryNumber(HINTERNET request, DWORD query, DWORD& value)
{
    DWORD size = sizeof(value);
    return HttpQueryInfoW(request, query | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) != FALSE;
}

TariffDownloadResult Fail(TariffDownloadError error, DWORD status = 0)
{
    TariffDownloadResult result;
    result.error = error;
    result.httpStatus = status;
    return result;
}

// Runs from the cheapest check to the costliest: settings and paths, then the connection, the
// request, the answer's headers, the body, and last the check and the replace. Each step returns
// its own reason on failure, and the local objects' destructors undo what was opened so far. The
// installed database is touched only by ReplaceOver at the end.
TariffDownloadResult Download()
{
    const std::wstring server = GetUpdateTariffsServer();
    const std::wstring url = GetUpdateTariffsUrl();
    std::wstring host;
    INTERNET_PORT port = kDefaultPort;
    // Tested before connecting, so a device without these settings does not open a connection for
    // nothing.
    if (url.empty() || !SplitServer(server, host, port))
        return Fail(TariffDownloadError::NoServer);
    const std::wstring dbName = GetTrfDbName();
    if (dbName.empty())
        return Fail(TariffDownloadError::WriteFailed);
    const std::wstring dbPath = GetAppPath() + L"\\" + dbName;

    CManagedConnection connection;
    if (!connection.Connect())
        return Fail(TariffDownloadError::NoConnection);

    CInternetHandle session(InternetOpenW(L"OrnLinktally", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session)
        return Fail(TariffDownloadError::Unreachable);
    CInternetHandle connect(
        InternetConnectW(session, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connect)
        return Fail(TariffDownloadError::Unreachable);
    // Always from the server: a cached copy could be an older database than the one offered.
    CInternetHandle request(HttpOpenRequestW(connect, L"GET", url.c_str(), nullptr, nullptr, nullptr,
                                             INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
    if (!request || !HttpSendRequestW(request, nullptr, 0, nullptr, 0))
        return Fail(TariffDownloadError::Unreachable);

    DWORD status = 0;
    // An answer whose status cannot be read also ends here, reported with status 0.
    if (!QueryNumber(request, HTTP_QUERY_STATUS_CODE, status) || status != HTTP_STATUS_OK)
        return Fail(TariffDownloadError::HttpStatus, status);
    DWORD announced = 0;
    // A server may leave the length out, which is no error. The size limit then rests on the read
    // loop alone, and a cut-off body can be noticed only by the database check.
    const bool hasLength = QueryNumber(request, HTTP_QUERY_CONTENT_LENGTH, announced);
    if (hasLength && announced > kMaxTariffDbDownload)
        return Fail(TariffDownloadError::TooLarge);

    // Placed beside the database so that the final move is a rename within one folder, not a copy
    // between volumes.
    CTemporaryFile temp(dbPath + L".tmp");
    if (!temp.Create())
        return Fail(TariffDownloadError::WriteFailed);
    DWORD total = 0;
    for (;;) {
        BYTE buffer[kReadSize];
        DWORD read = 0;
        if (!InternetReadFile(request, buffer, kReadSize, &read))
            return Fail(TariffDownloadError::Incomplete);
        // A successful read of zero bytes is WinINet's sign for the end of the body.
        if (read == 0)
            break;
        // Comparing with the room left avoids a sum that could overflow, and total never passes
        // the limit, so the subtraction cannot wrap. With 4194000 of 4194304 bytes stored, 304
        // remain and a block of 512 is refused before it is written.
        if (read > kMaxTariffDbDownload - total)
            return Fail(TariffDownloadError::TooLarge);
        if (!temp.Write(buffer, read))
            return Fail(TariffDownloadError::WriteFailed);
        total += read;
    }
    // A connection that broke off reads as a clean end: the announced length tells.
    if (hasLength && total != announced)
        return Fail(TariffDownloadError::Incomplete);
    // Closed before the check because the open handle shares with nobody, so the database reader
    // could not open the file. A failed flush also stops the replace here.
    if (!temp.Close())
        return Fail(TariffDownloadError::WriteFailed);
    if (!IsValidTariffDatabaseFile(temp.Path()))
        return Fail(TariffDownloadError::NotADatabase);
    if (!temp.ReplaceOver(dbPath))
        return Fail(TariffDownloadError::WriteFailed);
    return {};
}

} // namespace

std::wstring GetUpdateTariffsServer()
{
    return ReadProductSetting(L"updatetariffsserver");
}

std::wstring GetUpdateTariffsUrl()
{
    return ReadProductSetting(L"updatetariffsurl");
}

bool DownloadTariffDatabase(TariffDownloadResult* result)
{
    // Declared first so the wait cursor covers the whole synchronous download, which blocks the
    // calling thread.
    CWaitCursor wait;
    const TariffDownloadResult r = Download();
    if (result)
        *result = r;
    return r.Succeeded();
}

// Reads the file twice: first through the record readers, to see that each kind of record is
// found, then line by line to look at its end. The second pass is needed because a truncated file
// can still yield plenty of whole records.
bool IsValidTariffDatabaseFile(const std::wstring& path)
{
    CTariffDb db;
    db.SetPath(path);
    std::vector<TrfDbCountry> countries;
    db.ReadCountries(countries);
    bool hasOperator = false;
    for (const TrfDbCountry& country : countries) {
        std::vector<TrfDbOperator> operators;
        db.ReadOperators(country.id, operators);
        if (!operators.empty()) {
            hasOperator = true;
            // One operator in one country is enough, so the remaining countries are not read.
            break;
        }
    }
    std::vector<TrfDbTariff> tariffs;
    db.ReadAllTariffs(tariffs);
    if (countries.empty() || !hasOperator || tariffs.empty())
        return false;
    // A file cut inside a record does not end with a record's end.
    if (!db.Open())
        return false;
    std::string line, lastKeyLine;
    // Keeps the last line that has a colon and does not start with a semicolon, so blank lines and
    // comments after the final record do not matter. The colon test comes first and ensures
    // line[0] exists.
    while (db.ReadLine(line))
        if (line.find(':') != std::string::npos && line[0] != ';')
            lastKeyLine = line;
    db.Close();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return lastKeyLine.rfind("EOR:", 0) == 0;
}

std::wstring DescribeDownloadError(const TariffDownloadResult& result)
{
    switch (result.error) {
    case TariffDownloadError::None:
        return L"";
    case TariffDownloadError::NoServer:
        return LoadResString(IDS_DOWNLOAD_NO_SERVER);
    case TariffDownloadError::NoConnection:
        return LoadResString(IDS_DOWNLOAD_NO_CONNECTION);
    case TariffDownloadError::Unreachable:
        return LoadResString(IDS_DOWNLOAD_UNREACHABLE);
    case TariffDownloadError::HttpStatus: {
        std::wstring text = LoadResString(IDS_DOWNLOAD_HTTP_STATUS);
        // Only the first mark is replaced; a resource text without it is shown as it stands,
        // without the number.
        const size_t at = text.find(L"%1");
        if (at != std::wstring::npos)
            text.replace(at, 2, std::to_wstring(result.httpStatus));
        return text;
    }
    case TariffDownloadError::Incomplete:
        return LoadResString(IDS_DOWNLOAD_INCOMPLETE);
    case TariffDownloadError::TooLarge:
        return LoadResString(IDS_DOWNLOAD_TOO_LARGE);
    case TariffDownloadError::NotADatabase:
        return LoadResString(IDS_DOWNLOAD_NOT_DATABASE);
    case TariffDownloadError::WriteFailed:
        return LoadResString(IDS_DOWNLOAD_WRITE_FAILED);
    }
    // Reached only for a value outside the enumeration.
    return L"";
}
