// The menu bar: a top-level window owned by its dialog along the screen's bottom, its buttons
// answering the toolbar requests the programs send, and a record of its buttons in the registry
// that tests read.
#include "Shell.h"
#include "ShellScreen.h"
#include <commctrl.h>
#include <windowsx.h>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

// Builds a bar record from a resource or a menu and hands it to a pop-up window, which then
// answers toolbar messages from that record. Creation loads the buttons, removes the owner's
// previous bar, creates the window, and then links it to the owner by a window property. Mouse
// clicks and the registered tap message both go through Tap, which posts a plain command or opens
// a pop-up. Changes to buttons made by messages are written to the registry again and repainted.
// From WM_NCCREATE on, the window owns the record and frees it in WM_NCDESTROY.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Set on the owner window with the bar's handle as its value; ShellSHFindMenuBar reads it.
constexpr wchar_t kOwnerProp[] = L"LtlyMenuBarWindow";
constexpr UINT kTrackMessage = WM_APP + 1; // wParam: button index

// The popup handle is borrowed: it belongs to a menu held by the bar and dies with it, so a button
// never destroys it.
struct Button {
    int command = 0;
    std::wstring text;
    BYTE state = TBSTATE_ENABLED;
    BYTE style = BTNS_BUTTON;
    int image = I_IMAGENONE;
    HMENU popup = nullptr;
    DWORD_PTR data = 0; // lParam: the pop-up, unless a program set its own
};

// Owns menu, loadedMenus and font. The owner window is only referred to.
struct MenuBar {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    DWORD flags = 0;
    COLORREF background = 0;
    HMENU menu = nullptr;              // the menu it was made from (SHCMBF_HMENU)
    std::vector<HMENU> loadedMenus;    // pop-up menus loaded for an RCDATA bar
    std::vector<Button> buttons;
    HFONT font = nullptr;
    int tracking = -1;                 // button whose pop-up is open
};

// Set once the bar window took over its record (WM_NCCREATE); from then on WM_NCDESTROY frees it.
thread_local bool t_barAdopted = false;

// A registered message has the same number in every program that registers the same string, so
// another process can send taps. It is 0 when registration failed.
UINT TapMessage()
{
    static const UINT msg = RegisterWindowMessageW(kMenuBarTapMessage);
    return msg;
}

// Null before WM_NCCREATE has stored the record and again once WM_NCDESTROY has cleared it.
MenuBar* FromWindow(HWND hwnd)
{
    return reinterpret_cast<MenuBar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

std::wstring RecordKey(HWND owner)
{
    wchar_t name[16];
    ShellMenuBarRecordName(owner, name);
    return std::wstring(kMenuBarRecordKey) + L"\\" + name;
}

void SetDword(HKEY key, const std::wstring& name, DWORD value)
{
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Writes the record anew as a whole. The old key is deleted first, since values of a longer
// earlier record, such as Button2Text after a bar with three buttons, would otherwise survive. If
// the key cannot be created the bar goes on without a record.
void WriteRecord(const MenuBar& bar)
{
    const std::wstring path = RecordKey(bar.owner);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // Window handles carry only 32 significant bits, so the DWORD is enough in a 64-bit process
    // too.
    SetDword(key, L"Bar", static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(bar.hwnd)));
    SetDword(key, L"Flags", bar.flags);
    SetDword(key, L"Count", static_cast<DWORD>(bar.buttons.size()));
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
        const Button& b = bar.buttons[i];
        const std::wstring prefix = L"Button" + std::to_wstring(i);
        SetDword(key, prefix + L"Command", static_cast<DWORD>(b.command));
        const std::wstring name = prefix + L"Text";
        // REG_SZ data is sized in bytes with its terminator: "OK" takes 6.
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(b.text.c_str()),
                       static_cast<DWORD>((b.text.size() + 1) * sizeof(wchar_t)));
        SetDword(key, prefix + L"Enabled", (b.state & TBSTATE_ENABLED) ? 1 : 0);
        SetDword(key, prefix + L"Popup", b.popup ? 1 : 0);
    }
    RegCloseKey(key);
}

std::wstring LoadText(HINSTANCE inst, UINT id)
{
    if (id == 0)
        return {};
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW returns a pointer into the resource itself. That text
    // is not null-terminated, so the string is built from the returned length.
    const int length = LoadStringW(inst, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

// Reads a header followed by fixed-size button entries. On failure, menus loaded so far stay in
// bar.loadedMenus for the caller to destroy.
bool LoadFromMenuBarResource(MenuBar& bar, HINSTANCE inst, UINT id)
{
    HRSRC res = FindResourceW(inst, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_RCDATA));
    if (!res)
        return false;
    HGLOBAL global = LoadResource(inst, res);
    const DWORD size = SizeofResource(inst, res);
    const auto* bytes = static_cast<const BYTE*>(global ? LockResource(global) : nullptr);
    if (!bytes || size < sizeof(LtlyMenuBarHeader))
        return false;
    LtlyMenuBarHeader header;
    memcpy(&header, bytes, sizeof(header));
    // The size test comes after the count limit and before any entry is read, so the loop cannot
    // run past the resource.
    if (header.version != LTLY_MENUBAR_VERSION || header.count > LTLY_MB_MAXBUTTONS
        || size < sizeof(header) + header.count * sizeof(LtlyMenuBarButton))
        return false;
    for (uint16_t i = 0; i < header.count; ++i) {
        LtlyMenuBarButton entry;
        // Copied out instead of cast, so the resource data needs no particular alignment.
        memcpy(&entry, bytes + sizeof(header) + i * sizeof(entry), sizeof(entry));
        Button b;
        b.command = entry.command;
        b.text = LoadText(inst, entry.textId);
        if (entry.menuId != LTLY_MB_NOMENU) {
            HMENU menu = LoadMenuW(inst, MAKEINTRESOURCEW(entry.menuId));
            if (!menu)
                return false;
            // Kept before the pop-up is looked up, so the menu is still destroyed if that lookup
            // fails. Destroying it also destroys its pop-ups.
            bar.loadedMenus.push_back(menu);
            b.popup = GetSubMenu(menu, entry.popupIndex);
            if (!b.popup)
                return false;
            b.style |= BTNS_DROPDOWN;
        }
        b.data = reinterpret_cast<DWORD_PTR>(b.popup);
        bar.buttons.push_back(std::move(b));
    }
    return true;
}

// Turns each top-level item into a button. bar.menu is kept because the pop-ups belong to it, and
// the caller destroys it if this fails.
bool LoadFromMenu(MenuBar& bar, HINSTANCE inst, UINT id)
{
    bar.menu = LoadMenuW(inst, MAKEINTRESOURCEW(id));
    if (!bar.menu)
        return false;
    const int count = GetMenuItemCount(bar.menu);
    if (count < 0 || count > LTLY_MB_MAXBUTTONS)
        return false;
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE | MIIM_STRING | MIIM_FTYPE;
        mii.dwTypeData = text;
        // One less than the buffer, which leaves room for the terminator.
        mii.cch = 255;
        if (!GetMenuItemInfoW(bar.menu, static_cast<UINT>(i), TRUE, &mii))
            return false;
        // Separators give no button, so button indexes can fall behind menu positions: with a
        // separator at position 1, the item at position 2 becomes button 1.
        if (mii.fType & MFT_SEPARATOR)
            continue;
        Button b;
        b.command = static_cast<int>(mii.wID);
        b.text = text;
        b.popup = mii.hSubMenu;
        if (b.popup)
            b.style |= BTNS_DROPDOWN;
        if (mii.fState & (MFS_DISABLED | MFS_GRAYED))
            b.state &= static_cast<BYTE>(~TBSTATE_ENABLED);
        b.data = reinterpret_cast<DWORD_PTR>(b.popup);
        bar.buttons.push_back(std::move(b));
    }
    return true;
}

// Compares the low 32 bits only, so a command of -1 is found whether the sender's WPARAM was
// sign-extended to 64 bits or not. The first match wins when commands repeat, and -1 means none.
int IndexOfCommand(const MenuBar& bar, WPARAM command)
{
    for (size_t i = 0; i < bar.buttons.size(); ++i)
        if (static_cast<WPARAM>(static_cast<UINT>(bar.buttons[i].command)) == (command & 0xFFFFFFFF))
            return static_cast<int>(i);
    return -1;
}

// Splits the width evenly, computing each edge from the full width so that rounding leaves no
// gaps: 100 pixels and three buttons give 0-33, 33-66 and 66-100. Painting, hit testing and the
// rectangle messages share this result.
RECT ButtonRect(const MenuBar& bar, int index)
{
    RECT client = {};
    GetClientRect(bar.hwnd, &client);
    const int n = static_cast<int>(bar.buttons.size());
    RECT rc = client;
    if (n > 0) {
        rc.left = client.right * index / n;
        rc.right = client.right * (index + 1) / n;
    }
    return rc;
}

// Searches nested menus as well, since a person could reach those items too. A disabled submenu is
// not entered, because its items could not be chosen.
bool MenuHoldsEnabled(HMENU menu, UINT command)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE | MIIM_FTYPE;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mii) || (mii.fType & MFT_SEPARATOR))
            continue;
        if (mii.hSubMenu) {
            if (!(mii.fState & (MFS_DISABLED | MFS_GRAYED)) && MenuHoldsEnabled(mii.hSubMenu, command))
                return true;
        } else if (mii.wID == command) {
            // A matching item at this level settles the answer, even when it is disabled.
            return !(mii.fState & (MFS_DISABLED | MFS_GRAYED));
        }
    }
    return false;
}

void SendCommand(const MenuBar& bar, UINT command)
{
    // Posted, so a command that opens a modal dialog never holds up the tap that caused it.
    PostMessageW(bar.owner, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

// Returns 1 when the tap was acted on and 0 when it was refused. A command of 0 means a tap on the
// button itself; another value picks that item from the button's pop-up without showing it. For a
// button without a pop-up the command is ignored and the button's own is sent.
LRESULT Tap(MenuBar& bar, WPARAM index, LPARAM command)
{
    if (index >= bar.buttons.size())
        return 0;
    const Button& b = bar.buttons[index];
    if (!(b.state & TBSTATE_ENABLED))
        return 0;
    if (!b.popup) {
        SendCommand(bar, static_cast<UINT>(b.command));
        return 1;
    }
    if (command == 0) {
        // Tracking a menu runs its own message loop until the menu closes, so it is posted and the
        // sender of the tap gets its answer at once.
        PostMessageW(bar.hwnd, kTrackMessage, index, 0);
        return 1;
    }
    HMENU popup = b.popup;
    // Sent, not posted: the owner may enable or disable items in its handler, and the check below
    // must see the result. The index is the button's, as with a pop-up that really opens.
    SendMessageW(bar.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(index, FALSE));
    if (!MenuHoldsEnabled(popup, static_cast<UINT>(command)))
        return 0;
    SendCommand(bar, static_cast<UINT>(command));
    return 1;
}

// Checks the index again because the message arrives later than the tap that posted it.
void Track(MenuBar& bar, int index)
{
    if (index < 0 || index >= static_cast<int>(bar.buttons.size()) || !bar.buttons[index].popup)
        return;
    RECT rc = ButtonRect(bar, index);
    MapWindowPoints(bar.hwnd, nullptr, reinterpret_cast<POINT*>(&rc), 2);
    // The last of several buttons aligns its pop-up to its right edge, so that the menu grows
    // inwards; a single button stays left-aligned.
    const bool right = index > 0 && index == static_cast<int>(bar.buttons.size()) - 1;
    // Lets WM_INITMENUPOPUP, which arrives while the menu is open, tell this button's pop-up from
    // a nested one.
    bar.tracking = index;
    // Without the foreground, the menu would not close when a person clicks outside it. The
    // WM_NULL posted afterwards belongs to the same known TrackPopupMenu practice.
    SetForegroundWindow(bar.hwnd);
    // TPM_RETURNCMD makes the call return the chosen command instead of sending it to the bar. 0
    // means nothing was chosen.
    const UINT command = static_cast<UINT>(TrackPopupMenuEx(
        bar.buttons[index].popup, TPM_RETURNCMD | TPM_BOTTOMALIGN | (right ? TPM_RIGHTALIGN : TPM_LEFTALIGN),
        right ? rc.right : rc.left, rc.top, bar.hwnd, nullptr));
    bar.tracking = -1;
    PostMessageW(bar.hwnd, WM_NULL, 0, 0);
    if (command != 0)
        SendCommand(bar, command);
}

void Paint(MenuBar& bar)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(bar.hwnd, &ps);
    RECT client = {};
    GetClientRect(bar.hwnd, &client);
    // The caller's colour counts only with SHCMBF_COLORBK; otherwise the system's button face is
    // used.
    HBRUSH back = CreateSolidBrush((bar.flags & SHCMBF_COLORBK) ? bar.background : GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &client, back);
    DeleteObject(back);
    RECT line = {client.left, client.top, client.right, client.top + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
    HGDIOBJ oldFont = SelectObject(dc, bar.font);
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
        const Button& b = bar.buttons[i];
        RECT rc = ButtonRect(bar, static_cast<int>(i));
        if (i > 0) {
            RECT sep = {rc.left, rc.top + 3, rc.left + 1, rc.bottom - 3};
            FillRect(dc, &sep, GetSysColorBrush(COLOR_BTNSHADOW));
        }
        SetTextColor(dc, GetSysColor((b.state & TBSTATE_ENABLED) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        DrawTextW(dc, b.text.c_str(), static_cast<int>(b.text.size()), &rc,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
    SelectObject(dc, oldFont);
    EndPaint(bar.hwnd, &ps);
}

void FillButton(const Button& b, TBBUTTON& out)
{
    out = {};
    out.iBitmap = b.image;
    out.idCommand = b.command;
    out.fsState = b.state;
    out.fsStyle = b.style;
    out.dwData = b.data;
    // Points into the bar's own string, so it holds only until that text changes or the bar is
    // destroyed.
    out.iString = reinterpret_cast<INT_PTR>(b.text.c_str());
}

// Fills just the fields named in dwMask and returns the button's index, or -1 when the structure
// or the button is not accepted.
LRESULT GetButtonInfo(MenuBar& bar, WPARAM id, TBBUTTONINFOW* info)
{
    if (!info || info->cbSize < sizeof(TBBUTTONINFOW))
        return -1;
    // With TBIF_BYINDEX the id is a position, otherwise a command.
    const int index = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(id) : IndexOfCommand(bar, id);
    if (index < 0 || index >= static_cast<int>(bar.buttons.size()))
        return -1;
    const Button& b = bar.buttons[index];
    if (info->dwMask & TBIF_COMMAND)
        info->idCommand = b.command;
    if (info->dwMask & TBIF_STATE)
        info->fsState = b.state;
    if (info->dwMask & TBIF_STYLE)
        info->fsStyle = b.style;
    if (info->dwMask & TBIF_IMAGE)
        info->iImage = b.image;
    if (info->dwMask & TBIF_LPARAM)
        info->lParam = b.data;
    if (info->dwMask & TBIF_SIZE) {
        const RECT rc = ButtonRect(bar, index);
        info->cx = static_cast<WORD>(rc.right - rc.left);
    }
    if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
        // Cuts the text to the caller's buffer and terminates it.
        lstrcpynW(info->pszText, b.text.c_str(), info->cchText);
    }
    return index;
}

// Changes only the fields in dwMask. Setting TBIF_LPARAM replaces data but not popup, so the menu
// a tap opens stays the same.
LRESULT SetButtonInfo(MenuBar& bar, WPARAM id, const TBBUTTONINFOW* info)
{
    if (!info || info->cbSize < sizeof(TBBUTTONINFOW))
        return FALSE;
    const int index = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(id) : IndexOfCommand(bar, id);
    if (index < 0 || index >= static_cast<int>(bar.buttons.size()))
        return FALSE;
    Button& b = bar.buttons[index];
    if (info->dwMask & TBIF_COMMAND)
        b.command = info->idCommand;
    if (info->dwMask & TBIF_STATE)
        b.state = info->fsState;
    if (info->dwMask & TBIF_STYLE)
        b.style = info->fsStyle;
    if (info->dwMask & TBIF_IMAGE)
        b.image = info->iImage;
    if (info->dwMask & TBIF_LPARAM)
        b.data = info->lParam;
    // A null pointer or a resource number in place of text gives an empty label.
    if (info->dwMask & TBIF_TEXT)
        b.text = (info->pszText && !IS_INTRESOURCE(info->pszText)) ? info->pszText : L"";
    WriteRecord(bar);
    InvalidateRect(bar.hwnd, nullptr, TRUE);
    return TRUE;
}

// Sets or clears just the mask's bits: adding TBSTATE_HIDDEN (8) to an enabled button (4) gives
// 12, and clearing it returns 4.
LRESULT SetState(MenuBar& bar, WPARAM command, BYTE mask, bool on)
{
    const int index = IndexOfCommand(bar, command);
    if (index < 0)
        return FALSE;
    BYTE& state = bar.buttons[index].state;
    state = on ? static_cast<BYTE>(state | mask) : static_cast<BYTE>(state & ~mask);
    WriteRecord(bar);
    InvalidateRect(bar.hwnd, nullptr, TRUE);
    return TRUE;
}

LRESULT CALLBACK MenuBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    MenuBar* bar = FromWindow(hwnd);
    // The first message to carry the record, passed through lpCreateParams. Marking it adopted
    // tells ShellSHCreateMenuBar that a failed creation has already freed it.
    if (msg == WM_NCCREATE) {
        bar = static_cast<MenuBar*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        bar->hwnd = hwnd;
        t_barAdopted = true;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bar));
    }
    // Messages may arrive before the record is attached or after it is gone.
    if (!bar)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    // The number is known only at run time, so it cannot be a case label. The test against 0 keeps
    // a failed registration from matching WM_NULL, which Track posts.
    if (msg == TapMessage() && TapMessage() != 0)
        return Tap(*bar, wParam, lParam);
    switch (msg) {
    case WM_PAINT:
        Paint(*bar);
        return 0;
    case WM_MOUSEACTIVATE:
        // Tapping the bar leaves its dialog active.
        return MA_NOACTIVATE;
    case WM_LBUTTONUP: {
        const POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        for (size_t i = 0; i < bar->buttons.size(); ++i) {
            const RECT rc = ButtonRect(*bar, static_cast<int>(i));
            if (PtInRect(&rc, pt)) {
                Tap(*bar, i, 0);
                break;
            }
        }
        return 0;
    }
    case kTrackMessage:
        Track(*bar, static_cast<int>(wParam));
        return 0;
    case WM_INITMENUPOPUP:
        // The owner sees the bar's own pop-up at the button's index, as a tap would give it.
        if (bar->tracking >= 0 && reinterpret_cast<HMENU>(wParam) == bar->buttons[bar->tracking].popup)
            lParam = MAKELPARAM(bar->tracking, HIWORD(lParam));
        // The menu reports to the bar as its window, so the message is passed on to the owner,
        // which prepares the items.
        return SendMessageW(bar->owner, WM_INITMENUPOPUP, wParam, lParam);
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(bar->buttons.size());
    case TB_GETBUTTON:
        if (wParam >= bar->buttons.size() || !lParam)
            return FALSE;
        FillButton(bar->buttons[wParam], *reinterpret_cast<TBBUTTON*>(lParam));
        return TRUE;
    case TB_GETBUTTONINFOW:
        return GetButtonInfo(*bar, wParam, reinterpret_cast<TBBUTTONINFOW*>(lParam));
    case TB_SETBUTTONINFOW:
        return SetButtonInfo(*bar, wParam, reinterpret_cast<const TBBUTTONINFOW*>(lParam));
    case TB_GETBUTTONTEXTW: {
        const int index = IndexOfCommand(*bar, wParam);
        if (index < 0)
            return -1;
        const std::wstring& text = bar->buttons[index].text;
        // No length comes with this message, so the sender must provide room for the text and its
        // terminator. A null lParam only asks for the length.
        if (lParam)
            memcpy(reinterpret_cast<wchar_t*>(lParam), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        return static_cast<LRESULT>(text.size());
    }
    case TB_ENABLEBUTTON:
        return SetState(*bar, wParam, TBSTATE_ENABLED, LOWORD(lParam) != 0);
    case TB_HIDEBUTTON:
        return SetState(*bar, wParam, TBSTATE_HIDDEN, LOWORD(lParam) != 0);
    case TB_ISBUTTONENABLED: {
        const int index = IndexOfCommand(*bar, wParam);
        return index >= 0 && (bar->buttons[index].state & TBSTATE_ENABLED);
    }
    case TB_GETSTATE: {
        const int index = IndexOfCommand(*bar, wParam);
        return index < 0 ? -1 : bar->buttons[index].state;
    }
    case TB_SETSTATE: {
        const int index = IndexOfCommand(*bar, wParam);
        if (index < 0)
            return FALSE;
        bar->buttons[index].state = static_cast<BYTE>(LOWORD(lParam));
        WriteRecord(*bar);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case TB_COMMANDTOINDEX:
        return IndexOfCommand(*bar, wParam);
    case TB_GETRECT: {
        const int index = IndexOfCommand(*bar, wParam);
        if (index < 0 || !lParam)
            return FALSE;
        *reinterpret_cast<RECT*>(lParam) = ButtonRect(*bar, index);
        return TRUE;
    }
    case TB_GETITEMRECT:
        if (wParam >= bar->buttons.size() || !lParam)
            return FALSE;
        *reinterpret_cast<RECT*>(lParam) = ButtonRect(*bar, static_cast<int>(wParam));
        return TRUE;
    case SHCMBM_GETSUBMENU: {
        // Here the command comes in lParam, unlike the toolbar messages above.
        const int index = IndexOfCommand(*bar, static_cast<WPARAM>(lParam));
        return index < 0 ? 0 : reinterpret_cast<LRESULT>(bar->buttons[index].popup);
    }
    case SHCMBM_GETMENU:
        return reinterpret_cast<LRESULT>(bar->menu);
    case SHCMBM_OVERRIDEKEY:
        // The device's hardware keys do not exist here; the request is accepted.
        return TRUE;
    case SHCMBM_SETSUBMENU:
        return 0;
    case WM_DESTROY: {
        // Removed only while it still names this window, so another bar's link is left alone.
        if (GetPropW(bar->owner, kOwnerProp) == hwnd)
            RemovePropW(bar->owner, kOwnerProp);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, RecordKey(bar->owner).c_str());
        break;
    }
    case WM_NCDESTROY: {
        // Cleared before the record is deleted, so FromWindow cannot return a dangling pointer.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        for (HMENU m : bar->loadedMenus)
            DestroyMenu(m);
        if (bar->menu)
            DestroyMenu(bar->menu);
        if (bar->font)
            DeleteObject(bar->font);
        delete bar;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool RegisterBarClass()
{
    // Registered once per process; a class that already exists counts as success.
    static const bool registered = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = MenuBarProc;
        // The address of __ImageBase is the handle of the module this code is linked into, which
        // in a DLL differs from the program's.
        wc.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kMenuBarClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

} // namespace

// On success returns TRUE with the bar's handle in hwndMB; on failure hwndMB is null once the
// arguments have passed the check.
extern "C" BOOL WINAPI ShellSHCreateMenuBar(SHMENUBARINFO* pmbi)
{
    // A structure that ends before its last field, clrBk, is accepted too; the colour is read only
    // when cbSize covers it.
    if (!pmbi || pmbi->cbSize < sizeof(SHMENUBARINFO) - sizeof(COLORREF) || !IsWindow(pmbi->hwndParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pmbi->hwndMB = nullptr;
    if (!RegisterBarClass())
        return FALSE;
    auto bar = std::make_unique<MenuBar>();
    bar->owner = pmbi->hwndParent;
    bar->flags = pmbi->dwFlags;
    if (pmbi->cbSize >= sizeof(SHMENUBARINFO))
        bar->background = pmbi->clrBk;
    HINSTANCE inst = pmbi->hInstRes ? pmbi->hInstRes : GetModuleHandleW(nullptr);
    bool loaded = true;
    if (!(pmbi->dwFlags & SHCMBF_EMPTYBAR)) {
        loaded = (pmbi->dwFlags & SHCMBF_HMENU) ? LoadFromMenu(*bar, inst, pmbi->nToolBarId)
                                                : LoadFromMenuBarResource(*bar, inst, pmbi->nToolBarId);
    }
    // No window exists yet, so the menus loaded so far are destroyed here; the record itself goes
    // with the unique_ptr.
    if (!loaded) {
        for (HMENU m : bar->loadedMenus)
            DestroyMenu(m);
        if (bar->menu)
            DestroyMenu(bar->menu);
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    // One bar per owner: a new one replaces the old.
    if (HWND old = ShellSHFindMenuBar(pmbi->hwndParent))
        DestroyWindow(old);

    const int dpi = ShellScreen::Dpi();
    const int height = ShellScreen::BarHeight();
    bar->font = CreateFontW(-MulDiv(9, dpi, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int top = GetSystemMetrics(SM_CYSCREEN) - height;
    // The window takes over ownership through lpCreateParams, so the unique_ptr must let go first.
    MenuBar* raw = bar.release();
    t_barAdopted = false;
    const DWORD style = WS_POPUP | WS_CLIPSIBLINGS | ((pmbi->dwFlags & SHCMBF_HIDDEN) ? 0 : WS_VISIBLE);
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kMenuBarClass, L"", style, 0, top, width, height,
                                pmbi->hwndParent, nullptr, reinterpret_cast<HINSTANCE>(&__ImageBase), raw);
    if (!hwnd) {
        // If WM_NCCREATE ran, WM_NCDESTROY has already deleted the record, and a second delete
        // would corrupt the heap.
        if (!t_barAdopted)
            delete raw;
        return FALSE;
    }
    // Set after the old bar is gone: its WM_DESTROY deletes the registry record under the same
    // owner key and would take the new one with it.
    SetPropW(pmbi->hwndParent, kOwnerProp, hwnd);
    WriteRecord(*raw);
    pmbi->hwndMB = hwnd;
    return TRUE;
}

extern "C" HWND WINAPI ShellSHFindMenuBar(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return nullptr;
    HWND bar = static_cast<HWND>(GetPropW(hwnd, kOwnerProp));
    // The stored handle may be stale or reused by another window, so it counts only if it is alive
    // and owned by this very window.
    if (bar && IsWindow(bar) && GetWindow(bar, GW_OWNER) == hwnd)
        return bar;
    return nullptr;
}
