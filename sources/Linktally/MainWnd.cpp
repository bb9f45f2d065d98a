// Main window.
#include "MainWnd.h"
#include "ConnectionsView.h"
#include "TodaySettingsDialog.h"
#include "ReportsView.h" // before MainRes.h, whose exit command is a macro
#include "AlarmsView.h"
#include "AboutDialog.h"
#include "ExportView.h"
#include "Help.h"
#include "IconStrips.h"
#include "MainRes.h"
#include "Platform.h"
#include "ResourceLibrary.h"

namespace {

// Builds the start screen from one table of text ids and opens the view behind the chosen row.
// Creation goes from menu bar to list to accelerators and ends by joining the message loop as a
// filter; OnDestroy leaves the loop and ends it. A position in kActions is at once the row, the
// icon's index in the strip and the number OnAction receives, so a moved or added entry needs the
// icon strip changed with it.
struct ActionRow {
    UINT titleId;
    UINT subtitleId;
};

// In list order; the position is the action number.
const ActionRow kActions[] = {
    {IDS_ACTION_REPORTS, IDS_ACTION_REPORTS_SUB},
    {IDS_ACTION_ALARMS, IDS_ACTION_ALARMS_SUB},
    {IDS_ACTION_CONNECTIONS, IDS_ACTION_CONNECTIONS_SUB},
    {IDS_ACTION_EXPORT, IDS_ACTION_EXPORT_SUB},
    {IDS_ACTION_TODAY, IDS_ACTION_TODAY_SUB},
};

} // namespace

CMainWnd::~CMainWnd()
{
    if (m_accelerators)
        DestroyAcceleratorTable(m_accelerators);
    // The list goes before the icons because it still draws with them.
    if (m_list.m_hWnd)
        m_list.DestroyWindow();
    DestroyIcons();
}

HWND CMainWnd::Create(HWND owner)
{
    RECT none = {0, 0, 0, 0};
    return CreateImpl(GetWndClassInfo(), owner, none, L"Orn Linktally", WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                      0, nullptr, nullptr);
}

LRESULT CMainWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    SHMENUBARINFO bar = {};
    bar.cbSize = sizeof(bar);
    bar.hwndParent = m_hWnd;
    bar.dwFlags = 0x80;
    bar.nToolBarId = IDR_MAIN_MENUBAR;
    bar.hInstRes = _Module.GetResourceInstance();
    // Returning -1 from WM_CREATE makes the creation fail, so the screen never appears without its
    // menu bar.
    if (!SHCreateMenuBar(&bar))
        return -1;
    m_menuBar = bar.hwndMB;
    SHINITDLGINFO info = {SHIDIM_FLAGS, m_hWnd, 0x0C};
    if (!SHInitDialog(&info))
        return -1;
    // Where IsPocketPC is false, 240 by 320 gets two-line rows; 320 by 240 and square screens do
    // not.
    if (!IsPocketPC() && GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN))
        m_list.SetTwoLines(TRUE);
    FillActions();
    m_accelerators = LoadAcceleratorsW(_Module.GetResourceInstance(), MAKEINTRESOURCEW(IDR_MAIN_ACCELERATORS));
    if (CMessageLoop* loop = _Module.GetMessageLoop())
        loop->AddMessageFilter(this);
    return 0;
}

void CMainWnd::FillActions()
{
    m_activateInfo = {};
    m_activateInfo.cbSize = 12;
    RECT none = {0, 0, 0, 0};
    m_list.Create(m_hWnd, none, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER,
                  IDC_ACTION_LIST);
    HIMAGELIST icons = GetActionIconList();
    for (int i = 0; i < static_cast<int>(std::size(kActions)); ++i) {
        // ImageList_GetIcon makes a new icon that the caller must destroy, hence m_icons. A row
        // without an icon is still added.
        HICON icon = icons ? ImageList_GetIcon(icons, i, ILD_NORMAL) : nullptr;
        if (icon)
            m_icons.push_back(icon);
        m_list.AddItem(i, icon, LoadResString(kActions[i].titleId), LoadResString(kActions[i].subtitleId));
    }
    RECT client;
    GetClientRect(&client);
    BOOL handled = TRUE;
    // The list was created with an empty rectangle; this call gives it the client area.
    OnSize(WM_SIZE, 0, MAKELPARAM(client.right, client.bottom), handled);
}

void CMainWnd::DestroyIcons()
{
    for (HICON icon : m_icons)
        DestroyIcon(icon);
    m_icons.clear();
}

LRESULT CMainWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    if (CMessageLoop* loop = _Module.GetMessageLoop())
        loop->RemoveMessageFilter(this);
    PostQuitMessage(0);
    return 0;
}

LRESULT CMainWnd::OnHelp(UINT, WPARAM, LPARAM, BOOL&)
{
    ShowHelp(L"Main_Screen");
    return 0;
}

LRESULT CMainWnd::OnAppAbout(WORD, WORD, HWND, BOOL&)
{
    ShowAboutDialog(m_hWnd);
    return 0;
}

// Closes the owner, whose default procedure destroys it. Windows destroys owned windows along with
// it, so OnDestroy runs and the loop ends.
LRESULT CMainWnd::OnAppExit(WORD, WORD, HWND, BOOL&)
{
    ::SendMessageW(::GetWindow(m_hWnd, GW_OWNER), WM_CLOSE, 0, 0);
    return 0;
}

void CMainWnd::OnAction(int action)
{
    if (action < 0 || action >= static_cast<int>(std::size(kActions)))
        return;
    // Comparing title ids instead of numbers keeps each view with its text when kActions is
    // reordered.
    if (kActions[action].titleId == IDS_ACTION_REPORTS)
        RunReportsView(0);
    else if (kActions[action].titleId == IDS_ACTION_ALARMS)
        RunAlarmsView(0);
    else if (kActions[action].titleId == IDS_ACTION_EXPORT)
        RunExportView();
    else if (kActions[action].titleId == IDS_ACTION_CONNECTIONS)
        RunConnectionsView(0);
    else if (kActions[action].titleId == IDS_ACTION_TODAY)
        RunTodaySettingsDialog(0);
}

BOOL CMainWnd::PreTranslateMessage(MSG* pMsg)
{
    return m_accelerators && m_hWnd && TranslateAcceleratorW(m_hWnd, m_accelerators, pMsg);
}
