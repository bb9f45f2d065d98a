// The Today settings dialog, its rows and the Today values it writes.
#include "TodaySettingsDialog.h"
#include "ConnSettings.h"
#include "Platform.h"
#include "RegistryKey.h"
#include "ReportProtocol.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include "SrvProtocol.h"
#include "StringUtil.h"

namespace {

// Both keys opened the way the Today values need them: created when missing, flushed on close.
BOOL OpenTodayKey(const std::wstring& connection, CRegistryKey& key)
{
    // The path serves only as a check of the name: an empty one means the name is refused, and no
    // key is opened.
    const std::wstring path = GetConnSettingsKeyPath(connection);
    if (path.empty())
        return FALSE;
    // The connection's key is opened relative to this one, so the parent must be open first.
    CRegistryKey list(HKEY_LOCAL_MACHINE, kConnSettingsKey);
    if (!list.GetHandle())
        return FALSE;
    return key.Open(list.GetHandle(), connection.c_str());
}

DWORD ModeOfCommand(UINT id)
{
    // The numbered and the ALT commands share a mode, so 40050 and 40053 both give 2. The default
    // covers 40051 and 40054, the only ids left in the range the message map sends to OnSetMode.
    switch (id) {
    case ID_TODAY_MODE1_BUILTIN:
    case ID_TODAY_MODE1:
        return 1;
    case ID_TODAY_MODE2:
    case ID_TODAY_MODE2_ALT:
        return 2;
    default:
        return 3;
    }
}

void TellService(UINT message)
{
    // The wait is bounded to five seconds and given up early for a hung service, so closing the
    // dialog cannot block for good.
    if (HWND service = FindServiceWindow()) {
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(service, message, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    }
}

} // namespace

BOOL ReadTodayValues(const std::wstring& connection, DWORD& today, DWORD& showToday)
{
    // The defaults are set before the open, so callers that ignore the result still hold usable
    // values.
    today = 2;
    showToday = 1;
    CRegistryKey key;
    if (!OpenTodayKey(connection, key))
        return FALSE;
    today = key.GetDWORD(L"today", 2);
    showToday = key.GetDWORD(L"show_today", 1);
    return TRUE;
}

BOOL WriteTodayValues(const std::wstring& connection, DWORD today, DWORD showToday)
{
    CRegistryKey key;
    if (!OpenTodayKey(connection, key))
        return FALSE;
    // The first result is kept aside so that a failed mode write does not keep show_today from
    // being written; success needs both.
    const BOOL mode = key.SetDWORD(L"today", today);
    return key.SetDWORD(L"show_today", showToday) && mode;
}

std::wstring TodayModeText(DWORD today)
{
    switch (today) {
    case 1:
        return LoadResString(IDS_TODAY_MODE_SINCE_ORDER);
    case 0:
    case 2:
        return LoadResString(IDS_TODAY_MODE_TODAY);
    case 3:
        return LoadResString(IDS_TODAY_MODE_BILLING_MONTH);
    default:
        return std::wstring();
    }
}

// ---------------------------------------------------------------------------------------------
// CTodaySettingsModel

void CTodaySettingsModel::Load()
{
    m_rows.clear();
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    for (const ConnSetting& setting : settings) {
        if (!setting.present)
            continue;
        // Any nonzero show_today becomes 2, checked; zero becomes 1, unchecked.
        m_rows.push_back({setting.name, setting.show_today ? 2 : 1});
    }
}

std::wstring CTodaySettingsModel::GetItemValueText(int row)
{
    if (!Valid(row))
        return std::wstring();
    // Looked up again by name, so the text follows the registry and not the state at Load; a
    // failed read leaves the cell empty.
    ConnSetting setting;
    if (!ReadConnectionSetting(m_rows[row].name, setting))
        return std::wstring();
    return TodayModeText(setting.today);
}

// ---------------------------------------------------------------------------------------------
// CTodaySettingsDialog

CTodaySettingsDialog::CTodaySettingsDialog()
    : CViewDialog(IDS_TODAY_SETTINGS_TITLE, L"Today_Settings_Dialog"), m_list(&m_model, FALSE)
{
}

LRESULT CTodaySettingsDialog::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled);
    SetWindowText(GetTitle().c_str()); // the name the shell lists the window by
    InitDpi();

    RECT client;
    GetClientRect(&client);
    m_list.Create(m_hWnd, client, nullptr, WS_CHILD | WS_VISIBLE, 0,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TODAY_SETTINGS_LIST)));
    m_list.m_contextSubmenu = 2;
    m_list.Title().SetTexts(LoadResString(106), LoadResString(107));
    StretchContentControls(client.right - client.left, client.bottom - client.top);
    m_list.Refresh();

    CreateViewMenuBar(m_hWnd, IDMB_TODAY_SETTINGS);

    ::SetFocus(m_list.m_hWnd);
    // FALSE tells the dialog manager to leave the focus on the list, where the line above put it.
    return FALSE;
}

LRESULT CTodaySettingsDialog::OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled)
{
    // On ok the service is told even if no box changed. On any other close it is told only when
    // OnSetMode has already written something.
    if (wID == IDOK) {
        SaveSettings();
        m_wrote = true;
    }
    if (m_wrote)
        TellService(TODAY_NEW_SETTINGS_MESSAGE);
    return CViewDialog::OnCloseCmd(wNotifyCode, wID, hWndCtl, bHandled);
}

BOOL CTodaySettingsDialog::SaveSettings()
{
    BOOL wrote = FALSE;
    for (const CTodaySettingsModel::Row& row : m_model.Rows()) {
        DWORD today = 2, show = 1;
        ReadTodayValues(row.name, today, show);
        const bool stored = show != 0;
        const bool checked = row.check == 2;
        // Writing happens only when box and registry differ, so the opposite of the stored state
        // is the box's state: stored 1 with an unchecked box writes 0. The mode goes back as it
        // was read.
        if (stored != checked && WriteTodayValues(row.name, today, stored ? 0 : 1))
            wrote = TRUE;
    }
    return wrote;
}

int CTodaySettingsDialog::GetSelectedRow() const
{
    // The selection belongs to the list view inside the list control, so that inner window is
    // asked; without it the answer is -1, as for no selection.
    HWND list = m_list.m_hWnd ? ::GetDlgItem(m_list.m_hWnd, kListInteriorId) : nullptr;
    if (!list)
        return -1;
    return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

LRESULT CTodaySettingsDialog::OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    const int row = GetSelectedRow();
    const bool selected = row >= 0 && row < m_model.GetItemCount();
    // The mode 1 entry exists under two ids; the name decides which is enabled, so at most one of
    // them can be chosen.
    const bool builtIn = selected && (EqualsNoCase(m_model.GetItemText(row), L"usb")
                                      || EqualsNoCase(m_model.GetItemText(row), L"wifi"));
    const UINT others = selected ? MF_ENABLED : MF_GRAYED;
    ::EnableMenuItem(menu, ID_TODAY_MODE1_BUILTIN, MF_BYCOMMAND | (selected && builtIn ? MF_ENABLED : MF_GRAYED));
    ::EnableMenuItem(menu, ID_TODAY_MODE1, MF_BYCOMMAND | (selected && !builtIn ? MF_ENABLED : MF_GRAYED));
    for (UINT id : {ID_TODAY_MODE2, ID_TODAY_MODE3, ID_TODAY_MODE2_ALT, ID_TODAY_MODE3_ALT})
        ::EnableMenuItem(menu, id, MF_BYCOMMAND | others);
    // Left unhandled so that the view base also sees the message.
    bHandled = FALSE;
    return 0;
}

LRESULT CTodaySettingsDialog::OnSetMode(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    const int row = GetSelectedRow();
    if (row >= 0 && row < m_model.GetItemCount()) {
        const std::wstring name = m_model.GetItemText(row);
        DWORD today = 2, show = 1;
        ReadTodayValues(name, today, show);
        // The stored box goes back unchanged; an unsaved one is saved by the step below.
        if (WriteTodayValues(name, ModeOfCommand(wID), show))
            m_wrote = true;
    }
    // Boxes must be saved before Load, which rebuilds the rows from the registry and would drop
    // unsaved ticks.
    if (SaveSettings())
        m_wrote = true;
    m_model.Load();
    m_list.Refresh();
    return 0;
}

void RunTodaySettingsDialog(LPARAM param)
{
    CTodaySettingsDialog dialog;
    dialog.DoModal(::GetActiveWindow(), param);
}
