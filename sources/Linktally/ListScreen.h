// A full-screen window whose content is the action list: it lays the list out, hands it the
// focus, forwards the shell's activation and setting changes and turns taps and Enter into
// actions.
#pragma once
#include "Shell.h"
#include "StartActionsList.h"
#include "WinLib.h"

class CListScreen : public CWindowImplBase {
public:
    CListScreen() = default;
    ~CListScreen() override = default;

    // The action of a row; the row's list index is its action number.
    virtual void OnAction(int action) = 0;

    CStartActionsList& ActionList() { return m_list; }

protected:
    CStartActionsList m_list;
    SHACTIVATEINFO m_activateInfo = {};

public:
    BEGIN_MSG_MAP(CListScreen)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
        MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
        NOTIFY_HANDLER(974, NM_CLICK, OnListClick)
        NOTIFY_HANDLER(974, NM_RETURN, OnListReturn)
        NOTIFY_HANDLER(974, static_cast<UINT>(-50), OnListGesture)
        REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

protected:
    LRESULT OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnSetFocus(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnSettingChange(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnActivate(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/);
    LRESULT OnListClick(int /*idCtrl*/, LPNMHDR pnmh, BOOL& /*bHandled*/);
    LRESULT OnListReturn(int /*idCtrl*/, LPNMHDR /*pnmh*/, BOOL& /*bHandled*/);
    LRESULT OnListGesture(int /*idCtrl*/, LPNMHDR /*pnmh*/, BOOL& /*bHandled*/) { return 1; }
};
