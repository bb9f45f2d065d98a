// The Export view on the device screen with the real service: opened from the main window's
// fourth action, driven through its lists, its menu bar and the shell's save dialog as a person
// does, its files compared with the service's own exports of the same requests.
#include "ExportFiles.h"
#include "ConnSettings.h"
#include "ReportProtocol.h"
#include "ServiceHarness.h"
#include "Shell.h"
#include "TariffPeriods.h"
#include "TestScreen.h"
#include <commctrl.h>
#include <commdlg.h>
#include <gtest/gtest.h>

using namespace TestSupport;
using namespace ServiceHarness;

namespace {

constexpr wchar_t kDataFolder[] = L"\\LtlyTest\\exportview";
// The samples that the fixture sends all lie before this moment: one on 2 March, two in the
// morning of this same day.
constexpr wchar_t kServiceNow[] = L"2009-03-15 12:00:00";
constexpr wchar_t kVolatile[] = L"\\Application Data\\Volatile";
constexpr wchar_t kDocuments[] = L"\\My Documents";
constexpr wchar_t kCaption[] = L"Orn Linktally";
constexpr wchar_t kSaveTitle[] = L"Save As";
// Control ids inside the save dialog: the field where a name is typed and the list of file types.
constexpr int kNameEdit = 1152;
constexpr int kTypeList = 1136;
constexpr DWORD kWait = 10000;

// Turns a length at 96 dpi into device pixels; adding 48, half of 96, rounds to the nearest pixel.
// At 131 dpi, 13 gives (1703 + 48) / 96 = 18, where plain division would give 17.
int Scale(int v) { return (v * GetScreenInfo().dpi + 48) / 96; }

// Goes into the names of captures and saved files, as in 240x320_96, so that runs on different
// screens do not overwrite each other's results.
std::wstring ScreenName()
{
    const ScreenInfo s = GetScreenInfo();
    return std::to_wstring(s.width) + L"x" + std::to_wstring(s.height) + L"_" + std::to_wstring(s.dpi);
}

std::vector<std::wstring> ListItems(HWND combo)
{
    std::vector<std::wstring> items;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[300] = {};
        // CB_GETLBTEXT takes no buffer size, so the length is asked first. It excludes the
        // terminating null, hence at most 299 characters. A longer item is still added, as an
        // empty string, so that positions and the count stay those of the list.
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 300)
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

// The temporary files left in the volatile folder.
std::vector<std::wstring> TempFiles()
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(DevicePath(std::wstring(kVolatile) + L"\\*.tmp").c_str(), &found);
    // No match gives this value and not null; it means an empty result, and there is no handle to
    // close.
    if (find == INVALID_HANDLE_VALUE)
        return files;
    // FindFirstFileW has already filled in the first match, so the name is taken before the next
    // one is asked for.
    do
        files.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return files;
}

// The count is kept in the registry, and a missing value reads as 0. Tests compare it before and
// after a step to tell whether a save dialog was opened at all.
DWORD SaveDialogCalls()
{
    return GetRegDword(kSaveDialogRecordKey, L"Calls").value_or(0);
}

// A message box owned by the window, once its button exists (No of a Yes / No box by default).
HWND WaitForOwnedBox(HWND owner, DWORD timeoutMs, int button = IDNO)
{
    HWND box = nullptr;
    WaitUntil(
        [&] {
            for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
                 w = FindWindowExW(nullptr, w, L"#32770", nullptr))
                if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w) && GetDlgItem(w, button))
                    return (box = w) != nullptr;
            return false;
        },
        timeoutMs);
    return box;
}

// Starts a service with known traffic and the real program for each test, and leaves the Export
// view open in m_view. The helpers drive that view from outside through window messages, so most
// steps post or send something and then wait for a visible effect before going on.
class ExportViewTest : public CScreenTest {
protected:
    void SetUp() override
    {
        m_service.PrepareInstallation();
        TariffPeriod period;
        period.time_start = T(2009, 1, 1);
        period.params.data_unit = 1;
        period.params.peak_price_data = 1;
        period.params.offpeak_price_data = 1;
        period.params.billing_month_start = 1;
        // Saved before the service starts, while the samples can only be sent once it runs.
        ASSERT_TRUE(SaveConnectionTariff(L"usb", period));
        ASSERT_NE(nullptr, m_service.Start());
        // All traffic goes to usb. Nothing is counted on wifi, which the failure test relies on to
        // get a report with no data.
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 2, 8, 0, 0), 50, 60));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kIexploreHandle, T(2009, 3, 15, 9, 10, 0), 300, 4000));
        ASSERT_TRUE(m_service.SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 11, 5, 0), 7, 8));
        // A connection that is gone from the device is not offered.
        std::vector<ConnSetting> settings(3);
        settings[0].name = L"usb";
        settings[1].name = L"wifi";
        settings[2].name = L"gone";
        settings[0].present = settings[1].present = TRUE;
        // The third connection is enabled but not present, so its absence from the list shows that
        // presence decides and not the enabled flag.
        settings[0].enabled = settings[1].enabled = settings[2].enabled = TRUE;
        WriteConnectionSettings(settings);

        // CreateDirectoryW makes one level only, so the parent must be there before the volatile
        // folder. That it may exist already does not matter.
        CreateDirectoryW(DevicePath(L"\\Application Data").c_str(), nullptr);
        RecreateFolder(kVolatile);
        RecreateFolder(kDocuments);
        // Removes what an earlier test recorded, so that the call count starts at 0.
        DeleteRegistryTree(kSaveDialogRecordKey);
        // The program gets the environment of the service's clock, so both work from the same
        // time.
        ASSERT_TRUE(m_program.Start(L"OrnLinktally.exe", L"", m_service.Clock().Env()));
        m_main = WaitForWindow(L"OrnLinktally", L"Orn Linktally", m_program.Pid(), kWait);
        ASSERT_TRUE(m_main);
        WaitUntil([&] { return (m_list = FindWindowExW(m_main, nullptr, L"StartActionsList", nullptr)) != nullptr; },
                  5000);
        ASSERT_TRUE(m_list);
        // The action is tapped by its position, which hits nothing until the rows are filled in.
        WaitUntil([&] { return IsWindowVisible(m_main) && SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0) == 5; }, 5000);
        OpenView();
    }

    void TearDown() override
    {
        CScreenTest::TearDown();
        m_program.Kill();
        // DeleteFileW refuses a read-only file. The attribute is cleared here, and not at the end
        // of the test that sets it, so that it also goes when an assertion ends that test early.
        for (const wchar_t* file : {L"\\My Documents\\locked.html", L"\\My Documents\\other.html"})
            SetFileAttributesW(DevicePath(file).c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // The fourth action, tapped as the pen does.
    void OpenView()
    {
        // Pocket PC rows are one line: their height from the dpi.
        const int dpi = GetScreenInfo().dpi;
        // At 96 dpi this is 13 + 16 + 13 + 4 = 46 pixels. The tap then lands at 3 * 46 + 23 = 161,
        // the middle of the fourth row, which spans 138 to 183. Each term is rounded by itself, so
        // the sum must not be scaled as a whole.
        const int rowHeight = Scale(13) + 2 * ((dpi + 6) * 8 / 96) + Scale(13) + (dpi + 12) * 4 / 96;
        const LPARAM at = MAKELPARAM(Scale(100), 3 * rowHeight + rowHeight / 2);
        // Posted and not sent, so that the test can go on to look for the view without waiting for
        // the program to finish handling the tap.
        PostMessageW(m_list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(m_list, WM_LBUTTONUP, 0, at);
        m_view = WaitForWindow(L"#32770", L"Export", m_program.Pid(), kWait);
        ASSERT_TRUE(m_view);
        // The window can be found before its controls exist; the format list stands for all of
        // them here.
        WaitUntil([&] { return IsWindowVisible(m_view) && GetDlgItem(m_view, 1002); }, 5000);
        Sleep(300);
    }

    // The ids are 1000 for the connection, 1001 for the period and 1002 for the format.
    HWND List(int id) const { return GetDlgItem(m_view, id); }

    // A choice from a drop-down list, as a tap on its item ends it.
    void Choose(int id, int index)
    {
        HWND list = List(id);
        ASSERT_NE(CB_ERR, SendMessageW(list, CB_SETCURSEL, index, 0));
        // CB_SETCURSEL changes the selection without notifying the parent, so the notification is
        // sent by hand. Without it the view would not learn of the choice, and OK would stay as it
        // was.
        SendMessageW(m_view, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
    }

    // Also false when the menu bar cannot be read or its first button is not OK, so a false result
    // alone does not prove a disabled button.
    bool OkEnabled() const
    {
        MenuBarRecord bar;
        return ReadMenuBar(m_view, bar) && !bar.buttons.empty() && bar.buttons[0].command == IDOK &&
               bar.buttons[0].enabled;
    }

    // OK on the menu bar, then the save dialog that it opens.
    HWND ExportAndWaitForSaveDialog()
    {
        EXPECT_TRUE(TapMenuBar(m_view, 0));
        return WaitForWindow(L"#32770", kSaveTitle, m_program.Pid(), kWait);
    }

    void AnswerSaveDialog(HWND dialog, const std::wstring& name)
    {
        SendMessageW(GetDlgItem(dialog, kNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
        // The name is sent, so it is in place before OK arrives. OK is posted because its handling
        // may open the overwrite question, and a sent message would not return until that was
        // answered.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }

    // The message box of the view: its text, answered with OK.
    std::wstring ViewMessage()
    {
        MessageBoxSeen box;
        if (!WaitForMessageBox(kCaption, m_program.Pid(), kWait, box))
            return L"(no message)";
        // Found while it is still being made: its text comes with its children.
        WaitUntil([&] { return WaitForMessageBox(kCaption, m_program.Pid(), kWait, box) && !box.text.empty(); }, 5000);
        Sleep(300);
        // The running number keeps several messages of one test in separate captures.
        SaveScreenCapture(L"exportview_message_" + std::to_wstring(++m_messages) + L"_" + ScreenName());
        AnswerMessageBox(box.hwnd, IDOK);
        // The old box must be gone before the next search, which goes by caption and process and
        // could find it again.
        WaitUntil([&] { return !IsWindow(box.hwnd); }, 5000);
        return box.text;
    }

    // The service's own export of the same request, written by this test as a client.
    Bytes ServiceExport(const std::wstring& connection, DWORD kind, DWORD format)
    {
        // The extension is not .tmp, so this file could not be taken for one that the program left
        // behind.
        const std::wstring path = std::wstring(kVolatile) + L"\\client.out";
        ReportDefinition definition = {};
        ExportRequest request = {};
        EXPECT_TRUE(InitReportDefinition(definition, connection, 0, 0, kind));
        EXPECT_TRUE(InitExportRequest(request, definition, path, format));
        EXPECT_EQ(0, SendExportRequestTo(m_service.Window(), request));
        // Read only after the request has been answered with 0, when the file has been written.
        const Bytes bytes = ReadFileBytes(DevicePath(path));
        DeleteFileW(DevicePath(path).c_str());
        return bytes;
    }

    CServiceUnderTest m_service{kDataFolder, kServiceNow};
    CProgram m_program;
    HWND m_main = nullptr;
    HWND m_list = nullptr;
    HWND m_view = nullptr;
    int m_messages = 0;
};

} // namespace

TEST(ExportTempPath, NamesFitTheRequestAndAreValidFileNames)
{
    // The longest path is 27 characters of folder, 218 of name, 10 of time and 4 of extension, 259
    // in all. The name is cut at 218 even when the time is shorter. In the last case the cut would
    // fall between the two halves of the pair at 217 and 218, so both are dropped.
    const struct {
        std::wstring connection;
        std::wstring name; // between the folder and the time value
    } cases[] = {
        {L"usb", L"usb"},
        {L"ISP:Net?*", L"ISP_Net__"},
        {L".", L"_"},
        {L"a\\b/c", L"a_b_c"},
        {std::wstring(255, L'x'), std::wstring(218, L'x')},
        // A surrogate pair at the cut stays whole or goes whole.
        {std::wstring(217, L'y') + L"\xD83D\xDE00" + L"z", std::wstring(217, L'y')},
    };
    for (const auto& c : cases) {
        // One digit, a usual value, and 4294967295, the longest that a DWORD can give.
        for (DWORD time : {DWORD(0), DWORD(1237118400), DWORD(0xFFFFFFFF)}) {
            const std::wstring path = BuildExportTempPath(c.connection, time);
            const std::wstring expected = L"\\Application Data\\Volatile\\" + c.name + std::to_wstring(time) + L".tmp";
            EXPECT_EQ(expected, path) << c.connection.size();
            EXPECT_LE(path.size(), kExportPathMax);
        }
    }
}

TEST(ExportMove, ReplacesOnlyAWritableTargetAndNeverLeavesTheTemporaryFile)
{
    const std::wstring folder = L"\\LtlyTest\\exportmove";
    RecreateFolder(folder);
    const std::wstring temp = DevicePath(folder + L"\\report.tmp");
    const std::wstring target = DevicePath(folder + L"\\report.html");
    const Bytes fresh = {'n', 'e', 'w'};
    const Bytes old = {'o', 'l', 'd'};

    ASSERT_TRUE(WriteFileBytes(temp, fresh));
    ASSERT_TRUE(WriteFileBytes(target, old));
    EXPECT_TRUE(MoveExportFile(temp, target));
    EXPECT_EQ(fresh, ReadFileBytes(target));
    EXPECT_FALSE(FileExists(temp));

    // The target now holds the new bytes, so the temporary file gets the old ones; a replacement
    // that should not happen would then show in the content.
    ASSERT_TRUE(WriteFileBytes(temp, old));
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(MoveExportFile(temp, target));
    EXPECT_EQ(fresh, ReadFileBytes(target));
    EXPECT_FALSE(FileExists(temp));
    // Made writable again, so that the cases below fail for their own reasons and not for this
    // attribute.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    ASSERT_TRUE(WriteFileBytes(temp, old));
    EXPECT_FALSE(MoveExportFile(temp, DevicePath(folder + L"\\no such\\x.html")));
    EXPECT_FALSE(FileExists(temp));
    // The service answered but wrote nothing.
    EXPECT_FALSE(MoveExportFile(temp, target));
    // The temporary file was already gone, removed by the failed move above. A target must
    // therefore not be deleted before the source is known to exist.
    EXPECT_EQ(fresh, ReadFileBytes(target));
}

// The shell's dialog called by this test: a name it refuses keeps it open, a path longer than the
// caller's buffer gives FALSE with the size needed.
struct SaveCall {
    // Both point at locals of the test; the result is read only after the thread has been waited
    // for.
    OPENFILENAMEW* ofn;
    BOOL* result;
};

// GetSaveFileNameW returns only when the dialog has ended, so it runs on its own thread while the
// test thread operates the dialog.
DWORD WINAPI CallSaveDialog(LPVOID p)
{
    auto* call = static_cast<SaveCall*>(p);
    *call->result = GetSaveFileNameW(call->ofn);
    return 0;
}

bool ThreadEnded(HANDLE thread)
{
    const DWORD wait = WaitForSingleObject(thread, kWait);
    // An expectation and not an assertion, so the caller gets the answer and can still cancel the
    // dialog.
    EXPECT_EQ(WAIT_OBJECT_0, wait) << "the dialog ended";
    return wait == WAIT_OBJECT_0;
}

TEST(SaveDialog, RefusesOtherDrivesAndAnswersASmallBufferWithItsNeededSize)
{
    DeleteRegistryTree(kSaveDialogRecordKey);
    wchar_t file[10] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    // Pairs of description and pattern, each ended by a null, with one more null after the last
    // pair; the literal's own terminator supplies that one.
    ofn.lpstrFilter = L"Text\0*.txt\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 10;
    ofn.Flags = OFN_OVERWRITEPROMPT;
    // Starts as TRUE, so the check for FALSE below passes only if the call really wrote its
    // result.
    BOOL result = TRUE;
    SaveCall call = {&ofn, &result};
    HANDLE thread = CreateThread(nullptr, 0, CallSaveDialog, &call, 0, nullptr);
    ASSERT_TRUE(thread);
    HWND dialog = WaitForWindow(L"#32770", kSaveTitle, GetCurrentProcessId(), kWait);
    ASSERT_TRUE(dialog);
    SendMessageW(GetDlgItem(dialog, kNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Z:\\etc\\x.txt"));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    // This box is looked for by its OK button, as it is a refusal and not a Yes / No question.
    HWND refusal = WaitForOwnedBox(dialog, kWait, IDOK);
    EXPECT_TRUE(refusal);
    if (refusal) {
        PostMessageW(refusal, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(refusal); }, kWait));
    }
    EXPECT_TRUE(IsWindow(dialog));
    SendMessageW(GetDlgItem(dialog, kNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"long-name.txt"));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    // A dialog that stays open is cancelled, so that the thread can finish before the locals it
    // uses go away.
    if (!ThreadEnded(thread)) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        WaitForSingleObject(thread, kWait);
    }
    CloseHandle(thread);
    EXPECT_FALSE(result);
    // The needed size comes back in the first character of the buffer: 27 characters of full path
    // and the null make 28, against the 10 available.
    EXPECT_EQ(std::wstring(L"\\My Documents\\long-name.txt").size() + 1, static_cast<size_t>(file[0]));
    EXPECT_EQ(L"buffer too small", GetRegString(kSaveDialogRecordKey, L"Result").value_or(L""));
    EXPECT_EQ(L"Text|*.txt", GetRegString(kSaveDialogRecordKey, L"Filter").value_or(L""));
    EXPECT_EQ(1u, GetRegDword(kSaveDialogRecordKey, L"Calls").value_or(0));
}

TEST_F(ExportViewTest, OkIsEnabledOnceConnectionPeriodAndFormatAreChosen)
{
    EXPECT_EQ((std::vector<std::wstring>{L"usb", L"wifi"}), ListItems(List(1000)));
    EXPECT_EQ(6u, ListItems(List(1001)).size());
    EXPECT_EQ((std::vector<std::wstring>{L"HTML", L"CSV"}), ListItems(List(1002)));
    for (int id : {1000, 1001, 1002})
        EXPECT_EQ(CB_ERR, SendMessageW(List(id), CB_GETCURSEL, 0, 0)) << id;
    EXPECT_FALSE(GetPropW(m_view, kDoneButtonProp)) << "the top bar offers no ok";
    EXPECT_FALSE(OkEnabled());
    SaveScreenCapture(L"exportview_start_" + ScreenName());
    // Format, then connection, then period: OK must stay disabled after one and after two choices,
    // whichever list is used first.
    Choose(1002, 1);
    EXPECT_FALSE(OkEnabled());
    Choose(1000, 0);
    EXPECT_FALSE(OkEnabled());
    Choose(1001, 3);
    EXPECT_TRUE(OkEnabled());

    // The labels above their lists, the lists inside the screen, none over another.
    RECT previous = {};
    for (int id : {1000, 1001, 1002}) {
        RECT rc;
        GetWindowRect(List(id), &rc);
        EXPECT_GE(rc.left, 0);
        EXPECT_LE(rc.right, GetScreenInfo().width);
        EXPECT_GE(rc.bottom - rc.top, Scale(16)) << id;
        // For the first list the previous rectangle is all zero, so the room is measured from the
        // top of the screen.
        EXPECT_GE(rc.top, previous.bottom + Scale(12)) << "room for the label above " << id;
        previous = rc;
    }
}

TEST_F(ExportViewTest, HtmlAndCsvReachTheChosenFileAsTheServiceWroteThem)
{
    // The period is a position in the list and the kind is the service's number for it. They
    // differ: position 2 goes with kind 3. The format is the same number in both.
    const struct {
        int period;
        DWORD kind;
        int format;
        const wchar_t* filter;
        const wchar_t* typed;
        std::wstring saved;
    } cases[] = {
        {2, 3, 0, L"HTML file|*.html", L"\\My Documents\\internet.html", L"\\My Documents\\internet.html"},
        {0, 0, 1, L"CSV File|*.txt", L"today.txt", L"\\My Documents\\today.txt"}, // a bare name
    };
    for (const auto& c : cases) {
        const DWORD calls = SaveDialogCalls();
        Choose(1000, 0);
        Choose(1001, c.period);
        Choose(1002, c.format);
        HWND dialog = ExportAndWaitForSaveDialog();
        ASSERT_TRUE(dialog) << c.period;
        // The window is found while its types are still being filled in.
        ASSERT_TRUE(WaitUntil([&] { return SendMessageW(GetDlgItem(dialog, kTypeList), CB_GETCOUNT, 0, 0) == 1; }, kWait));
        std::wstring type(100, L'\0');
        // CB_GETLBTEXT returns the length copied, which trims the 100 character buffer to the
        // text.
        type.resize(SendMessageW(GetDlgItem(dialog, kTypeList), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(type.data())));
        // Splits the recorded filter at the bar: HTML file|*.html must be shown as HTML file
        // (*.html).
        EXPECT_EQ(std::wstring(c.filter).substr(0, std::wstring(c.filter).find(L'|')) + L" ("
                      + std::wstring(c.filter).substr(std::wstring(c.filter).find(L'|') + 1) + L")",
                  type);
        EXPECT_EQ(m_view, GetWindow(dialog, GW_OWNER));
        // Typed ahead only for the capture; AnswerSaveDialog sets the same name again before OK.
        SendMessageW(GetDlgItem(dialog, kNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.typed));
        Sleep(500);
        SaveScreenCapture(L"exportview_save_" + ScreenName() + (c.format ? L"_csv" : L"_html"));
        AnswerSaveDialog(dialog, c.typed);
        // The message gives the full path, so the bare name today.txt must come back with the
        // documents folder in front.
        EXPECT_EQ(L"The report was saved as\n" + c.saved, ViewMessage());
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(m_view); }, 5000)) << "the view ends";
        EXPECT_EQ(calls + 1, SaveDialogCalls());
        EXPECT_EQ(c.filter, GetRegString(kSaveDialogRecordKey, L"Filter").value_or(L""));
        EXPECT_EQ(DWORD(OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY),
                  GetRegDword(kSaveDialogRecordKey, L"Flags").value_or(0));
        EXPECT_EQ(260u, GetRegDword(kSaveDialogRecordKey, L"MaxFile").value_or(0));
        EXPECT_EQ(L"ok", GetRegString(kSaveDialogRecordKey, L"Result").value_or(L""));

        const Bytes saved = ReadFileBytes(DevicePath(c.saved));
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(ServiceExport(L"usb", c.kind, c.format), saved);
        if (c.format == 1) {
            ASSERT_GE(saved.size(), 2u);
            // FF FE is the byte order mark of little-endian UTF-16.
            EXPECT_EQ(0xFF, saved[0]);
            EXPECT_EQ(0xFE, saved[1]);
        } else {
            const std::string text(saved.begin(), saved.end());
            // The closing tag comes near the end of a page, so finding it shows that the file was
            // not cut short.
            EXPECT_NE(std::string::npos, text.find("</body>"));
        }
        // Left for the host's HTML parser and CSV reader (exportview_saved_parse).
        WriteFileBytes(CapturesDir() + L"\\exportview_" + ScreenName() + (c.format ? L".csv" : L".html"), saved);
        EXPECT_TRUE(TempFiles().empty());
        // A successful export ends the view, so the next case needs a new one.
        OpenView();
    }
}

TEST_F(ExportViewTest, ConfirmedOverwriteReplacesAndNoReturnsToTheDialog)
{
    const std::wstring target = L"\\My Documents\\other.html";
    const Bytes old = {'o', 't', 'h', 'e', 'r'};
    ASSERT_TRUE(WriteFileBytes(DevicePath(target), old));
    Choose(1000, 0);
    Choose(1001, 2);
    Choose(1002, 0);

    HWND dialog = ExportAndWaitForSaveDialog();
    ASSERT_TRUE(dialog);
    AnswerSaveDialog(dialog, target);
    HWND question = WaitForOwnedBox(dialog, kWait);
    ASSERT_TRUE(question);
    Sleep(500);
    SaveScreenCapture(L"exportview_replace_" + ScreenName());
    AnswerMessageBox(question, IDNO);
    // Waited for, so that the search after the second OK finds the new question and not this one.
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(question); }, 5000));
    Sleep(500);
    EXPECT_TRUE(IsWindowVisible(dialog)) << "No returns to the dialog";
    SaveScreenCapture(L"exportview_replace_no_" + ScreenName());
    EXPECT_EQ(old, ReadFileBytes(DevicePath(target)));

    // The same dialog handle is used again: No closed only the question.
    AnswerSaveDialog(dialog, target);
    question = WaitForOwnedBox(dialog, kWait);
    ASSERT_TRUE(question);
    AnswerMessageBox(question, IDYES);
    EXPECT_EQ(L"The report was saved as\n" + target, ViewMessage());
    EXPECT_EQ(ServiceExport(L"usb", 3, 0), ReadFileBytes(DevicePath(target)));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ExportViewTest, FailuresSaySoKeepTheViewAndLeaveNoFileBehind)
{
    const std::wstring locked = L"\\My Documents\\locked.html";
    const Bytes old = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(WriteFileBytes(DevicePath(locked), old));
    SetFileAttributesW(DevicePath(locked).c_str(), FILE_ATTRIBUTE_READONLY);
    const std::wstring notSaved = L"The report could not be\nsaved as\n%1\nThe folder may be missing or\nthe file "
                                  L"read-only; a file\nthere was left unchanged.";
    // Works on a copy, so the placeholder is still there for the next path.
    auto notSavedText = [&](const std::wstring& path) {
        std::wstring text = notSaved;
        return text.replace(text.find(L"%1"), 2, path);
    };

    // Nothing counted on Wi-Fi: the service answers 1, no save dialog.
    Choose(1000, 1);
    Choose(1001, 1);
    Choose(1002, 0);
    // Taken before the tap; the same count afterwards shows that no save dialog came up, not even
    // briefly.
    const DWORD calls = SaveDialogCalls();
    EXPECT_TRUE(TapMenuBar(m_view, 0));
    EXPECT_EQ(L"The report could not be written.\nThere may be no traffic to\nexport in this period.", ViewMessage());
    EXPECT_EQ(calls, SaveDialogCalls());
    EXPECT_TRUE(IsWindowVisible(m_view));
    EXPECT_EQ(1, SendMessageW(List(1000), CB_GETCURSEL, 0, 0)) << "choices kept";
    EXPECT_EQ(1, SendMessageW(List(1001), CB_GETCURSEL, 0, 0));
    EXPECT_TRUE(TempFiles().empty());

    // Cancel, a missing folder, a read-only target: the view stays with its choices.
    Choose(1000, 0);
    Choose(1001, 2);
    const struct {
        const wchar_t* typed; // null: Cancel
        std::wstring message;
    } cases[] = {
        {nullptr, L""},
        {L"\\No Such\\x.html", notSavedText(L"\\No Such\\x.html")},
        {L"\\My Documents\\locked.html", notSavedText(locked)},
    };
    for (const auto& c : cases) {
        HWND dialog = ExportAndWaitForSaveDialog();
        ASSERT_TRUE(dialog);
        if (c.typed) {
            AnswerSaveDialog(dialog, c.typed);
            // Only this target exists, so only here does the dialog ask about replacing. Yes lets
            // the export go on to the move, which then fails on the read-only file. The missing
            // folder gets past the dialog without a question and fails only when the file is
            // saved.
            if (std::wstring(c.typed) == locked) {
                HWND question = WaitForOwnedBox(dialog, kWait);
                ASSERT_TRUE(question);
                AnswerMessageBox(question, IDYES);
            }
            EXPECT_EQ(c.message, ViewMessage());
        } else {
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 5000));
            // The dialog's record is written once its window is gone.
            EXPECT_TRUE(WaitUntil([&] { return GetRegString(kSaveDialogRecordKey, L"Result").value_or(L"") == L"cancel"; }, 5000));
        }
        Sleep(300);
        EXPECT_TRUE(IsWindowVisible(m_view)) << (c.typed ? c.typed : L"cancel");
        EXPECT_EQ(0, SendMessageW(List(1000), CB_GETCURSEL, 0, 0));
        EXPECT_EQ(2, SendMessageW(List(1001), CB_GETCURSEL, 0, 0));
        EXPECT_TRUE(OkEnabled());
        // The report is already written when the dialog opens, so cancelling must remove the
        // temporary file just as a failed move does.
        EXPECT_TRUE(TempFiles().empty()) << (c.typed ? c.typed : L"cancel");
    }
    EXPECT_FALSE(FileExists(DevicePath(L"\\No Such\\x.html")));
    EXPECT_EQ(old, ReadFileBytes(DevicePath(locked)));

    // The service gone: said so, no save dialog.
    m_service.Kill();
    // The service's window must be gone before the tap, or the view could still find it.
    ASSERT_TRUE(WaitUntil([] { return FindServiceWindow() == nullptr; }, 5000));
    const DWORD before = SaveDialogCalls();
    EXPECT_TRUE(TapMenuBar(m_view, 0));
    EXPECT_EQ(L"The traffic service is not\nrunning, so the report\ncannot be written.", ViewMessage());
    EXPECT_EQ(before, SaveDialogCalls());
    EXPECT_TRUE(IsWindowVisible(m_view));
}
