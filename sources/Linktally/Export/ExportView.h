// The Export view: one report saved as an HTML or CSV file. The user picks a connection, a period
// and a format; the traffic service writes the report to a temporary file, and the file is then
// moved to the place the save dialog names.
#pragma once
#include "ViewDialog.h"
#include <string>

enum : int {
    IDC_EXPORT_CONNECTION = 1000,
    IDC_EXPORT_PERIOD = 1001,
    IDC_EXPORT_FORMAT = 1002,
};

// Period list position → report period kind (no "last seven days", no custom period).
DWORD ExportPeriodKind(int position);

class CExportView : public CViewDialog {
public:
    CExportView();

    BEGIN_MSG_MAP(CExportView)
        COMMAND_CODE_HANDLER(CBN_SELENDOK, OnSelEndOk)
        COMMAND_ID_HANDLER(IDOK, OnExport)
        CHAIN_MSG_MAP(CViewDialog)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    // OK on the menu bar exactly when every list has a choice.
    void UpdateDone();
    // 0 when the report was saved and the view ends; 1 when the view stays open.
    LRESULT ExportReport();

private:
    // ----- data (window handles, none until created)
    HWND m_connectionLabel = nullptr;
    HWND m_connectionList = nullptr;
    HWND m_periodLabel = nullptr;
    HWND m_periodList = nullptr;
    HWND m_formatLabel = nullptr;
    HWND m_formatList = nullptr;

    void Layout();
    void FillLists();
    void ShowMessage(UINT textId, UINT icon, const std::wstring& argument = std::wstring());

    LRESULT OnSelEndOk(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& bHandled);
    LRESULT OnExport(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
    {
        return ExportReport();
    }
};

// Runs the view modally over the active window.
void RunExportView();
