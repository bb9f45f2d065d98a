// ltlyscreens: the main job's hands on the device screen. It drives the device programs as a
// person does (menu-bar taps, list taps, typed names, button presses), writes PNG captures of
// the screen and appends what it saw to a tab-separated record, for the reader and for tests.
//   ltlyscreens today <png> <host record> <record>
//       the Today screen once the item has painted itself anew
//   ltlyscreens notification <png> <timeout ms> <record>
//       the first notification bubble that shows within the time
//   ltlyscreens reports <OrnLinktally.exe> <folder> <record>
//       the Reports view on this billing month by program, as table and chart, then today by
//       the hour as table and chart (reports-table, reports-chart, reports-hours-table,
//       reports-hours.png)
//   ltlyscreens popup <LinktallyRpConn.exe> <png> <record>
//       the report pop-up with its rows
//   ltlyscreens export <OrnLinktally.exe> <device folder> <png> <record> (<connection> <stem>)...
//       the Export view: this billing month of each connection as HTML and CSV saved as
//       <device folder>\<stem>.html and .csv; the filled-in view is captured once
//   ltlyscreens setup <OrnSetup.exe> <folder> <record>
//       the desktop installer from its first page to Finish: the language chosen, the licence
//       accepted, every other page's choices as they stand; each page captured as
//       setup-<n>-<page>.png
// Record lines: "capture <name> <png>", "window <name> <left> <top> <right> <bottom>",
// "text <name> <left> <top> <right> <bottom> <text>" (screen positions), "row <name> <label>
// <value>", "export <connection> <format> <device path or message>".
// Exit code 0 when every step succeeded, 1 when one failed, 2 on a usage error.
#include "ScreenCapture.h"
#include "TestScreen.h"
#include "TestSupport.h"
#include <commctrl.h>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Twenty seconds, the usual upper limit for a window to appear, settle or close. A wait ends as
// soon as its condition holds, so a long limit costs time only on failure.
constexpr DWORD kWaitMs = 20000;
// Windows' own dialog class. Unrelated dialogs share it, so the searches below also ask for the
// process, and for a title or pages where these are known.
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kCaption[] = L"Orn Linktally";

// Reports view commands and controls.
constexpr UINT kPeriodToday = 40037;
constexpr UINT kPeriodBillingMonth = 40038;
constexpr UINT kRowsByProgram = 40043;
constexpr UINT kRowsByTime = 40044;
constexpr UINT kViewTable = 40067;
constexpr UINT kViewChart = 40068;
constexpr int kTablePanel = 38259;
constexpr int kChart = 38260;

// Export view controls: connection, period (this billing month is the third), format; the save
// dialog's name field.
constexpr int kExportConnection = 1000;
constexpr int kExportPeriod = 1001;
constexpr int kExportFormat = 1002;
// Combo box positions count from zero, so 2 is the third entry.
constexpr int kBillingMonthPosition = 2;
constexpr int kNameEdit = 1152;

using Rows = LabelValueRows;

// The tab-separated record. Lines are added to whatever the file already holds, so several runs of
// the tool can build up one record.
class CRecord {
public:
    explicit CRecord(const std::wstring& path)
    {
        // The notification watcher appends while the other steps do.
        m_file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~CRecord()
    {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }
    CRecord(const CRecord&) = delete;
    CRecord& operator=(const CRecord&) = delete;
    bool Ok() const { return m_file != INVALID_HANDLE_VALUE; }

    // Writes one record line in UTF-8. Tabs and line ends inside a field become blanks, so a field
    // cannot break the columns. The line goes out in a single append, which keeps it in one piece
    // beside another process's lines.
    void Line(std::initializer_list<std::wstring> fields)
    {
        std::wstring line;
        for (const std::wstring& f : fields) {
            if (!line.empty())
                line += L'\t';
            for (wchar_t c : f)
                line += c == L'\t' || c == L'\r' || c == L'\n' ? L' ' : c;
        }
        line += L'\n';
        const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                          nullptr, nullptr);
        // The size comes from a measuring call with an explicit length, so the string holds
        // exactly the line's bytes and no null.
        std::string utf8(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), n, nullptr, nullptr);
        DWORD done = 0;
        WriteFile(m_file, utf8.data(), static_cast<DWORD>(utf8.size()), &done, nullptr);
    }
    void Window(const std::wstring& name, const RECT& rc)
    {
        Line({L"window", name, std::to_wstring(rc.left), std::to_wstring(rc.top), std::to_wstring(rc.right),
              std::to_wstring(rc.bottom)});
    }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The name without folder and extension, used as the record's key for a capture:
// "C:\out\reports-chart.png" gives "reports-chart". Both kinds of slash count, and a name without
// a dot stays whole.
std::wstring FileName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// The whole device screen into the PNG file, noted in the record.
bool Capture(const std::wstring& png, CRecord& record)
{
    // Let the last paints reach the screen.
    Sleep(400);
    CCaptureImage image;
    if (!CaptureScreen(image) || !SavePng(image, png)) {
        fwprintf(stderr, L"ltlyscreens: cannot write %ls\n", png.c_str());
        return false;
    }
    // Noted only after the file is written, so a "capture" line means that there is a picture.
    record.Line({L"capture", FileName(png), png});
    return true;
}

// Prints the reason and returns false, so a bool step can return the call itself. Steps with an
// exit code write "return Failed(...), 1", where the comma drops the false and returns 1.
bool Failed(const wchar_t* what)
{
    fwprintf(stderr, L"ltlyscreens: %ls\n", what);
    return false;
}

// Waits until the predicate's value holds still for the quiet time (and is not empty).
template <class Read>
auto WaitSteady(Read read, DWORD quietMs, DWORD timeoutMs) -> decltype(read())
{
    // Reads about every 150 ms, and each change starts the quiet time again. With a quiet time of
    // 1000, a list that last changed at 600 ms is returned at the first reading from 1600 ms on.
    auto last = read();
    DWORD since = GetTickCount();
    const DWORD start = since;
    // The unsigned difference stays right even when the tick count wraps to zero during the wait.
    while (GetTickCount() - start < timeoutMs) {
        Sleep(150);
        auto now = read();
        if (now != last) {
            last = now;
            since = GetTickCount();
        } else if (!now.empty() && GetTickCount() - since >= quietMs) {
            break;
        }
    }
    // At the limit the last value is returned even if it was still changing. Callers can therefore
    // tell only an empty result from a filled one.
    return last;
}

// Returns the lines after a byte offset. A file that is missing or not longer than the offset
// gives an empty list, which WaitSteady takes as "not yet".
std::vector<std::string> ReadLinesFrom(const std::wstring& path, size_t offset)
{
    std::vector<std::string> lines;
    // Shares reading, writing and deleting, because another program may have the file open for
    // writing at the same time.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lines;
    LARGE_INTEGER size = {};
    GetFileSizeEx(h, &size);
    std::string bytes;
    if (static_cast<size_t>(size.QuadPart) > offset) {
        bytes.resize(static_cast<size_t>(size.QuadPart) - offset);
        LARGE_INTEGER at = {};
        at.QuadPart = static_cast<LONGLONG>(offset);
        SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
        DWORD done = 0;
        ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
        // Cuts the buffer to what was really read. A line caught half written comes back in part,
        // and a later reading brings it whole.
        bytes.resize(done);
    }
    CloseHandle(h);
    std::istringstream text(bytes);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// The size serves as a mark for "from here on". A missing file gives 0, so everything written
// later counts as new. Only the low half of the size is used, so the file must stay below 4 GB.
size_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return static_cast<size_t>(data.nFileSizeLow);
}

std::wstring Widen(const std::string& utf8)
{
    std::wstring text(utf8.size(), L'\0');
    // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is room enough; the
    // result is then cut to the units written. A two-byte letter such as "é" becomes one unit.
    text.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                        text.data(), static_cast<int>(text.size()))));
    return text;
}

// The Today screen after the item painted itself anew: its texts come from the host's record.
int Today(const std::wstring& png, const std::wstring& hostRecord, CRecord& record)
{
    HWND host = WaitForWindow(L"LtlyTodayHost", nullptr, 0, kWaitMs);
    if (!host)
        return Failed(L"the Today screen is not up"), 1;
    HWND item = GetWindow(host, GW_CHILD);
    if (!item)
        return Failed(L"the Today screen shows no item"), 1;
    // The mark must be taken before the item is invalidated. Taken later, it could skip texts of
    // the new painting; without it, older paintings would be reported too.
    const size_t offset = FileSize(hostRecord);
    InvalidateRect(item, nullptr, TRUE);
    // The texts drawn since, once the item stops drawing.
    auto texts = [&] {
        // Each reading starts at the same offset and collects the whole painting again, so
        // WaitSteady compares complete lists of texts.
        std::vector<std::string> drawn;
        for (const std::string& line : ReadLinesFrom(hostRecord, offset))
            if (line.rfind("text\t", 0) == 0)
                drawn.push_back(line);
        return drawn;
    };
    const std::vector<std::string> drawn = WaitSteady(texts, 1000, kWaitMs);
    if (drawn.empty())
        return Failed(L"the Today item drew no text"), 1;
    if (!Capture(png, record))
        return 1;
    RECT at = {};
    GetWindowRect(item, &at);
    record.Window(L"today-item", at);
    const std::wstring name = FileName(png);
    for (const std::string& line : drawn) {
        const std::vector<std::wstring> f = SplitTabs(Widen(line));
        // The fields used are the four edges at 1 to 4 and the text itself at 6, so a line needs
        // seven fields. Shorter ones are passed over.
        if (f.size() < 7)
            continue;
        // The host's positions count from the item's corner and the record wants screen positions.
        // For an item at top 80, a text at 12 is recorded at 92.
        const int left = _wtoi(f[1].c_str()) + at.left, top = _wtoi(f[2].c_str()) + at.top;
        const int right = _wtoi(f[3].c_str()) + at.left, bottom = _wtoi(f[4].c_str()) + at.top;
        record.Line({L"text", name, std::to_wstring(left), std::to_wstring(top), std::to_wstring(right),
                     std::to_wstring(bottom), f[6]});
        wprintf(L"today: %ls\n", f[6].c_str());
    }
    return 0;
}

int Notification(const std::wstring& png, DWORD timeoutMs, CRecord& record)
{
    HWND bubble = nullptr;
    // The condition also stores the window, so the bubble that ended the wait is the one measured
    // below. A bubble that exists but is still hidden does not count.
    if (!WaitUntil([&] { return (bubble = FindWindowW(L"LtlySimNotification", nullptr)) && IsWindowVisible(bubble); },
                   timeoutMs))
        return Failed(L"no notification showed"), 1;
    if (!Capture(png, record))
        return 1;
    RECT rc = {};
    GetWindowRect(bubble, &rc);
    record.Window(FileName(png), rc);
    return 0;
}

// The table panel's rows: text and value per row.
Rows TableRows(HWND view)
{
    // The rows come from the list inside the panel. A hidden panel gives no rows, so after a chart
    // the caller's WaitSteady keeps waiting until the table is really shown.
    HWND panel = GetDlgItem(view, kTablePanel);
    HWND list = panel ? GetDlgItem(panel, 1) : nullptr;
    if (!list || !IsWindowVisible(panel))
        return {};
    return ReadListPanelRows(list);
}

// The view's menu bar, once it is made.
bool WaitForMenuBar(HWND view)
{
    MenuBarRecord bar;
    return WaitUntil([&] { return ReadMenuBar(view, bar) && IsWindow(bar.bar) && IsWindowVisible(view); }, kWaitMs);
}

// A menu command of the view's first bar button, once the view took it.
bool Command(HWND view, UINT command)
{
    // Picks the command through the bar's first button, as a person would, instead of sending it
    // to the view directly.
    if (!TapMenuBar(view, 0, command)) {
        fwprintf(stderr, L"ltlyscreens: the menu bar took no tap of command %u\n", command);
        return false;
    }
    // The bar posts the command: let it arrive before asking the view.
    Sleep(300);
    // WM_NULL does nothing, but its answer comes only when the view's thread takes messages again,
    // so a result other than zero shows that the view is responding. Sent messages overtake posted
    // ones, which is why the pause comes first.
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(view, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer) != 0;
}

// Switches to the table, waits until its rows stay the same for a second, then prints, records and
// captures them. Rows still loading would otherwise be recorded in part. An empty table counts as
// a failure.
bool ShowTable(HWND view, const std::wstring& png, const std::wstring& title, CRecord& record)
{
    if (!Command(view, kViewTable))
        return Failed(L"the Reports view took no table command");
    const Rows rows = WaitSteady([&] { return TableRows(view); }, 1000, kWaitMs);
    if (rows.empty())
        return Failed(L"the Reports view shows no rows");
    wprintf(L"reports: %ls\n", title.c_str());
    const std::wstring name = FileName(png);
    for (const auto& [label, value] : rows) {
        wprintf(L"  %-24ls %ls\n", label.c_str(), value.c_str());
        record.Line({L"row", name, label, value});
    }
    return Capture(png, record);
}

// Switches to the chart and captures it. A chart has no text to read back, so the wait is only for
// its window to show, and the record gets its place on the screen.
bool ShowChart(HWND view, const std::wstring& png, CRecord& record)
{
    if (!Command(view, kViewChart))
        return Failed(L"the Reports view took no chart command");
    HWND chart = nullptr;
    if (!WaitUntil([&] { return (chart = GetDlgItem(view, kChart)) && IsWindowVisible(chart); }, kWaitMs))
        return Failed(L"the Reports view shows no chart");
    if (!Capture(png, record))
        return false;
    RECT rc = {};
    GetWindowRect(chart, &rc);
    record.Window(FileName(png), rc);
    return true;
}

int Reports(const std::wstring& exe, const std::wstring& folder, CRecord& record)
{
    CProgram program;
    if (!program.Start(exe, L"/report"))
        return Failed(L"the main program does not start"), 1;
    HWND view = WaitForWindow(kDialogClass, L"Reports", program.Pid(), kWaitMs);
    if (!view || !WaitForMenuBar(view))
        return Failed(L"the Reports view did not open"), 1;
    // The chain stops at the first step that fails. Period and row kind are chosen before each
    // table, and the chart then shows the same choice, so the order of the steps decides what each
    // picture holds.
    const bool ok = Command(view, kPeriodBillingMonth) && Command(view, kRowsByProgram)
                    && ShowTable(view, folder + L"\\reports-table.png", L"this billing month by program", record)
                    && ShowChart(view, folder + L"\\reports-chart.png", record) && Command(view, kPeriodToday)
                    && Command(view, kRowsByTime)
                    && ShowTable(view, folder + L"\\reports-hours-table.png", L"today by the hour", record)
                    && ShowChart(view, folder + L"\\reports-hours.png", record);
    // Done, as the user closes it.
    TapMenuBar(view, 1);
    // The view is closed after a failed step too, so no program stays behind. One that does not
    // end in time is killed, and the run then fails whatever the steps gave.
    if (program.Wait(kWaitMs) == STILL_ACTIVE) {
        program.Kill();
        return Failed(L"the Reports view did not close"), 1;
    }
    return ok ? 0 : 1;
}

// Starts the pop-up, records and captures its rows, then closes it. A pop-up without rows is a
// failure and gets no picture, though its window's place is still recorded.
int Popup(const std::wstring& exe, const std::wstring& png, CRecord& record)
{
    CProgram program;
    if (!program.Start(exe))
        return Failed(L"the pop-up does not start"), 1;
    HWND window = WaitForWindow(L"LtlySimPopup", kCaption, program.Pid(), kWaitMs);
    if (!window || !WaitUntil([&] { return IsWindowVisible(window) != FALSE; }, kWaitMs))
        return Failed(L"the pop-up did not show"), 1;
    HWND panel = FindWindowExW(window, nullptr, L"AttractiveList", nullptr);
    // Without a panel there is no list, and the reading below then returns no rows instead of
    // asking a missing window.
    HWND list = panel ? FindWindowExW(panel, nullptr, L"ListInterior", nullptr) : nullptr;
    const auto rows = WaitSteady([&] { return list ? ReadListPanelRows(list) : Rows(); }, 1000, kWaitMs);
    const std::wstring name = FileName(png);
    for (const auto& [label, value] : rows) {
        wprintf(L"popup: %-24ls %ls\n", label.c_str(), value.c_str());
        record.Line({L"row", name, label, value});
    }
    const bool ok = !rows.empty() && Capture(png, record);
    RECT rc = {};
    GetWindowRect(window, &rc);
    record.Window(name, rc);
    // Posted, so the tool does not wait inside the window's closing. A pop-up still running after
    // five seconds is killed, which does not change the result.
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (program.Wait(5000) == STILL_ACTIVE)
        program.Kill();
    return ok ? 0 : 1;
}

// A message box of the program, its text, answered with OK.
std::wstring AnswerBox(DWORD pid)
{
    MessageBoxSeen box;
    if (!WaitForMessageBox(kCaption, pid, kWaitMs, box))
        return {};
    // A box can be found before its text is there, so it is read again for up to five seconds
    // until it has some.
    WaitUntil([&] { return WaitForMessageBox(kCaption, pid, kWaitMs, box) && !box.text.empty(); }, 5000);
    AnswerMessageBox(box.hwnd, IDOK);
    WaitUntil([&] { return !IsWindow(box.hwnd); }, 5000);
    std::wstring text;
    for (wchar_t c : box.text) {
        // Makes one line of the text: carriage returns are dropped and line feeds become blanks,
        // so "Done.\r\nBye" turns into "Done. Bye".
        if (c == L'\r')
            continue;
        if (c == L'\n')
            c = L' ';
        text += c;
    }
    // An empty result is kept for "no box came", so a box without text needs words of its own.
    return text.empty() ? L"(a message without text)" : text;
}

// Selects an entry and then tells the view. Selecting by message sends no notification to the
// parent, so without the WM_COMMAND the view would not learn of the choice. False when the control
// is missing or has no such position.
bool Choose(HWND view, int id, int index)
{
    HWND list = GetDlgItem(view, id);
    if (!list || SendMessageW(list, CB_SETCURSEL, index, 0) == CB_ERR)
        return false;
    SendMessageW(view, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
    return true;
}

struct ExportTarget {
    std::wstring connection;
    std::wstring stem;
};

// Opens the Export view afresh for each file, twice per connection, through a tap on the main
// program's list. A file that cannot be saved sets the status and the loop goes on; a view that
// does not open ends the run.
int Export(const std::wstring& exe, const std::wstring& folder, const std::wstring& png,
           const std::vector<ExportTarget>& targets, CRecord& record)
{
    CProgram program;
    if (!program.Start(exe))
        return Failed(L"the main program does not start"), 1;
    HWND main = WaitForWindow(L"OrnLinktally", kCaption, program.Pid(), kWaitMs);
    HWND actions = nullptr;
    // Waits for the list and then for at least four rows, since the tap below is aimed at the
    // fourth and would miss in a list still being filled.
    if (!main || !WaitUntil([&] { return (actions = FindWindowExW(main, nullptr, L"StartActionsList", nullptr)) != nullptr; },
                            kWaitMs)
        || !WaitUntil([&] { return IsWindowVisible(main) && SendMessageW(actions, LVM_GETITEMCOUNT, 0, 0) >= 4; },
                      kWaitMs))
        return Failed(L"the main program's actions did not show"), 1;
    const int dpi = GetScreenInfo().dpi;
    // Scales from 96 dpi to the screen's; adding 48, half of 96, rounds to the nearest pixel. At
    // 192 dpi 13 becomes 26, at 131 dpi it becomes 18.
    auto scale = [dpi](int v) { return (v * dpi + 48) / 96; };
    // Pocket PC action rows are one line; Export is the fourth.
    const int rowHeight = scale(13) + 2 * ((dpi + 6) * 8 / 96) + scale(13) + (dpi + 12) * 4 / 96;
    // The middle of the fourth row, below three full ones: at 96 dpi 3 * 46 + 23 = 161 pixels down
    // and 100 across.
    const LPARAM at = MAKELPARAM(scale(100), 3 * rowHeight + rowHeight / 2);
    int status = 0;
    bool captured = false;
    const wchar_t* const formats[] = {L"html", L"csv"};
    for (const ExportTarget& target : targets) {
        for (int format = 0; format < 2; ++format) {
            // The tap is posted, since a sent one would hold this tool for as long as the program
            // handles it, and the tool still has to fill in the view.
            PostMessageW(actions, WM_LBUTTONDOWN, MK_LBUTTON, at);
            PostMessageW(actions, WM_LBUTTONUP, 0, at);
            HWND view = WaitForWindow(kDialogClass, L"Export", program.Pid(), kWaitMs);
            if (!view || !WaitUntil([&] { return IsWindowVisible(view) && GetDlgItem(view, kExportFormat); }, kWaitMs)
                || !WaitForMenuBar(view))
                return Failed(L"the Export view did not open"), 1;
            Sleep(300);
            // Starting at -1 searches the whole list for the full name rather than a beginning. No
            // match gives a negative index, which is tested before any choice is made.
            const LRESULT index = SendMessageW(GetDlgItem(view, kExportConnection), CB_FINDSTRINGEXACT,
                                               static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(target.connection.c_str()));
            if (index < 0 || !Choose(view, kExportConnection, static_cast<int>(index))
                || !Choose(view, kExportPeriod, kBillingMonthPosition) || !Choose(view, kExportFormat, format)) {
                fwprintf(stderr, L"ltlyscreens: the Export view offers no %ls\n", target.connection.c_str());
                PostMessageW(view, WM_COMMAND, IDCANCEL, 0);
                // The old view must be gone before the next round, or the search for an Export
                // window could find it again.
                WaitUntil([&] { return !IsWindow(view); }, kWaitMs);
                status = 1;
                continue;
            }
            // Captured with the choices already made. The flag is set only when the picture was
            // written, so a failed capture is tried again with the next view.
            if (!captured) {
                captured = Capture(png, record);
                RECT rc = {};
                GetWindowRect(view, &rc);
                record.Window(FileName(png), rc);
            }
            const std::wstring path = folder + L"\\" + target.stem + L"." + formats[format];
            // Removes the result of an earlier run, so that the file found after saving can only
            // come from this one.
            DeleteFileW(path.c_str());
            if (!TapMenuBar(view, 0))
                return Failed(L"the Export view took no OK"), 1;
            // The save dialog, or the view's message that nothing was written.
            HWND dialog = nullptr;
            MessageBoxSeen box;
            // Two outcomes end this wait: the save dialog or a message box. The box is asked for
            // with no waiting time of its own, so both are looked for in every round.
            WaitUntil([&] {
                dialog = FindProgramWindow(kDialogClass, L"Save As", program.Pid());
                return dialog || WaitForMessageBox(kCaption, program.Pid(), 0, box);
            }, kWaitMs);
            if (!dialog) {
                const std::wstring message = AnswerBox(program.Pid());
                wprintf(L"export: %ls %ls: the view says \"%ls\"\n", target.connection.c_str(), formats[format],
                        message.c_str());
                // A message in place of the dialog is recorded where the path would stand and does
                // not count as a failure.
                record.Line({L"export", target.connection, formats[format], message});
                PostMessageW(view, WM_COMMAND, IDCANCEL, 0);
                WaitUntil([&] { return !IsWindow(view); }, kWaitMs);
                continue;
            }
            WaitUntil([&] { return GetDlgItem(dialog, kNameEdit) != nullptr; }, 5000);
            // The full path goes into the name field, so the folder the dialog happens to show
            // does not matter.
            SendMessageW(GetDlgItem(dialog, kNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
            const std::wstring message = AnswerBox(program.Pid());
            // The message's text is not taken as proof of saving. The view must have closed and
            // the file must exist; otherwise the text only helps to explain the failure.
            if (!WaitUntil([&] { return !IsWindow(view); }, kWaitMs) || !FileExists(path)) {
                fwprintf(stderr, L"ltlyscreens: %ls was not saved: \"%ls\"\n", path.c_str(), message.c_str());
                PostMessageW(view, WM_COMMAND, IDCANCEL, 0);
                status = 1;
                continue;
            }
            wprintf(L"export: %ls\n", path.c_str());
            record.Line({L"export", target.connection, formats[format], path});
        }
    }
    // The main program ends as its menu's Exit ends it.
    SendMessageTimeoutW(main, WM_COMMAND, 0xE141, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    if (program.Wait(kWaitMs) == STILL_ACTIVE) {
        program.Kill();
        return Failed(L"the main program did not end"), 1;
    }
    return status;
}

// The installer's pages by template id, and the sheet's buttons.
const wchar_t* SetupPageName(int id)
{
    switch (id) {
    case 107: return L"welcome";
    case 108: return L"licence";
    case 111: return L"installing";
    case 112: return L"finish";
    case 113: return L"folder";
    case 117: return L"components";
    case 131: return L"products";
    case 132: return L"downloading";
    // A page with another id still gets a usable file name; the record line carries the id itself.
    default: return L"page";
    }
}
constexpr int kSheetNext = 0x3024, kSheetFinish = 0x3025;
constexpr int kLicenceAccept = 1001;

// The page now shown. A dialog without pages is expected to give null, which is how FindSheet
// tells the sheet from other dialogs.
HWND SheetPage(HWND sheet)
{
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

// Goes from the page's window to its index and from there to its template id. The id names the
// page itself, while an index would shift when pages are added or left out.
int SheetPageId(HWND sheet)
{
    const LRESULT index = SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(SheetPage(sheet)), 0);
    return static_cast<int>(SendMessageW(sheet, PSM_INDEXTOID, index, 0));
}

// A button counts only when it is there, visible and enabled, that is, when a person could press
// it.
bool SheetButtonEnabled(HWND sheet, int id)
{
    HWND b = GetDlgItem(sheet, id);
    return b && IsWindowVisible(b) && IsWindowEnabled(b);
}

// The sheet window, a dialog of the program's with pages.
HWND FindSheet(DWORD pid)
{
    // Goes through the top-level dialogs one after another, because the first of this class may
    // belong to another program or be a dialog without pages.
    for (HWND w = FindWindowExW(nullptr, nullptr, kDialogClass, nullptr); w; w = FindWindowExW(nullptr, w, kDialogClass, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w) && SheetPage(w))
            return w;
    }
    return nullptr;
}

// Like Capture, but for one window, which is made to repaint itself, frame and children included.
// The pauses let it finish earlier work first and let the new painting reach the screen
// afterwards.
bool CaptureWindow(HWND hwnd, const std::wstring& png, CRecord& record)
{
    Sleep(300);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    Sleep(300);
    CCaptureImage image;
    if (!CaptureWindowOnScreen(hwnd, image) || !SavePng(image, png)) {
        fwprintf(stderr, L"ltlyscreens: cannot write %ls\n", png.c_str());
        return false;
    }
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    record.Line({L"capture", FileName(png), png});
    record.Window(FileName(png), rc);
    return true;
}

// Walks through the installer page by page: name the page, capture it, press Next, wait for
// another page. The walk ends well only on the finish page; a question, a missing Next or a page
// that does not move on breaks it off.
int Setup(const std::wstring& exe, const std::wstring& folder, CRecord& record)
{
    CProgram program;
    if (!program.Start(exe))
        return Failed(L"the installer does not start"), 1;
    HWND sheet = nullptr;
    HWND language = nullptr;
    // The language question comes first when the build offers several.
    WaitUntil([&] {
        sheet = FindSheet(program.Pid());
        // Another dialog of the program is looked for only while there is no sheet. It is taken as
        // the language question once it is visible and has an OK button.
        language = sheet ? nullptr : FindProgramWindow(kDialogClass, nullptr, program.Pid());
        return sheet || (language && IsWindowVisible(language) && GetDlgItem(language, IDOK));
    }, kWaitMs);
    int n = 0;
    if (!sheet && language) {
        // The counter goes up with each picture, so the welcome page is setup-2 after a language
        // question and setup-1 without one.
        CaptureWindow(language, folder + L"\\setup-" + std::to_wstring(++n) + L"-language.png", record);
        wprintf(L"setup: the language question, answered with OK\n");
        PostMessageW(language, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(language, IDOK)));
        WaitUntil([&] { return (sheet = FindSheet(program.Pid())) != nullptr; }, kWaitMs);
    }
    if (!sheet)
        return Failed(L"the installer's pages did not show"), 1;
    // Failure until proven otherwise: only the finish page can set this to 0, so every other way
    // out of the loop returns 1.
    int status = 1;
    // The limit of 16 pages ends the walk even if the installer should go round in circles.
    for (int step = 0; step < 16; ++step) {
        const int id = SheetPageId(sheet);
        SendMessageW(sheet, WM_NULL, 0, 0);
        const std::wstring name = SetupPageName(id);
        // Accepted before the capture, so the picture shows the choice, and before Next is
        // examined further down.
        if (id == 108)
            SendMessageW(GetDlgItem(SheetPage(sheet), kLicenceAccept), BM_CLICK, 0, 0);
        CaptureWindow(sheet, folder + L"\\setup-" + std::to_wstring(++n) + L"-" + name + L".png", record);
        wprintf(L"setup: the %ls page\n", name.c_str());
        record.Line({L"setup-page", std::to_wstring(n), std::to_wstring(id), name});
        if (id == 112) {
            PostMessageW(GetDlgItem(sheet, kSheetFinish), BM_CLICK, 0, 0);
            // Success needs exit code 0. An installer still running gives STILL_ACTIVE, which is
            // not 0 and so counts as a failure too.
            status = program.Wait(kWaitMs) == 0 ? 0 : 1;
            if (status)
                Failed(L"the installer did not end with Finish");
            break;
        }
        // Working pages move on by themselves; a question on the way is the install failing.
        const DWORD waitMs = id == 111 || id == 132 ? 180000 : 5000;
        // The installing and downloading pages get no Next and up to three minutes to move on. Any
        // other page must offer Next and gets five seconds after it is pressed; the short pause
        // lets the button's state settle.
        if (id != 111 && id != 132) {
            Sleep(150);
            if (!SheetButtonEnabled(sheet, kSheetNext)) {
                fwprintf(stderr, L"ltlyscreens: the installer's %ls page offers no Next\n", name.c_str());
                break;
            }
            PostMessageW(GetDlgItem(sheet, kSheetNext), BM_CLICK, 0, 0);
        }
        MessageBoxSeen box;
        bool asked = false;
        // Ends at a message box or at a new page, whichever is seen first, and asked tells the two
        // apart. A sheet that has vanished counts as neither, so the wait then runs to its limit.
        const bool moved = WaitUntil([&] {
            if (WaitForMessageBox(kCaption, program.Pid(), 0, box))
                return asked = true;
            return IsWindow(sheet) && SheetPageId(sheet) != id;
        }, waitMs);
        if (asked) {
            // The box may have been found before its text, so it is read again before it is
            // captured and recorded.
            WaitUntil([&] { return WaitForMessageBox(kCaption, program.Pid(), 0, box) && !box.text.empty(); }, 3000);
            CaptureWindow(box.hwnd, folder + L"\\setup-" + std::to_wstring(++n) + L"-message.png", record);
            fwprintf(stderr, L"ltlyscreens: the installer asks \"%ls\"\n", box.text.c_str());
            record.Line({L"setup-message", box.text});
            // Answered with Cancel, since the run has failed by now and the status stays 1.
            AnswerMessageBox(box.hwnd, IDCANCEL);
            break;
        }
        if (!moved) {
            fwprintf(stderr, L"ltlyscreens: the installer stays on its %ls page\n", name.c_str());
            break;
        }
    }
    // After a good finish the program has already ended, so no time is given. Otherwise it gets
    // three seconds, then a press of Cancel, and after five more it is killed so that no installer
    // stays behind.
    if (program.Wait(status == 0 ? 0 : 3000) == STILL_ACTIVE) {
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        if (program.Wait(5000) == STILL_ACTIVE)
            program.Kill();
    }
    return status;
}

int Usage()
{
    fwprintf(stderr, L"usage: ltlyscreens today <png> <host record> <record>\n"
                     L"       | notification <png> <timeout ms> <record>\n"
                     L"       | reports <OrnLinktally.exe> <folder> <record>\n"
                     L"       | popup <LinktallyRpConn.exe> <png> <record>\n"
                     L"       | export <OrnLinktally.exe> <device folder> <png> <record> (<connection> <stem>)...\n"
                     L"       | setup <OrnSetup.exe> <folder> <record>\n");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Keeps Windows from showing its own boxes for missing drives and crashes, which would wait
    // for a person and cover the captures.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Device paths resolve on the device's drive.
    SetCurrentDirectoryW(L"C:\\");
    // The shortest commands have three arguments after their name, which makes five with the
    // program's own.
    if (argc < 5)
        return Usage();
    const std::wstring command = argv[1];
    // Called only once command and argument count fit, so a usage error creates no record file.
    auto open = [](const wchar_t* path) { return std::make_unique<CRecord>(path); };
    if (command == L"today" && argc == 5) {
        auto record = open(argv[4]);
        return Today(argv[2], argv[3], *record);
    }
    if (command == L"notification" && argc == 5) {
        auto record = open(argv[4]);
        return Notification(argv[2], wcstoul(argv[3], nullptr, 10), *record);
    }
    if (command == L"reports" && argc == 5) {
        auto record = open(argv[4]);
        return Reports(argv[2], argv[3], *record);
    }
    if (command == L"popup" && argc == 5) {
        auto record = open(argv[4]);
        return Popup(argv[2], argv[3], *record);
    }
    if (command == L"setup" && argc == 5) {
        auto record = open(argv[4]);
        return Setup(argv[2], argv[3], *record);
    }
    // Five fixed arguments follow the program's name and the rest must be pairs: 8 is one
    // connection with its stem, 10 is two, and 9 is refused for its half pair.
    if (command == L"export" && argc >= 8 && (argc - 6) % 2 == 0) {
        std::vector<ExportTarget> targets;
        for (int i = 6; i + 1 < argc; i += 2)
            targets.push_back({argv[i], argv[i + 1]});
        auto record = open(argv[5]);
        return Export(argv[2], argv[3], argv[4], targets, *record);
    }
    return Usage();
}
