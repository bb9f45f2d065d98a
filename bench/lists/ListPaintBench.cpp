// Prints the milliseconds one full repaint takes for the five-row action list and for a 200-row
// list panel, each in a full-screen window. Run on a device screen, e.g. at 192 dpi:
//   tools/device 480x640/192/PocketPC bench_lists.exe
#include "AttractiveList.h"
#include "BenchSupport.h"
#include "IconStrips.h"
#include "Platform.h"
#include "StartActionsList.h"
#include <cstdio>
#include <string>

// ATL and WTL keep their module state here; main calls Init on it before the first window is
// created.
CAppModule _Module;

namespace {

constexpr int kRuns = 50;

// Every text is computed from the row number, so nothing is stored. Row 199 reads "Application
// number 199", "7363.5 KB" and takes icon 199 % 32 = 7.
class CRowsProvider : public CListDataProvider {
public:
    std::wstring GetItemText(int row) override { return L"Application number " + std::to_wstring(row); }
    std::wstring GetItemValueText(int row) override { return std::to_wstring(row * 37) + L".5 KB"; }
    std::wstring GetTitleText() override { return L"Application"; }
    std::wstring GetTitleValueText() override { return L"Traffic"; }
    int GetItemCount() override { return 200; }
    BOOL HasIcons() override { return TRUE; }
    int GetItemIcon(int row) override { return row % 32; }
};

// A bare parent that sends notifications such as WM_NOTIFY and WM_DRAWITEM back to the list they
// came from, so a control that handles its own reflected messages can work in it.
class CHost : public CWindowImpl<CHost> {
public:
    DECLARE_WND_CLASS(L"ListBenchHost")
    BEGIN_MSG_MAP(CHost)
        REFLECT_NOTIFICATIONS()
    END_MSG_MAP()
};

// Empties the message queue and returns without waiting, so that work left over from creating a
// window is done before the clock starts.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

double RepaintMs(HWND window)
{
    // One repaint outside the timing keeps first-time costs out of the mean.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    CStopwatch watch;
    // RDW_UPDATENOW paints before the call returns. Without it the invalidated areas would merge
    // into a later WM_PAINT and the loop would time almost no drawing.
    for (int i = 0; i < kRuns; ++i)
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    return watch.Milliseconds() / kRuns;
}

} // namespace

int wmain()
{
    _Module.Init(GetModuleHandleW(nullptr));
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    InitDpi();
    const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};

    CHost actionsHost;
    actionsHost.Create(nullptr, screen, L"actions", WS_POPUP | WS_VISIBLE);
    CStartActionsList actions;
    actions.Create(actionsHost, screen, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER,
                   974);
    HIMAGELIST icons = GetActionIconList();
    for (int i = 0; i < 5; ++i)
        actions.AddItem(i, icons ? ImageList_GetIcon(icons, i, ILD_NORMAL) : nullptr, L"Action " + std::to_wstring(i),
                        L"What the action does, in a line");
    Pump();
    const double actionsMs = RepaintMs(actions.m_hWnd);
    // Takes the child list down too, so the panel is measured without this full-screen window.
    actionsHost.DestroyWindow();

    // Declared before the panel, which gets its address, so it is destroyed after it.
    CRowsProvider provider;
    CHost panelHost;
    panelHost.Create(nullptr, screen, L"panel", WS_POPUP | WS_VISIBLE);
    CAttractiveList panel(&provider, FALSE);
    panel.Create(panelHost, screen, nullptr, WS_CHILD | WS_VISIBLE, 0, reinterpret_cast<HMENU>(38259));
    Pump();
    const double panelMs = RepaintMs(panel.m_hWnd);
    panelHost.DestroyWindow();

    std::printf("screen %ldx%ld at %d dpi\n", screen.right, screen.bottom, g_nDpiX);
    std::printf("action list repaint: %.2f ms\n", actionsMs);
    std::printf("200-row panel repaint (visible rows): %.2f ms\n", panelMs);
    return 0;
}
