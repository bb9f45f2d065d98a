// A text link control: underlined coloured text that acts when tapped or, when focused, on Enter
// or Space. In command-button mode it only sends its parent WM_COMMAND with its id (notify code
// 0) and opens nothing; otherwise it starts its target with the shell.
#pragma once
#include "WinLib.h"
#include <string>

enum : DWORD { HLINK_COMMANDBUTTON = 0x00000004 };

class CHyperLink : public CWindowImpl<CHyperLink> {
public:
    DECLARE_WND_CLASS_EX(L"LtlyHyperLink", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

    CHyperLink() = default;
    ~CHyperLink() override = default;

    HWND Create(HWND parent, const RECT& rect, LPCWSTR text, DWORD style, UINT id);

    DWORD GetHyperLinkExtendedStyle() const { return m_extendedStyle; }
    void SetHyperLinkExtendedStyle(DWORD style) { m_extendedStyle = style; }
    // What a tap starts outside command-button mode; the label's text when none is set.
    void SetHyperLink(const std::wstring& target) { m_target = target; }
    // Drawn in this font (not owned) instead of the one WM_SETFONT gives.
    void SetLinkFont(HFONT font);
    COLORREF m_linkColor = RGB(0, 0, 255);

    // ----- message map
    BEGIN_MSG_MAP(CHyperLink)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
        MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
        MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
        MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
        MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
        MESSAGE_HANDLER(WM_SETFOCUS, OnFocusChange)
        MESSAGE_HANDLER(WM_KILLFOCUS, OnFocusChange)
        MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    END_MSG_MAP()

    // Acts as a tap does.
    void Navigate();

private:
    // ----- handlers
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetFont(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnGetFont(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetText(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnGetDlgCode(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnFocusChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetCursor(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // ----- data
    DWORD m_extendedStyle = 0;
    std::wstring m_target;
    HFONT m_font = nullptr;     // WM_SETFONT's
    HFONT m_linkFont = nullptr; // preferred when set
    bool m_pressed = false;
};
