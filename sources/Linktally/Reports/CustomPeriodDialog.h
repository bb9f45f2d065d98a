// The custom-period dialog: the first and the last day of a report period.
#pragma once
#include "ViewDialog.h"

inline constexpr int kFirstDatePickerId = 1001;
inline constexpr int kSecondDatePickerId = 1004;

class CCustomPeriodDialog : public CViewDialog {
public:
    CCustomPeriodDialog();

    // Set by the caller before the dialog runs; the pickers start on today otherwise.
    bool m_datesSet = false;
    SYSTEMTIME m_first = {};
    SYSTEMTIME m_second = {};

    BEGIN_MSG_MAP(CCustomPeriodDialog)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        MESSAGE_HANDLER(WM_SIZE, OnSizeMsg)
        CHAIN_MSG_MAP(CViewDialog)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    virtual void Layout();

private:
    HWND m_firstLabel = nullptr;
    HWND m_firstPicker = nullptr;
    HWND m_secondLabel = nullptr;
    HWND m_secondPicker = nullptr;

    LRESULT OnOK(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& bHandled);
    LRESULT OnSizeMsg(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
    {
        Layout();
        return 0;
    }
};
