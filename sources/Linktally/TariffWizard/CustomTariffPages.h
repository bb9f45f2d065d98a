// The custom tariff pages: name, fee and volume; peak prices and units; off-peak prices, days and
// hours; data blocks. And the billing day page every path ends on.
#pragma once
#include "CustomTariffFields.h"
#include "WeekdaySelector.h"
#include "WizardDialog.h"
#include <string>

class CTariffWizard;

// A custom tariff page: the wizard's working tariff, and a refused field shown to the user.
class CCustomTariffPageBase : public CRefillWizardPage {
protected:
    CTariffWizard* Wizard() const;
    // The field's message box (caption 102, stop icon) when it has one, then the focus on it.
    // True when the verdict accepts.
    bool Apply(const FieldVerdict& verdict);
    static std::wstring TextOf(HWND window);
    static int Selection(HWND combo);
    HWND AddCombo(int id, std::initializer_list<UINT> items);
    void Place(HWND window, const RECT& rc) const;
};

class CCustomTariffPage1 : public CCustomTariffPageBase {
public:
    int GetPosition() override { return kMiddle; }
    void CreateControls() override;
    void LayoutControls() override;
    void LoadFields() override;
    void OnNext() override;

private:
    HWND m_nameLabel = nullptr, m_nameEdit = nullptr;
    HWND m_feeLabel = nullptr, m_feeEdit = nullptr;
    HWND m_volumeLabel = nullptr, m_volumeEdit = nullptr;
};

class CCustomTariffPage2 : public CCustomTariffPageBase {
public:
    int GetPosition() override { return kMiddle; }
    void CreateControls() override;
    void LayoutControls() override;
    void LoadFields() override;
    void OnNext() override;

    // What page 3's lists mirror.
    int DataUnitSelection() const { return Selection(m_dataUnitList); }
    int TimeUnitSelection() const { return Selection(m_timeUnitList); }

private:
    HWND m_dataPriceLabel = nullptr, m_dataPriceEdit = nullptr, m_dataUnitLabel = nullptr, m_dataUnitList = nullptr;
    HWND m_timePriceLabel = nullptr, m_timePriceEdit = nullptr, m_timeUnitLabel = nullptr, m_timeUnitList = nullptr;
    bool m_dataUnitShown = false;
    bool m_timeUnitShown = false;
};

class CCustomTariffPage3 : public CCustomTariffPageBase {
public:
    explicit CCustomTariffPage3(const CCustomTariffPage2& page2) : m_page2(page2) {}

    BOOL ProcessPageMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
    int GetPosition() override { return kMiddle; }
    void CreateControls() override;
    void LayoutControls() override;
    void LoadFields() override;
    void OnNext() override;

    void ToggleOffPeak();
    void EnableOffPeakControls();
    CWeekdaySelector& Selector() { return m_selector; }

private:
    static void SetPickerHour(HWND picker, DWORD hour);
    static WORD PickerHour(HWND picker);

    const CCustomTariffPage2& m_page2;
    HWND m_offPeakCheck = nullptr;
    HWND m_dataPriceLabel = nullptr, m_dataPriceEdit = nullptr, m_dataUnitLabel = nullptr, m_dataUnitList = nullptr;
    HWND m_timePriceLabel = nullptr, m_timePriceEdit = nullptr, m_timeUnitLabel = nullptr, m_timeUnitList = nullptr;
    HWND m_daysLabel = nullptr;
    CWeekdaySelector m_selector;
    HWND m_nightStart = nullptr, m_dayStart = nullptr;
    bool m_checkShown = false, m_daysShown = false, m_dayStartShown = false, m_nightStartShown = false;
};

class CCustomTariffPage4 : public CCustomTariffPageBase {
public:
    BOOL ProcessPageMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
    int GetPosition() override { return kMiddle; }
    void CreateControls() override;
    void LayoutControls() override;
    void LoadFields() override;
    void OnNext() override;

private:
    HWND m_label = nullptr, m_roundingList = nullptr, m_blockLabel = nullptr, m_blockEdit = nullptr;
    bool m_shown = false;
};

// The billing day page: no refill, it only fills an empty edit.
class CBillingMonthOptions : public CCustomTariffPageBase {
public:
    int GetPosition() override { return kLast; }
    void CreateControls() override;
    void LayoutControls() override;
    void LoadFields() override { LoadBillingDay(); }
    BOOL CanFinish() override { return ValidateBillingDay() ? TRUE : FALSE; }

    void LoadBillingDay();
    bool ValidateBillingDay();

private:
    HWND m_label = nullptr, m_dayEdit = nullptr;
};
