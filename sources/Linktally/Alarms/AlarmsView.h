// The Alarms view: one row per alarm, a sentence with a check box that switches it, red once it
// fired; New, Edit and Delete from its menu bar. The service hears of every change.
#pragma once
#include "Alarms.h"
#include "AlarmsRes.h"
#include "AttractiveList.h"
#include "ListDataProvider.h"
#include "SrvProtocol.h"
#include "ViewDialog.h"
#include <string>

// The sentence of a row: string 121 with the period, kind, connection, threshold and unit.
std::wstring AlarmDescription(const AlarmInfo& info);

// Deletes the alarm at the list position; FALSE when the position names none or it could not
// be deleted.
BOOL DeleteAlarm(DWORD position);

// Switches the alarm of that key on when it is off and off when it is on; a missing "Enabled"
// counts as on. FALSE when the key does not open (a name of a vanished alarm).
BOOL ToggleAlarmEnabled(const std::wstring& keyName);

// The list position of the alarm key, 0 when no alarm has that name.
DWORD GetAlarmPosition(const std::wstring& keyName);

// Posts one of the service's alarm messages; nothing when the service is not running.
void PostToService(UINT message, WPARAM wParam, LPARAM lParam);

// The rows: read from the registry at every answer, row r being list position r + 1.
class CAlarmsModel : public CListDataProvider {
public:
    std::wstring GetItemText(int row) override;
    std::wstring GetItemValueText(int row) override;
    std::wstring GetTitleText() override;
    std::wstring GetTitleValueText() override;
    int GetCheckState(int row) override;
    BOOL IsItemGrayed(int row, int part) override;
    BOOL IsItemAlert(int row, int part) override;
    void ToggleItemCheck(int row) override;
    int GetItemCount() override;
    BOOL HasCheckBoxes() override { return TRUE; }
    std::wstring GetEmptyText() override;

private:
    // The alarm at row + 1 with the view's defaults; FALSE (defaults kept) when unreadable.
    static BOOL ReadRow(int row, AlarmInfo& info);
};

class CAlarmsView : public CViewDialog {
public:
    CAlarmsView();
    ~CAlarmsView() override = default;

    // ----- data
private:
    CAlarmsModel m_model;
    CAttractiveList m_list;

public:
    // ----- message map
    BEGIN_MSG_MAP(CAlarmsView)
        COMMAND_ID_HANDLER(IDOK, OnCloseCmdMsg)
        COMMAND_ID_HANDLER(ID_ALARM_NEW, OnNewAlarm)
        COMMAND_ID_HANDLER(ID_ALARM_EDIT, OnEditAlarm)
        COMMAND_ID_HANDLER(ID_ALARM_DELETE, OnDeleteAlarm)
        MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        MESSAGE_HANDLER(ALARM_FIRED_MESSAGE, OnAlarmFired)
        CHAIN_MSG_MAP(CViewDialog)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled) override;

    // The selected row, -1 for none.
    int GetSelectedRow() const;
    void Refresh() { m_list.Refresh(); }

private:
    // ----- handlers
    LRESULT OnNewAlarm(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnEditAlarm(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnDeleteAlarm(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled);
    LRESULT OnAlarmFired(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
};

// Runs the view modally over the active window.
void RunAlarmsView(LPARAM param);
