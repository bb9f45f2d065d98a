// The wizard frame: a full-screen view that shows one named page at a time, keeps the pages
// visited for Back, and gives its two soft keys the captions and commands of the page's place.
#pragma once
#include "ViewDialog.h"
#include <map>
#include <string>
#include <vector>

class CWizardDialog;

// A page's child windows in creation order. They are children of the dialog and die with it;
// the list only holds their handles.
class CControlList {
public:
    CControlList() = default;
    ~CControlList() { RemoveAll(); }
    CControlList(const CControlList&) = delete;
    CControlList& operator=(const CControlList&) = delete;

    void Add(HWND window);
    void RemoveAll();
    bool IsEmpty() const { return m_head == nullptr; }

    // Walks the handles from the first added: for (auto* n = First(); n; n = n->next).
    struct Node {
        HWND window;
        Node* prev;
        Node* next;
    };
    const Node* First() const { return m_head; }

private:
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};

class CWizardPage {
public:
    enum Position { kFirst = 0, kMiddle = 1, kLast = 2 };

    CWizardPage() = default;
    virtual ~CWizardPage() = default;
    CWizardPage(const CWizardPage&) = delete;
    CWizardPage& operator=(const CWizardPage&) = delete;

    CWizardDialog* GetWizard() const { return m_pWizard; }

    // ----- operations the frame calls
    // Every message of the dialog while the page is current, before the view base.
    virtual BOOL ProcessPageMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
    virtual int GetPosition() = 0;
    // Once, when the page is added; the dialog exists but is not laid out yet.
    virtual void CreateControls() = 0;
    virtual void LayoutControls() = 0;
    virtual CControlList& GetControls() { return m_controls; }
    virtual BOOL QueryPage() { return TRUE; }
    virtual BOOL OnButtonsSet() { return TRUE; }
    // Menu and accelerator commands that are no soft-key command.
    virtual void OnCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    virtual void OnNext() {}
    virtual BOOL CanFinish() { return TRUE; }
    virtual void LoadFields() {}
    virtual void UpdateNextButton() {}
    virtual void OnPostPaint() {}
    virtual std::wstring GetTitle();

protected:
    friend class CWizardDialog;

    // A child of the wizard dialog, appended to the control list; created hidden (the frame
    // shows the current page's controls).
    HWND CreateChild(LPCWSTR className, const std::wstring& text, DWORD style, int id, DWORD exStyle = 0);
    HWND DialogWindow() const;

    // ----- data
    CWizardDialog* m_pWizard = nullptr;
    CControlList m_controls;
};

// A page whose fields are refilled from the working tariff on its next LoadFields while the flag
// is set (set when its controls are made and when another tariff is chosen).
class CRefillWizardPage : public CWizardPage {
public:
    void SetRefill(bool refill) { m_bRefill = refill; }
    bool NeedsRefill() const { return m_bRefill; }

protected:
    bool m_bRefill = true;
};

class CWizardDialog : public CViewDialog {
public:
    explicit CWizardDialog(const std::wstring& helpTopic = std::wstring());
    ~CWizardDialog() override = default;

    // False when the page belongs to another wizard; a page of this one is taken as it is.
    BOOL AddPage(CWizardPage* page, const std::wstring& name);
    // Pushes the named page and shows it; a name that is not in the map does nothing.
    void GoToPage(const std::wstring& name);
    BOOL UpdateWizardButtons();
    void ShowCurrentPage();
    // Enables or disables the right soft key, whatever command it carries now.
    void EnableNextButton(BOOL enable);

    CWizardPage* GetCurrentPage() const { return m_pageStack.empty() ? nullptr : m_pageStack.back(); }
    const std::vector<CWizardPage*>& GetPageStack() const { return m_pageStack; }
    DWORD GetLeftCommand() const { return m_leftCommand; }
    DWORD GetRightCommand() const { return m_rightCommand; }

    // ----- overridable steps
    virtual void CancelWizard();
    virtual void GoBack();
    virtual void GoNext();
    virtual void FinishWizard();

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnPostPaint() override;

protected:
    // ----- helpers
    // Loads the caption, retargets the button that carries `current` and returns the new command.
    DWORD SetSoftKey(DWORD current, UINT textId, DWORD command);
    BOOL OnWizardCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl);

    // ----- data
    DWORD m_leftCommand = 0;
    DWORD m_rightCommand = 0;
    std::vector<CWizardPage*> m_pageStack;
    std::map<std::wstring, CWizardPage*> m_pageMap;
    HWND m_hwndMenuBar = nullptr;
};
