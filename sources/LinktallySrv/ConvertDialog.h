// The migration's modal progress dialog: a status text over a progress bar, fed by the worker
// thread that runs the three stages of the migration from the older product.
#pragma once
#include "ConvertMessages.h"
#include "WinLib.h"

class CConvertDialog : public CDialogImpl<CConvertDialog> {
public:
    enum { IDD = 104 };

    CConvertDialog() = default;
    ~CConvertDialog() override;
    CConvertDialog(const CConvertDialog&) = delete;
    CConvertDialog& operator=(const CConvertDialog&) = delete;

    // Waits until the worker has ended; it ends the dialog as its last step.
    void WaitForWorker();

    // Data members
private:
    HANDLE m_hWorker = nullptr;

    // Message map
public:
    BEGIN_MSG_MAP(CConvertDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(CONVERT_PROGRESS_MESSAGE, OnConvertProgress)
        MESSAGE_HANDLER(CONVERT_STATUS_MESSAGE, OnConvertStatus)
    END_MSG_MAP()

    // Handlers
    LRESULT OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnConvertProgress(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnConvertStatus(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);

    // Helpers
private:
    void PlaceDialog();
    void LayOutControls(int clientWidth);
    BOOL StartWorker();
};

// Controls of the dialog template.
inline constexpr int IDC_CONVERT_STATUS = 1000;
inline constexpr int IDC_CONVERT_PROGRESS = 1001;

// The worker thread's procedure; its argument is the dialog window.
DWORD WINAPI ConvertWorkerThread(LPVOID dialog);
// The settings, the history and the removal, then the dialog's end; a failure that ends a
// stage ends the dialog as well. The older product is removed only when all its history was
// taken over; otherwise the dialog shows the failure and the next run goes on.
void ConvertWorker(HWND dialog);
