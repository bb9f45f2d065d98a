/*
 * Decodes the binary tables of components and screen variants and shows the components as a tree
 * of check boxes. The parsers turn the bytes into vectors; InsertItems takes the records over,
 * makes a tree item for each with the record's index as its parameter, and gives out the sizes per
 * variant. Check states live in the tree control and not in the records, so ResetStates has to run
 * after InsertItems before the states mean anything. A click or the space bar goes through
 * ToggleItem, which carries the change along the dependencies and then tells the parent window.
 * The size sum combines these states with the current variant.
 */
#include "FeaturesTree.h"
#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

// Field offsets of a component record.
constexpr size_t kName = 4, kNameSize = 128;
// The description begins where the name ends, 4 + 128 = 132, and itself ends at 132 + 1024 = 1156,
// where the flags start.
constexpr size_t kDescription = 132, kDescriptionSize = 1024;
constexpr size_t kChangeable = 1156, kDefault = 1157, kLevel = 1160;
constexpr size_t kPackage = 1164, kIni = 1688, kKey = 2208, kValue = 2728, kPathSize = 520;
// The second address ends at 7416 + 4168 = 11584, which is kComponentDependencies; moving a field
// means keeping these sums in step.
constexpr size_t kAddress1 = 3248, kAddress2 = 7416, kAddressSize = 4168;

uint32_t Word(const BYTE* p)
{
    uint32_t value;
    // Copying avoids an unaligned read. The caller must have made sure that 4 bytes are there.
    memcpy(&value, p, 4);
    return value;
}

std::wstring Text(const BYTE* p, size_t bytes)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        // The low byte comes first: 41 00 gives "A". Working on byte pairs lets the text start at
        // any address.
        const wchar_t c = static_cast<wchar_t>(p[i] | (p[i + 1] << 8));
        if (!c)
            break;
        text += c;
    }
    // A text without terminator keeps one character less than its field holds.
    if (text.size() * 2 >= bytes)
        text.resize(bytes / 2 - 1);
    return text;
}

} // namespace

std::vector<Component> ParseComponentTable(const BYTE* data, size_t size)
{
    std::vector<Component> records;
    if (!data || size < 8)
        return records;
    // The table starts with two 32-bit words, the record size and the record count, and the
    // records follow at byte 8.
    const size_t recordSize = Word(data);
    size_t count = Word(data + 4);
    // A record longer than this offset holds every fixed field, so the reads below need no checks
    // of their own.
    if (recordSize <= kComponentDependencies)
        return records;
    // The stored count is not relied on: with 24008 bytes and records of 12000, a count of 5
    // becomes 2.
    count = std::min(count, (size - 8) / recordSize);
    for (size_t k = 0; k < count; ++k) {
        const BYTE* r = data + 8 + k * recordSize;
        Component c;
        c.name = Text(r + kName, kNameSize);
        c.description = Text(r + kDescription, kDescriptionSize);
        c.changeable = r[kChangeable] != 0;
        c.byDefault = r[kDefault] != 0;
        c.level = static_cast<int32_t>(Word(r + kLevel));
        c.packageFile = Text(r + kPackage, kPathSize);
        c.iniFile = Text(r + kIni, kPathSize);
        c.settingKey = Text(r + kKey, kPathSize);
        c.settingValue = Text(r + kValue, kPathSize);
        c.address1 = Text(r + kAddress1, kAddressSize);
        c.address2 = Text(r + kAddress2, kAddressSize);
        // Each byte is the index of another record in this table. The list ends at 0xFF or,
        // without one, at the end of the record.
        for (size_t i = kComponentDependencies; i < recordSize && r[i] != 0xFF; ++i)
            c.dependencies.push_back(r[i]);
        records.push_back(std::move(c));
    }
    return records;
}

std::vector<std::wstring> ParseVariantNames(const BYTE* data, size_t size)
{
    std::vector<std::wstring> names;
    if (!data || size < 4)
        return names;
    // The division rounds down, so a name cut off at the end of the data is left out.
    const size_t count = std::min<size_t>(Word(data), (size - 4) / 64);
    for (size_t i = 0; i < count; ++i)
        names.push_back(Text(data + 4 + i * 64, 64));
    return names;
}

std::vector<SIZE> ParseVariantScreens(const BYTE* data, size_t size)
{
    std::vector<SIZE> screens;
    if (!data || size < 4)
        return screens;
    // Each screen takes 8 bytes: 21 bytes of data with a count of 3 give (21 - 4) / 8 = 2 screens.
    const size_t count = std::min<size_t>(Word(data), (size - 4) / 8);
    for (size_t i = 0; i < count; ++i)
        screens.push_back({static_cast<LONG>(Word(data + 4 + i * 8)), static_cast<LONG>(Word(data + 8 + i * 8))});
    return screens;
}

std::vector<uint32_t> ParseSizes(const BYTE* data, size_t size)
{
    std::vector<uint32_t> sizes;
    if (!data || size < 4)
        return sizes;
    const size_t count = std::min<size_t>(Word(data), (size - 4) / 4);
    for (size_t i = 0; i < count; ++i)
        sizes.push_back(Word(data + 4 + i * 4));
    return sizes;
}

size_t MatchScreenVariant(const std::vector<SIZE>& screens, int width, int height)
{
    for (size_t i = 0; i < screens.size(); ++i) {
        const SIZE s = screens[i];
        // A variant of 240 x 320 also matches a device that reports 320 x 240.
        if ((s.cx == width && s.cy == height) || (s.cx == height && s.cy == width))
            return i;
    }
    return 0;
}

std::wstring FormatSpace(uint64_t total)
{
    wchar_t text[64];
    // The limits belong to the smaller unit: 1048576 is shown as "1024 KB" and one byte more as
    // "1.00 MB". Kilobytes are cut, not rounded, so 1536 gives "1 KB".
    if (total > 1048576)
        swprintf(text, 64, L"%.2f MB", static_cast<double>(total) / 1048576.0);
    else if (total > 1024)
        swprintf(text, 64, L"%llu KB", static_cast<unsigned long long>(total / 1024));
    else
        swprintf(text, 64, L"%llu B", static_cast<unsigned long long>(total));
    return text;
}

int GetItemCheckState(HWND tree, HTREEITEM item)
{
    const auto state = static_cast<UINT>(TreeView_GetItemState(tree, item, TVIS_STATEIMAGEMASK));
    // The state image index sits in bits 12 to 15, so 0x2000 gives 2, kStateChecked.
    return static_cast<int>(state >> 12);
}

void CFeaturesTree::InsertItems(std::vector<Component> records, size_t variants,
                                const std::vector<uint32_t>& sizes)
{
    m_records = std::move(records);
    HTREEITEM parent = TVI_ROOT;
    HTREEITEM previous = nullptr;
    int32_t previousLevel = 0;
    size_t next = 0;
    for (size_t k = 0; k < m_records.size(); ++k) {
        Component& c = m_records[k];
        // A deeper record goes under the one just before it, one step down however far its level
        // jumps.
        if (previous && c.level > previousLevel) {
            parent = previous;
        } else if (previous && c.level < previousLevel) {
            HTREEITEM reached = previous;
            // Climbs to the item at the new record's level, whose parent is then the new parent.
            // From level 2 to level 1 that is one step up to a sibling. Climbing past the top ends
            // at the root, and the 64-bit difference cannot overflow for extreme levels.
            for (int64_t up = static_cast<int64_t>(previousLevel) - c.level; up > 0 && reached; --up)
                reached = TreeView_GetParent(m_hWnd, reached);
            parent = reached ? TreeView_GetParent(m_hWnd, reached) : nullptr;
            if (!parent)
                parent = TVI_ROOT;
        }
        TVINSERTSTRUCTW insert = {};
        insert.hParent = parent;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        insert.item.pszText = const_cast<wchar_t*>(c.name.c_str());
        // IndexOf reads this back, so the order of m_records must not change while the items
        // exist.
        insert.item.lParam = static_cast<LPARAM>(k);
        c.item = TreeView_InsertItem(m_hWnd, &insert);
        if (variants) {
            c.sizes.assign(variants, 0);
            // With 3 variants, record 2 takes sizes 6, 7 and 8. A table that ends early leaves the
            // zeros set above.
            for (size_t v = 0; v < variants && next + v < sizes.size(); ++v)
                c.sizes[v] = sizes[next + v];
            next += variants;
        }
        previous = c.item;
        previousLevel = c.level;
    }
    // Every branch open: the tree may have no expand buttons.
    for (const Component& c : m_records)
        if (c.item && TreeView_GetChild(m_hWnd, c.item))
            TreeView_Expand(m_hWnd, c.item, TVE_EXPAND);
}

size_t CFeaturesTree::IndexOf(HTREEITEM item) const
{
    TVITEMW data = {};
    data.mask = TVIF_PARAM;
    data.hItem = item;
    // SIZE_MAX stands for no record; it fails the range checks in RecordOf and IsChosen.
    if (!item || !TreeView_GetItem(m_hWnd, &data))
        return SIZE_MAX;
    return static_cast<size_t>(data.lParam);
}

// The pointer leads into m_records and holds until InsertItems replaces them.
const Component* CFeaturesTree::RecordOf(HTREEITEM item) const
{
    const size_t index = IndexOf(item);
    return index < m_records.size() ? &m_records[index] : nullptr;
}

bool CFeaturesTree::IsChosen(size_t index) const
{
    if (index >= m_records.size() || !m_records[index].item)
        return false;
    const int state = GetItemCheckState(m_hWnd, m_records[index].item);
    return state == kStateChecked || state == kStateFixed;
}

void CFeaturesTree::SetState(HTREEITEM item, int state)
{
    // The macro shifts the state up by 12 bits, the reverse of GetItemCheckState.
    TreeView_SetItemState(m_hWnd, item, INDEXTOSTATEIMAGEMASK(state), TVIS_STATEIMAGEMASK);
}

void CFeaturesTree::ResetBranch(HTREEITEM first)
{
    for (HTREEITEM item = first; item; item = TreeView_GetNextSibling(m_hWnd, item)) {
        // A component that is not on by default starts unchecked even when it cannot be changed;
        // one that is on by default is checked if changeable and fixed if not.
        if (const Component* c = RecordOf(item))
            SetState(item, !c->byDefault ? kStateUnchecked : c->changeable ? kStateChecked : kStateFixed);
        ResetBranch(TreeView_GetChild(m_hWnd, item));
    }
}

void CFeaturesTree::ResetStates()
{
    ResetBranch(TreeView_GetRoot(m_hWnd));
}

void CFeaturesTree::SumBranch(HTREEITEM first, uint64_t& total) const
{
    for (HTREEITEM item = first; item; item = TreeView_GetNextSibling(m_hWnd, item)) {
        const Component* c = RecordOf(item);
        const int state = GetItemCheckState(m_hWnd, item);
        // Fixed items count like checked ones. Without variants the sizes are empty and add
        // nothing.
        if (c && (state == kStateChecked || state == kStateFixed) && m_variant < c->sizes.size())
            total += c->sizes[m_variant];
        SumBranch(TreeView_GetChild(m_hWnd, item), total);
    }
}

void CFeaturesTree::GetRequiredSize(HTREEITEM start, uint64_t& total) const
{
    // For the root or null the whole tree is summed; for another item only what lies beneath it,
    // not the item itself.
    SumBranch(start == TVI_ROOT || !start ? TreeView_GetRoot(m_hWnd) : TreeView_GetChild(m_hWnd, start), total);
}

// Checks what the item needs, and what that needs in turn: if A needs B and B needs C, checking A
// checks B and then C. The caller sets the item's own state beforehand, which is also what stops a
// cycle that leads back to it.
void CFeaturesTree::CheckDependencies(HTREEITEM item)
{
    const Component* c = RecordOf(item);
    if (!c)
        return;
    const std::vector<uint8_t> dependencies = c->dependencies;
    for (uint8_t index : dependencies) {
        // Only items that change are followed, so a cycle ends.
        if (index >= m_records.size() || !m_records[index].item
            || GetItemCheckState(m_hWnd, m_records[index].item) != kStateUnchecked)
            continue;
        SetState(m_records[index].item, kStateChecked);
        CheckDependencies(m_records[index].item);
    }
}

// The reverse of CheckDependencies: with A needing B and B needing C, unchecking C unchecks B and
// then A. It goes through all records whatever the start item is.
void CFeaturesTree::UncheckDependents(HTREEITEM /*start*/, size_t index)
{
    for (size_t k = 0; k < m_records.size(); ++k) {
        const Component& c = m_records[k];
        if (!c.item || GetItemCheckState(m_hWnd, c.item) == kStateUnchecked)
            continue;
        bool depends = false;
        for (uint8_t d : c.dependencies)
            depends = depends || d == index;
        if (!depends)
            continue;
        // The state changes before the recursion, so a cycle of dependencies meets an unchecked
        // item and ends.
        SetState(c.item, kStateUnchecked);
        UncheckDependents(TVI_ROOT, k);
    }
}

void CFeaturesTree::ToggleItem(HTREEITEM item)
{
    const Component* c = RecordOf(item);
    if (!c)
        return;
    // A component that cannot be changed only beeps; no state changes and the parent hears
    // nothing.
    if (!c->changeable) {
        MessageBeep(MB_ICONHAND);
        return;
    }
    const size_t index = IndexOf(item);
    const int state = GetItemCheckState(m_hWnd, item);
    if (state == kStateUnchecked) {
        SetState(item, kStateChecked);
        // The item is already checked here, so a dependency that leads back to it is not followed
        // again.
        CheckDependencies(item);
    } else if (state == kStateChecked) {
        SetState(item, kStateUnchecked);
        UncheckDependents(TVI_ROOT, index);
    }
    ::PostMessageW(GetParent(), WM_FEATURES_CHANGED, 0, 0);
}

LRESULT CFeaturesTree::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& bHandled)
{
    TVHITTESTINFO hit = {};
    // Mouse coordinates are signed; read as unsigned, a negative one would turn into a large
    // positive one.
    hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    HTREEITEM item = TreeView_HitTest(m_hWnd, &hit);
    // Only the check box itself toggles. A click elsewhere goes on to the tree, which selects or
    // expands as usual.
    if (item && (hit.flags & TVHT_ONITEMSTATEICON)) {
        ToggleItem(item);
        return 0;
    }
    // The message map enters a handler with this flag set; clearing it passes the message to the
    // tree's own procedure.
    bHandled = FALSE;
    return 0;
}

LRESULT CFeaturesTree::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
{
    if (wParam == VK_SPACE) {
        // Without a selected item the key does nothing, but it still counts as handled.
        if (HTREEITEM item = TreeView_GetSelection(m_hWnd))
            ToggleItem(item);
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

LRESULT CFeaturesTree::OnChar(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
{
    // The space bar toggles; the tree's incremental search must not see it.
    bHandled = wParam == L' ';
    return 0;
}
