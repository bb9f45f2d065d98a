// Test support: programs under test started on the device drive, their windows and message
// boxes, registry isolation and the simulated clock for child processes.
#pragma once
#include <windows.h>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

using Bytes = std::vector<uint8_t>;

// 32-bit words little-endian, and byte strings joined, for expected file contents.
Bytes Le(std::initializer_list<DWORD> words);
Bytes Concat(std::initializer_list<Bytes> parts);
// One entry of the application-id table file: id, length in characters, UTF-16 characters.
Bytes AppIdEntryBytes(DWORD id, const std::wstring& name);

// The time value (seconds since 1970 of the local clock) of a date and time, or of
// "YYYY-MM-DD HH:MM:SS".
DWORD T(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
DWORD T(const char* text);

// The build's program folder, where the deliverables and stand-ins lie beside the tests.
std::wstring BinDir();
std::wstring BinPath(const std::wstring& file);

// A device path ("\My Documents\x") on the device's drive C:.
std::wstring DevicePath(const std::wstring& path);
bool FileExists(const std::wstring& path);
std::vector<uint8_t> ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
// Removes the folder's files (not recursive) and creates it when missing.
void RecreateFolder(const std::wstring& path);
// Removes the folder with everything in it (a full path; nothing happens when it is missing).
void RemoveTree(const std::wstring& folder);
// The names of the folder's files (not of its folders), sorted.
std::vector<std::wstring> FilesIn(const std::wstring& folder);

// The tab-separated fields of a line (one empty field for an empty line).
std::vector<std::wstring> SplitTabs(const std::wstring& line);

// The HTTP test server (started by a CTest fixture): its state folder (LTLY_HTTP_STATE, as a
// path on drive Z:) and "127.0.0.1:<port>" once it has written its port, within 10 s.
std::wstring TestServerState();
std::wstring TestServerHost();

using EnvList = std::vector<std::pair<std::wstring, std::wstring>>;

// A program under test. It runs with its current folder on the device's drive; the destructor
// kills it (only it) when it still runs.
class CProgram {
public:
    CProgram() = default;
    ~CProgram();
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    // exe: a file name in BinDir() or a full path.
    bool Start(const std::wstring& exe, const std::wstring& args = L"", const EnvList& env = {});
    // The exit code, or STILL_ACTIVE when it did not end within the time.
    DWORD Wait(DWORD timeoutMs);
    bool IsRunning() const;
    void Kill();
    DWORD Pid() const { return m_pi.dwProcessId; }
    HANDLE Handle() const { return m_pi.hProcess; }

private:
    PROCESS_INFORMATION m_pi = {};
};

// Top-level window of the class (and title, when given), of the process when pid is not 0.
HWND FindProgramWindow(LPCWSTR className, LPCWSTR title = nullptr, DWORD pid = 0);
// Sends each top-level window of the class the exit command (WM_COMMAND 0xE141) and waits for
// its program to end, until none is left or one does not answer: the main program, or a
// recorder standing in for it that a tap started.
void EndProgramsByExitCommand(LPCWSTR className);
HWND WaitForWindow(LPCWSTR className, LPCWSTR title, DWORD pid, DWORD timeoutMs);

// A message box of a program under test, found by caption.
struct MessageBoxSeen {
    HWND hwnd = nullptr;
    std::wstring text;
};
bool WaitForMessageBox(LPCWSTR caption, DWORD pid, DWORD timeoutMs, MessageBoxSeen& seen);
// Presses the button (IDYES, IDNO, IDOK, ...) of the box.
bool AnswerMessageBox(HWND box, int buttonId);

// Registry (HKEY_LOCAL_MACHINE unless a root is given).
void DeleteRegistryTree(LPCWSTR path, HKEY root = HKEY_LOCAL_MACHINE);
// Deletes the product's key, so a test starts from an empty installation.
void ResetProductKey();
bool SetRegDword(LPCWSTR key, LPCWSTR name, DWORD value);
bool SetRegString(LPCWSTR key, LPCWSTR name, const std::wstring& value);
bool SetRegBinary(LPCWSTR key, LPCWSTR name, const std::vector<uint8_t>& bytes);
std::optional<DWORD> GetRegDword(LPCWSTR key, LPCWSTR name);
std::optional<std::wstring> GetRegString(LPCWSTR key, LPCWSTR name);
std::optional<std::vector<uint8_t>> GetRegBinary(LPCWSTR key, LPCWSTR name);
// Type of a value, or REG_NONE with nullopt when missing.
std::optional<DWORD> GetRegType(LPCWSTR key, LPCWSTR name);
bool RegKeyExists(LPCWSTR key);

// A simulated clock for the programs a test starts (see the platform clock): start
// "YYYY-MM-DD HH:MM:SS", rate 0 freezes it. Jump moves it in every program started with Env().
class CSimClock {
public:
    CSimClock(const std::wstring& start, double rate = 1.0);
    const EnvList& Env() const { return m_env; }
    void Jump(int64_t seconds);

private:
    EnvList m_env;
    volatile LONGLONG* m_offset = nullptr;
};

// Polls the condition every 20 ms until it holds or the time is up.
template <class Pred>
bool WaitUntil(Pred pred, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (pred())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(20);
    }
}

} // namespace TestSupport
