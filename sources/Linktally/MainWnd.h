// The main window: the five actions, the menu bar with About and Exit, and the accelerators
// that the message loop passes through PreTranslateMessage.
#pragma once
#include "ListScreen.h"
#include <vector>

class CMainWnd : public CListScreen, public CMessageFilter {
public:
    DECLARE_WND_CLASS(L"OrnLinktally")

    CMainWnd() = default;
    ~CMainWnd() override;

    HWND Create(HWND owner);
    void OnAction(int action) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    BEGIN_MSG_MAP(CMainWnd)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        MESSAGE_HANDLER(WM_HELP, OnHelp)
        COMMAND_ID_HANDLER(ID_APP_ABOUT_CMD, OnAppAbout)
        COMMAND_ID_HANDLER(ID_APP_EXIT_CMD, OnAppExit)
        CHAIN_MSG_MAP(CListScreen)
    END_MSG_MAP()

private:
    enum : WORD { ID_APP_ABOUT_CMD = 40025, ID_APP_EXIT_CMD = 0xE141 };

    HWND m_menuBar = nullptr;
    HACCEL m_accelerators = nullptr;
    // Icons taken from the action strip; the list only borrows them.
    std::vector<HICON> m_icons;

    LRESULT OnCreate(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnDestroy(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnHelp(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnAppAbout(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnAppExit(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);

    void FillActions();
    void DestroyIcons();
};
