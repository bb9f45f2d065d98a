// The Today settings dialog: one row per connection the device has, a check box that puts it on
// the Today screen and its Today mode, changed from the menu.
#pragma once
#include "AttractiveList.h"
#include "ListDataProvider.h"
#include "ViewDialog.h"
#include <string>
#include <vector>

enum : UINT {
    IDS_TODAY_SETTINGS_TITLE = 114,
    IDS_TODAY_MODE_SINCE_ORDER = 222,
    IDS_TODAY_MODE_TODAY = 223,
    IDS_TODAY_MODE_BILLING_MONTH = 224,

    IDMB_TODAY_SETTINGS = 175,

    ID_TODAY_MODE1_BUILTIN = 40049,
    ID_TODAY_MODE2 = 40050,
    ID_TODAY_MODE3 = 40051,
    ID_TODAY_MODE1 = 40052,
    ID_TODAY_MODE2_ALT = 40053,
    ID_TODAY_MODE3_ALT = 40054,

    IDC_TODAY_SETTINGS_LIST = 38259,
};

// "today" (default 2) and "show_today" (default 1) of the connection, each written back when
// missing; the keys are created as needed. FALSE (defaults returned) for a refused name or a key
// that cannot be opened.
BOOL ReadTodayValues(const std::wstring& connection, DWORD& today, DWORD& showToday);
BOOL WriteTodayValues(const std::wstring& connection, DWORD today, DWORD showToday);

// The mode's text: 222 for 1, 223 for 0 and 2, 224 for 3, empty for anything else.
std::wstring TodayModeText(DWORD today);

struct TodaySettingsRow {
    std::wstring name;
    int check = 2; // 1 unchecked, 2 checked
};

class CTodaySettingsModel : public CCheckRowsProvider<TodaySettingsRow> {
public:
    using Row = TodaySettingsRow;

    CTodaySettingsModel() { Load(); }

    void Load();

    // Read from the registry at every draw: the modes are written at once by the menu.
    std::wstring GetItemValueText(int row) override;
};

class CTodaySettingsDialog : public CViewDialog {
public:
    CTodaySettingsDialog();
    ~CTodaySettingsDialog() override = default;

    // Writes "show_today" of the rows whose box differs from the stored value; whether any did.
    BOOL SaveSettings();
    int GetSelectedRow() const;
    CTodaySettingsModel& Model() { return m_model; }

    // ----- data
private:
    CTodaySettingsModel m_model;
    CAttractiveList m_list;
    // A mode was written: the Today item hears of it however the dialog ends.
    bool m_wrote = false;

public:
    // ----- message map
    BEGIN_MSG_MAP(CTodaySettingsDialog)
        MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        COMMAND_RANGE_HANDLER(ID_TODAY_MODE1_BUILTIN, ID_TODAY_MODE3_ALT, OnSetMode)
        CHAIN_MSG_MAP(CViewDialog)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled) override;

private:
    // ----- handlers
    LRESULT OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled);
    LRESULT OnSetMode(WORD /*wNotifyCode*/, WORD wID, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
};

// Runs the dialog modally over the active window.
void RunTodaySettingsDialog(LPARAM param);
