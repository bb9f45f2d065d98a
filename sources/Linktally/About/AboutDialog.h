// About: product name, version and build, one more line and the program's icon, full screen
// with a done button. Built from a template made in memory.
#pragma once
#include "WinLib.h"
#include <string>

class CAboutDialog : public CDialogImplBase {
public:
    CAboutDialog() = default;
    ~CAboutDialog() override;

    INT_PTR DoModal(HWND parent);

    std::wstring m_caption;
    DWORD m_flags = 1; // bit 0: message 0x62 is answered 1
    std::wstring m_title;
    std::wstring m_helpTopic;
    std::wstring m_version;
    std::wstring m_build;
    HICON m_icon = nullptr; // destroyed with the dialog object

    BEGIN_MSG_MAP(CAboutDialog)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_HELP, OnHelp)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(0x62, OnQuery62)
        MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
        COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
    END_MSG_MAP()

    void Layout();

private:
    HWND m_titleCtl = nullptr;
    HWND m_versionCtl = nullptr;
    HWND m_secondCtl = nullptr;
    HWND m_iconCtl = nullptr;

    LRESULT OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnHelp(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnPaint(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnQuery62(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled);
    LRESULT OnSettingChange(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnEraseBkgnd(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled);
    LRESULT OnCloseCmd(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/);

    void CreateControls();
};

// Command 40025 of the main window.
void ShowAboutDialog(HWND mainWindow);
