// The installer's wizard: the sheet and its pages.
#pragma once
#include "PropSheet.h"
#include "HyperLink.h"
#include "FeaturesTree.h"
#include "Downloads/OtherProducts.h"
#include "resource.h"
#include <memory>
#include <string>
#include <vector>

// Declares the wizard as a sheet object that holds its eight pages by value, so the pages live
// exactly as long as the sheet. Each page passes a dialog template id to the shared base class,
// which takes the window messages and offers overridable hooks for set-up and for messages of the
// page's own. Pages reach the sheet through the base class, and the sheet finds a page's window
// again by its template id. The message numbers below start from WM_APP, the range Windows leaves
// to applications, and must stay distinct.
inline constexpr UINT WM_INSTALL_DONE = WM_APP + 1;
inline constexpr UINT WM_GET_FEATURES = WM_APP + 2;
inline constexpr UINT WM_FEATURES_FIRST_SHOW = WM_APP + 3;
// WM_APP is 0x8000, so this is 0x8014, well clear of the three above at 0x8001 to 0x8003.
inline constexpr UINT WM_GET_PRODUCTS = WM_APP + 0x14;
inline constexpr UINT kVariantCommand = 32000;

// Declared ahead because the two classes need each other: a page returns a reference to the
// wizard, while the wizard holds complete page objects and so must be defined last.
class CMainWizard;

// What every page shares: width, layout under the sheet's divider, header fonts and colours.
class CWizardPage : public CPropertyPageBase {
public:
    CWizardPage(int idd, bool inner) : CPropertyPageBase(idd), m_inner(inner) {}
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

protected:
    virtual BOOL OnInitPage() { return TRUE; }
    // FALSE follows the message map convention for "not handled"; an override should return it for
    // messages it does not take.
    virtual BOOL OnPageMessage(UINT, WPARAM, LPARAM, LRESULT&) { return FALSE; }
    void CommonSetUp();
    void LayoutPage();
    void SetWidth500();
    HWND Sheet() const { return GetSheet(); }
    CMainWizard& Wizard() const;
    std::wstring ItemText(int id) const;
    void ReplaceInItem(int id, const wchar_t* with, bool all);
    static HFONT BoldFont(HWND like);
    bool m_inner;
    CDialogResize m_resize;
};

class CPropPageStep1 : public CWizardPage {
public:
    enum { IDD = IDD_STEP1_WELCOME };
    CPropPageStep1() : CWizardPage(IDD, false) {}
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    CHyperLink m_link;
};

class CPropPageStep2 : public CWizardPage {
public:
    enum { IDD = IDD_STEP2_LICENCE };
    CPropPageStep2() : CWizardPage(IDD, true) {}
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    int OnWizardNext() override;
    BOOL OnPageMessage(UINT, WPARAM, LPARAM, LRESULT&) override;
    void ApplyChoice();
};

class CPropPageStep7 : public CWizardPage {
public:
    enum { IDD = IDD_STEP7_FOLDER };
    CPropPageStep7() : CWizardPage(IDD, true) {}
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    int OnWizardNext() override;
    BOOL OnPageMessage(UINT, WPARAM, LPARAM, LRESULT&) override;
    void ApplyInstallBox();
    void ChooseFolder();
};

class CPropPageStep8 : public CWizardPage {
public:
    enum { IDD = IDD_STEP8_COMPONENTS };
    CPropPageStep8() : CWizardPage(IDD, true) {}
    // A property sheet creates a page's window only when it is needed, so the page object can
    // exist before its tree control does. Callers must test for null.
    CFeaturesTree* Tree() { return m_tree.m_hWnd ? &m_tree : nullptr; }
    // False is also the starting value, so on its own it does not tell "no components" from "not
    // determined yet".
    bool HasComponents() const { return m_hasComponents; }
    // Builds the component list of the build without a window (the tree is filled at set-up).
    void ReadTables();
    void BuildScreenVariantRow();
    void ChooseScreenVariant();
    void ShowSpaceRequired();
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    BOOL OnPageMessage(UINT, WPARAM, LPARAM, LRESULT&) override;
    void FirstShowing();

    CFeaturesTree m_tree;
    CHyperLink m_variantLink;
    std::vector<Component> m_records;
    std::vector<std::wstring> m_variantNames;
    std::vector<SIZE> m_variantScreens;
    std::vector<uint32_t> m_sizes;
    bool m_tablesRead = false;
    bool m_hasComponents = false;
    // Belongs to the page object, not to one showing: a page is activated again each time the user
    // returns to it.
    bool m_shown = false;
    HWND m_row[4] = {};
    HIMAGELIST m_states = nullptr;
};

// Other products (template 131): up to three of the maker's products for the device.
class CPropPageStep9 : public CWizardPage {
public:
    enum { IDD = IDD_STEP9_PRODUCTS };
    CPropPageStep9() : CWizardPage(IDD, true) {}
    ~CPropPageStep9() override;
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    int OnWizardNext() override;
    BOOL OnPageMessage(UINT, WPARAM, LPARAM, LRESULT&) override;
    void SelectProducts();
    void FitDescriptions();
    ProductTable m_table = {};
    bool m_selected = false;
    // Slots without an icon stay null. These are plain handles, which C++ does not release by
    // itself.
    HICON m_icons[kMaxOfferedProducts] = {};
    HFONT m_textFont = nullptr;
};

struct DownloadContext;

// Downloading (template 132): fetches the chosen components and products on a worker thread.
class CPropPageStep10 : public CWizardPage {
public:
    enum { IDD = IDD_STEP10_DOWNLOADING };
    CPropPageStep10();
    // Defined out of line because destroying the unique_ptr needs the full DownloadContext, which
    // is only declared here. The constructor has the same need, as it must be able to destroy
    // members if it throws.
    ~CPropPageStep10() override;
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    BOOL OnQueryCancel() override;
    BOOL OnPageMessage(UINT, WPARAM, LPARAM, LRESULT&) override;
    void BuildList();
    bool ThreadRunning() const;
    void WaitForThread();
    void StopThread();
    int Prompt(UINT textId, WPARAM wParam, bool withAddress);
    void ShowFileText(WPARAM wParam);
    std::unique_ptr<DownloadContext> m_context;
    HANDLE m_thread = nullptr;
    bool m_built = false;
    bool m_prompting = false;
    bool m_waiting = false;
    size_t m_files = 0;
    size_t m_done = 0;
    // 64 bits wide, since a 5 GB file has 5,368,709,120 bytes and a 32-bit count ends at
    // 4,294,967,295.
    uint64_t m_fileBytes = 0;
    int m_fileShift = 0;
};

class CPropPageStep5 : public CWizardPage {
public:
    enum { IDD = IDD_STEP5_INSTALLING };
    CPropPageStep5() : CWizardPage(IDD, true) {}
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    int OnWizardBack() override;
    BOOL OnPageMessage(UINT, WPARAM, LPARAM, LRESULT&) override;
    bool m_started = false;
};

class CPropPageStep6 : public CWizardPage {
public:
    enum { IDD = IDD_STEP6_FINISH };
    CPropPageStep6() : CWizardPage(IDD, false) {}
protected:
    BOOL OnInitPage() override;
    int OnSetActive() override;
    BOOL OnWizardFinish() override;
};

class CMainWizard : public CWizardSheet {
public:
    CMainWizard();
    INT_PTR Run(HWND owner);
    HWND PageOf(int idd) const { return PageWindowOfTemplate(idd); }
    bool FittedOnce() const { return m_fitted; }
    // Works one way: nothing in this class's interface clears the mark again.
    void MarkFitted() { m_fitted = true; }
    HFONT TitleFont(HWND like);

    // Pages are constructed in this order and destroyed in reverse, before the sheet's base class.
    // The numbers in the names do not follow it: 7 to 10 stand between 2 and 5.
    CPropPageStep1 m_step1;
    CPropPageStep2 m_step2;
    CPropPageStep7 m_step7;
    CPropPageStep8 m_step8;
    CPropPageStep9 m_step9;
    CPropPageStep10 m_step10;
    CPropPageStep5 m_step5;
    CPropPageStep6 m_step6;

private:
    // Initialised after the pages above, so a page's constructor must not read it through the
    // wizard.
    bool m_fitted = false;
    HFONT m_bold = nullptr;
};

// Start-up step 5: the wizard, modal, owned by the active window.
void RunSetupWizard();
