// The tariff wizard on the device screen: the host program as a person uses it (the phone's
// preselection, Cancel, Escape and Enter), and the wizard in this process with stand-in later
// pages for what a person can only see through them (the selection page, Next and Finish).
#include "ConnSettings.h"
#include "DeviceRecord.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "SimPhone.h"
#include "Format.h"
#include "TariffDescription.h"
#include "TariffDownload.h"
#include "TextTemplate.h"
#include "TariffPeriods.h"
#include "TariffWizard.h"
#include "TestScreen.h"
#include "WizardRes.h"
#include <commctrl.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <functional>
#include <thread>

using namespace TestSupport;

// Drives the tariff wizard in two ways and checks what it shows and stores. WizardHost starts the
// host as a separate process, finds its dialog and works it through window messages and menu bar
// taps. WizardPages creates the wizard in this process, so tests can also read its members and
// replace the later pages, and WizardUpdateLink adds a test server and the message boxes of the
// update link. PrepareDevice rebuilds the registry and files before each test and has to run
// before a wizard opens. Results are read back from controls, registry, files and the server's
// request log.
CAppModule _Module;

namespace {

constexpr wchar_t kProduct[] = L"Software\\Orn Labs\\Orn Linktally";
constexpr wchar_t kAppPath[] = L"\\Program Files\\Orn Linktally";
constexpr wchar_t kDbPath[] = L"\\Program Files\\Orn Linktally\\tariffs.txt";
constexpr wchar_t kCustomPath[] = L"\\Program Files\\Orn Linktally\\customtariffs.txt";
constexpr wchar_t kPhoneStateKey[] = L"System\\State\\Phone";
constexpr wchar_t kConnection[] = L"Internet";
constexpr wchar_t kHost[] = L"TariffWizardHost.exe";
constexpr wchar_t kHostKey[] = L"Software\\LinktallySim\\TariffWizardHost";

// The tests take the absence of this key as proof that no tariff period was stored for the
// connection.
std::wstring TariffsKey()
{
    return GetConnSettingsKeyPath(kConnection) + L"\\Tariffs";
}

// The key's values and subkeys, recursively, as text: equal texts are equal keys.
std::wstring ExportKey(const std::wstring& path)
{
    HKEY key = nullptr;
    // A missing key gives a text of its own, so it never compares equal to an existing empty key,
    // which gives an empty text.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"(none)";
    std::wstring text;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // RegEnumValueW overwrites both lengths with the actual ones, so they are set anew for
        // each value; otherwise a short name would leave too little room for the next.
        DWORD nameLength = 256, type = 0, size = 4096;
        BYTE data[4096];
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        text += path + L"|" + name + L"|" + std::to_wstring(type) + L"|";
        // The data goes in as decimal bytes whatever the type: a DWORD value 5 ends its line with
        // "|4|5,0,0,0,".
        for (DWORD b = 0; b < size; ++b)
            text += std::to_wstring(data[b]) + L",";
        text += L"\n";
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // The full path is passed down, so each line names the key it belongs to and equal values
        // under different subkeys still differ.
        text += ExportKey(path + L"\\" + name);
    }
    RegCloseKey(key);
    return text;
}

// A snapshot of a combo box. A selected of -1 is what CB_GETCURSEL returns when nothing is chosen,
// and SelectedText then gives an empty text, which is not the same as the item "other".
struct ComboState {
    std::vector<std::wstring> items;
    int selected = -1;
    std::wstring SelectedText() const { return selected >= 0 ? items.at(static_cast<size_t>(selected)) : L""; }
};

// Works for the host's combo boxes too: these are system messages, and Windows carries their text
// buffers across the process border.
ComboState ReadCombo(HWND combo)
{
    ComboState state;
    const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, i, 0);
        // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes, hence one more
        // character. An error result of -1 is treated as length 0.
        std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        // Cut back to the copied length, or the extra null would stay in the string and make it
        // unequal to the expected literal.
        text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
        state.items.push_back(text);
    }
    state.selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    return state;
}

// Chooses the item as a person does: the selection, then the end of the selection with OK.
void ChooseItem(HWND dialog, int comboId, int item)
{
    HWND combo = GetDlgItem(dialog, comboId);
    // CB_SETCURSEL does not notify the parent, so without the WM_COMMAND after it the page would
    // never learn of the choice.
    SendMessageW(combo, CB_SETCURSEL, item, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
}

// Handles the messages posted to this thread's windows. The default of 5 rounds with 20 ms each
// lasts at least 100 ms, which also gives later messages time to arrive.
void Pump(int rounds = 5)
{
    MSG msg;
    for (int i = 0; i < rounds; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(20);
    }
}

void SetMultiString(LPCWSTR key, LPCWSTR name, std::wstring text)
{
    // REG_MULTI_SZ needs one null after the string and one more to end the list, and both must be
    // counted in the size. "Cellular Line" has 13 characters, so 15 characters or 30 bytes are
    // written.
    text.push_back(L'\0');
    text.push_back(L'\0');
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueExW(k, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text.data()),
                   static_cast<DWORD>(text.size() * sizeof(wchar_t)));
    RegCloseKey(k);
}

// A fresh device: the fixture database and custom file, a phone with a 15-digit serial number.
void PrepareDevice(bool withCustomFile)
{
    // The product key is emptied first because the settings written further down live under it.
    ResetProductKey();
    RecreateFolder(kAppPath);
    // A failed ASSERT leaves only this function. As it is called from SetUp, the test framework
    // then does not run the test body.
    ASSERT_TRUE(WriteFileBytes(kDbPath, ReadFileBytes(BinPath(L"testdata\\tariffwizard\\tariffs.txt"))));
    if (withCustomFile) {
        ASSERT_TRUE(WriteFileBytes(kCustomPath, ReadFileBytes(BinPath(L"testdata\\tariffwizard\\custom.txt"))));
    }
    SetRegString(kProduct, L"AppPath", kAppPath);
    SetRegString(kProduct, L"TrfDb", L"tariffs.txt");
    SetRegString(kProduct, L"CustomTrfDb", L"customtariffs.txt");
    // Both keys are removed so that a mode or operator name set by an earlier test cannot steer
    // the guess of the next one.
    DeleteRegistryTree(SimPhone::kPhoneKey);
    DeleteRegistryTree(kPhoneStateKey);
    SetMultiString(SimPhone::kPhoneKey, L"Lines", L"Cellular Line");
    SetRegString(SimPhone::kPhoneKey, L"Serial", L"356789012345678");
    // With this subscriber number and the operator name below, the wizard is expected to preselect
    // Germany and Nordwind Mobil.
    SetRegString(SimPhone::kPhoneKey, L"Subscriber", L"262981234567890");
    SetRegString(SimPhone::kPhoneKey, L"Operator", L"Nordwind Mobil");
    // Starts the count of phone calls at zero, which StoredIdsAreSelectedWithoutAskingThePhone
    // relies on.
    SimRecord::ClearRequests(SimPhone::kCallsArea);
}

// Leaves the ids a previous run of the wizard would have stored. The host gets them when it
// starts, so call this before Open.
void StorePeriod(int32_t cid, int32_t oid, DWORD tid)
{
    TariffPeriod period;
    period.trf_cid = cid;
    period.trf_oid = oid;
    period.trf_tid = tid;
    ASSERT_TRUE(SaveConnectionTariff(kConnection, period));
}

// ---------------------------------------------------------------------------------------------
// The host program

class WizardHost : public CScreenTest {
protected:
    void SetUp() override { PrepareDevice(true); }

    void TearDown() override
    {
        // A test that stopped at a failed ASSERT leaves the host running, so it is ended before
        // the base fixture tidies up.
        if (m_program.IsRunning())
            m_program.Kill();
        CScreenTest::TearDown();
    }

    // Starts the host and returns once its first page can be used. It may be called again in the
    // same test after the previous host has ended.
    void Open(const EnvList& env = {})
    {
        ASSERT_TRUE(m_program.Start(kHost, kConnection, env));
        // The class of a standard dialog, searched only among the windows of the process just
        // started.
        m_dialog = WaitForWindow(L"#32770", nullptr, m_program.Pid(), 10000);
        ASSERT_TRUE(m_dialog);
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(m_dialog) && ReadMenuBar(m_dialog, m_bar); }, 5000));
        Sleep(300);
        // Read a second time after the pause, since the first readable bar may not be the final
        // one. m_bar keeps this state and does not follow later page changes.
        ReadMenuBar(m_dialog, m_bar);
    }

    ComboState Countries() const { return ReadCombo(GetDlgItem(m_dialog, IDC_COUNTRY_LIST)); }
    ComboState Operators() const { return ReadCombo(GetDlgItem(m_dialog, IDC_OPERATOR_LIST)); }

    CProgram m_program;
    HWND m_dialog = nullptr;
    MenuBarRecord m_bar;
};

TEST_F(WizardHost, OpensOnThePhonesCountryAndOperator)
{
    Open();
    const ComboState countries = Countries();
    // The countries come sorted by name with "other" last, while the two operators further down
    // keep the order of the file.
    const std::vector<std::wstring> sorted = {L"Austria", L"Germany", L"Switzerland", L"United States", L"other"};
    EXPECT_EQ(sorted, countries.items);
    EXPECT_EQ(L"Germany", countries.SelectedText());
    const ComboState operators = Operators();
    const std::vector<std::wstring> fileOrder = {L"Nordwind Mobil", L"Rheinfunk", L"other"};
    EXPECT_EQ(fileOrder, operators.items);
    EXPECT_EQ(L"Nordwind Mobil", operators.SelectedText());
    ASSERT_EQ(2u, m_bar.buttons.size());
    EXPECT_EQ(static_cast<DWORD>(ID_WIZARD_CANCEL), m_bar.buttons[0].command);
    EXPECT_EQ(L"Cancel", m_bar.buttons[0].text);
    EXPECT_EQ(static_cast<DWORD>(ID_WIZARD_NEXT), m_bar.buttons[1].command);
    EXPECT_EQ(L"Next", m_bar.buttons[1].text);
    EXPECT_TRUE(m_bar.buttons[1].enabled);
    // The controls lie inside the screen between the bars, below the title band.
    const ScreenInfo screen = GetScreenInfo();
    for (int id : {IDC_COUNTRY_LABEL, IDC_COUNTRY_LIST, IDC_OPERATOR_LABEL, IDC_OPERATOR_LIST}) {
        RECT rc;
        GetWindowRect(GetDlgItem(m_dialog, id), &rc);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(m_dialog, id))) << id;
        // workArea.top is the lower edge of the top bar, and ContentTop adds the height of the
        // title band that the page must leave free.
        EXPECT_GE(rc.top, screen.workArea.top + CViewDialog::ContentTop()) << id;
        EXPECT_LE(rc.right, screen.width) << id;
        EXPECT_GT(rc.right - rc.left, screen.width / 2) << id;
    }
    SaveScreenCapture(L"tariffwizard_country_" + std::to_wstring(screen.dpi));

    // Another country refills the operators; its operator is not the phone's, so "other".
    ChooseItem(m_dialog, IDC_COUNTRY_LIST, 0);
    // ChooseItem sends its messages rather than posting them, so the operator list is already
    // refilled when it is read here.
    const ComboState austria = Operators();
    EXPECT_EQ((std::vector<std::wstring>{L"Alpenfunk", L"other"}), austria.items);
    EXPECT_EQ(L"other", austria.SelectedText());
    // Item 4 is the country "other", which has no operators of its own, so only the entry "other"
    // remains.
    ChooseItem(m_dialog, IDC_COUNTRY_LIST, 4);
    EXPECT_EQ((std::vector<std::wstring>{L"other"}), Operators().items);
}

TEST_F(WizardHost, GuessesFromLanguageAndOperatorNameWithoutSubscriber)
{
    struct Case {
        const wchar_t* mode;
        const wchar_t* stateOperator; // the shell's "Current Operator Name"
        const wchar_t* locale;        // LC_ALL of the host; nullptr: the prefix's (English)
        WORD language;
        const wchar_t* country;
        const wchar_t* operatorName;
    };
    // Without a subscriber number the country follows from the language and the operator from the
    // shell's name, compared without regard to case: "LIBERTY WIRELESS" selects "Liberty
    // Wireless". French leads to "other" because the list has no France.
    const Case cases[] = {
        {L"no SIM", L"LIBERTY WIRELESS", nullptr, LANG_ENGLISH, L"United States", L"Liberty Wireless"},
        {L"no line", L"", nullptr, LANG_ENGLISH, L"United States", L"other"},
        {L"no SIM", L"RHEINFUNK", L"de_DE.UTF-8", LANG_GERMAN, L"Germany", L"Rheinfunk"},
        {L"no line", L"", L"fr_FR.UTF-8", LANG_FRENCH, L"other", L"other"},
    };
    int skipped = 0;
    for (const Case& c : cases) {
        // SetUp runs once for the whole loop, so each case overwrites both values, with an empty
        // operator name where there is none.
        SetRegString(SimPhone::kPhoneKey, L"Mode", c.mode);
        SetRegString(kPhoneStateKey, L"Current Operator Name", c.stateOperator);
        EnvList env;
        if (c.locale)
            env.push_back({L"LC_ALL", c.locale});
        Open(env);
        // The language the host really ran with, as it recorded it. A missing value reads as 0,
        // matches no case and makes the case count as skipped.
        const DWORD language = GetRegDword(kHostKey, L"LangId").value_or(0);
        // Only the primary language is compared, so 0x0407 and 0x0C07 both count as German.
        if (PRIMARYLANGID(static_cast<LANGID>(language)) != c.language) {
            // Wine takes the language from the host's locale, which may not be installed.
            ++skipped;
            // The host must be gone before the next case starts it again with another environment.
            m_program.Kill();
            continue;
        }
        EXPECT_EQ(c.country, Countries().SelectedText()) << c.mode << " " << language;
        EXPECT_EQ(c.operatorName, Operators().SelectedText()) << c.mode << " " << language;
        m_program.Kill();
    }
    // Skipped cases do not fail the test, so their number is printed to keep them from going
    // unnoticed.
    if (skipped)
        std::printf("%d language cases not run: their locales are not installed here\n", skipped);
}

TEST_F(WizardHost, StoredIdsAreSelectedWithoutAskingThePhone)
{
    StorePeriod(1, 11, 110);
    Open();
    EXPECT_EQ(L"Germany", Countries().SelectedText());
    EXPECT_EQ(L"Rheinfunk", Operators().SelectedText());
    // Zero calls of lineInitializeEx mean the telephony interface was not even opened when stored
    // ids were there.
    EXPECT_EQ(0u, SimRecord::GetRequestCount(SimPhone::kCallsArea, L"lineInitializeEx"));
    // An id the database lacks selects nothing and suppresses the guess: Next waits for a choice.
    m_program.Kill();
    // Country 1 exists but operator 99 does not, so the country is still selected and only the
    // operator stays open.
    StorePeriod(1, 99, 0);
    Open();
    EXPECT_EQ(L"Germany", Countries().SelectedText());
    EXPECT_EQ(-1, Operators().selected);
    EXPECT_FALSE(m_bar.buttons.at(1).enabled);
}

TEST_F(WizardHost, CancelEscapeAndEnterOnTheFirstPageWriteNothing)
{
    // Taken after PrepareDevice has written its settings, so any later difference comes from the
    // wizard.
    const std::wstring before = ExportKey(kProduct);
    for (int way = 0; way < 2; ++way) {
        Open();
        // Enter never ends the wizard.
        PostMessageW(m_dialog, WM_COMMAND, IDOK, 0);
        // The message was posted, and there is no event to wait for when nothing should happen, so
        // the host gets a fixed time in which it could wrongly close.
        Sleep(500);
        EXPECT_TRUE(IsWindow(m_dialog));
        // The first round taps Cancel on the menu bar, the second posts the IDCANCEL command that
        // Escape produces in a dialog.
        if (way == 0)
            EXPECT_TRUE(TapMenuBar(m_dialog, 0));
        else
            PostMessageW(m_dialog, WM_COMMAND, IDCANCEL, 0);
        // The host reports a cancelled wizard with exit code 2.
        EXPECT_EQ(2u, m_program.Wait(10000)) << way;
    }
    EXPECT_FALSE(RegKeyExists(TariffsKey().c_str()));
    EXPECT_EQ(ReadFileBytes(BinPath(L"testdata\\tariffwizard\\custom.txt")), ReadFileBytes(kCustomPath));
    // Compares the whole product key, so a value written anywhere below it would be found, not
    // only a tariff period.
    EXPECT_EQ(before, ExportKey(kProduct));
}

TEST_F(WizardHost, NoCustomFileIsMadeByCancel)
{
    // SetUp has already copied the custom file, so it is removed here before the host starts.
    DeleteFileW(DevicePath(kCustomPath).c_str());
    Open();
    ChooseItem(m_dialog, IDC_COUNTRY_LIST, 1);
    EXPECT_TRUE(TapMenuBar(m_dialog, 1)); // Next
    // The page change runs in the other process; the pause lets the new menu bar settle before
    // button 0 is tapped, which is Back on the second page and Cancel on the first.
    Sleep(300);
    EXPECT_TRUE(TapMenuBar(m_dialog, 0)); // Back
    Sleep(300);
    EXPECT_TRUE(TapMenuBar(m_dialog, 0)); // Cancel
    EXPECT_EQ(2u, m_program.Wait(10000));
    EXPECT_FALSE(FileExists(kCustomPath));
    EXPECT_FALSE(RegKeyExists(TariffsKey().c_str()));
}

// ---------------------------------------------------------------------------------------------
// The wizard in this process

// A later page: a label with its name; the billing page is the last.
class CStandInPage : public CRefillWizardPage {
public:
    // Only the pointer to the name is kept, so the text must outlive the page. The callers pass
    // literals.
    CStandInPage(const wchar_t* name, int position) : m_name(name), m_position(position) {}
    int GetPosition() override { return m_position; }
    // Control ids 1501 and 1502 for positions 1 and 2 keep the labels of the two pages apart, as
    // both are children of the same dialog.
    void CreateControls() override { m_label = CreateChild(L"STATIC", m_name, SS_LEFT, 1500 + m_position); }
    void LayoutControls() override { MoveWindow(m_label, 10, 60, 150, 20, TRUE); }
    void LoadFields() override { m_bRefill = false; }
    // A test clears m_canFinish to make the last page refuse the Finish command.
    BOOL CanFinish() override { return m_canFinish; }
    const wchar_t* m_name;
    int m_position;
    bool m_canFinish = true;
    HWND m_label = nullptr;
};

class CTestWizard : public CTariffWizard {
public:
    using CTariffWizard::CTariffWizard;
    CStandInPage m_custom1{L"CustomTariffPage1", 1};
    CStandInPage m_billing{L"BillingMonthOptions", 2};

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override
    {
        // The pages are added before the base class handles the message, so it starts with the
        // complete set. The names must be the ones the selection page asks for, as it finds its
        // next page by name.
        AddPage(&m_custom1, L"CustomTariffPage1");
        AddPage(&m_billing, L"BillingMonthOptions");
        AddRefillPage(&m_custom1);
        return CTariffWizard::OnInitDialog(uMsg, wParam, lParam, bHandled);
    }
};

class WizardPages : public CScreenTest {
protected:
    // Runs once per suite, and again for WizardUpdateLink, which inherits it.
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), 0x109};
        InitCommonControlsEx(&icc);
        SHInitExtraControls();
        _Module.Init(GetModuleHandleW(nullptr));
        // Strings and dialog templates lie in the resource library, so it has to be set after Init
        // and before the first wizard is created.
        _Module.SetResourceInstance(LoadResourceLibrary());
        InitDpi();
    }

    void SetUp() override { PrepareDevice(true); }

    void TearDown() override
    {
        // The window has to go before the fixture frees the wizard object, because its window
        // procedure works on that object. The window may already be gone when a test destroyed it
        // itself.
        if (m_wizard && IsWindow(*m_wizard))
            DestroyWindow(*m_wizard);
        Pump();
        CScreenTest::TearDown();
    }

    // Takes the stored country, operator and tariff ids; a tariff id of 0 stands for none stored.
    // Assigning m_wizard frees the previous wizard, so its window must be destroyed before a
    // second call.
    void Open(int32_t cid, int32_t oid, DWORD tid)
    {
        m_wizard = std::make_unique<CTestWizard>(kConnection, cid, oid, tid);
        // Created without a modal loop, so the test keeps control and has to pump the messages
        // itself.
        ASSERT_TRUE(m_wizard->Create(nullptr));
        m_wizard->ShowWindow(SW_SHOW);
        SetForegroundWindow(*m_wizard);
        Pump();
    }

    HWND Dlg() const { return m_wizard->m_hWnd; }
    void Command(WORD id)
    {
        // SendMessageW returns after the handler has run, and the short pump then delivers what
        // the handler posted.
        SendMessageW(Dlg(), WM_COMMAND, id, 0);
        Pump(2);
    }
    const std::wstring& CurrentName() const
    {
        static const std::wstring country = L"CountryOperatorPage", select = L"SelectTariffPage", none;
        CWizardPage* page = m_wizard->GetCurrentPage();
        if (page == &m_wizard->GetCountryPage())
            return country;
        if (page == &m_wizard->GetSelectPage())
            return select;
        // Shared by all calls: a returned reference to it changes with the next call, so compare
        // it at once and do not keep it.
        static std::wstring other;
        // The cast is unchecked. It holds because CTestWizard adds no pages but CStandInPage ones
        // beside the country and selection pages.
        other = page ? static_cast<CStandInPage*>(page)->m_name : L"";
        return other;
    }
    ComboState Tariffs() const { return ReadCombo(GetDlgItem(Dlg(), IDC_TARIFF_LIST)); }
    HWND Check() const { return GetDlgItem(Dlg(), IDC_EDIT_TARIFF); }
    bool Checked() const { return SendMessageW(Check(), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    bool NextEnabled() const
    {
        MenuBarRecord bar;
        // A bar that cannot be read or does not have exactly two buttons counts as Next not
        // enabled.
        return ReadMenuBar(Dlg(), bar) && bar.buttons.size() == 2 && bar.buttons[1].enabled;
    }
    std::wstring Description() const { return GetWindowTextOf(GetDlgItem(Dlg(), IDC_TARIFF_DESCRIPTION)); }

    std::unique_ptr<CTestWizard> m_wizard;
};

TEST_F(WizardPages, SelectionListsDatabaseThenCustomThenNewAndDescribesTheStoredTariff)
{
    Open(1, 10, 100);
    Command(ID_WIZARD_NEXT);
    ASSERT_EQ(L"SelectTariffPage", CurrentName());
    const ComboState list = Tariffs();
    // The database's operator 10 and any-operator tariffs in file order (the custom-range id left
    // out), the operator's and any-operator custom tariffs, then the new entry.
    const std::vector<std::wstring> expected = {L"Surf 500", L"Surf Flex", L"Any operator: per MB", L"My Flat",
                                                L"Anyone custom", L"New custom tariff"};
    EXPECT_EQ(expected, list.items);
    EXPECT_EQ(L"Surf 500", list.SelectedText());
    // The expected text comes from the function that describes tariffs, so this checks that the
    // right tariff is described, not the wording.
    EXPECT_EQ(DescribeTariff(m_wizard->m_databaseTariffs.at(0).params), Description());
    EXPECT_FALSE(Description().empty());
    EXPECT_TRUE(IsWindowEnabled(Check()));
    EXPECT_FALSE(Checked());
    EXPECT_TRUE(NextEnabled());
    // This equals the id of "My Flat" and is the id to count up from, not the one a new tariff
    // gets.
    EXPECT_EQ(0x80000003u, m_wizard->m_nextCustomId);
    MenuBarRecord bar;
    ASSERT_TRUE(ReadMenuBar(Dlg(), bar));
    EXPECT_EQ(L"Back", bar.buttons.at(0).text);
    EXPECT_EQ(static_cast<DWORD>(ID_WIZARD_BACK), bar.buttons.at(0).command);
    // Every control of the page is shown and lies on the screen.
    const ScreenInfo screen = GetScreenInfo();
    for (int id : {IDC_TARIFF_LABEL, IDC_TARIFF_LIST, IDC_TARIFF_DESCRIPTION, IDC_EDIT_TARIFF, IDC_UPDATE_TARIFFS}) {
        HWND control = GetDlgItem(Dlg(), id);
        RECT rc;
        GetWindowRect(control, &rc);
        EXPECT_TRUE(IsWindowVisible(control)) << id;
        EXPECT_LE(rc.bottom, screen.workArea.bottom) << id;
        EXPECT_GE(rc.top, screen.workArea.top + CViewDialog::ContentTop()) << id;
    }
    // Controls of the page left behind stay children of the dialog and are only hidden, so
    // visibility is checked and not existence.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(Dlg(), IDC_COUNTRY_LIST)));
    SaveScreenCapture(L"tariffwizard_select_" + std::to_wstring(screen.dpi));

    ChooseItem(Dlg(), IDC_TARIFF_LIST, 1); // off-peak hours and days: the longest description
    Pump();
    SaveScreenCapture(L"tariffwizard_offpeak_" + std::to_wstring(screen.dpi));

    // The new entry checks and disables the box and empties the description.
    ChooseItem(Dlg(), IDC_TARIFF_LIST, 5);
    EXPECT_TRUE(Checked());
    EXPECT_FALSE(IsWindowEnabled(Check()));
    EXPECT_EQ(L"", Description());
    EXPECT_EQ(L"My tariff", m_wizard->m_baseName);
    // A listed tariff enables the box and clears it; a tap toggles it.
    ChooseItem(Dlg(), IDC_TARIFF_LIST, 3);
    EXPECT_TRUE(IsWindowEnabled(Check()));
    EXPECT_FALSE(Checked());
    // This message alone does not change a check box, so the toggling seen here is done by the
    // page's own handler.
    SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(IDC_EDIT_TARIFF, BN_CLICKED), reinterpret_cast<LPARAM>(Check()));
    EXPECT_TRUE(Checked());
    SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(IDC_EDIT_TARIFF, BN_CLICKED), reinterpret_cast<LPARAM>(Check()));
    EXPECT_FALSE(Checked());
}

TEST_F(WizardPages, StoredIdInNeitherListSelectsNothing)
{
    // Tariff 110 exists in the database but belongs to operator 11, so the list for operator 10
    // does not hold it.
    Open(1, 10, 110); // a tariff of another operator
    Command(ID_WIZARD_NEXT);
    ASSERT_EQ(L"SelectTariffPage", CurrentName());
    EXPECT_EQ(-1, Tariffs().selected);
    EXPECT_FALSE(NextEnabled());
    EXPECT_FALSE(IsWindowEnabled(Check()));
    // Sent straight to the dialog, past the disabled button, to show that the page itself refuses
    // and does not rely on the button.
    Command(ID_WIZARD_NEXT); // refused: the page stays
    EXPECT_EQ(L"SelectTariffPage", CurrentName());
}

TEST_F(WizardPages, NextGoesWhereTheChoiceLeadsWithTheWorkingTariff)
{
    struct Case {
        int item;
        bool box;
        const wchar_t* page;
        DWORD id;
        const wchar_t* name;
        DWORD price; // peak data price of the working tariff
    };
    // With the box clear a listed tariff goes on as it is. With it checked, a database tariff
    // serves as a template: its price of 49 stays, but id 0 and an empty name make it a new one. A
    // custom tariff keeps id and name, as it is edited itself, and the new entry starts with
    // nothing.
    const Case cases[] = {
        {0, false, L"BillingMonthOptions", 100, L"Surf 500", 49},
        {0, true, L"CustomTariffPage1", 0, L"", 49},
        {3, false, L"BillingMonthOptions", 0x80000003, L"My Flat", 2},
        {3, true, L"CustomTariffPage1", 0x80000003, L"My Flat", 2},
        {5, true, L"CustomTariffPage1", 0, L"", 0},
    };
    for (const Case& c : cases) {
        Open(1, 10, 0);
        RECT placed;
        GetWindowRect(Dlg(), &placed);
        Command(ID_WIZARD_NEXT);
        ASSERT_EQ(L"SelectTariffPage", CurrentName()) << c.item;
        ChooseItem(Dlg(), IDC_TARIFF_LIST, c.item);
        // Item 5 has already checked and disabled the box, and another click message would clear
        // it again.
        if (c.box && IsWindowEnabled(Check()))
            SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(IDC_EDIT_TARIFF, BN_CLICKED), reinterpret_cast<LPARAM>(Check()));
        EXPECT_EQ(c.box, Checked()) << c.item;
        Command(ID_WIZARD_NEXT);
        EXPECT_EQ(c.page, CurrentName()) << c.item << c.box;
        EXPECT_EQ(c.id, m_wizard->m_tariffId) << c.item << c.box;
        EXPECT_EQ(c.name, m_wizard->m_tariffName) << c.item << c.box;
        EXPECT_EQ(c.price, m_wizard->m_params.peak_price_data) << c.item << c.box;
        // Country page, selection page and the page just reached.
        EXPECT_EQ(3u, m_wizard->GetPageStack().size());
        // Back and Next again leave the same stack.
        Command(ID_WIZARD_BACK);
        EXPECT_EQ(L"SelectTariffPage", CurrentName());
        // Back must take the page off the stack and Next put it on once, so the size is 3 again
        // and not 4.
        Command(ID_WIZARD_NEXT);
        EXPECT_EQ(3u, m_wizard->GetPageStack().size());
        // Page changes never move the wizard.
        RECT now;
        GetWindowRect(Dlg(), &now);
        EXPECT_TRUE(EqualRect(&placed, &now)) << now.left << "," << now.top;
        // Open in the next round frees this wizard object, so its window is destroyed first.
        DestroyWindow(Dlg());
        Pump();
    }
}

TEST_F(WizardPages, FinishStoresThePeriodAndTheLastPageOffersIt)
{
    Open(1, 10, 0);
    Command(ID_WIZARD_NEXT);
    ChooseItem(Dlg(), IDC_TARIFF_LIST, 0);
    Command(ID_WIZARD_NEXT);
    ASSERT_EQ(L"BillingMonthOptions", CurrentName());
    MenuBarRecord bar;
    ASSERT_TRUE(ReadMenuBar(Dlg(), bar));
    EXPECT_EQ(L"Finish", bar.buttons.at(1).text);
    EXPECT_EQ(static_cast<DWORD>(ID_WIZARD_FINISH), bar.buttons.at(1).command);
    // A database tariff must leave the custom file alone, so its bytes are kept for the comparison
    // at the end.
    const Bytes custom = ReadFileBytes(kCustomPath);
    // A page that refuses keeps the wizard and writes nothing.
    m_wizard->m_billing.m_canFinish = false;
    Command(ID_WIZARD_FINISH);
    EXPECT_TRUE(IsWindowVisible(Dlg()));
    EXPECT_FALSE(RegKeyExists(TariffsKey().c_str()));
    m_wizard->m_billing.m_canFinish = true;
    Command(ID_WIZARD_FINISH);
    // In this process the end of the wizard shows as a hidden window; TearDown destroys it if it
    // still exists.
    EXPECT_FALSE(IsWindowVisible(Dlg())); // ended
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kConnection, periods);
    ASSERT_EQ(1u, periods.size());
    EXPECT_EQ(0u, periods[0].time_start);
    EXPECT_EQ(100u, periods[0].trf_tid);
    EXPECT_EQ(1, periods[0].trf_cid);
    // The period carries the country and operator the wizard was opened with, beside the tariff
    // id.
    EXPECT_EQ(10, periods[0].trf_oid);
    EXPECT_EQ(custom, ReadFileBytes(kCustomPath));
}

TEST_F(WizardPages, FailedCustomFileWriteShowsAStopBoxAndTheWizardStays)
{
    Open(1, 10, 0);
    Command(ID_WIZARD_NEXT);
    ChooseItem(Dlg(), IDC_TARIFF_LIST, 5);
    Command(ID_WIZARD_NEXT);
    ASSERT_EQ(L"CustomTariffPage1", CurrentName());
    m_wizard->m_tariffName = L"Brand new";
    // Finish belongs to the last page, so the wizard is taken there by name without the pages
    // between.
    m_wizard->GoToPage(L"BillingMonthOptions");
    const Bytes before = ReadFileBytes(kCustomPath);
    // Share mode 0 makes any other attempt to open the file fail until the handle is closed, even
    // one for reading.
    HANDLE held = CreateFileW(DevicePath(kCustomPath).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::wstring boxText;
    // The message box keeps this thread inside the Finish command, so a second thread must already
    // be waiting to answer it.
    std::thread answer([&] {
        MessageBoxSeen seen;
        if (WaitForMessageBox(L"Orn Linktally", GetCurrentProcessId(), 10000, seen)) {
            boxText = seen.text;
            AnswerMessageBox(seen.hwnd, IDOK);
        }
    });
    Command(ID_WIZARD_FINISH);
    // boxText is written by the other thread and may be read only after this join.
    answer.join();
    CloseHandle(held);
    EXPECT_EQ(LoadResString(IDS_WIZARD_SAVE_FAILED), boxText);
    EXPECT_TRUE(IsWindowVisible(Dlg()));
    EXPECT_EQ(before, ReadFileBytes(kCustomPath));
    EXPECT_FALSE(RegKeyExists(TariffsKey().c_str()));
    // Released, the same Finish stores the new tariff above the file's largest id.
    Command(ID_WIZARD_FINISH);
    EXPECT_FALSE(IsWindowVisible(Dlg()));
    std::vector<TariffPeriod> periods;
    ReadConnectionTariffs(kConnection, periods);
    ASSERT_EQ(1u, periods.size());
    // The operator's own list reached only 0x80000003, so the new id is counted from the records
    // of the whole file, other operators' included.
    EXPECT_EQ(0x80000006u, periods[0].trf_tid);
}

// ---------------------------------------------------------------------------------------------
// The update link

// The server's state folder as a path of the Linux root (drive Z:).
std::wstring ServerState()
{
    return TestServerState();
}

std::wstring ServerAddress()
{
    return TestServerHost();
}

size_t RequestsFor(const std::string& path)
{
    const Bytes log = ReadFileBytes(ServerState() + L"\\requests.log");
    const std::string text(log.begin(), log.end());
    size_t n = 0;
    // The space after the path keeps a longer path with the same beginning from being counted.
    for (size_t at = text.find("GET " + path + " "); at != std::string::npos; at = text.find("GET " + path + " ", at + 1))
        ++n;
    return n;
}

// A missing key counts as 0, so a test can expect no connection requests even when nothing has
// created the key yet.
DWORD SubkeyCount(LPCWSTR path)
{
    HKEY key = nullptr;
    DWORD count = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
        RegCloseKey(key);
    }
    return count;
}

// Opens on the selection page with "Surf Flex" chosen. The tests set updatetariffsurl only after
// that, so the value has to be read when the link is tapped.
class WizardUpdateLink : public WizardPages {
protected:
    void SetUp() override
    {
        WizardPages::SetUp();
        SetRegDword(L"System\\State\\Hardware", L"wifi", 0x10);
        // Removes the connection records of earlier tests, so the counts of requests and releases
        // start at zero.
        DeleteRegistryTree(L"Software\\LinktallySim\\ConnMgr");
        SetRegString(kProduct, L"updatetariffsserver", ServerAddress());
        Open(1, 10, 0);
        Command(ID_WIZARD_NEXT);
        ChooseItem(Dlg(), IDC_TARIFF_LIST, 1); // Surf Flex
    }

    // Taps the link and answers the boxes that follow in turn; their texts.
    std::vector<std::wstring> TapLink(const std::vector<int>& answers)
    {
        std::vector<std::wstring> texts;
        // The boxes are modal and hold this thread inside the tap, so they are answered from a
        // second one. If an expected box does not come within 20 seconds the thread ends, and the
        // caller sees too few texts.
        std::thread answering([&] {
            for (int answer : answers) {
                MessageBoxSeen seen;
                if (!WaitForMessageBox(L"Orn Linktally", GetCurrentProcessId(), 20000, seen))
                    return;
                texts.push_back(seen.text);
                AnswerMessageBox(seen.hwnd, answer);
                // Until the answered box has gone, the next search would find it again and take it
                // for the following one.
                WaitUntil([&] { return !IsWindow(seen.hwnd); }, 5000);
            }
        });
        HWND link = GetDlgItem(Dlg(), IDC_UPDATE_TARIFFS);
        RECT rc;
        GetClientRect(link, &rc);
        // A tap, as the pen gives it.
        SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, rc.bottom / 2));
        SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(4, rc.bottom / 2));
        // The thread uses texts and answers by reference, so it must have ended before texts is
        // returned.
        answering.join();
        Pump();
        return texts;
    }

    static std::wstring Question(const std::wstring& date)
    {
        return FormatTextTemplate(LoadResString(IDS_UPDATE_QUESTION), {date});
    }
};

TEST_F(WizardUpdateLink, AsksWithTheDatabaseDateAndNoFetchesNothing)
{
    SetRegString(kProduct, L"updatetariffsurl", L"/file/newtariffs.txt");
    const size_t served = RequestsFor("/file/newtariffs.txt"); // the server outlives one screen's run
    SYSTEMTIME date = {};
    date.wYear = 2009;
    date.wMonth = 3;
    date.wDay = 1;
    const auto texts = TapLink({IDNO});
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(Question(FormatShortDate(date)), texts[0]);
    EXPECT_EQ(served, RequestsFor("/file/newtariffs.txt"));
    // After No there is not even a request for a connection, let alone one to the server.
    EXPECT_EQ(0u, SubkeyCount(L"Software\\LinktallySim\\ConnMgr\\Requests"));
    // A header without DAY, or a month 13, is no date.
    for (const char* header : {"YEAR:2009\r\nMONTH:3\r\n", "YEAR:2009\r\nMONTH:13\r\nDAY:1\r\n"}) {
        Bytes db = ReadFileBytes(BinPath(L"testdata\\tariffwizard\\tariffs.txt"));
        const std::string text(db.begin(), db.end());
        // Replaces the header up to the first "CID:" and keeps the tariffs. The wizard stays open
        // meanwhile, so the next question shows that the date is read from the file at each tap.
        const std::string changed = header + text.substr(text.find("CID:"));
        ASSERT_TRUE(WriteFileBytes(kDbPath, Bytes(changed.begin(), changed.end())));
        const auto noDate = TapLink({IDNO});
        ASSERT_EQ(1u, noDate.size());
        EXPECT_EQ(Question(LoadResString(IDS_UNKNOWN_DATE)), noDate[0]) << header;
    }
}

TEST_F(WizardUpdateLink, YesReplacesTheDatabaseAndKeepsTheChosenTariff)
{
    SetRegString(kProduct, L"updatetariffsurl", L"/file/newtariffs.txt");
    const size_t served = RequestsFor("/file/newtariffs.txt");
    // Yes to the question, then OK to the box that reports the result.
    const auto texts = TapLink({IDYES, IDOK});
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(LoadResString(IDS_UPDATE_DONE), texts[1]);
    EXPECT_EQ(ReadFileBytes(BinPath(L"testdata\\tariffwizard\\newtariffs.txt")), ReadFileBytes(kDbPath));
    // The new data passes through a file of this name beside the database, and none may be left.
    EXPECT_FALSE(FileExists(std::wstring(kDbPath) + L".tmp"));
    const ComboState list = Tariffs();
    EXPECT_EQ(L"Surf 2000", list.items.at(1));
    // The list has been refilled with "Surf 2000" at index 1, where "Surf Flex" stood, so the
    // selection must follow the tariff and not its position.
    EXPECT_EQ(L"Surf Flex", list.SelectedText());
    EXPECT_EQ(served + 1, RequestsFor("/file/newtariffs.txt"));
    EXPECT_EQ(1u, SubkeyCount(L"Software\\LinktallySim\\ConnMgr\\Requests"));
    // One request and one release: the connection is given back after the download.
    EXPECT_EQ(1u, SubkeyCount(L"Software\\LinktallySim\\ConnMgr\\Releases"));
}

TEST_F(WizardUpdateLink, AFailedDownloadSaysWhyAndKeepsTheDatabaseAndList)
{
    SetRegString(kProduct, L"updatetariffsurl", L"/status/404");
    const Bytes before = ReadFileBytes(kDbPath);
    const ComboState listBefore = Tariffs();
    const auto texts = TapLink({IDYES, IDOK});
    ASSERT_EQ(2u, texts.size());
    // Builds the expected reason from the same result the download should report, an HTTP status
    // of 404.
    TariffDownloadResult result;
    result.error = TariffDownloadError::HttpStatus;
    result.httpStatus = 404;
    EXPECT_EQ(FormatTextTemplate(LoadResString(IDS_UPDATE_FAILED), {DescribeDownloadError(result)}), texts[1]);
    EXPECT_EQ(before, ReadFileBytes(kDbPath));
    EXPECT_FALSE(FileExists(std::wstring(kDbPath) + L".tmp"));
    EXPECT_EQ(listBefore.items, Tariffs().items);
    EXPECT_EQ(listBefore.selected, Tariffs().selected);
    // The connection is released after a failure as well.
    EXPECT_EQ(1u, SubkeyCount(L"Software\\LinktallySim\\ConnMgr\\Releases"));
}

} // namespace
