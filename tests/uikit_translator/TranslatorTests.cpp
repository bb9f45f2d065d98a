// The text translator: map growth and probes, the text rules, and menus, dialogs and combo boxes
// changed in place.
#include <gtest/gtest.h>
#include "OrnLocalizerAPI.h"
#include "TestSupport.h"
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Keys and values the maps point into stay alive for the whole test.
std::vector<std::wstring> Words(const wchar_t* prefix, int count)
{
    std::vector<std::wstring> words;
    // The number is appended to the prefix: L"key" with a count of 3 gives key0, key1 and key2.
    for (int i = 0; i < count; ++i)
        words.push_back(prefix + std::to_wstring(i));
    return words;
}

std::wstring ComboText(HWND combo, int index)
{
    const LRESULT len = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    // CB_ERR is negative, so a wrong index shows up as a text that differs from the expected one
    // instead of giving a huge size.
    if (len < 0)
        return L"<none>";
    // One more than the length, because the control also writes the terminating zero; the resize
    // below drops it again.
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(len));
    return text;
}

std::wstring WindowText(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring MenuText(HMENU menu, UINT pos)
{
    wchar_t text[128] = {};
    GetMenuStringW(menu, pos, text, 128, MF_BYPOSITION);
    return text;
}

class CFilledLocalizer : public COrnLocalizerAPI {
public:
    // Key and value are stored as pointers, so both must outlive the localizer's use; literals do.
    // The assertion catches a failed insert here, before it could look like a missing translation.
    void Add(const wchar_t* key, const wchar_t* value) { ASSERT_TRUE(Map().Insert(key, value)); }
};

} // namespace

TEST(StringMap, HashIsFiveTimesPlusThirtySevenTimesEachCharacter)
{
    // Null and the empty string hash alike, to 0.
    EXPECT_EQ(CStringPtrMap::HashString(nullptr), 0u);
    EXPECT_EQ(CStringPtrMap::HashString(L""), 0u);
    EXPECT_EQ(CStringPtrMap::HashString(L"A"), 65u * 37);
    // Each step multiplies the sum so far by 5, so the order of the characters counts: 65 * 37 =
    // 2405, times 5 is 12025, plus 66 * 37 = 2442 gives 14467.
    EXPECT_EQ(CStringPtrMap::HashString(L"AB"), 65u * 37 * 5 + 66u * 37);
}

TEST(StringMap, GrowsWhenHalfFullAndKeepsEveryKey)
{
    // Exponent 0 and 3 start below one group of slots; 5 is the default.
    struct Case {
        int requested;
        int inserts;
        uint32_t exponent;
    };
    // The table has 2^exponent slots and may be at most half full. With exponent 5, 16 keys fit
    // into 32 slots and the 17th needs 64, exponent 6; 600 keys are more than half of 1024, so 10
    // becomes 11.
    const Case cases[] = {{0, 1, 1}, {0, 2, 2}, {3, 4, 3}, {3, 5, 4}, {5, 16, 5}, {5, 17, 6}, {10, 600, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested " << c.requested << " inserts " << c.inserts);
        CStringPtrMap map(c.requested);
        const auto keys = Words(L"key", c.inserts);
        const auto values = Words(L"value", c.inserts);
        for (int i = 0; i < c.inserts; ++i)
            ASSERT_TRUE(map.Insert(keys[i].c_str(), values[i].c_str()));
        // Growing happens during the inserts, so the lookups below also prove that the keys were
        // carried over to the larger table.
        EXPECT_EQ(map.Exponent(), c.exponent);
        EXPECT_EQ(map.Count(), c.inserts);
        for (int i = 0; i < c.inserts; ++i) {
            const wchar_t* found = nullptr;
            ASSERT_TRUE(map.Lookup(keys[i].c_str(), &found));
            // Compares addresses, not texts: the map must hand back the very pointer it was given.
            EXPECT_EQ(found, values[i].c_str());
        }
        // A null result pointer is allowed when only the presence of a key matters.
        EXPECT_FALSE(map.Lookup(L"absent", nullptr));
    }
}

TEST(StringMap, SameKeyTwiceKeepsOneEntryWithTheSecondValue)
{
    CStringPtrMap map;
    // Two strings with the same text at different addresses, so the second insert finds the first
    // entry only if keys are compared by their characters.
    const std::wstring key = L"OK", again = L"OK";
    ASSERT_TRUE(map.Insert(key.c_str(), L"first"));
    ASSERT_TRUE(map.Insert(again.c_str(), L"second"));
    const wchar_t* found = nullptr;
    ASSERT_TRUE(map.Lookup(L"OK", &found));
    EXPECT_STREQ(found, L"second");
    EXPECT_EQ(map.Count(), 1);
}

TEST(GenericMap, FailsWithoutFunctionsOrBeyondTheLargestTable)
{
    // A generic map has no functions of its own for its keys, so both calls have to fail rather
    // than use the arguments.
    CGenericMap bare;
    EXPECT_FALSE(bare.Insert("k", "v"));
    EXPECT_FALSE(bare.Lookup("k", nullptr));

    CStringPtrMap map;
    // The refused size leaves the map without an array, and a lookup in that state has to report a
    // missing key.
    EXPECT_FALSE(map.Grow(25));
    EXPECT_FALSE(map.Lookup(L"k", nullptr));
    // Growing to the exponent it has while there is no array still makes one.
    EXPECT_TRUE(map.Grow(0));
    EXPECT_TRUE(map.Insert(L"k", L"v"));
    // Clearing also takes the exponent back to 0, not just the count, and the map can still be
    // asked afterwards.
    map.Clear();
    EXPECT_EQ(map.Exponent(), 0u);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_FALSE(map.Lookup(L"k", nullptr));
}

TEST(Localizer, TextRules)
{
    CFilledLocalizer localizer;
    localizer.Add(L"Yes", L"Ja");
    localizer.Add(L"Empty", L"");
    localizer.Add(L"Menu\x07" L"Item", L"Eintrag");
    struct Case {
        const wchar_t* text;
        const wchar_t* shown;
    };
    // The whole text is looked up first, BEL included, which is why Menu BEL Item has its own
    // translation. An empty translation counts as none. Without an entry the text up to and
    // including the first BEL is dropped, and a later BEL stays.
    const Case cases[] = {
        {nullptr, L""},
        {L"", L""},
        {L"Plain", L"Plain"},
        {L"Yes", L"Ja"},
        {L"Empty", L"Empty"},
        {L"one\x07two", L"two"},
        {L"one\x07two\x07three", L"two\x07three"},
        {L"Empty\x07shown", L"shown"},
        {L"Menu\x07" L"Item", L"Eintrag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : L"(null)");
        EXPECT_STREQ(localizer.Translate(c.text), c.shown);
    }
    const wchar_t* plain = L"Plain";
    // An untranslated text comes back as the same pointer, so the result lives only as long as the
    // caller's text.
    EXPECT_EQ(localizer.Translate(plain), plain);
}

TEST(Localizer, BufferAndStringCopiesAreBounded)
{
    CFilledLocalizer localizer;
    localizer.Add(L"Ten", L"0123456789");
    wchar_t buffer[8] = {L'x', L'x', L'x', L'x', L'x'};
    // The size counts the terminating zero: 4 leaves room for three characters, and the return
    // value is the number copied without the zero. The x at index 4 shows that nothing is written
    // past the given size.
    EXPECT_EQ(localizer.TranslateToBuffer(L"Ten", buffer, 4), 3);
    EXPECT_STREQ(buffer, L"012");
    EXPECT_EQ(buffer[4], L'x');
    // A null buffer or a size of zero or less copies nothing and returns 0.
    EXPECT_EQ(localizer.TranslateToBuffer(L"Ten", nullptr, 4), 0);
    EXPECT_EQ(localizer.TranslateToBuffer(L"Ten", buffer, 0), 0);
    EXPECT_EQ(localizer.TranslateToBuffer(L"Ten", buffer, -1), 0);

    const std::wstring longText(2000, L'a');
    localizer.Add(L"Long", longText.c_str());
    // TranslateString also cuts: of 2000 letters 1023 come back.
    EXPECT_EQ(localizer.TranslateString(L"Long"), std::wstring(1023, L'a'));
    EXPECT_EQ(localizer.TranslateString(std::wstring(L"Ten")), L"0123456789");
}

TEST(Localizer, ProcessWideInstanceIsOneObjectWithTheLargeTable)
{
    EXPECT_EQ(&GetLocalizer(), &GetLocalizer());
    EXPECT_STREQ(GetLocalizer().Translate(L"a\x07" L"b"), L"b");
}

class LocalizerWindows : public testing::Test {
protected:
    void SetUp() override
    {
        m_dialog = CreateWindowExW(0, L"Static", L"Settings", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_dialog);
        m_label = CreateWindowExW(0, L"Static", L"Name", WS_CHILD, 0, 0, 50, 20, m_dialog, nullptr, nullptr, nullptr);
        m_belLabel = CreateWindowExW(0, L"Button", L"a\x07" L"b", WS_CHILD, 0, 0, 50, 20, m_dialog, nullptr, nullptr, nullptr);
        m_combo = CreateWindowExW(0, L"ComboBox", L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 100, m_dialog, nullptr, nullptr, nullptr);
        const wchar_t* items[] = {L"Daily", L"Weekly", L"a\x07" L"b", L"Monthly"};
        for (int i = 0; i < 4; ++i) {
            SendMessageW(m_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
            // The index matches the item just added because the box is not sorted. The distinct
            // data values show later whether each item kept its own.
            SendMessageW(m_combo, CB_SETITEMDATA, i, 100 + i);
        }
        // Selects an item that the filled map translates, so keeping the selection is tested where
        // the item itself changes.
        SendMessageW(m_combo, CB_SETCURSEL, 1, 0);
    }
    void TearDown() override { DestroyWindow(m_dialog); }

    HWND m_dialog = nullptr;
    HWND m_label = nullptr;
    HWND m_belLabel = nullptr;
    HWND m_combo = nullptr;
};

TEST_F(LocalizerWindows, EmptyMapChangesNothingEvenWithBel)
{
    COrnLocalizerAPI localizer;
    localizer.TranslateDialog(m_dialog);
    EXPECT_EQ(WindowText(m_dialog), L"Settings");
    // Translate would shorten this text even without entries; with an empty map the window
    // functions must leave it alone.
    EXPECT_EQ(WindowText(m_belLabel), L"a\x07" L"b");
    EXPECT_EQ(ComboText(m_combo, 2), L"a\x07" L"b");
    EXPECT_EQ(SendMessageW(m_combo, CB_GETCURSEL, 0, 0), 1);
}

TEST_F(LocalizerWindows, FilledMapChangesDialogTextsAndComboItemsKeepingSelectionAndData)
{
    CFilledLocalizer localizer;
    localizer.Add(L"Settings", L"Einstellungen");
    localizer.Add(L"Name", L"Bezeichnung");
    localizer.Add(L"Weekly", L"Wöchentlich");
    localizer.Add(L"Monthly", L"Monatlich");
    localizer.TranslateDialog(m_dialog);
    EXPECT_EQ(WindowText(m_dialog), L"Einstellungen");
    EXPECT_EQ(WindowText(m_label), L"Bezeichnung");
    // The BEL item has no entry and stays whole, also with a filled map.
    const wchar_t* expected[] = {L"Daily", L"Wöchentlich", L"a\x07" L"b", L"Monatlich"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ComboText(m_combo, i), expected[i]);
        // A combo box has no message that changes an item's text, so an item has to be removed and
        // inserted again; its data and the selection are lost unless they are put back.
        EXPECT_EQ(SendMessageW(m_combo, CB_GETITEMDATA, i, 0), 100 + i);
    }
    EXPECT_EQ(SendMessageW(m_combo, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(m_combo, CB_GETCURSEL, 0, 0), 1);
}

TEST_F(LocalizerWindows, ComboItemTooLongToReadStays)
{
    const std::wstring huge(5000, L'z');
    // Inserted at the front, which moves Daily from index 0 to 1.
    SendMessageW(m_combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(huge.c_str()));
    SendMessageW(m_combo, CB_SETITEMDATA, 0, 7);
    CFilledLocalizer localizer;
    // The map does have an entry for the long text, so it stays because of its length and not for
    // want of a translation.
    localizer.Add(huge.c_str(), L"short");
    localizer.Add(L"Daily", L"Täglich");
    localizer.TranslateComboBox(m_combo);
    EXPECT_EQ(ComboText(m_combo, 0), huge);
    EXPECT_EQ(SendMessageW(m_combo, CB_GETITEMDATA, 0, 0), 7);
    // The items after the skipped one are still translated.
    EXPECT_EQ(ComboText(m_combo, 1), L"Täglich");
}

TEST(LocalizerMenus, ItemsAndSubmenusDepthFirstSeparatorsAndBelKept)
{
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 11, L"Copy");
    AppendMenuW(sub, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(sub, MF_STRING, 12, L"a\x07" L"b");
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"Open");
    // With MF_POPUP the id argument carries the submenu's handle, and the submenu then belongs to
    // the menu: destroying the menu at the end destroys both.
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Edit");
    AppendMenuW(menu, MF_STRING, 2, L"Exit");

    COrnLocalizerAPI empty;
    empty.TranslateMenu(menu);
    EXPECT_EQ(MenuText(sub, 2), L"a\x07" L"b");

    CFilledLocalizer localizer;
    localizer.Add(L"Open", L"Öffnen");
    localizer.Add(L"Edit", L"Bearbeiten");
    localizer.Add(L"Copy", L"Kopieren");
    // An empty translation must not blank the item; it keeps Exit.
    localizer.Add(L"Exit", L"");
    localizer.TranslateMenu(menu);
    EXPECT_EQ(MenuText(menu, 0), L"Öffnen");
    EXPECT_EQ(MenuText(menu, 1), L"Bearbeiten");
    EXPECT_EQ(MenuText(menu, 2), L"Exit");
    EXPECT_EQ(MenuText(sub, 0), L"Kopieren");
    // Only the texts may change: the command id, the submenu handle and the number of items,
    // separator included, stay as they were.
    EXPECT_EQ(GetMenuItemID(sub, 0), 11u);
    EXPECT_EQ(GetSubMenu(menu, 1), sub);
    EXPECT_EQ(GetMenuItemCount(sub), 3);
    DestroyMenu(menu);
}

TEST(TranslatorAlone, ProgramOfTheLibraryAloneLinksAndRuns)
{
    CProgram program;
    ASSERT_TRUE(program.Start(L"translator_alone.exe"));
    // The program returns 0 when both of its translations match, 1 for a wrong text and 2 when the
    // insert fails. The wait is given a limit of 20000 so that a hanging program cannot block the
    // run.
    EXPECT_EQ(program.Wait(20000), 0u);
}
