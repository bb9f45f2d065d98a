// The progress dialog with its worker in this process, watched through a message hook, and the
// conversion program under Wine: it runs the whole migration, ends, and a second run changes
// nothing.
#include "Alarms.h"
#include "CfgMgr.h"
#include "ConvertDialog.h"
#include "MigrateHistory.h"
#include "MigrateSettings.h"
#include "OldProductRemoval.h"
#include "MigrationFixture.h"
#include "RegistryKey.h"
#include "TrafficFile.h"
#include "ResourceLibrary.h"
#include <commctrl.h>

// Runs the migration in two ways and checks what it leaves behind: as a dialog in this process,
// where a WH_CALLWNDPROC hook on the thread writes the worker's progress, texts and layout into
// g_seen, and as a separate program judged by registry values and data files. In the dialog tests
// the hook goes in before DoModal, and WaitForWorker comes before the hook is taken out. g_seen
// and g_hook are globals because a hook procedure gets no context argument, so g_seen is cleared
// before each dialog run.
CAppModule _Module;

using namespace TestSupport;

namespace {

constexpr DWORD kProgramTimeout = 60000;

// What the hook saw in one dialog run, with positions and status texts in order of arrival.
// Rectangles, style and title are taken once while the window lives, since it is gone after
// DoModal.
struct DialogSeen {
    std::vector<int> positions;
    std::vector<std::wstring> statusTexts;
    LPARAM range = 0;
    bool rangeBeforeFirstPosition = false;
    HWND dialog = nullptr;
    RECT dialogRect = {};
    RECT statusRect = {};
    RECT barRect = {};
    RECT client = {};
    LONG_PTR style = 0;
    std::wstring title;
};

DialogSeen g_seen;
HHOOK g_hook = nullptr;

// The rectangle is mapped as two points, which turns both corners from screen into client
// coordinates of the dialog in one call.
RECT ChildRect(HWND dialog, int id)
{
    RECT rc = {};
    HWND child = GetDlgItem(dialog, id);
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// Sees the messages of this thread's windows, those the worker sends included.
LRESULT CALLBACK RecordDialogMessages(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // Other windows on this thread can get the same messages; the control id singles out the
        // bar and the status line.
        const int id = GetDlgCtrlID(m->hwnd);
        if (m->message == PBM_SETRANGE && id == IDC_CONVERT_PROGRESS) {
            g_seen.range = m->lParam;
        } else if (m->message == PBM_SETPOS && id == IDC_CONVERT_PROGRESS) {
            // Decided at the first position, because a progress bar clips positions to its current
            // range. With the default upper end of 100, the later 120 would not fit.
            if (g_seen.positions.empty())
                g_seen.rangeBeforeFirstPosition = g_seen.range != 0;
            g_seen.positions.push_back(static_cast<int>(m->wParam));
        } else if (m->message == WM_SETTEXT && id == IDC_CONVERT_STATUS) {
            // The text is copied at once, as the sender's buffer need not outlive the message.
            g_seen.statusTexts.push_back(reinterpret_cast<LPCWSTR>(m->lParam));
        } else if (m->message == CONVERT_STATUS_MESSAGE && !g_seen.dialog) {
            // The first message of the worker: the dialog is set up by then.
            HWND dialog = m->hwnd;
            g_seen.dialog = dialog;
            GetWindowRect(dialog, &g_seen.dialogRect);
            GetClientRect(dialog, &g_seen.client);
            g_seen.statusRect = ChildRect(dialog, IDC_CONVERT_STATUS);
            g_seen.barRect = ChildRect(dialog, IDC_CONVERT_PROGRESS);
            g_seen.style = GetWindowLongPtrW(dialog, GWL_STYLE);
            wchar_t title[64] = {};
            GetWindowTextW(dialog, title, 64);
            g_seen.title = title;
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

// Rounds to the nearest pixel: 5 at 144 dpi gives (720 + 48) / 96 = 8, where plain division gives
// 7. The layout checks compare exact pixels, so the rounding has to agree with the dialog's.
int Scaled(int value, int dpi)
{
    return (value * dpi + 48) / 96;
}

// index chooses the axis, LOGPIXELSX or LOGPIXELSY, because widths and heights are scaled
// separately.
int ScreenDpi(int index)
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, index);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// Every file of the data folder with its bytes.
std::map<std::wstring, Bytes> DataFolderContents()
{
    // Keyed by file name, so comparing two of these maps shows added, missing and changed files
    // alike.
    std::map<std::wstring, Bytes> files;
    for (const std::wstring& name : DataFiles())
        files[name] = ReadFileBytes(DataFile(name));
    return files;
}

class ConvertDialog : public MigrationTest {
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        _Module.Init(GetModuleHandleW(nullptr));
        _Module.SetResourceInstance(LoadResourceLibrary());
        // The record is global and would otherwise carry the positions and window of an earlier
        // test into this one.
        g_seen = DialogSeen();
    }

    // Two profiles that differ on purpose: the first has two filled alarm strings out of five and
    // a history over two months, the second has a tariff but no alarms and no history file of its
    // own. The expected counts and file contents below follow from these values.
    void FillOldProduct()
    {
        SetProfile(1, kVodo, L"2 0.5 100 10 0 0 0 1|Basic", {L"1 10 1", L"", L"", L"", L"1 50 2"});
        SetProfile(3, kOldModem, L"1 0.29 5 9.99 0 0 0 0|Cheap");
        WriteProfileHistory(1, HistoryBytes({{T(2009, 2, 27, 9, 0), 100, 10},
                                             {T(2009, 3, 1, 0, 30), 200, 20},
                                             {T(2009, 3, 2, 8, 15), 300, 30}}));
    }
};

} // namespace

TEST_F(ConvertDialog, ShowsEveryStageAndEndsWhenTheWorkerIsDone)
{
    // With three records the history steps are 20 + 20 * k / 3, rounded down: 20, 26 and 33 for k
    // = 0 to 2, then 40 at the end.
    SetProfile(1, kVodo, L"2 0.5 100 10 0 0 0 1|Basic");
    WriteProfileHistory(1, HistoryBytes({{T(2009, 3, 1, 0, 30), 1, 2}, {T(2009, 3, 2, 0, 30), 3, 4},
                                         {T(2009, 3, 3, 0, 30), 5, 6}}));
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // Installed on this thread before DoModal, since the dialog's windows are created here and the
    // range is set before the first position.
    g_hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordDialogMessages, nullptr, GetCurrentThreadId());
    ASSERT_NE(g_hook, nullptr);

    CConvertDialog dialog;
    const INT_PTR result = dialog.DoModal(nullptr);
    // The worker has to be finished before the hook goes and the record is compared.
    dialog.WaitForWorker();
    UnhookWindowsHookEx(g_hook);

    EXPECT_EQ(result, 0);
    ASSERT_NE(g_seen.dialog, nullptr);
    // The handle was noted while the dialog was up; it must no longer name a window.
    EXPECT_FALSE(IsWindow(g_seen.dialog));
    EXPECT_EQ(g_seen.title, L"Orn Linktally");
    EXPECT_TRUE(g_seen.style & 0x00010000);
    EXPECT_EQ(g_seen.range, MAKELPARAM(0, 125));
    EXPECT_TRUE(g_seen.rangeBeforeFirstPosition);
    // Settings of profile 1, its three records, the end of its history, the removal.
    EXPECT_EQ(g_seen.positions, (std::vector<int>{4, 20, 26, 33, 40, 120}));
    // Thirteen texts in order: three for the filled profile 1, one for each of the empty profiles
    // 2 to 5, then one history text per profile, and a last one for the final stage.
    std::vector<std::wstring> texts = {LoadResString(185), LoadResString(183), LoadResString(182)};
    for (int p = 2; p <= 5; ++p)
        texts.push_back(LoadResString(185));
    for (int p = 1; p <= 5; ++p)
        texts.push_back(LoadResString(184));
    texts.push_back(LoadResString(186));
    // A string missing from the resources could come back empty on both sides and make the
    // comparison pass without meaning.
    for (const std::wstring& text : texts)
        ASSERT_FALSE(text.empty());
    EXPECT_EQ(g_seen.statusTexts, texts);

    const int dpiX = ScreenDpi(LOGPIXELSX), dpiY = ScreenDpi(LOGPIXELSY);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(g_seen.dialogRect.left, Scaled(5, dpiX));
    EXPECT_EQ(g_seen.dialogRect.right - g_seen.dialogRect.left, screenWidth - Scaled(10, dpiX));
    EXPECT_EQ(g_seen.dialogRect.top, screenHeight / 2 - Scaled(20, dpiY));
    EXPECT_EQ(g_seen.dialogRect.bottom - g_seen.dialogRect.top, Scaled(80, dpiY));
    // At 96 dpi the status line covers y 0 to 20 and the bar 25 to 45, both 5 pixels in from the
    // client edges.
    const int inset = Scaled(5, dpiX), height = Scaled(20, dpiY);
    const RECT status = {inset, 0, g_seen.client.right - inset, height};
    const RECT bar = {inset, height + Scaled(5, dpiY), g_seen.client.right - inset, 2 * height + Scaled(5, dpiY)};
    EXPECT_TRUE(EqualRect(&g_seen.statusRect, &status));
    EXPECT_TRUE(EqualRect(&g_seen.barRect, &bar));
}

TEST_F(ConvertDialog, ConversionProgramMigratesEverythingAndASecondRunChangesNothing)
{
    FillOldProduct();

    CProgram first;
    ASSERT_TRUE(first.Start(L"LinktallySrv.exe", L"/ConvertData"));
    // The program reports success with exit code 1, whereas DoModal returns 0.
    ASSERT_EQ(first.Wait(kProgramTimeout), 1u);

    // The two profiles' tariffs get consecutive ids, in profile order.
    EXPECT_EQ(GetRegDword(ConnKey(kVodo).c_str(), L"tariff_id"), 0x8000000u);
    EXPECT_EQ(GetRegDword(ConnKey(kOldModem).c_str(), L"tariff_id"), 0x8000001u);
    EXPECT_EQ(GetRegDword(ConnKey(kOldModem).c_str(), L"present"), 0u);
    // Prices become whole hundredths: 0.29 is stored as 29, and 9.99 further down as 999. A
    // conversion that truncates a binary fraction could end one lower.
    EXPECT_EQ(GetRegDword((ConnKey(kOldModem) + L"\\Tariffs\\0").c_str(), L"peak_price_data"), 29u);
    std::vector<TrfDbTariff> tariffs;
    CTariffDb(TRUE).ReadAllTariffs(tariffs);
    ASSERT_EQ(tariffs.size(), 2u);
    EXPECT_EQ(tariffs[1].NAME, L"Cheap");
    EXPECT_EQ(tariffs[1].params.monthly_price, 999u);
    // Two of the first profile's five alarm strings are filled; the empty ones must not count.
    EXPECT_EQ(GetAlarmCount(), 2u);
    EXPECT_EQ(ReadFileBytes(DataFile(L"gprs_Vodo Internet_web.vodo.net_022009.dat")),
              MigratedRecordBytes(T(2009, 2, 27, 9, 0), 100, 10));
    EXPECT_EQ(ReadFileBytes(DataFile(L"gprs_Vodo Internet_web.vodo.net_032009.dat")),
              Concat({MigratedRecordBytes(T(2009, 3, 1, 0, 30), 200, 20),
                      MigratedRecordBytes(T(2009, 3, 2, 8, 15), 300, 30)}));
    EXPECT_EQ(GetRegDword((std::wstring(kConfigManagerKey) + L"\\Uninstalled").c_str(), L"Vek Celltally"), 1u);

    // Taken between the runs. The second run must leave settings, data files and custom tariffs
    // exactly so, which rules out records appended twice or new tariff ids.
    const RegSnapshot settings = SnapshotKey(L"Software\\Orn Labs");
    const std::map<std::wstring, Bytes> data = DataFolderContents();
    const Bytes customTariffs = ReadFileBytes(CustomTariffPath());

    CProgram second;
    ASSERT_TRUE(second.Start(L"LinktallySrv.exe", L"/ConvertData"));
    ASSERT_EQ(second.Wait(kProgramTimeout), 1u);

    EXPECT_EQ(SnapshotKey(L"Software\\Orn Labs"), settings);
    EXPECT_EQ(DataFolderContents(), data);
    EXPECT_EQ(ReadFileBytes(CustomTariffPath()), customTariffs);
}

TEST_F(ConvertDialog, OlderProductStaysUntilAllItsHistoryIsTakenOver)
{
    FillOldProduct();
    const std::wstring uninstalled = std::wstring(kConfigManagerKey) + L"\\Uninstalled";
    const std::wstring history = GetOldHistoryFileName(1);
    const std::wstring march = DataFile(L"gprs_Vodo Internet_web.vodo.net_032009.dat");
    // The complete March file. It must be absent or empty after the failed run and hold these two
    // records once after the next.
    const Bytes marchRecords = Concat({MigratedRecordBytes(T(2009, 3, 1, 0, 30), 200, 20),
                                       MigratedRecordBytes(T(2009, 3, 2, 8, 15), 300, 30)});
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    g_hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordDialogMessages, nullptr, GetCurrentThreadId());
    ASSERT_NE(g_hook, nullptr);

    // Room for the February record only, as on a full disk.
    SetRecordWriteLimitForTesting(kMigratedRecordBytes);
    {
        CConvertDialog dialog;
        dialog.DoModal(nullptr);
        dialog.WaitForWorker();
    }
    // The limit is lifted after the worker has ended, so it holds for the entire first run.
    SetRecordWriteLimitForTesting(-1);

    ASSERT_FALSE(g_seen.statusTexts.empty());
    EXPECT_EQ(g_seen.statusTexts.back(), LoadResString(IDS_CONVERT_HISTORY_FAILED));
    EXPECT_FALSE(LoadResString(IDS_CONVERT_HISTORY_FAILED).empty());
    // With history still to be taken over, the older product must keep its registry key and its
    // history file and must not be marked as uninstalled; otherwise the two March records would be
    // lost.
    EXPECT_FALSE(GetRegDword(uninstalled.c_str(), L"Vek Celltally").has_value());
    EXPECT_TRUE(RegKeyExists(kOldProductKey));
    EXPECT_TRUE(FileExists(history));
    EXPECT_TRUE(ReadFileBytes(march).empty());

    // Cleared so that back() below speaks for the second run alone.
    g_seen = DialogSeen();
    {
        CConvertDialog dialog;
        dialog.DoModal(nullptr);
        dialog.WaitForWorker();
    }
    UnhookWindowsHookEx(g_hook);

    EXPECT_EQ(g_seen.statusTexts.back(), LoadResString(IDS_CONVERT_REMOVE));
    EXPECT_EQ(GetRegDword(uninstalled.c_str(), L"Vek Celltally"), 1u);
    // February was written by the first run. One record here shows that the second run continued
    // after it instead of starting over.
    EXPECT_EQ(ReadFileBytes(DataFile(L"gprs_Vodo Internet_web.vodo.net_022009.dat")),
              MigratedRecordBytes(T(2009, 2, 27, 9, 0), 100, 10));
    EXPECT_EQ(ReadFileBytes(march), marchRecords);
}
