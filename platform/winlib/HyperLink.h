// A text link control: underlined coloured text that acts when tapped or, when focused, on Enter
// or Space. What acting means is chosen by its owner: in command-button mode the link sends its
// parent WM_COMMAND with its id (notify code 0) and opens nothing; with an activation hook the
// hook runs with the target; otherwise the shell opens the target. A derived control replaces
// Navigate to act otherwise (a link that opens a menu, for instance).
#pragma once
#include "WinLib.h"
#include <functional>
#include <string>

enum : DWORD {
    HLINK_UNDERLINED = 0x00000000,    // drawn in an underlined copy of its font (the default)
    HLINK_NOTUNDERLINED = 0x00000002, // drawn in its font as it stands
    HLINK_COMMANDBUTTON = 0x00000004,
};

class CHyperLink : public CWindowImpl<CHyperLink> {
public:
    DECLARE_WND_CLASS_EX(L"LtlyHyperLink", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

    CHyperLink() = default;
    ~CHyperLink() override;
    CHyperLink(const CHyperLink&) = delete;
    CHyperLink& operator=(const CHyperLink&) = delete;

    // A new link; WS_CHILD and WS_TABSTOP are added to style.
    HWND Create(HWND parent, const RECT& rect, LPCWSTR text, DWORD style, UINT id);
    // Turns an existing control (a static of a dialog template) into a link, keeping its text,
    // font and place.
    BOOL SubclassWindow(HWND hWnd);

    DWORD GetHyperLinkExtendedStyle() const { return m_extendedStyle; }
    void SetHyperLinkExtendedStyle(DWORD style);

    // The text shown (the window text).
    std::wstring GetLabel() const;
    void SetLabel(const std::wstring& label);
    // What a tap opens outside command-button mode; the label when none is set.
    std::wstring GetHyperLink() const;
    void SetHyperLink(const std::wstring& target) { m_target = target; }

    // Called with the target instead of the shell; answering true marks the link visited.
    using NavigateHook = std::function<bool(const std::wstring& target)>;
    void SetNavigateHook(NavigateHook hook) { m_hook = std::move(hook); }

    // Drawn in this font (not owned, kept until changed) instead of the one WM_SETFONT gives.
    void SetLinkFont(HFONT font);
    HFONT GetDrawFont() const;

    bool IsVisited() const { return m_visited; }
    void SetVisited(bool visited);

    // The label's rectangle in client coordinates: left-aligned, centred vertically, clipped
    // to the client area. Taps outside it do nothing.
    RECT GetLabelRect() const;
    // The width and height the label needs in the drawing font.
    SIZE GetLabelExtent() const;

    // Acts as a tap does.
    virtual void Navigate();

    COLORREF m_linkColor = RGB(0, 0, 255);
    COLORREF m_visitedColor = RGB(128, 0, 128);

    BEGIN_MSG_MAP(CHyperLink)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_PRINTCLIENT, OnPrintClient)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
        MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
        MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
        MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
        MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
        MESSAGE_HANDLER(WM_CHAR, OnChar)
        MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
        MESSAGE_HANDLER(WM_SETFOCUS, OnFocusChange)
        MESSAGE_HANDLER(WM_KILLFOCUS, OnFocusChange)
        MESSAGE_HANDLER(WM_ENABLE, OnFocusChange)
        MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
        MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

protected:
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnPrintClient(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnEraseBackground(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetFont(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnGetFont(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetText(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnCaptureChanged(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnChar(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnGetDlgCode(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnFocusChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetCursor(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // Background, label and focus mark into dc.
    virtual void DoPaint(HDC dc);

private:
    void ReleaseUnderlinedFont() const;

    DWORD m_extendedStyle = 0;
    std::wstring m_target;
    NavigateHook m_hook;
    HFONT m_font = nullptr;       // WM_SETFONT's
    HFONT m_linkFont = nullptr;   // the owner's, preferred when set
    mutable HFONT m_underlined = nullptr; // ours: m_font (or the GUI font) underlined
    mutable HFONT m_underlinedFrom = nullptr;
    bool m_visited = false;
    bool m_pressed = false;
};
