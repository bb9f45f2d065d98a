// The components of a build and the tree of check boxes that chooses them.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <cstdint>
#include <string>
#include <vector>
#include "WinLib.h"

// Sizes of the component table's records and fields, in bytes.
inline constexpr size_t kComponentDependencies = 11584;
inline constexpr UINT WM_FEATURES_CHANGED = WM_APP + 10;

// Tree item check states (state image indexes).
enum : int { kStateUnchecked = 1, kStateChecked = 2, kStateFixed = 3 };

// One record of the component table as the program keeps it.
struct Component {
    HTREEITEM item = nullptr;
    std::wstring name;
    std::wstring description;
    bool changeable = false;
    bool byDefault = false;
    int32_t level = 0;
    std::wstring packageFile;
    std::wstring iniFile;
    std::wstring settingKey;
    std::wstring settingValue;
    std::wstring address1;
    std::wstring address2;
    std::vector<uint8_t> dependencies;
    std::vector<uint32_t> sizes; // one per screen variant; empty without variants
};

// The table's records; none when the record size leaves no room for dependencies. The count is
// clamped to the records present and texts end inside their fields.
std::vector<Component> ParseComponentTable(const BYTE* data, size_t size);
// FILE 127: names of 64 bytes; FILE 132: width and height pairs; FILE 128: sizes. Counts are
// clamped to what is present.
std::vector<std::wstring> ParseVariantNames(const BYTE* data, size_t size);
std::vector<SIZE> ParseVariantScreens(const BYTE* data, size_t size);
std::vector<uint32_t> ParseSizes(const BYTE* data, size_t size);
// The first variant whose screen matches the device in either orientation; 0 when none does.
size_t MatchScreenVariant(const std::vector<SIZE>& screens, int width, int height);
// "1024 B", "1 KB", "1.00 MB".
std::wstring FormatSpace(uint64_t total);

int GetItemCheckState(HWND tree, HTREEITEM item);

class CFeaturesTree : public CWindowImpl<CFeaturesTree> {
public:
    DECLARE_WND_CLASS(L"LtlyFeaturesTree")

    // Takes the records and gives each its slice of sizes (variants per record, in order; what is
    // missing is 0); inserts one item per record.
    void InsertItems(std::vector<Component> records, size_t variants, const std::vector<uint32_t>& sizes);
    void ResetStates();
    void GetRequiredSize(HTREEITEM start, uint64_t& total) const;
    void CheckDependencies(HTREEITEM item);
    void UncheckDependents(HTREEITEM start, size_t index);
    void ToggleItem(HTREEITEM item);

    const std::vector<Component>& Records() const { return m_records; }
    size_t CurrentVariant() const { return m_variant; }
    void SetCurrentVariant(size_t variant) { m_variant = variant; }
    // The record of an item, or null.
    const Component* RecordOf(HTREEITEM item) const;
    // Whether the component at index counts as chosen.
    bool IsChosen(size_t index) const;

    BEGIN_MSG_MAP(CFeaturesTree)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
        MESSAGE_HANDLER(WM_CHAR, OnChar)
    END_MSG_MAP()

private:
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnChar(UINT, WPARAM, LPARAM, BOOL&);
    void SetState(HTREEITEM item, int state);
    size_t IndexOf(HTREEITEM item) const;
    void ResetBranch(HTREEITEM first);
    void SumBranch(HTREEITEM first, uint64_t& total) const;

    std::vector<Component> m_records;
    size_t m_variant = 0;
};
