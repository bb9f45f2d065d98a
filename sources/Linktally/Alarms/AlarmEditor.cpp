// The alarm editor.
#include "AlarmEditor.h"
#include "Alarms.h"
#include "ConnSettings.h"
#include "FontCache.h"
#include "Platform.h"
#include "ResourceLibrary.h"
#include "Shell.h"
#include <cwctype>

namespace {

// The threshold field holds a 32-bit number's digits and no more.
constexpr int kThresholdLimit = 10;

// The strings come back in the order of the ids, and callers rely on this: a choice's index
// doubles as the stored value, so for the period ids index 2 is period 2.
std::vector<std::wstring> LoadChoices(std::initializer_list<UINT> ids)
{
    std::vector<std::wstring> choices;
    for (UINT id : ids)
        choices.push_back(LoadResString(id));
    return choices;
}

// Measures with whatever font is selected into dc, so the caller must select the control's font
// first.
SIZE TextExtent(HDC dc, const std::wstring& text)
{
    SIZE size = {0, 0};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // Empty text has no extent of its own; the font's line height keeps an emptied number field
    // one line tall.
    if (text.empty()) {
        TEXTMETRICW tm = {};
        ::GetTextMetricsW(dc, &tm);
        size.cy = tm.tmHeight;
    }
    return size;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CChoiceLink

HFONT CChoiceLink::GetSharedLinkFont()
{
    // Made once and kept for the life of the process, shared by every link.
    static HFONT s_font = nullptr;
    if (!s_font) {
        LOGFONTW lf = {};
        HFONT normal = GetFontCache().GetFont(FALSE);
        // Without a readable normal font the links get that font as it is and nothing is cached,
        // so the next call tries again.
        if (!normal || ::GetObjectW(normal, sizeof(lf), &lf) != sizeof(lf))
            return normal;
        lf.lfUnderline = TRUE;
        s_font = ::CreateFontIndirectW(&lf);
    }
    return s_font;
}

// Only stores the list and index and leaves the window alone, so it has to come before Create,
// which shows the current choice.
void CChoiceLink::SetChoices(std::vector<std::wstring> choices, int current)
{
    m_choices = std::move(choices);
    // With three choices, a current of 3 or -1 becomes 0. An empty list also gives 0, and
    // GetChoiceText then returns an empty string.
    m_current = (current >= 0 && current < static_cast<int>(m_choices.size())) ? current : 0;
}

HWND CChoiceLink::Create(HWND parent, UINT id)
{
    const RECT rc = {0, 0, 10, 10};
    m_linkColor = RGB(0, 0, 255);
    if (!CHyperLink::Create(parent, rc, L"", SS_NOTIFY, id))
        return nullptr;
    // The font goes in before the choice is selected, because SelectChoice sizes the window from
    // the label as drawn in that font.
    SetLinkFont(GetSharedLinkFont());
    SelectChoice(m_current);
    return m_hWnd;
}

void CChoiceLink::SelectChoice(int i)
{
    // Also covers an empty list: the link then keeps its blank label and the parent is told
    // nothing.
    if (i < 0 || i >= static_cast<int>(m_choices.size()))
        return;
    m_current = i;
    // Before the window exists the choice is only remembered; Create applies it later.
    if (!m_hWnd)
        return;
    SetLabel(m_choices[static_cast<size_t>(i)]);
    RECT rc;
    GetClientRect(&rc);
    // Wide enough that the label is measured without clipping, then exactly as wide.
    SetWindowPos(nullptr, 0, 0, 1000, rc.bottom - rc.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const SIZE ideal = GetLabelExtent();
    // The final size must be set before the parent is told: the message is sent, not posted, and
    // the layout it sets off reads this window's rectangle at once.
    SetWindowPos(nullptr, 0, 0, ideal.cx, ideal.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(GetParent(), WM_ALARM_SENTENCE_CHANGED, 0, 0);
}

void CChoiceLink::ShowChoices()
{
    if (!m_hWnd || m_choices.empty())
        return;
    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        return;
    // Command ids start at 1 because TrackPopupMenuEx with TPM_RETURNCMD returns 0 when the menu
    // is dismissed. Picking the third choice returns 3, which becomes index 2.
    for (size_t i = 0; i < m_choices.size(); ++i)
        ::AppendMenuW(menu, MF_STRING, i + 1, m_choices[i].c_str());
    // The radio mark goes by position, which counts from 0, so the ids' offset of 1 doesn't apply
    // here. The check for an empty list above keeps this subtraction from wrapping.
    const UINT last = static_cast<UINT>(m_choices.size()) - 1;
    ::CheckMenuRadioItem(menu, 0, last, static_cast<UINT>(m_current), MF_BYPOSITION);
    RECT rc;
    GetWindowRect(&rc);
    const int picked = static_cast<int>(::TrackPopupMenuEx(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD,
                                                           rc.left, rc.bottom, m_hWnd, nullptr));
    ::DestroyMenu(menu);
    if (picked > 0)
        SelectChoice(picked - 1);
}

std::wstring CChoiceLink::GetChoiceText() const
{
    return (m_current >= 0 && m_current < static_cast<int>(m_choices.size())) ? m_choices[static_cast<size_t>(m_current)]
                                                                              : std::wstring();
}

// ---------------------------------------------------------------------------------------------
// CAutoSizeEdit

BOOL CAutoSizeEdit::SubclassWindow(HWND hWnd)
{
    if (!CWindowImplBase::SubclassWindow(hWnd))
        return FALSE;
    // FitToText asks the control for its font, so the font must be set before the first fit.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(GetFontCache().GetFont(FALSE)), TRUE);
    FitToText();
    return TRUE;
}

void CAutoSizeEdit::FitToText()
{
    if (!m_hWnd)
        return;
    RECT format = {};
    SendMessage(EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    // One character more than the length leaves room for the terminator; the second resize cuts
    // the string to what was actually copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLength()) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    HDC dc = ::GetDC(m_hWnd);
    // A fresh DC holds the system font, so the field's own font is selected or the width would be
    // measured for other glyphs.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
    const SIZE extent = TextExtent(dc, text);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);

    RECT window;
    GetWindowRect(&window);
    // The frame is the part of the window outside the formatting rectangle, borders and margins
    // together. A window 50 wide with a 44 wide rectangle has a frame of 6; text of 70 with 2
    // pixels of slack then makes the window 78 wide.
    const int frame = (window.right - window.left) - (format.right - format.left);
    int width = extent.cx + ScaleByDpi(2, g_nDpiX) + frame;
    const int widest = ::GetSystemMetrics(SM_CXSCREEN) - ScaleByDpi(10, g_nDpiX);
    if (width > widest)
        width = widest;
    const int height = extent.cy + 2 * ::GetSystemMetrics(SM_CYBORDER);
    // Only the size changes here. The words after the field are moved when EN_CHANGE reaches the
    // dialog and the sentence is laid out again.
    SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CAutoSizeEdit::OnReflectedCommand(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/, BOOL& bHandled)
{
    // An edit sends EN_UPDATE before it draws the altered text and EN_CHANGE after, so fitting
    // here gives the text its room before it appears.
    if (HIWORD(wParam) == EN_UPDATE)
        FitToText();
    else
        bHandled = FALSE;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Threshold

BOOL ParseThreshold(const std::wstring& text, DWORD& threshold)
{
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i]))
        ++i;
    // Refuses empty or blank text and a sign. On each FALSE return threshold keeps its old value.
    if (i == text.size() || text[i] < L'0' || text[i] > L'9')
        return FALSE;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        // Testing after each digit keeps the 64-bit value itself from overflowing on long input.
        // "4294967295" passes; "4294967296" reaches 429496729 after nine digits and fails on the
        // tenth.
        if (value > 0xFFFFFFFFull)
            return FALSE;
    }
    threshold = static_cast<DWORD>(value);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CAlarmEditor

CAlarmEditor::CAlarmEditor() : CViewDialog(IDS_ALARM_EDITOR_TITLE, L"Edit_Alarm_Dialog")
{
}

LRESULT CAlarmEditor::OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    CViewDialog::OnInitDialog(uMsg, wParam, lParam, bHandled);
    InitDpi();
    // The top bar names the view.
    SetWindowText(GetTitle().c_str());

    const HWND bar = CreateViewMenuBar(m_hWnd, IDMB_ALARM_EDITOR, SHCMBF_HMENU);
    // Without its menu bar the dialog ends as cancelled, before any of the sentence's controls are
    // made.
    if (!bar) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // Back stays with the dialog, which does nothing with it.
    ::SendMessageW(bar, SHCMBM_OVERRIDEKEY, VK_TBACK,
                   MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));

    // The list order matches the period values 0 to 2, so m_period serves as the index and OnOK
    // stores the index back. A larger value shows the first choice.
    m_periodLink.SetChoices(LoadChoices({IDS_PERIOD_DAY, IDS_PERIOD_DAY + 1, IDS_PERIOD_DAY + 2}),
                            static_cast<int>(m_period));
    m_periodLink.Create(m_hWnd, IDC_ALARM_PERIOD);

    // Index 1 means money; BuildAlarmSentence and OnOK both test for that number, so the order of
    // these two ids must stay.
    m_kindLink.SetChoices(LoadChoices({IDS_KIND_TRAFFIC, IDS_KIND_MONEY}),
                          m_thresholdType == ALARM_THRESHOLD_MONEY ? 1 : 0);
    m_kindLink.Create(m_hWnd, IDC_ALARM_KIND);

    std::vector<ConnSetting> settings;
    ReadConnectionSettings(settings);
    std::vector<std::wstring> names;
    for (const ConnSetting& setting : settings)
        names.push_back(setting.name);
    // The first setting whose name equals the alarm's connection, ignoring case, becomes current;
    // -1 stands for no match.
    int current = -1;
    for (size_t i = 0; i < names.size() && current < 0; ++i)
        if (::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, names[i].c_str(), -1, m_connection.c_str(), -1)
            == CSTR_EQUAL)
            current = static_cast<int>(i);
    // With no connection settings the alarm's own connection is the one choice, so OK keeps it.
    if (names.empty() && !m_connection.empty())
        names.push_back(m_connection);
    // When settings exist but none matches, the first is shown, and OK then stores that name in
    // the alarm.
    m_connectionLink.SetChoices(names, current < 0 ? 0 : current);
    m_connectionLink.Create(m_hWnd, IDC_ALARM_CONNECTION);

    const std::wstring thresholdText = std::to_wstring(m_threshold);
    HWND edit = ::CreateWindowExW(0, L"Edit", thresholdText.c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL | ES_WANTRETURN,
                                  0, 0, 50, 20, m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_ALARM_THRESHOLD)),
                                  _Module.GetModuleInstance(), nullptr);
    // The limit doesn't bound the value: 9999999999 has ten digits but exceeds 32 bits, so OnOK
    // still depends on ParseThreshold.
    if (edit) {
        ::SendMessageW(edit, EM_LIMITTEXT, kThresholdLimit, 0);
        m_thresholdEdit.SubclassWindow(edit);
    }

    // The unit's index is the threshold type itself, with 1 for MB, so this order must follow the
    // type values. Money has no unit and leaves the hidden link at index 0.
    m_unitLink.SetChoices(LoadChoices({IDS_CHOICE_KB, IDS_CHOICE_KB + 1, IDS_CHOICE_KB + 2, IDS_CHOICE_PERCENT}),
                          m_thresholdType == ALARM_THRESHOLD_MONEY ? 0 : static_cast<int>(m_thresholdType));
    m_unitLink.Create(m_hWnd, IDC_ALARM_UNIT);

    BuildAlarmSentence();
    if (m_periodLink.m_hWnd)
        ::SetFocus(m_periodLink);
    CreateSipPrefControl(m_hWnd);
    return FALSE; // the focus is set
}

bool CAlarmEditor::IsFixedControl(HWND hWnd) const
{
    // A control that was not created has a null handle, and the first test keeps a null argument
    // from matching it.
    return hWnd && (hWnd == m_periodLink.m_hWnd || hWnd == m_kindLink.m_hWnd || hWnd == m_connectionLink.m_hWnd
                    || hWnd == m_thresholdEdit.m_hWnd || hWnd == m_unitLink.m_hWnd);
}

HWND CAlarmEditor::CreateWordLabel(HDC dc, const std::wstring& word)
{
    const SIZE extent = TextExtent(dc, word);
    // Made without WS_VISIBLE, so a word stays unseen until the layout places and shows it. The
    // words share one id and are told apart only by handle.
    HWND label = ::CreateWindowExW(0, L"Static", word.c_str(), WS_CHILD | SS_NOPREFIX, 0, 0,
                                   extent.cx + 2 * ScaleByDpi(1, g_nDpiX), extent.cy, m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_ALARM_WORD)),
                                   _Module.GetModuleInstance(), nullptr);
    if (label)
        ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetFontCache().GetFont(FALSE)), FALSE);
    return label;
}

void CAlarmEditor::BuildAlarmSentence()
{
    if (!m_hWnd)
        return;
    // Only the word labels are destroyed. The links and the number field hold the user's choices
    // and text, and a link may be in the middle of sending the message that led here.
    for (HWND control : m_controls)
        if (!IsFixedControl(control))
            ::DestroyWindow(control);
    m_controls.clear();

    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(dc, GetFontCache().GetFont(FALSE));
    const std::wstring sentence = LoadResString(IDS_ALARM_SENTENCE);
    // A control still being created (a link tells the dialog while it is made) is left out;
    // the last build, at the end of the set-up, has them all.
    auto append = [this](HWND control) {
        if (control)
            m_controls.push_back(control);
    };
    size_t pos = 0;
    for (;;) {
        // Words are split at spaces, and runs of spaces count as one. "Warn me %1" gives two
        // labels and the period link; a placeholder with punctuation attached, such as "%1,",
        // would become a plain label.
        while (pos < sentence.size() && sentence[pos] == L' ')
            ++pos;
        if (pos >= sentence.size())
            break;
        const size_t end = sentence.find(L' ', pos);
        const std::wstring word = sentence.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
        pos = end == std::wstring::npos ? sentence.size() : end;
        if (word == L"%1") {
            append(m_periodLink.m_hWnd);
        } else if (word == L"%2") {
            append(m_kindLink.m_hWnd);
        } else if (word == L"%3") {
            append(m_connectionLink.m_hWnd);
        } else if (word == L"%4") {
            append(m_thresholdEdit.m_hWnd);
        } else if (word == L"%5") {
            if (m_kindLink.GetChoiceIndex() == 1) {
                // The unit link drops out of the list for money, so the layout no longer touches
                // it and it must be hidden here. Back on traffic it is appended again and the
                // layout shows it.
                if (m_unitLink.m_hWnd)
                    m_unitLink.ShowWindow(SW_HIDE);
            } else {
                append(m_unitLink.m_hWnd);
            }
        } else {
            append(CreateWordLabel(dc, word));
        }
    }
    ::SelectObject(dc, old);
    LayoutAlarmSentence();
    ::ReleaseDC(m_hWnd, dc);
}

void CAlarmEditor::LayoutAlarmSentence()
{
    if (!m_hWnd || m_controls.empty())
        return;
    RECT area;
    GetClientRect(&area);
    area.left += ScaleByDpi(5, g_nDpiX);
    area.right -= ScaleByDpi(5, g_nDpiX);
    area.top += ScaleByDpi(5, g_nDpiY);
    area.bottom -= ScaleByDpi(5, g_nDpiY);
    int x = area.left;
    // The centre of the current line; below the view's 24-unit title band.
    int y = area.top + ScaleByDpi(10, g_nDpiY) + ScaleByDpi(24, g_nDpiY);
    HDWP batch = ::BeginDeferWindowPos(static_cast<int>(m_controls.size()));
    for (HWND control : m_controls) {
        // These are screen coordinates, used only for the control's width and height.
        RECT rc;
        ::GetWindowRect(control, &rc);
        const int w = rc.right - rc.left;
        const int h = rc.bottom - rc.top;
        // With the right edge at 235, a control 40 wide at x 200 would end at 240 and wraps. If y
        // is 40, the gap 4 and the height 16, the new centre is 60 and the control's top 52.
        if (x + w > area.right) {
            x = area.left;
            y = y + ScaleByDpi(4, g_nDpiY) + h;
        }
        // DeferWindowPos returns a new handle that must replace the old one, or null on failure.
        // After a null the rest is skipped and EndDeferWindowPos isn't called.
        if (batch)
            batch = ::DeferWindowPos(batch, control, nullptr, x, y - h / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        x = x + w + ScaleByDpi(3, g_nDpiX);
    }
    if (batch)
        ::EndDeferWindowPos(batch);
}

LRESULT CAlarmEditor::OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& bHandled)
{
    LayoutAlarmSentence();
    // Left unhandled so that the message goes on through the chain to CViewDialog.
    bHandled = FALSE;
    return 0;
}

LRESULT CAlarmEditor::OnSentenceChanged(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    // A full rebuild rather than a new layout, because a change of kind adds or removes the unit
    // link.
    BuildAlarmSentence();
    return 0;
}

LRESULT CAlarmEditor::OnOK(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    // These three members are written before the threshold is checked, so they may have changed
    // even when the dialog stays open. Callers should read them only after IDOK.
    m_period = static_cast<DWORD>(m_periodLink.GetChoiceIndex());
    m_thresholdType = m_kindLink.GetChoiceIndex() == 1 ? ALARM_THRESHOLD_MONEY
                                                       : static_cast<DWORD>(m_unitLink.GetChoiceIndex());
    m_connection = m_connectionLink.GetChoiceText();

    std::wstring text;
    // With no field the text stays empty, which ParseThreshold refuses, so the dialog can't end
    // with IDOK.
    if (HWND edit = m_thresholdEdit.m_hWnd) {
        text.resize(static_cast<size_t>(::GetWindowTextLengthW(edit)) + 1);
        text.resize(static_cast<size_t>(::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    }
    DWORD threshold = 0;
    if (ParseThreshold(text, threshold)) {
        m_threshold = threshold;
        EndDialog(IDOK);
        return 0;
    }
    ::MessageBeep(0xFFFFFFFF);
    if (HWND edit = m_thresholdEdit.m_hWnd) {
        ::SetFocus(edit);
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
        ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    }
    return 0;
}

LRESULT CAlarmEditor::OnThresholdChanged(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    // By now the field has its new width from EN_UPDATE, so the words after it only need placing;
    // none has to be made again.
    LayoutAlarmSentence();
    return 0;
}

LRESULT CAlarmEditor::OnThresholdUpdate(WORD /*wNotifyCode*/, WORD /*wID*/, HWND hWndCtl, BOOL& bHandled)
{
    // The field fits itself to its text as the reflected notice reaches it.
    if (hWndCtl && hWndCtl == m_thresholdEdit.m_hWnd)
        ::SendMessageW(hWndCtl, OCM_COMMAND, MAKEWPARAM(IDC_ALARM_THRESHOLD, EN_UPDATE), reinterpret_cast<LPARAM>(hWndCtl));
    else
        bHandled = FALSE;
    return 0;
}
