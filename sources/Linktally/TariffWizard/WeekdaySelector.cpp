// The weekday selector.
#include "WeekdaySelector.h"
#include "FontCache.h"

// Draws seven day cells and flips one at a tap. WindowProc finds the object through GWLP_USERDATA,
// which Attach fills and the destructor clears, so a message before or after that binding gets
// default handling. OnPaint and OnLButtonDown both divide the client width by seven, so a tap hits
// the cell drawn under it. SetMask and GetMask translate between the cells and a bit mask.
CWeekdaySelector::~CWeekdaySelector()
{
    // The window may already be gone when the object dies, so the handle is tested first.
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
}

BOOL CWeekdaySelector::RegisterClass(HINSTANCE instance)
{
    WNDCLASSW existing = {};
    // Registering the same name twice would fail, so an existing class counts as success.
    if (::GetClassInfoW(instance, kClassName, &existing))
        return TRUE;
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The strip right of the seventh cell shows the dialog's own face.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
    wc.lpszClassName = kClassName;
    return ::RegisterClassW(&wc) != 0;
}

void CWeekdaySelector::Attach(HWND window)
{
    m_hWnd = window;
    if (window)
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void CWeekdaySelector::SetMask(DWORD mask)
{
    // Bits above 6 are dropped: 0x83 sets cells 0 and 1 only.
    for (int i = 0; i < 7; ++i)
        m_days[i] = (mask >> i) & 1;
    if (m_hWnd)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

DWORD CWeekdaySelector::GetMask() const
{
    DWORD mask = 0;
    // Cells hold 0 or 1, so adding equals or-ing: cells 1 and 3 give 2 + 8 = 10.
    for (int i = 0; i < 7; ++i)
        mask += m_days[i] << i;
    return mask;
}

int CWeekdaySelector::CellWidth() const
{
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    return (client.right - client.left) / 7;
}

void CWeekdaySelector::OnPaint()
{
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    const int w = (client.right - client.left) / 7;
    HBRUSH grey = ::CreateSolidBrush(RGB(192, 192, 192));
    HGDIOBJ oldFont = ::SelectObject(dc, GetFontCache().GetFont(TRUE));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0));
    for (int i = 0; i < 7; ++i) {
        RECT cell = {client.left + i * w, client.top, client.left + (i + 1) * w, client.bottom};
        ::FillRect(dc, &cell, grey);
        ::DrawTextW(dc, m_label + i, 1, &cell, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        if (m_days[i])
            ::InvertRect(dc, &cell);
    }
    ::SelectObject(dc, oldFont);
    ::DeleteObject(grey);
    ::EndPaint(m_hWnd, &ps);
}

void CWeekdaySelector::OnLButtonDown(int x)
{
    const int w = CellWidth();
    // The strip right of the seventh cell, and a selector too narrow for cells, take no tap.
    if (w <= 0 || x < 0)
        return;
    // With w = 14, x = 97 gives cell 6 and x = 98 gives 7, the strip.
    const int index = x / w;
    if (index > 6)
        return;
    m_days[index] ^= 1;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

LRESULT CALLBACK CWeekdaySelector::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CWeekdaySelector*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (self) {
        switch (uMsg) {
        case WM_PAINT:
            self->OnPaint();
            return 0;
        case WM_LBUTTONDOWN:
            // The signed cast keeps a negative coordinate negative, which OnLButtonDown refuses.
            self->OnLButtonDown(static_cast<short>(LOWORD(lParam)));
            return 0;
        default:
            return self->m_defProc(hWnd, uMsg, wParam, lParam);
        }
    }
    return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
}
