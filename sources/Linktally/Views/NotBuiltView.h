// Stand-in for a view that is not built yet: the view's title band and one line saying so,
// closed by ok.
#pragma once
#include "WinLib.h"
#include <string>

class CNotBuiltView : public CDialogImpl<CNotBuiltView> {
public:
    enum { IDD = 100 };

    explicit CNotBuiltView(UINT titleId) : m_titleId(titleId) {}

    BEGIN_MSG_MAP(CNotBuiltView)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
        COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
    END_MSG_MAP()

private:
    UINT m_titleId;
    std::wstring m_title;
    HWND m_content = nullptr;

    LRESULT OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnPaint(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnCloseCmd(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/);

    int BandHeight() const;
};

// Runs the stand-in modally over the active window with the action's title.
void RunNotBuiltView(UINT titleId, LPARAM param);
