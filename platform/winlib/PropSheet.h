// Wizard property sheets and their pages in the window library's manner, and a helper that
// keeps a dialog's controls attached to its edges when the dialog changes size.
#pragma once
#include "WinLib.h"
#include <commctrl.h>
#include <vector>

// One page of a sheet, built from a dialog template of the resource instance (T::IDD). The
// page's set-active answers 0 to be shown, -1 to be skipped in the direction of travel, or a
// template id to show that page instead; next and back answer the same way.
class CPropertyPageBase : public CWindowImplRoot {
public:
    explicit CPropertyPageBase(int idd) : m_idd(idd) {}
    int TemplateId() const { return m_idd; }
    HPROPSHEETPAGE CreatePage(HINSTANCE instance);
    HWND GetSheet() const { return ::GetParent(m_hWnd); }
    void SetWizardButtons(DWORD flags) { ::PropSheet_SetWizButtons(GetSheet(), flags); }

    virtual int OnSetActive() { return 0; }
    virtual BOOL OnKillActive() { return FALSE; }
    virtual int OnWizardNext() { return 0; }
    virtual int OnWizardBack() { return 0; }
    virtual BOOL OnWizardFinish() { return FALSE; }
    // TRUE refuses the cancel.
    virtual BOOL OnQueryCancel() { return FALSE; }
    virtual void OnReset() {}

protected:
    static INT_PTR CALLBACK PageProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // The sheet's page notifications; FALSE for others.
    BOOL HandleSheetNotify(const NMHDR* header, LRESULT& result);
    int m_idd;
};

template <class T>
class CPropertyPageImpl : public CPropertyPageBase {
public:
    CPropertyPageImpl() : CPropertyPageBase(T::IDD) {}
};

// A modal wizard sheet: pages are added in order, each object outlives the sheet.
class CWizardSheet : public CWindow {
public:
    virtual ~CWizardSheet() = default;
    void AddPage(CPropertyPageBase* page) { m_pages.push_back(page); }
    // Templates come from instance.
    INT_PTR DoModal(HWND parent, HINSTANCE instance);
    // Window of the page with that template id, or null while it was never shown.
    HWND PageWindowOfTemplate(int idd) const;
    void PressButton(int button) { ::PropSheet_PressButton(m_hWnd, button); }
    void SetIcons(HICON large, HICON small);

protected:
    // Called once the sheet's window exists.
    virtual void OnSheetInitialized() {}

private:
    static int CALLBACK SheetCallback(HWND hWnd, UINT msg, LPARAM lParam);
    static thread_local CWizardSheet* s_starting;
    std::vector<CPropertyPageBase*> m_pages;
};

// Keeps controls at fixed distances from the dialog's edges as it is resized.
enum : UINT {
    DLSZ_SIZE_X = 1,
    DLSZ_SIZE_Y = 2,
    DLSZ_MOVE_X = 4,
    DLSZ_MOVE_Y = 8,
};

class CDialogResize {
public:
    struct Entry {
        int id;
        UINT flags;
    };
    // Takes the current places of the listed controls and of the dialog's client area.
    void Init(HWND dialog, std::initializer_list<Entry> entries);
    // Places the controls for the dialog's current client size.
    void Apply();

private:
    struct Item {
        int id;
        UINT flags;
        RECT rect;
    };
    HWND m_dialog = nullptr;
    SIZE m_start = {};
    std::vector<Item> m_items;
};
