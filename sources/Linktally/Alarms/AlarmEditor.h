// The alarm editor: one sentence of the user's language whose variable words are controls (the
// period, traffic or cost, the connection and the unit are links offering their choices, the
// threshold a number field), flowed in lines like text.
#pragma once
#include "AlarmsRes.h"
#include "HyperLink.h"
#include "ViewDialog.h"
#include <string>
#include <vector>

// A link whose label is its current choice and whose activation offers the choices in a menu.
class CChoiceLink : public CHyperLink {
public:
    // The choices and the current one; an index outside them selects the first.
    void SetChoices(std::vector<std::wstring> choices, int current);
    // Created hidden; takes the shared link font and selects its current choice (which tells
    // the parent).
    HWND Create(HWND parent, UINT id);

    // Makes choice i current, sizes the window to its label and tells the parent with
    // WM_ALARM_SENTENCE_CHANGED. An index outside the choices changes nothing.
    void SelectChoice(int i);
    // The menu of choices at the link's bottom-left corner; a pick selects it.
    void ShowChoices();
    std::wstring GetChoiceText() const;
    int GetChoiceIndex() const { return m_current; }
    const std::vector<std::wstring>& GetChoices() const { return m_choices; }

    void Navigate() override { ShowChoices(); }

    // The one underlined font of every choice link, made at the first link's creation.
    static HFONT GetSharedLinkFont();

private:
    std::vector<std::wstring> m_choices;
    int m_current = 0;
};

// An EDIT that grows and shrinks with its text.
class CAutoSizeEdit : public CWindowImpl<CAutoSizeEdit> {
public:
    DECLARE_WND_SUPERCLASS(L"LtlyAutoSizeEdit", L"Edit")

    // Takes over the dialog's EDIT, gives it the normal font and fits it.
    BOOL SubclassWindow(HWND hWnd);
    // Width: the text's plus 2 units and the frame's; never wider than the screen less 10
    // units. Height: the text's plus the borders.
    void FitToText();

    BEGIN_MSG_MAP(CAutoSizeEdit)
        MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    END_MSG_MAP()

private:
    LRESULT OnReflectedCommand(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled);
};

// The threshold typed: leading blanks, then an unsigned 32-bit number; what follows it is
// ignored. FALSE for no digits, a sign, or a number beyond 32 bits.
BOOL ParseThreshold(const std::wstring& text, DWORD& threshold);

class CAlarmEditor : public CViewDialog {
public:
    CAlarmEditor();
    ~CAlarmEditor() override = default;

    // ----- data: the alarm's values, set before running and read after IDOK
    std::wstring m_connection = L"usb";
    DWORD m_period = 0;
    DWORD m_thresholdType = 1;
    DWORD m_threshold = 10;

    // The controls, for the tests' and the view's inspection.
    CChoiceLink& PeriodLink() { return m_periodLink; }
    CChoiceLink& KindLink() { return m_kindLink; }
    CChoiceLink& ConnectionLink() { return m_connectionLink; }
    CChoiceLink& UnitLink() { return m_unitLink; }
    HWND ThresholdEdit() const { return m_thresholdEdit.m_hWnd; }
    const std::vector<HWND>& SentenceControls() const { return m_controls; }

    void BuildAlarmSentence();
    void LayoutAlarmSentence();

private:
    CChoiceLink m_periodLink;
    CChoiceLink m_kindLink;
    CChoiceLink m_connectionLink;
    CAutoSizeEdit m_thresholdEdit;
    CChoiceLink m_unitLink;
    std::vector<HWND> m_controls; // in sentence order

public:
    // ----- message map
    BEGIN_MSG_MAP(CAlarmEditor)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_ALARM_SENTENCE_CHANGED, OnSentenceChanged)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        COMMAND_CODE_HANDLER(EN_CHANGE, OnThresholdChanged)
        COMMAND_CODE_HANDLER(EN_UPDATE, OnThresholdUpdate)
        CHAIN_MSG_MAP(CViewDialog)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    // ----- handlers
    LRESULT OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled);
    LRESULT OnSentenceChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnOK(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnThresholdChanged(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/);
    LRESULT OnThresholdUpdate(WORD /*wNotifyCode*/, WORD /*wID*/, HWND hWndCtl, BOOL& bHandled);

    // ----- helpers
    bool IsFixedControl(HWND hWnd) const;
    HWND CreateWordLabel(HDC dc, const std::wstring& word);
};

// Control ids of the editor's fixed controls.
enum : UINT {
    IDC_ALARM_PERIOD = 1001,
    IDC_ALARM_KIND = 1002,
    IDC_ALARM_CONNECTION = 1003,
    IDC_ALARM_THRESHOLD = 1004,
    IDC_ALARM_UNIT = 1005,
    IDC_ALARM_WORD = 1100, // every label of the sentence
};
