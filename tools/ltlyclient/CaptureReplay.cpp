// Replay of captures hour by hour.
#include "TextFile.h"
#include "CaptureReplay.h"
#include "Capture.h"
#include "Clock.h"
#include "PacketInjector.h"
#include "ReportClient.h"
#include "TextOut.h"
#include "TimeLib.h"
#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>

namespace {

// Feeds captures into the running service slice by slice and watches a live report table to learn
// when the next slice may go out. All sources are loaded and checked before the first frame is
// sent, then their records are grouped by hour in time order. For each hour the simulated clock
// jumps, each source with records in that hour gets a temporary capture, pcapreplay sends it, and
// the loop waits for the table to grow by the bytes computed from the device descriptions. Without
// a simulated clock, all records go out as one slice at the present time.
constexpr DWORD kHour = 3600;
constexpr DWORD kPeriodSinceOrder = 8;
constexpr DWORD kReplayTimeoutMs = 120000;
// Timer 1 drains every 2 s; a drain that does not come in this time means nothing was counted.
constexpr DWORD kDrainWaitMs = 6000;
constexpr int kMostDrains = 8;

// What the replay counts of a capture: Ethernet frames from or to the described adapter, and
// every raw-IP packet with its PPP protocol byte.
struct DeviceView {
    bool ethernet = true;
    BYTE mac[6] = {};
    DWORD framing = 0;
};

// Only what the expected counts need: the first adapter's address, or the raw-IP framing.
bool ReadDeviceView(const std::wstring& path, DWORD linkType, DeviceView& view)
{
    std::vector<BYTE> data;
    if (!ReadWholeFile(path, data))
        return false;
    view.ethernet = linkType == kLinkTypeEthernet;
    std::wstring section, adapter = L"Cellular Line", framing;
    bool haveMac = false;
    const std::string text(data.begin(), data.end());
    size_t start = 0;
    // The last line needs no newline: end then becomes the size of the text, and start moves past
    // it, which ends the loop.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::wstring line(text.begin() + start, text.begin() + end);
        start = end + 1;
        // Everything from the first ; or # on is cut before trimming, so neither character can be
        // part of a value, and a line with only a comment counts as empty.
        line = TrimText(line.substr(0, line.find_first_of(L";#")));
        if (line.empty())
            continue;
        if (line.front() == L'[') {
            section = line;
            continue;
        }
        const size_t eq = line.find(L'=');
        const std::wstring name = TrimText(line.substr(0, eq));
        // Without =, eq + 1 would wrap round to 0 and make the whole line the value, so that case
        // is given an empty value instead.
        const std::wstring value = eq == std::wstring::npos ? L"" : TrimText(line.substr(eq + 1));
        // Lines are tried until one parses as an address; adapters listed after it no longer
        // change the view.
        if (section == L"[adapters]" && !haveMac)
            haveMac = ParseMacAddress(value, view.mac);
        else if (section == L"[rawip]" && name == L"adapter")
            adapter = value;
        else if (section == L"[rawip]" && name == L"framing")
            framing = value;
    }
    // An explicit framing decides alone, and a text other than ppp means no extra byte. Without
    // one, the start of the adapter's name decides, ignoring case; when the description names
    // neither, the default Cellular Line yields PPP.
    const bool ppp = framing.empty() ? _wcsnicmp(adapter.c_str(), L"Cellular", 8) == 0
                                           || _wcsnicmp(adapter.c_str(), L"Bluetooth", 9) == 0
                                     : framing == L"ppp";
    view.framing = ppp ? 1 : 0;
    // Ethernet frames are matched by the adapter's address, so a description without one is
    // unusable for them; raw IP does not need it.
    return !view.ethernet || haveMac;
}

// Frames shorter than their header (14 bytes for Ethernet, 20 for IPv4) add nothing, and the size
// test also keeps the address comparison within the frame. A raw-IP packet of 60 bytes counts as
// 61 with PPP framing and as 60 without it.
uint64_t CountedBytes(const DeviceView& view, const CaptureRecord& r)
{
    if (view.ethernet)
        return r.bytes.size() >= 14 && (std::equal(view.mac, view.mac + 6, r.bytes.begin())
                                        || std::equal(view.mac, view.mac + 6, r.bytes.begin() + 6))
                   ? r.bytes.size()
                   : 0;
    return r.bytes.size() >= 20 ? r.bytes.size() + view.framing : 0;
}

struct Source {
    ReplayInput input;
    Capture capture;
    DeviceView view;
};

// One hour of every capture: record indexes per source.
struct Slice {
    DWORD first = 0xFFFFFFFF; // time of its first record
    // The outer index is the source's position in the source list, the inner values are positions
    // in that source's capture.records.
    std::vector<std::vector<size_t>> records;
};

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    // The trailing separator is kept, so a file name can be appended directly.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Runs pcapreplay for one slice file and waits for it; its own report goes nowhere.
DWORD RunPcapReplay(DWORD pid, const std::wstring& capture, const std::wstring& description)
{
    std::wstring command = L"\"" + ProgramFolder() + L"pcapreplay.exe\" --pid " + std::to_wstring(pid)
                           + L" --batch 256 \"" + capture + L"\" \"" + description + L"\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = nul;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets the string's own writable buffer.
    // Handles must be inheritable here for the child to write to NUL; the child has its own handle
    // after that, so this one can be closed at once.
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started)
        return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    // After a timeout code still holds 0xFFFFFFFF, so the caller sees a failure just as when the
    // process could not be started.
    if (WaitForSingleObject(pi.hProcess, kReplayTimeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

uint64_t TableTotal(const ReportResult* table)
{
    return table ? table->bytesSent + table->bytesReceived : 0;
}

// Waits until the service has drained what was handed over: the expected bytes arrived in the
// table, or a drain took nothing more (what the service does not count never arrives).
void WaitForDrains(CReportClient& client, const ReportResult* table, uint64_t before, uint64_t expected)
{
    // With no table to watch, two drain periods of 2 s and half a second of slack are waited
    // instead.
    if (!table) {
        Sleep(2 * 2000 + 500);
        return;
    }
    // Old notices are dropped before the total is read, so a drain that is already part of seen is
    // not waited for again.
    client.ForgetChanges();
    uint64_t seen = TableTotal(table);
    // With before at 1000 and 500 bytes expected, a first drain to 1300 keeps the loop going and a
    // second to 1500 ends it. If nothing is expected, the loop does not run at all.
    for (int drains = 0; drains < kMostDrains && seen - before < expected; ++drains) {
        if (!client.WaitForChange(kDrainWaitMs))
            return;
        const uint64_t now = TableTotal(table);
        // The first drain may bring nothing without ending the wait; from the second on, an
        // unchanged total means the rest will not be counted.
        if (now == seen && drains > 0)
            return;
        seen = now;
    }
}

void MoveClockTo(DWORD time)
{
    SYSTEMTIME st;
    ClockGetLocalTime(&st);
    st.wMilliseconds = 0;
    // Both times are widened to signed 64 bits before subtracting, because a jump back would wrap
    // as a DWORD.
    ClockJump(static_cast<int64_t>(time) - static_cast<int64_t>(SystemTimeToSeconds(st)));
}

std::map<DWORD, Slice> MakeSlices(const std::vector<Source>& sources, bool byHour)
{
    std::map<DWORD, Slice> slices;
    for (size_t s = 0; s < sources.size(); ++s) {
        const std::vector<CaptureRecord>& records = sources[s].capture.records;
        for (size_t i = 0; i < records.size(); ++i) {
            // Integer division cuts to the full hour: 7500 / 3600 * 3600 is 7200. The map keeps
            // its keys sorted, so the caller walks the hours in ascending order whatever the order
            // of the sources.
            Slice& slice = slices[byHour ? records[i].seconds / kHour * kHour : 0];
            // Every slice gets an entry for every source, also for those with no record in that
            // hour, so the caller can index it by source without a bounds check.
            slice.records.resize(sources.size());
            slice.records[s].push_back(i);
            // Sources are walked one after the other, so a later one may still hold an earlier
            // record of the same hour.
            slice.first = std::min(slice.first, records[i].seconds);
        }
    }
    return slices;
}

bool LoadSources(const std::vector<ReplayInput>& inputs, std::vector<Source>& sources)
{
    // The first unusable input ends the loading, and since this runs before any injection, no
    // frame has gone out by then.
    for (const ReplayInput& input : inputs) {
        Source source;
        source.input = input;
        std::wstring error;
        if (!ReadCapture(input.capture, source.capture, error)) {
            fwprintf(stderr, L"ltlyclient: %ls\n", error.c_str());
            return false;
        }
        if (!IsReplayableLink(source.capture.linkType)) {
            fwprintf(stderr, L"ltlyclient: %ls: link type %lu is neither Ethernet nor raw IP\n", input.capture.c_str(),
                     source.capture.linkType);
            return false;
        }
        if (!ReadDeviceView(input.description, source.capture.linkType, source.view)) {
            fwprintf(stderr, L"ltlyclient: cannot read the device description %ls\n", input.description.c_str());
            return false;
        }
        sources.push_back(std::move(source));
    }
    return true;
}

std::wstring FileName(const std::wstring& path)
{
    // Without a separator find_last_of returns npos, and npos + 1 is 0, so the whole path is the
    // name.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

} // namespace

int ReplayCaptures(const std::vector<ReplayInput>& inputs)
{
    std::vector<Source> sources;
    if (!LoadSources(inputs, sources))
        return 2;
    const HWND service = FindServiceWindow();
    DWORD pid = 0;
    if (service)
        GetWindowThreadProcessId(service, &pid);
    if (!pid || !NdisInjector::FindInjectorWindow(pid)) {
        fwprintf(stderr, L"ltlyclient: no running service with packet logging on\n");
        return 1;
    }
    // A report of everything since now tells when each hour has been counted.
    CReportClient client;
    std::wstring error;
    // The order must come before the first frame, as its period starts with the order. The table
    // is read in place through this pointer as the service updates it, so client has to outlive
    // every use of counted; its destructor cancels the order.
    const ReportResult* counted = client.Open(error) ? client.Order(L"", kPeriodSinceOrder, REPORT_ROWS_TOTALS) : nullptr;
    if (!counted)
        fwprintf(stderr, L"ltlyclient: the service answers no report orders; waiting a fixed time per hour\n");

    const bool byHour = ClockIsSimulated();
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    CTextOut out;
    size_t frames = 0;
    for (const auto& [hour, slice] : MakeSlices(sources, byHour)) {
        if (byHour)
            MoveClockTo(slice.first);
        // Taken before the frames of this slice are handed over, since both the wait and the
        // printed count measure growth against it.
        const uint64_t before = TableTotal(counted);
        uint64_t expected = 0;
        std::wstring line = L"replay: " + (byHour ? TimeText(slice.first) : std::wstring(L"now"));
        for (size_t s = 0; s < sources.size(); ++s) {
            if (slice.records[s].empty())
                continue;
            Capture part;
            part.linkType = sources[s].capture.linkType;
            part.snapLength = sources[s].capture.snapLength;
            for (size_t i : slice.records[s]) {
                part.records.push_back(sources[s].capture.records[i]);
                expected += CountedBytes(sources[s].view, part.records.back());
            }
            // The name depends only on the source's index, so each hour reuses it; the file is
            // deleted as soon as pcapreplay has ended, whether it succeeded or not.
            const std::wstring file = std::wstring(temp) + L"ltly-replay-" + std::to_wstring(s) + L".pcap";
            if (!WriteWholeFile(file, EncodeCapture(part))) {
                fwprintf(stderr, L"ltlyclient: cannot write %ls\n", file.c_str());
                return 1;
            }
            const DWORD code = RunPcapReplay(pid, file, sources[s].input.description);
            DeleteFileW(file.c_str());
            if (code != 0) {
                fwprintf(stderr, L"ltlyclient: pcapreplay failed (exit code %lu) on %ls\n", code,
                         sources[s].input.capture.c_str());
                return 1;
            }
            frames += part.records.size();
            line += L"  " + FileName(sources[s].input.capture) + L" " + std::to_wstring(part.records.size()) + L" frames";
        }
        // Must finish before the next jump of the clock, or frames of this hour could be counted
        // at the time of the next.
        WaitForDrains(client, counted, before, expected);
        if (counted)
            line += L", counted " + Bytes(TableTotal(counted) - before) + L" bytes";
        out.Line(line);
    }
    if (counted)
        out.Line(L"replay: " + std::to_wstring(frames) + L" frames handed over; the service counted "
                 + Bytes(counted->bytesSent) + L" bytes sent and " + Bytes(counted->bytesReceived) + L" received");
    return 0;
}

std::wstring GetReplayClockStart(const std::vector<std::wstring>& captures, std::wstring& error)
{
    // The highest DWORD stands for no record seen yet; one unreadable capture ends the search,
    // while an empty one only adds nothing.
    DWORD first = 0xFFFFFFFF;
    for (const std::wstring& path : captures) {
        Capture capture;
        if (!ReadCapture(path, capture, error))
            return L"";
        for (const CaptureRecord& r : capture.records)
            first = std::min(first, r.seconds);
    }
    if (first == 0xFFFFFFFF) {
        error = L"the captures hold no frames";
        return L"";
    }
    // The earliest record of all captures is cut to its hour, so one at 10:17:05 gives a start of
    // 10:00:00, and the replay's first jump then goes forward by 17 minutes and 5 seconds.
    const SYSTEMTIME st = SecondsToSystemTime(first / kHour * kHour);
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:00:00", st.wYear, st.wMonth, st.wDay, st.wHour);
    return text;
}
