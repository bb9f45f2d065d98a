// The Alarms view, its rows and the changes it makes to the alarm store.
#include "AlarmsView.h"
#include "AlarmEditor.h"
#include "Format.h"
#include "Platform.h"
#include "ReportProtocol.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include "StringUtil.h"
#include <algorithm>

namespace {

constexpr wchar_t kProductName[] = L"Orn Linktally";

void ReplaceAll(std::wstring& text, const std::wstring& what, const std::wstring& with)
{
    for (size_t pos = text.find(what); pos != std::wstring::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

std::wstring PeriodName(DWORD period)
{
    return period <= 2 ? LoadResString(IDS_PERIOD_NAME_DAY + period) : std::wstring();
}

std::wstring KindName(DWORD thresholdType)
{
    if (thresholdType <= ALARM_THRESHOLD_PERCENT)
        return LoadResString(IDS_KIND_TRAFFIC);
    if (thresholdType == ALARM_THRESHOLD_MONEY)
        return LoadResString(IDS_KIND_MONEY);
    return std::wstring();
}

// An alarm as the view starts it: what a new alarm gets and what an unreadable one shows.
AlarmInfo DefaultAlarm()
{
    AlarmInfo info;
    info.Connection = L"usb";
    info.Period = 0;
    info.ThresholdType = ALARM_THRESHOLD_MB;
    info.Threshold = 10;
    return info;
}

// Runs the editor on the values; true (values updated) on OK.
bool EditAlarmValues(AlarmInfo& info)
{
    CAlarmEditor editor;
    editor.m_connection = info.Connection;
    editor.m_period = info.Period;
    editor.m_thresholdType = info.ThresholdType;
    editor.m_threshold = info.Threshold;
    if (editor.DoModal(::GetActiveWindow()) != IDOK)
        return false;
    info.Connection = editor.m_connection;
    info.Period = editor.m_period;
    info.ThresholdType = editor.m_thresholdType;
    info.Threshold = editor.m_threshold;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The store operations of the view

std::wstring AlarmDescription(const AlarmInfo& info)
{
    // In this order over the whole text, so a connection name holding "%4" or "%5" has that
    // part replaced too.
    std::wstring text = LoadResString(IDS_ALARM_TEXT);
    ReplaceAll(text, L"%1", PeriodName(info.Period));
    ReplaceAll(text, L"%2", KindName(info.ThresholdType));
    ReplaceAll(text, L"%3", info.Connection);
    ReplaceAll(text, L"%4", AlarmThresholdText(info.ThresholdType, info.Threshold));
    ReplaceAll(text, L"%5", AlarmUnitName(info.ThresholdType));
    return text;
}

BOOL DeleteAlarm(DWORD position)
{
    // A position that names nothing (a stale selection) gives an empty name, which the store
    // refuses instead of deleting the Alarms key itself.
    return DeleteAlarmKey(GetAlarmKeyName(position));
}

BOOL ToggleAlarmEnabled(const std::wstring& keyName)
{
    CRegistryKey key;
    if (!OpenAlarmKey(keyName, FALSE, key))
        return FALSE;
    // Read without a default: a missing value is on, as the row's check box shows it.
    const DWORD enabled = key.GetDWORD(L"Enabled", REGKEY_NO_DEFAULT);
    return key.SetDWORD(L"Enabled", enabled == 0 ? 1 : 0);
}

DWORD GetAlarmPosition(const std::wstring& keyName)
{
    if (keyName.empty())
        return 0;
    const std::vector<std::wstring> names = GetAlarmKeyNames();
    const auto it = std::find(names.begin(), names.end(), keyName);
    return it == names.end() ? 0 : static_cast<DWORD>(it - names.begin()) + 1;
}

void PostToService(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (HWND service = FindServiceWindow())
        ::PostMessageW(service, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// CAlarmsModel

BOOL CAlarmsModel::ReadRow(int row, AlarmInfo& info)
{
    info = DefaultAlarm();
    if (row < 0)
        return FALSE;
    AlarmInfo read = DefaultAlarm();
    if (!ReadAlarm(static_cast<DWORD>(row) + 1, read))
        return FALSE;
    info = read;
    return TRUE;
}

std::wstring CAlarmsModel::GetItemText(int row)
{
    AlarmInfo info;
    ReadRow(row, info);
    return AlarmDescription(info);
}

std::wstring CAlarmsModel::GetItemValueText(int /*row*/)
{
    return std::wstring();
}

std::wstring CAlarmsModel::GetTitleText()
{
    return std::wstring();
}

std::wstring CAlarmsModel::GetTitleValueText()
{
    return std::wstring();
}

int CAlarmsModel::GetCheckState(int row)
{
    AlarmInfo info;
    if (!ReadRow(row, info))
        return 1;
    return info.Enabled != 0 ? 2 : 1; // a missing value (REGKEY_NO_DEFAULT) is on
}

BOOL CAlarmsModel::IsItemGrayed(int /*row*/, int /*part*/)
{
    return FALSE;
}

BOOL CAlarmsModel::IsItemAlert(int row, int /*part*/)
{
    AlarmInfo info;
    return ReadRow(row, info) && info.State == ALARM_STATE_FIRED;
}

void CAlarmsModel::ToggleItemCheck(int row)
{
    if (row < 0)
        return;
    const std::wstring name = GetAlarmKeyName(static_cast<DWORD>(row) + 1);
    // A row whose alarm vanished behind the view changes nothing, so there is nothing to tell.
    if (!ToggleAlarmEnabled(name))
        return;
    AlarmInfo info = DefaultAlarm();
    ReadAlarmByKeyName(name, info);
    const DWORD position = GetAlarmPosition(name);
    PostToService(SRV_ALARM_CHANGED_MESSAGE, position, info.Enabled != 0 && info.Enabled != REGKEY_NO_DEFAULT ? 1 : 2);
}

int CAlarmsModel::GetItemCount()
{
    return static_cast<int>(GetAlarmCount());
}

std::wstring CAlarmsModel::GetEmptyText()
{
    return LoadResString(IDS_NO_ALARMS);
}

// ---------------------------------------------------------------------------------------------
// CAlarmsView

CAlarmsView::CAlarmsView() : CViewDialog(IDS_ALARMS_TITLE, L"Alarms_View"), m_list(&m_model, FALSE)
{
}

LRESULT CAlarmsView::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled);
    SetWindowText(GetTitle().c_str()); // the name the shell lists the window by
    InitDpi();
    // The top bar names the view.
    SetWindowText(GetTitle().c_str());

    RECT client;
    GetClientRect(&client);
    m_list.Create(m_hWnd, client, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_ALARMS_LIST)));
    m_list.m_contextSubmenu = 0;
    // The panel's first size came before it existed: stretch it below the band now.
    StretchContentControls(client.right - client.left, client.bottom - client.top);
    m_list.Refresh();

    CreateViewMenuBar(m_hWnd, IDMB_ALARMS_VIEW);

    // From now on the service tells this window when an alarm fires.
    PostToService(SRV_ALARMS_VIEW_MESSAGE, reinterpret_cast<WPARAM>(m_hWnd), 0);
    return TRUE;
}

LRESULT CAlarmsView::OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled)
{
    PostToService(SRV_ALARMS_VIEW_MESSAGE, 0, 0);
    return CViewDialog::OnCloseCmd(wNotifyCode, wID, hWndCtl, bHandled);
}

int CAlarmsView::GetSelectedRow() const
{
    HWND list = m_list.m_hWnd ? ::GetDlgItem(m_list.m_hWnd, kListInteriorId) : nullptr;
    if (!list)
        return -1;
    return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

LRESULT CAlarmsView::OnNewAlarm(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    AlarmInfo info = DefaultAlarm();
    if (!EditAlarmValues(info))
        return 0;
    info.position = 0;
    // The service learns the new alarm's own position: newest first, it is not the count.
    const DWORD position = GetAlarmPosition(SaveAlarm(info));
    m_list.Refresh();
    PostToService(SRV_ALARM_CHANGED_MESSAGE, position, 1);
    return 0;
}

LRESULT CAlarmsView::OnEditAlarm(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    const int row = GetSelectedRow();
    if (row < 0)
        return 0;
    const std::wstring name = GetAlarmKeyName(static_cast<DWORD>(row) + 1);
    AlarmInfo info = DefaultAlarm();
    AlarmInfo read = DefaultAlarm();
    if (ReadAlarm(static_cast<DWORD>(row) + 1, read))
        info = read;
    else
        info.position = read.position; // a key with no connection is still rewritten in place
    if (!EditAlarmValues(info))
        return 0;
    // The alarm is saved where it is now: its key may have moved or vanished while the editor
    // was open. One that cannot be found is saved as a new alarm.
    info.position = info.position ? GetAlarmPosition(name) : 0;
    std::wstring saved = info.position ? SaveAlarm(info) : std::wstring();
    LPARAM operation = 0;
    if (saved.empty()) {
        info.position = 0;
        saved = SaveAlarm(info);
        operation = 1;
    }
    m_list.Refresh();
    PostToService(SRV_ALARM_CHANGED_MESSAGE, GetAlarmPosition(saved), operation);
    return 0;
}

LRESULT CAlarmsView::OnDeleteAlarm(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    const int row = GetSelectedRow();
    if (row < 0)
        return 0;
    if (::MessageBoxW(m_hWnd, LoadResString(IDS_DELETE_ALARM_QUESTION).c_str(), kProductName,
                      MB_YESNO | MB_ICONEXCLAMATION)
        != IDYES)
        return 0;
    DeleteAlarm(static_cast<DWORD>(row) + 1);
    m_list.Refresh();
    PostToService(SRV_ALARM_CHANGED_MESSAGE, static_cast<WPARAM>(row) + 1, 2);
    return 0;
}

LRESULT CAlarmsView::OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    const UINT state = GetSelectedRow() < 0 ? MF_GRAYED : MF_ENABLED;
    ::EnableMenuItem(menu, ID_ALARM_EDIT, MF_BYCOMMAND | state);
    ::EnableMenuItem(menu, ID_ALARM_DELETE, MF_BYCOMMAND | state);
    bHandled = FALSE;
    return 0;
}

LRESULT CAlarmsView::OnAlarmFired(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    m_list.Refresh();
    return 0;
}

void RunAlarmsView(LPARAM param)
{
    CAlarmsView view;
    view.DoModal(::GetActiveWindow(), param);
}
