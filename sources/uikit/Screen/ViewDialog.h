// Base of the full-screen views and their dialogs: a title band across the top, up to ten
// content controls stretched over the area below it, the shell's activation handling, help at
// the view's topic, and an end on OK or Cancel.
#pragma once
#include <windows.h>
#include <string>

#include "Shell.h"
#include "UiKitRes.h"
#include "WinLib.h"

// The ids of the controls that fill a view's area below its band.
inline constexpr int kFirstContentId = 38259;
inline constexpr int kLastContentId = 38268;

// The view's menu bar from the resource library's bar of that id; the bar's window, or null
// when it cannot be made.
HWND CreateViewMenuBar(HWND owner, UINT barId, DWORD flags = SHCMBF_HMENU | SHCMBF_HIDESIPBUTTON);

class CViewDialog : public CDialogImpl<CViewDialog> {
public:
    enum { IDD = IDD_VIEW };

    CViewDialog(const std::wstring& title, const std::wstring& helpTopic);
    CViewDialog(UINT titleId, const std::wstring& helpTopic);
    ~CViewDialog() override = default;

    // Stores a new title and repaints the band and the line under it; the same text changes
    // nothing.
    void SetTitle(const std::wstring& title);
    const std::wstring& GetTitle() const { return m_title; }
    const std::wstring& GetHelpTopic() const { return m_helpTopic; }

    // The band's height and the content's top at the current dpi.
    static int BandHeight();
    static int ContentTop();

protected:
    // ----- data
    std::wstring m_title;
    std::wstring m_helpTopic;
    SHACTIVATEINFO m_activateInfo = {};

public:
    // ----- message map
    BEGIN_MSG_MAP(CViewDialog)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
        MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
        MESSAGE_HANDLER(WM_HELP, OnHelp)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialogMsg)
        COMMAND_ID_HANDLER(IDOK, OnCloseCmdMsg)
        COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmdMsg)
    END_MSG_MAP()

    // ----- overridable steps
    // The view's set-up; overrides call it first.
    virtual LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // After every paint; nothing in the base.
    virtual void OnPostPaint() {}
    // Ends the dialog with the command's id.
    virtual LRESULT OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

protected:
    // ----- handlers
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSettingChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnHelp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnInitDialogMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
    {
        return OnInitDialog(uMsg, wParam, lParam, bHandled);
    }
    LRESULT OnCloseCmdMsg(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled)
    {
        return OnCloseCmd(wNotifyCode, wID, hWndCtl, bHandled);
    }

    // ----- helpers
    // The client rectangle inset by 7 px (horizontal dpi) on both sides, band high.
    RECT BandRect() const;
    void ShiftChildrenBelowBand();
    void StretchContentControls(int width, int height);
};
