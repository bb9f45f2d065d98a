// The Connections and Tariffs view, its rows and what it writes into the connection settings.
#include "ConnectionsView.h"
#include "ConnSettings.h"
#include "ConnectionList.h"
#include "Platform.h"
#include "RegistryKey.h"
#include "ReportProtocol.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include "SrvProtocol.h"
#include "StringUtil.h"
#include "TariffPeriods.h"
#include "TariffWizard.h"

namespace {

// Builds the rows of the view from the stored connection settings and writes the check boxes and
// tariff removals back. CConnectionsModel::Load makes one row per present connection, and
// SaveSettings later turns the check state of those rows into registry values. The tariff commands
// change the registry first, then reload the model and refresh the list, in that order, because
// the list shows what the model holds. m_wrote gathers whether anything was stored, and OnCloseCmd
// uses it to notify the service once, at the end.
BOOL SetBuiltInValue(LPCWSTR subkey, DWORD value, bool present)
{
    const std::wstring path = std::wstring(kConnSettingsKey) + L"\\" + subkey;
    CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str(), TRUE, TRUE, KEY_ALL_ACCESS);
    if (!key.GetHandle())
        return FALSE;
    BOOL ok = key.SetDWORD(L"enabled", value);
    // SetDWORD stands left of && so that "present" is still written when "enabled" failed; the
    // result is TRUE when both writes succeeded.
    if (present)
        ok = key.SetDWORD(L"present", 1) && ok;
    return ok;
}

// The service may be busy counting; it must never hold the view.
void TellService(UINT message)
{
    if (HWND service = FindServiceWindow()) {
        // The wait ends after 5000 ms at the latest, or sooner when the window is found hung. The
        // outcome is not checked, so the message is a hint and closing goes on without an answer.
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(service, message, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    }
}

} // namespace

bool IsBuiltInConnection(const std::wstring& name)
{
    return EqualsNoCase(name, L"usb") || EqualsNoCase(name, L"wifi");
}

BOOL SetWifiCounting(DWORD value)
{
    return SetBuiltInValue(L"WiFi", value, false);
}

BOOL SetUsbCounting(DWORD value)
{
    return SetBuiltInValue(L"USB", value, true);
}

BOOL ClearTariffs(const std::wstring& connection)
{
    const std::wstring path = GetConnSettingsKeyPath(connection);
    // An empty path names no connection; going on with it could aim the tree deletion at the root
    // key instead of a connection's own key.
    if (path.empty())
        return FALSE;
    CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str(), FALSE, TRUE, KEY_READ | KEY_WRITE);
    if (!key.GetHandle())
        return FALSE;
    return DeleteKeyTree(key.GetHandle(), L"Tariffs");
}

// ---------------------------------------------------------------------------------------------
// CConnectionsModel

void CConnectionsModel::Load()
{
    // Load also runs again after the wizard and after a removal, so the old rows must go first or
    // each connection would be listed twice.
    m_rows.clear();
    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    for (const ConnSetting& setting : settings) {
        // A connection that is not present gets no row, and since SaveSettings walks the rows, its
        // switch is not among those written there.
        if (!setting.present)
            continue;
        Row row;
        row.name = setting.name;
        std::vector<TariffPeriod> periods;
        ReadConnectionTariffs(setting.name, periods);
        // The tariff name is taken from the first period alone; a connection without periods shows
        // the "no tariff" text.
        row.tariff = periods.empty() ? LoadResString(IDS_NO_TARIFF) : periods.front().trf_name;
        row.builtIn = IsBuiltInConnection(setting.name);
        row.check = setting.enabled ? 2 : 1;
        m_rows.push_back(row);
    }
}

std::wstring CConnectionsModel::GetItemValueText(int row)
{
    return Valid(row) ? m_rows[row].tariff : std::wstring();
}

BOOL CConnectionsModel::IsItemGrayed(int row, int part)
{
    // Matches OnInitMenuPopup, which keeps both tariff commands gray for the built-in rows.
    return part == 1 && Valid(row) && m_rows[row].builtIn;
}

// ---------------------------------------------------------------------------------------------
// CConnectionsView

CConnectionsView::CConnectionsView()
    : CViewDialog(IDS_CONNECTIONS_TITLE, L"Connections_View"), m_list(&m_model, TRUE)
{
}

LRESULT CConnectionsView::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled);
    SetWindowText(GetTitle().c_str()); // the name the shell lists the window by
    InitDpi();

    RECT client;
    GetClientRect(&client);
    m_list.Create(m_hWnd, client, nullptr, WS_CHILD | WS_VISIBLE, 0,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_CONNECTIONS_LIST)));
    m_list.m_contextSubmenu = 1;
    m_list.Title().SetTexts(LoadResString(IDS_LIST_TITLE_LEFT), LoadResString(IDS_LIST_TITLE_RIGHT));
    // The panel's first size came before it existed: stretch it below the band now.
    StretchContentControls(client.right - client.left, client.bottom - client.top);
    m_list.Refresh();

    CreateViewMenuBar(m_hWnd, IDMB_CONNECTIONS_VIEW);

    ::SetFocus(m_list.m_hWnd);
    // The focus was set by hand; FALSE keeps the dialog manager from moving it to a control of its
    // own choice.
    return FALSE;
}

LRESULT CConnectionsView::OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled)
{
    // Closing any other way leaves box changes made since the last save unwritten: a box ticked
    // and then cancelled keeps its old "enabled" in the registry.
    if (wID == IDOK) {
        SaveSettings();
        m_wrote = true;
    }
    // Comes after SaveSettings so that the new values are already stored when the service hears of
    // them. A cancelled view gets here with m_wrote set when the wizard was opened or a tariff
    // removed.
    if (m_wrote)
        TellService(SRV_CONN_SETTINGS_CHANGED_MESSAGE);
    return CViewDialog::OnCloseCmd(wNotifyCode, wID, hWndCtl, bHandled);
}

void CConnectionsView::SaveSettings()
{
    std::vector<ConnSetting> cellular;
    for (const CConnectionsModel::Row& row : m_model.Rows()) {
        const BOOL checked = row.check == 2;
        // Key names come back from the registry in whatever case they were created with.
        if (EqualsNoCase(row.name, L"usb")) {
            SetUsbCounting(checked);
        } else if (EqualsNoCase(row.name, L"wifi")) {
            SetWifiCounting(checked);
        } else {
            ConnSetting setting;
            // The stored setting is read first so that its other fields survive and "enabled"
            // alone changes. When it cannot be read, a fresh one is made with the access point
            // looked up by name and tariff id 0.
            if (!ReadConnectionSetting(row.name, setting)) {
                setting.name = row.name;
                setting.apn = GetApnByConnectionName(row.name);
                setting.tariff_id = 0;
                setting.present = TRUE;
            }
            setting.enabled = checked;
            cellular.push_back(setting);
        }
    }
    WriteConnectionSettings(cellular);
}

int CConnectionsView::GetSelectedRow() const
{
    // The list control is a child of the panel and exists only once OnInitDialog has created it;
    // before that the answer is -1, as for no selection.
    HWND list = m_list.m_hWnd ? ::GetDlgItem(m_list.m_hWnd, kListInteriorId) : nullptr;
    if (!list)
        return -1;
    // Starting at -1 searches from the first item on, and the message itself returns -1 when
    // nothing is selected.
    return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

LRESULT CConnectionsView::OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    const int row = GetSelectedRow();
    const std::wstring name = m_model.GetItemText(row);
    // Both commands start gray and are enabled step by step: a cellular row allows the wizard, and
    // at least one stored period also allows the removal.
    UINT wizard = MF_GRAYED;
    UINT clear = MF_GRAYED;
    if (row >= 0 && row < m_model.GetItemCount() && !IsBuiltInConnection(name)) {
        wizard = MF_ENABLED;
        std::vector<TariffPeriod> periods;
        ReadConnectionTariffs(name, periods);
        if (!periods.empty())
            clear = MF_ENABLED;
    }
    ::EnableMenuItem(menu, ID_CONN_TARIFF, MF_BYCOMMAND | wizard);
    ::EnableMenuItem(menu, ID_CONN_CLEAR_TARIFF, MF_BYCOMMAND | clear);
    // Leaves the message unhandled so that the map passes it on to CViewDialog.
    bHandled = FALSE;
    return 0;
}

LRESULT CConnectionsView::OnTariff(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    const int row = GetSelectedRow();
    if (row < 0 || row >= m_model.GetItemCount())
        return 0;
    const std::wstring name = m_model.GetItemText(row);
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(name, periods);
    int32_t countryId = 0, operatorId = 0;
    DWORD tariffId = 0;
    // The ids of the current tariff let the wizard start from it; without a tariff all three stay
    // 0.
    if (!periods.empty()) {
        countryId = periods.front().trf_cid;
        operatorId = periods.front().trf_oid;
        tariffId = periods.front().trf_tid;
    }
    // Must come before the wizard: Load below rebuilds the rows from the registry, and a box
    // ticked but not yet saved would fall back to its old state.
    SaveSettings();
    m_wrote = true;
    {
        CTariffWizard wizard(name, countryId, operatorId, tariffId);
        wizard.DoModal(::GetActiveWindow());
    }
    m_model.Load();
    m_list.Refresh();
    return 0;
}

LRESULT CConnectionsView::OnClearTariff(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    const int row = GetSelectedRow();
    if (row < 0 || row >= m_model.GetItemCount())
        return 0;
    // A failed removal leaves m_wrote as it was, so an earlier write is still reported.
    if (ClearTariffs(m_model.GetItemText(row)))
        m_wrote = true;
    m_model.Load();
    m_list.Refresh();
    return 0;
}

void RunConnectionsView(LPARAM param)
{
    CConnectionsView view;
    view.DoModal(::GetActiveWindow(), param);
}
