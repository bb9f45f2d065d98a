// The migration's modal progress dialog and its worker thread.
#include "ConvertDialog.h"
#include "MigrateHistory.h"
#include "MigrateSettings.h"
#include "OldProductRemoval.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include <commctrl.h>
#include <string>

namespace {

constexpr wchar_t kConvertDialogTitle[] = L"Orn Linktally";
// The style bit the device's dialogs are given, as the main program's views are too.
constexpr DWORD kConvertDialogStyle = 0x00010000;

// Layout in 96-dpi units.
constexpr int kDialogLeft = 5;
constexpr int kDialogMargins = 10;
constexpr int kDialogAboveCentre = 20;
constexpr int kDialogHeight = 80;
constexpr int kControlInset = 5;
constexpr int kControlHeight = 20;
constexpr int kControlGap = 5;

constexpr DWORD kFailureShownMs = 3000;

int ScaleByDpi(int value, int dpi)
{
    const int scaled = ((value < 0 ? -value : value) * dpi + 48) / 96;
    return value < 0 ? -scaled : scaled;
}

int GetScreenDpi(int index)
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, index) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

} // namespace

CConvertDialog::~CConvertDialog()
{
    WaitForWorker();
}

void CConvertDialog::WaitForWorker()
{
    if (!m_hWorker)
        return;
    WaitForSingleObject(m_hWorker, INFINITE);
    CloseHandle(m_hWorker);
    m_hWorker = nullptr;
}

LRESULT CConvertDialog::OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    SHDoneButton(m_hWnd, SHDB_HIDE);
    ModifyStyle(0, kConvertDialogStyle);
    SetWindowText(kConvertDialogTitle);
    PlaceDialog();
    RECT client = {};
    GetClientRect(&client);
    LayOutControls(client.right - client.left);
    // The worker's first message waits for this handler, so the range is set before any position.
    if (!StartWorker())
        EndDialog(0);
    ::SendDlgItemMessageW(m_hWnd, IDC_CONVERT_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, kConvertProgressRange));
    return TRUE;
}

LRESULT CConvertDialog::OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/)
{
    LayOutControls(LOWORD(lParam));
    return 0;
}

LRESULT CConvertDialog::OnConvertProgress(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    CWindow bar = GetDlgItem(IDC_CONVERT_PROGRESS);
    bar.SendMessage(PBM_SETPOS, wParam);
    bar.Invalidate();
    bar.UpdateWindow();
    return 0;
}

LRESULT CConvertDialog::OnConvertStatus(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    const std::wstring text = LoadResString(static_cast<UINT>(wParam));
    if (!text.empty())
        ::SetDlgItemTextW(m_hWnd, IDC_CONVERT_STATUS, text.c_str());
    return 0;
}

void CConvertDialog::PlaceDialog()
{
    const int dpiX = GetScreenDpi(LOGPIXELSX);
    const int dpiY = GetScreenDpi(LOGPIXELSY);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    MoveWindow(ScaleByDpi(kDialogLeft, dpiX), screenHeight / 2 - ScaleByDpi(kDialogAboveCentre, dpiY),
               screenWidth - ScaleByDpi(kDialogMargins, dpiX), ScaleByDpi(kDialogHeight, dpiY));
}

void CConvertDialog::LayOutControls(int clientWidth)
{
    const int inset = ScaleByDpi(kControlInset, GetScreenDpi(LOGPIXELSX));
    const int dpiY = GetScreenDpi(LOGPIXELSY);
    const int height = ScaleByDpi(kControlHeight, dpiY);
    const int width = clientWidth - 2 * inset;
    CWindow status = GetDlgItem(IDC_CONVERT_STATUS);
    CWindow bar = GetDlgItem(IDC_CONVERT_PROGRESS);
    if (status)
        status.MoveWindow(inset, 0, width, height);
    if (bar)
        bar.MoveWindow(inset, height + ScaleByDpi(kControlGap, dpiY), width, height);
}

BOOL CConvertDialog::StartWorker()
{
    m_hWorker = CreateThread(nullptr, 0, ConvertWorkerThread, m_hWnd, 0, nullptr);
    return m_hWorker != nullptr;
}

DWORD WINAPI ConvertWorkerThread(LPVOID dialog)
{
    ConvertWorker(static_cast<HWND>(dialog));
    return 0;
}

void ConvertWorker(HWND dialog)
{
    try {
        ConvertProfiles(dialog);
        // The next run resumes from the older product's keys and files, so they stay until
        // every record is taken over.
        if (ConvertHistory(dialog)) {
            RemoveOldProduct(dialog);
        } else {
            SendConvertStatus(dialog, IDS_CONVERT_HISTORY_FAILED);
            // Long enough to be read before the dialog goes.
            if (dialog)
                Sleep(kFailureShownMs);
        }
    } catch (...) {
        // Out of memory and the like: the dialog ends all the same.
    }
    EndDialog(dialog, 0);
}
