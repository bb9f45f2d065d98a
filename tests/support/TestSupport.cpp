// Test support for programs run under Wine.
#include "TestSupport.h"
#include "Clock.h"
#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace TestSupport {

// Each word gives four bytes, lowest first: 0x01020304 becomes 04 03 02 01. The shifts make this
// independent of the machine's own byte order.
Bytes Le(std::initializer_list<DWORD> words)
{
    Bytes bytes;
    for (DWORD w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The length counts UTF-16 units, not bytes, and no terminator follows: id 1 with "AB" gives 01 00
// 00 00, 02 00 00 00, 41 00 42 00.
Bytes AppIdEntryBytes(DWORD id, const std::wstring& name)
{
    Bytes bytes = Le({id, static_cast<DWORD>(name.size())});
    for (wchar_t c : name) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

// The fields are converted as they stand, without a time zone, so the value counts seconds of the
// local clock.
DWORD T(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts 100 ns ticks from 1601; the subtraction moves the start to 1970 and the
    // division leaves whole seconds. T(1970, 1, 2) gives 86400.
    return static_cast<DWORD>((ticks - 116444736000000000LL) / 10000000);
}

DWORD T(const char* text)
{
    // sscanf leaves what it does not reach untouched, so these defaults fill a shortened text:
    // "2010-03-05" means midnight of that day.
    int y = 1970, mo = 1, d = 1, h = 0, mi = 0, s = 0;
    sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    return T(y, mo, d, h, mi, s);
}

std::wstring BinDir()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    // The result has no trailing backslash; BinPath adds one.
    return dir.substr(0, dir.find_last_of(L'\\'));
}

std::wstring BinPath(const std::wstring& file)
{
    return BinDir() + L"\\" + file;
}

std::wstring DevicePath(const std::wstring& path)
{
    // Only a leading backslash gets the drive. A path such as "C:\x" passes unchanged, so the file
    // helpers that call this take both forms.
    return !path.empty() && path[0] == L'\\' ? L"C:" + path : path;
}

bool FileExists(const std::wstring& path)
{
    // A folder counts as existing too.
    return GetFileAttributesW(DevicePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<uint8_t> ReadFileBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    // Sharing for reading and writing lets a test read a file that a running program still holds
    // open for writing. A file that cannot be opened gives an empty vector, just like an empty
    // file, so callers who care must tell the two apart.
    HANDLE f = CreateFileW(DevicePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    uint8_t buf[65536];
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file.
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got)
        bytes.insert(bytes.end(), buf, buf + got);
    CloseHandle(f);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE f = CreateFileW(DevicePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // With nothing to write, CREATE_ALWAYS has already left an empty file, and written stays 0,
    // which equals the size.
    const BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

void RecreateFolder(const std::wstring& path)
{
    const std::wstring full = DevicePath(path);
    // Creates every level in turn, starting behind "C:\": for "C:\a\b" first "C:\a", then
    // "C:\a\b". A level that exists only makes its call fail, which is ignored.
    for (size_t i = 3; i <= full.size(); ++i)
        if (i == full.size() || full[i] == L'\\')
            CreateDirectoryW(full.substr(0, i).c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((full + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        // Skipping directories also skips "." and "..".
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW((full + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

std::vector<std::wstring> SplitTabs(const std::wstring& line)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    // Neighbouring tabs give an empty field between them: "a", tab, tab, "b" yields three fields.
    // The push after the loop adds the rest of the line, which is empty after a trailing tab.
    for (size_t tab; (tab = line.find(L'\t', start)) != std::wstring::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    // The folder is used as given, without DevicePath, so it needs its drive.
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse into the same folder without end or climb
            // into its parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    // Only an empty folder can be removed, so this comes after the contents are gone and the
    // search handle is closed.
    RemoveDirectoryW(folder.c_str());
}

std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    for (BOOL more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &found))
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    if (h != INVALID_HANDLE_VALUE)
        FindClose(h);
    // The search returns names in an order that depends on the file system; sorting lets tests
    // compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring TestServerState()
{
    wchar_t unix[1024] = {};
    GetEnvironmentVariableW(L"LTLY_HTTP_STATE", unix, 1024);
    // The variable holds a Unix path, and Wine shows the Linux root as Z:, so "/tmp/state" becomes
    // "Z:\tmp\state".
    std::wstring path = L"Z:" + std::wstring(unix);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring TestServerHost()
{
    const std::wstring portFile = TestServerState() + L"\\port";
    // The server may still be starting. If no port file turns up in time, the read below gives no
    // bytes and the address ends at its colon.
    WaitUntil([&] { return FileExists(portFile); }, 10000);
    const std::vector<uint8_t> port = ReadFileBytes(portFile);
    return L"127.0.0.1:" + std::wstring(port.begin(), port.end());
}

// ---------------------------------------------------------------------------------------------

CProgram::~CProgram()
{
    Kill();
}

bool CProgram::Start(const std::wstring& exe, const std::wstring& args, const EnvList& env)
{
    // One object holds at most one process, so a second Start ends the first program before m_pi
    // is overwritten.
    Kill();
    const std::wstring path = exe.find(L'\\') == std::wstring::npos ? BinPath(exe) : exe;
    std::wstring cmd = L"\"" + path + L"\"";
    if (!args.empty())
        cmd += L" " + args;

    // The child's environment: ours plus the given variables.
    std::vector<wchar_t> block;
    wchar_t* own = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, hence the step of
    // length plus one.
    for (const wchar_t* p = own; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        bool overridden = false;
        // The "=" is part of the comparison, so that LTLY_CLOCK does not also drop
        // LTLY_CLOCK_ANCHOR. Case is ignored, as Windows does for variable names.
        for (const auto& [name, value] : env)
            if (_wcsnicmp(entry.c_str(), (name + L"=").c_str(), name.size() + 1) == 0)
                overridden = true;
        if (!overridden)
            block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : env) {
        const std::wstring entry = name + L"=" + value;
        block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    // The extra null ends the whole block.
    block.push_back(L'\0');

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // CreateProcessW may write into its command line, so it gets a writable copy.
    std::vector<wchar_t> cmdLine(cmd.begin(), cmd.end());
    cmdLine.push_back(L'\0');
    if (!CreateProcessW(nullptr, cmdLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), L"C:\\", &si, &m_pi)) {
        // Cleared so that IsRunning, Wait and Kill see no process after a failed start.
        m_pi = {};
        return false;
    }
    return true;
}

// STILL_ACTIVE also comes back when nothing was started. The handle stays open after a wait, so
// Wait can be called again, for instance after a timeout.
DWORD CProgram::Wait(DWORD timeoutMs)
{
    if (!m_pi.hProcess)
        return STILL_ACTIVE;
    if (WaitForSingleObject(m_pi.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
}

bool CProgram::IsRunning() const
{
    // A zero timeout only looks at the state and does not wait.
    return m_pi.hProcess && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

void CProgram::Kill()
{
    if (!m_pi.hProcess)
        return;
    if (IsRunning()) {
        TerminateProcess(m_pi.hProcess, 0xDEAD);
        // TerminateProcess returns before the process is really gone; waiting keeps its files and
        // windows from reaching into the next step.
        WaitForSingleObject(m_pi.hProcess, 5000);
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
    // Clearing makes a second Kill, such as the destructor's, do nothing.
    m_pi = {};
}

// ---------------------------------------------------------------------------------------------

namespace {

// Search filters for FindProc; a null pointer or a pid of 0 leaves that filter out.
struct FindArgs {
    LPCWSTR className;
    LPCWSTR title;
    DWORD pid;
    HWND found;
};

// TRUE goes on to the next window, FALSE stops at the first match. Class and title must match
// exactly, including case.
BOOL CALLBACK FindProc(HWND hwnd, LPARAM lParam)
{
    auto* args = reinterpret_cast<FindArgs*>(lParam);
    wchar_t buf[256];
    if (args->className) {
        if (!GetClassNameW(hwnd, buf, 256) || wcscmp(buf, args->className) != 0)
            return TRUE;
    }
    if (args->title) {
        GetWindowTextW(hwnd, buf, 256);
        if (wcscmp(buf, args->title) != 0)
            return TRUE;
    }
    if (args->pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid != args->pid)
            return TRUE;
    }
    args->found = hwnd;
    return FALSE;
}

// A message box can hold a static control for its icon besides the one for its text, so the
// longest text is taken as the message.
BOOL CALLBACK LongestStatic(HWND hwnd, LPARAM lParam)
{
    auto* text = reinterpret_cast<std::wstring*>(lParam);
    wchar_t cls[64];
    if (GetClassNameW(hwnd, cls, 64) && _wcsicmp(cls, L"Static") == 0) {
        wchar_t buf[2048];
        GetWindowTextW(hwnd, buf, 2048);
        if (wcslen(buf) > text->size())
            *text = buf;
    }
    return TRUE;
}

} // namespace

HWND FindProgramWindow(LPCWSTR className, LPCWSTR title, DWORD pid)
{
    FindArgs args = {className, title, pid, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&args));
    return args.found;
}

void EndProgramsByExitCommand(LPCWSTR className)
{
    for (HWND w; (w = FindWindowW(className, nullptr)) != nullptr;) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        // Opened before the command is sent, so that the handle still names this process if it
        // ends while handling the command.
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        // A result of 0 means failure or no answer in time. The loop then stops, since it would
        // otherwise find the same window again and again.
        const bool told = SendMessageTimeoutW(w, WM_COMMAND, 0xE141, 0, SMTO_ABORTIFHUNG, 5000, nullptr) != 0;
        if (process) {
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
        if (!told)
            break;
    }
}

HWND WaitForWindow(LPCWSTR className, LPCWSTR title, DWORD pid, DWORD timeoutMs)
{
    HWND found = nullptr;
    // The condition stores its last search in found, which therefore is null after a timeout.
    WaitUntil([&] { return (found = FindProgramWindow(className, title, pid)) != nullptr; }, timeoutMs);
    return found;
}

bool WaitForMessageBox(LPCWSTR caption, DWORD pid, DWORD timeoutMs, MessageBoxSeen& seen)
{
    // #32770 is the system's window class for dialogs, message boxes included.
    seen.hwnd = WaitForWindow(L"#32770", caption, pid, timeoutMs);
    if (!seen.hwnd)
        return false;
    // LongestStatic only replaces a shorter text, so one left from an earlier box could win.
    seen.text.clear();
    EnumChildWindows(seen.hwnd, LongestStatic, reinterpret_cast<LPARAM>(&seen.text));
    return true;
}

bool AnswerMessageBox(HWND box, int buttonId)
{
    HWND button = GetDlgItem(box, buttonId);
    if (!button)
        return false;
    // Posted rather than sent, so the test does not wait for the program's handling. Success means
    // queued, not yet answered.
    return PostMessageW(box, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button)) != 0;
}

// ---------------------------------------------------------------------------------------------

void DeleteRegistryTree(LPCWSTR path, HKEY root)
{
    // Both results are ignored: a key that is already missing is what the caller wants.
    RegDeleteTreeW(root, path);
    RegDeleteKeyW(root, path);
}

void ResetProductKey()
{
    DeleteRegistryTree(L"Software\\Orn Labs");
}

namespace {

bool SetValue(LPCWSTR key, LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    HKEY h;
    // Opens the key or creates it with its missing parents, so the setters need no preparation.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

bool QueryValue(LPCWSTR key, LPCWSTR name, DWORD& type, std::vector<uint8_t>& data)
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // The first query only asks for the type and size; the second fetches the data into a buffer
    // of that size.
    bool ok = RegQueryValueExW(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
        data.assign(size, 0);
        ok = RegQueryValueExW(h, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
        data.resize(size);
    }
    RegCloseKey(h);
    return ok;
}

} // namespace

bool SetRegDword(LPCWSTR key, LPCWSTR name, DWORD value)
{
    return SetValue(key, name, REG_DWORD, &value, sizeof value);
}

bool SetRegString(LPCWSTR key, LPCWSTR name, const std::wstring& value)
{
    // The size is in bytes and includes the terminating null: "ab" takes 6.
    return SetValue(key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool SetRegBinary(LPCWSTR key, LPCWSTR name, const std::vector<uint8_t>& bytes)
{
    return SetValue(key, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::optional<DWORD> GetRegDword(LPCWSTR key, LPCWSTR name)
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    // A value of another type is reported like a missing one.
    if (!QueryValue(key, name, type, data) || type != REG_DWORD || data.size() != 4)
        return std::nullopt;
    DWORD v;
    memcpy(&v, data.data(), 4);
    return v;
}

std::optional<std::wstring> GetRegString(LPCWSTR key, LPCWSTR name)
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (!QueryValue(key, name, type, data) || type != REG_SZ)
        return std::nullopt;
    std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    // The stored terminator is part of the data; removing it makes the result equal to what
    // SetRegString was given.
    while (!s.empty() && s.back() == L'\0')
        s.pop_back();
    return s;
}

std::optional<std::vector<uint8_t>> GetRegBinary(LPCWSTR key, LPCWSTR name)
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    // The type is not checked, so the raw bytes of any value come back.
    if (!QueryValue(key, name, type, data))
        return std::nullopt;
    return data;
}

std::optional<DWORD> GetRegType(LPCWSTR key, LPCWSTR name)
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (!QueryValue(key, name, type, data))
        return std::nullopt;
    return type;
}

bool RegKeyExists(LPCWSTR key)
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

CSimClock::CSimClock(const std::wstring& start, double rate)
{
    const int64_t anchor = ClockNewAnchor();
    m_offset = ClockSharedOffset(anchor);
    wchar_t text[64], anchorText[32];
    // Start and rate go into one variable, for example "2010-03-05 12:00:00*0" for a frozen clock.
    // The anchor travels in a second one, so programs started with Env() get the same anchor this
    // object took its offset from.
    swprintf(text, 64, L"%ls*%g", start.c_str(), rate);
    swprintf(anchorText, 32, L"%lld", static_cast<long long>(anchor));
    m_env = {{L"LTLY_CLOCK", text}, {L"LTLY_CLOCK_ANCHOR", anchorText}};
}

void CSimClock::Jump(int64_t seconds)
{
    // Jumps add up, and a negative number moves back: Jump(60) twice shifts by 120. The addition
    // is atomic because the offset is shared. Without an offset nothing happens.
    if (m_offset)
        InterlockedExchangeAdd64(m_offset, seconds);
}

} // namespace TestSupport
