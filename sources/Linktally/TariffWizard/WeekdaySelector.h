// A strip of seven day cells, Sunday first, each flipped by a tap; cell i is bit i of a day mask.
#pragma once
#include <windows.h>

class CWeekdaySelector {
public:
    static constexpr wchar_t kClassName[] = L"LtlyWeekdaySelector";

    CWeekdaySelector() = default;
    ~CWeekdaySelector();
    CWeekdaySelector(const CWeekdaySelector&) = delete;
    CWeekdaySelector& operator=(const CWeekdaySelector&) = delete;

    // Registers the window class once per process for the instance.
    static BOOL RegisterClass(HINSTANCE instance);
    // Binds the object to a window of the class; the object must outlive it.
    void Attach(HWND window);
    HWND Window() const { return m_hWnd; }

    void SetMask(DWORD mask);
    DWORD GetMask() const;

    void OnPaint();
    void OnLButtonDown(int x);

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    int CellWidth() const;

    // ----- data
    WNDPROC m_defProc = ::DefWindowProcW;
    const wchar_t* m_label = L"smtwtfs";
    DWORD m_days[7] = {};
    HWND m_hWnd = nullptr;
};
