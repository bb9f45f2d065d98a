// Translating the shell menu bar's buttons and their pop-up menus (device only: needs the shell).
#include "OrnLocalizerAPI.h"
#include <commctrl.h>
#include "ShellUi.h"

namespace {

// Finds a window's menu bar, then swaps each handled button's text for its translation and passes
// the button's pop-up menu to TranslateMenu. Buttons are addressed by index on a Smartphone and by
// command id elsewhere.
constexpr int kButtonTextChars = 256;

bool OnSmartphone()
{
    // A failed query counts as not a Smartphone, so the bar is then walked by its button count.
    wchar_t platform[64] = {};
    return PlatformSystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof(platform), platform, 0) &&
           lstrcmpiW(platform, L"Smartphone") == 0;
}

} // namespace

void COrnLocalizerAPI::TranslateMenuBarButton(HWND bar, WPARAM id, DWORD byIndex) const
{
    wchar_t text[kButtonTextChars] = {};
    TBBUTTONINFOW info = {};
    info.cbSize = sizeof(info);
    // byIndex is 0 or TBIF_BYINDEX; the read and the write below must both carry it, or id would
    // mean different buttons.
    info.dwMask = TBIF_TEXT | TBIF_LPARAM | byIndex;
    info.pszText = text;
    info.cchText = kButtonTextChars;
    if (SendMessageW(bar, TB_GETBUTTONINFOW, id, reinterpret_cast<LPARAM>(&info)) == -1)
        return;
    text[kButtonTextChars - 1] = 0;
    if (const wchar_t* found = Find(text)) {
        wchar_t shown[kButtonTextChars] = {};
        lstrcpynW(shown, found, kButtonTextChars);
        TBBUTTONINFOW set = {};
        set.cbSize = sizeof(set);
        set.dwMask = TBIF_TEXT | byIndex;
        set.pszText = shown;
        SendMessageW(bar, TB_SETBUTTONINFOW, id, reinterpret_cast<LPARAM>(&set));
    }
    // The button's lParam is taken as its menu handle, and the menu is translated even when the
    // button's own text has no entry.
    if (info.lParam)
        TranslateMenu(reinterpret_cast<HMENU>(info.lParam));
}

void COrnLocalizerAPI::TranslateMenuBar(HWND window, BOOL isBar) const
{
    HWND bar = isBar ? window : SHFindMenuBar(window);
    if (!IsWindow(bar))
        return;
    if (OnSmartphone()) {
        for (WPARAM index = 0; index < 2; ++index)
            TranslateMenuBarButton(bar, index, TBIF_BYINDEX);
        return;
    }
    const LRESULT count = SendMessageW(bar, TB_BUTTONCOUNT, 0, 0);
    for (LRESULT i = count - 1; i >= 0; --i) {
        TBBUTTON button = {};
        if (!SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button)))
            continue;
        TranslateMenuBarButton(bar, static_cast<WPARAM>(button.idCommand), 0);
    }
}
