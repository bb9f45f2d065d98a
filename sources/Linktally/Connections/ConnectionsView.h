// The Connections and Tariffs view: one row per connection the device has, a check box that
// switches its counting and the name of its tariff; the tariff wizard and the removal of a
// tariff from its menu.
#pragma once
#include "AttractiveList.h"
#include "ListDataProvider.h"
#include "ViewDialog.h"
#include <string>
#include <vector>

enum : UINT {
    IDS_LIST_TITLE_LEFT = 106,
    IDS_LIST_TITLE_RIGHT = 107,
    IDS_CONNECTIONS_TITLE = 113,
    IDS_WIFI_NAME = 115,
    IDS_USB_NAME = 116,
    IDS_NO_TARIFF = 265,

    IDMB_CONNECTIONS_VIEW = 101,

    ID_CONN_TARIFF = 40030,
    ID_CONN_CLEAR_TARIFF = 40057,

    IDC_CONNECTIONS_LIST = 38259,
};

// The built-in rows, told apart from the cellular ones without regard to case.
bool IsBuiltInConnection(const std::wstring& name);

// "enabled" of the Wi-Fi entry, and of the USB entry with "present" 1 after it; FALSE when the
// key cannot be opened.
BOOL SetWifiCounting(DWORD value);
BOOL SetUsbCounting(DWORD value);
// Removes the connection's whole "Tariffs" tree; FALSE (nothing touched) for a refused name or
// a connection without a key.
BOOL ClearTariffs(const std::wstring& connection);

struct ConnectionRow {
    std::wstring name;
    std::wstring tariff;
    int check = 1; // 1 unchecked, 2 checked
    bool builtIn = false;
};

class CConnectionsModel : public CCheckRowsProvider<ConnectionRow> {
public:
    using Row = ConnectionRow;

    CConnectionsModel() { Load(); }

    // The present connections in the registry's order with their stored switches.
    void Load();

    std::wstring GetItemValueText(int row) override;
    BOOL IsItemGrayed(int row, int part) override;
};

class CConnectionsView : public CViewDialog {
public:
    CConnectionsView();
    ~CConnectionsView() override = default;

    // Writes every row's check state into the connection settings.
    void SaveSettings();
    int GetSelectedRow() const;
    CConnectionsModel& Model() { return m_model; }

    // ----- data
private:
    CConnectionsModel m_model;
    CAttractiveList m_list;
    // Something reached the registry (boxes saved before the wizard, a wizard run, a removed
    // tariff): the service hears of it however the view ends.
    bool m_wrote = false;

public:
    // ----- message map
    BEGIN_MSG_MAP(CConnectionsView)
        MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        COMMAND_ID_HANDLER(ID_CONN_TARIFF, OnTariff)
        COMMAND_ID_HANDLER(ID_CONN_CLEAR_TARIFF, OnClearTariff)
        CHAIN_MSG_MAP(CViewDialog)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCloseCmd(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled) override;

private:
    // ----- handlers
    LRESULT OnInitMenuPopup(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled);
    LRESULT OnTariff(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnClearTariff(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
};

// Runs the view modally over the active window.
void RunConnectionsView(LPARAM param);
