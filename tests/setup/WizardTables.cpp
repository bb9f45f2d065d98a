// The wizard's tables and addresses in process: component tables, variants, sizes, the tree's
// states and dependencies, the space text and the finish page's address.
#include <gtest/gtest.h>
#include "Wizard/Browser.h"
#include "Wizard/FeaturesTree.h"
#include <commctrl.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds component tables, variant lists and size lists as raw bytes, feeds them to the wizard's
// parsers, and checks what comes out, including counts and lengths that do not agree with the
// data. The tree tests go one step further: Fill turns Rec entries into bytes, parses them,
// inserts the records into a real tree control and resets the check states, so it must run before
// states or totals are read. From then on ToggleItem and SetCurrentVariant change the fixture's
// one tree, and each expectation builds on the steps before it. The remaining tests pass plain
// values to the space text and address functions.
constexpr size_t kRecordSize = 11584 + 8;

struct Rec {
    // The index of a Rec in its vector is the number that other records' deps refer to.
    const wchar_t* name;
    int level;
    bool changeable;
    bool byDefault;
    std::vector<uint8_t> deps; // written as they stand: no 0xFF is added
};

// Writes UTF-16 little endian without a terminator, so the target must already be zeroed after the
// text and large enough to hold it.
void PutText(std::vector<uint8_t>& bytes, size_t at, const wchar_t* text)
{
    for (size_t i = 0; text[i]; ++i) {
        bytes[at + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[at + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// Layout: a header of record size and count, 4 bytes each, then the records from offset 8. The
// count defaults to the real number; a test passes another one, such as 1000 for two records, to
// make the header disagree with the data.
std::vector<uint8_t> Table(const std::vector<Rec>& recs, size_t recordSize = kRecordSize, int count = -1)
{
    std::vector<uint8_t> bytes(8 + recs.size() * recordSize, 0);
    const uint32_t size = static_cast<uint32_t>(recordSize);
    const uint32_t n = count < 0 ? static_cast<uint32_t>(recs.size()) : static_cast<uint32_t>(count);
    memcpy(bytes.data(), &size, 4);
    memcpy(bytes.data() + 4, &n, 4);
    for (size_t k = 0; k < recs.size(); ++k) {
        const size_t r = 8 + k * recordSize;
        PutText(bytes, r + 4, recs[k].name);
        bytes[r + 1156] = recs[k].changeable;
        bytes[r + 1157] = recs[k].byDefault;
        memcpy(bytes.data() + r + 1160, &recs[k].level, 4);
        // The bound keeps dependencies inside their own record: with a record size of 11584 it
        // fails at once and none are written.
        for (size_t i = 0; i < recs[k].deps.size() && 11584 + i < recordSize; ++i)
            bytes[r + 11584 + i] = recs[k].deps[i];
    }
    return bytes;
}

// Emits the low byte first, so 240 becomes F0 00 00 00.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// A tree control in a window of its own, taken over by CFeaturesTree.
class FeaturesTree : public testing::Test {
protected:
    void SetUp() override
    {
        // The tree view class has to be registered before a window of that class can be created.
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
        HWND control = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 300, parent,
                                       nullptr, nullptr, nullptr);
        ASSERT_TRUE(tree.SubclassWindow(control));
    }
    // Destroying the parent also destroys the child tree control, and this happens while the tree
    // member that subclassed it still exists.
    void TearDown() override { DestroyWindow(parent); }

    // The sizes run record by record with one value per variant, so with two variants record k
    // starts at index 2 * k.
    void Fill(const std::vector<Rec>& recs, size_t variants = 0, const std::vector<uint32_t>& sizes = {})
    {
        const auto bytes = Table(recs);
        tree.InsertItems(ParseComponentTable(bytes.data(), bytes.size()), variants, sizes);
        tree.ResetStates();
    }
    // The tests see 1 for unchecked, 2 for checked and 3 for checked but not changeable.
    int State(size_t k) { return GetItemCheckState(tree.m_hWnd, tree.Records()[k].item); }
    std::vector<int> States()
    {
        std::vector<int> states;
        for (size_t k = 0; k < tree.Records().size(); ++k)
            states.push_back(State(k));
        return states;
    }
    // The sum is handed back through the reference argument, which starts at 0 here.
    uint64_t Total()
    {
        uint64_t total = 0;
        tree.GetRequiredSize(TVI_ROOT, total);
        return total;
    }

    HWND parent = nullptr;
    CFeaturesTree tree;
};

} // namespace

TEST(ComponentTable, SizesAndCountsAreCheckedAndNothingIsReadBeyondTheResource)
{
    const std::vector<Rec> two = {{L"A", 0, true, true, {1, 0xFF}}, {L"B", 0, true, false, {0xFF}}};
    {
        const auto bytes = Table(two);
        const auto records = ParseComponentTable(bytes.data(), bytes.size());
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].name, L"A");
        // The closing 0xFF ends the list and is not itself a dependency.
        EXPECT_EQ(records[0].dependencies, std::vector<uint8_t>{1});
        EXPECT_TRUE(records[1].dependencies.empty());
    }
    // A record size that leaves no room for dependencies gives no components.
    const auto small = Table(two, 11584);
    EXPECT_TRUE(ParseComponentTable(small.data(), small.size()).empty());
    // A count past the end: only the records present.
    const auto over = Table(two, kRecordSize, 1000);
    EXPECT_EQ(ParseComponentTable(over.data(), over.size()).size(), 2u);
    // Cut inside the second record: only the first.
    auto cut = Table(two);
    // One missing byte is enough to make the second record incomplete, and an incomplete record is
    // dropped whole.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(ParseComponentTable(cut.data(), cut.size()).size(), 1u);
    // Without 0xFF the list ends at the record's end; a name filling its field is cut inside it.
    std::vector<uint8_t> full(8 + kRecordSize, 0x41);
    const uint32_t header[2] = {kRecordSize, 1};
    memcpy(full.data(), header, 8);
    const auto records = ParseComponentTable(full.data(), full.size());
    ASSERT_EQ(records.size(), 1u);
    // Eight bytes lie between offset 11584 and the record's end, and all eight are taken as
    // indexes.
    EXPECT_EQ(records[0].dependencies.size(), kRecordSize - 11584);
    EXPECT_EQ(records[0].name.size(), 63u);
    EXPECT_EQ(records[0].description.size(), 511u);
}

TEST(ComponentTable, VariantListsAreClampedAndScreensMatchEitherOrientation)
{
    std::vector<uint8_t> names = Words({5});
    // The list claims five names but has room for two of 64 bytes each, at offsets 4 and 68.
    names.resize(4 + 64 * 2, 0);
    PutText(names, 4, L"240x320");
    PutText(names, 68, L"480x640");
    const auto parsed = ParseVariantNames(names.data(), names.size());
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1], L"480x640");

    // Nine screens are claimed, but five numbers follow: two full pairs and a lone 240, which is
    // dropped.
    const auto screensBytes = Words({9, 240, 320, 480, 640, 240});
    const auto screens = ParseVariantScreens(screensBytes.data(), screensBytes.size());
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(MatchScreenVariant(screens, 320, 240), 0u);
    EXPECT_EQ(MatchScreenVariant(screens, 640, 480), 1u);
    // No listed screen is 240x240, and the result is then the first variant.
    EXPECT_EQ(MatchScreenVariant(screens, 240, 240), 0u);

    const auto sizesBytes = Words({4, 10, 20});
    EXPECT_EQ(ParseSizes(sizesBytes.data(), sizesBytes.size()), (std::vector<uint32_t>{10, 20}));
    // Three bytes cannot even hold the count.
    EXPECT_TRUE(ParseSizes(sizesBytes.data(), 3).empty());
}

TEST(SpaceText, BytesKilobytesAndMegabytes)
{
    // A unit is left only above 1024 of it: 1024 stays in bytes while 1025 becomes 1 KB. Megabytes
    // are the largest unit, so 5368709120 / 1048576 gives 5120.00 MB.
    const struct {
        uint64_t total;
        const wchar_t* text;
    } cases[] = {{0, L"0 B"}, {1024, L"1024 B"}, {1025, L"1 KB"}, {1048576, L"1024 KB"},
                 {1048577, L"1.00 MB"}, {5368709120ull, L"5120.00 MB"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatSpace(c.total), c.text) << c.total;
}

TEST_F(FeaturesTree, LevelsGiveParentsAndALevelWithoutParentGetsTheRoot)
{
    Fill({{L"A", 0, true, true, {0xFF}}, {L"A1", 1, true, true, {0xFF}}, {L"A1a", 2, true, true, {0xFF}},
          {L"A2", 1, true, true, {0xFF}}, {L"B", 0, true, true, {0xFF}}, {L"C", -3, true, true, {0xFF}}});
    const auto& r = tree.Records();
    HWND t = tree.m_hWnd;
    EXPECT_EQ(TreeView_GetParent(t, r[0].item), nullptr);
    EXPECT_EQ(TreeView_GetParent(t, r[1].item), r[0].item);
    EXPECT_EQ(TreeView_GetParent(t, r[2].item), r[1].item);
    EXPECT_EQ(TreeView_GetParent(t, r[3].item), r[0].item);
    EXPECT_EQ(TreeView_GetParent(t, r[4].item), nullptr);
    EXPECT_EQ(TreeView_GetParent(t, r[5].item), nullptr);
    // A1a lies between the two in the table but is a child of A1, so A2 is the next sibling.
    EXPECT_EQ(TreeView_GetNextSibling(t, r[1].item), r[3].item);
}

TEST_F(FeaturesTree, StatesDependenciesAndDependents)
{
    // 0 fixed and checked; 1 needs 2; 3 needs 1 and is not changeable; 4 unchecked.
    Fill({{L"Base", 0, false, true, {0xFF}}, {L"One", 0, true, false, {2, 0xFF}}, {L"Two", 0, true, false, {0xFF}},
          {L"Three", 0, false, true, {1, 0xFF}}, {L"Four", 0, true, false, {0xFF}}});
    // Resetting applies each record's own default and does not follow dependencies: Three starts
    // checked although One, which it needs, is not.
    EXPECT_EQ(States(), (std::vector<int>{3, 1, 1, 3, 1}));
    tree.ToggleItem(tree.Records()[1].item);
    EXPECT_EQ(States(), (std::vector<int>{3, 2, 2, 3, 1}));
    // Unchecking 2 unchecks 1, which unchecks 3 although it is not changeable.
    tree.ToggleItem(tree.Records()[2].item);
    EXPECT_EQ(States(), (std::vector<int>{3, 1, 1, 1, 1}));
    // Checking 1 again checks its dependency, not its dependent.
    tree.ToggleItem(tree.Records()[1].item);
    EXPECT_EQ(States(), (std::vector<int>{3, 2, 2, 1, 1}));
    // A not-changeable item keeps its state.
    tree.ToggleItem(tree.Records()[0].item);
    EXPECT_EQ(State(0), 3);
}

TEST_F(FeaturesTree, CyclesSelfDependenciesAndIndexesOutOfRangeEnd)
{
    // A needs B, itself and index 200, which does not exist; B needs A. Both directions of the
    // walk must end.
    Fill({{L"A", 0, true, false, {1, 0, 200, 0xFF}}, {L"B", 0, true, false, {0, 0xFF}}});
    tree.ToggleItem(tree.Records()[0].item);
    EXPECT_EQ(States(), (std::vector<int>{2, 2}));
    tree.ToggleItem(tree.Records()[1].item);
    EXPECT_EQ(States(), (std::vector<int>{1, 1}));
}

TEST_F(FeaturesTree, RequiredSizeOfTheCurrentVariantAndMissingSizesAreZero)
{
    // Two variants; the last record's second size is missing.
    Fill({{L"A", 0, true, true, {0xFF}}, {L"B", 1, true, true, {0xFF}}, {L"C", 0, true, false, {0xFF}}}, 2,
         {1000, 2000, 24, 48, 5000});
    // 1000 + 24: B is a child of A and is counted as well, while C is unchecked.
    EXPECT_EQ(Total(), 1024u);
    tree.SetCurrentVariant(1);
    EXPECT_EQ(Total(), 2048u);
    tree.ToggleItem(tree.Records()[2].item);
    // C is now checked, but its size for this variant is missing and adds 0.
    EXPECT_EQ(Total(), 2048u);
    tree.SetCurrentVariant(0);
    // The check marks outlast the change of variant: 1000 + 24 + 5000.
    EXPECT_EQ(Total(), 6024u);
}

TEST(FinishAddress, EncodedQueryOnlyOverHttpsAndNothingWithoutAChoice)
{
    const std::wstring base = L"https://www.ornlabs.example";
    FinishChoice choice;
    choice.updates = true;
    choice.products = true;
    choice.email = L"a b&c@x.y";
    EXPECT_EQ(FinishPageAddress(choice, 7, base, base),
              L"https://www.ornlabs.example/support/installer.asp?product_id=7&email=a%20b%26c%40x.y&products=yes&updates=yes");
    choice = {};
    choice.newsletter = true;
    // The & and = are encoded, so the text stays one value and cannot add a second newsletter
    // parameter; an unencoded # would cut off the rest of the query.
    choice.email = L"x&newsletter=no#";
    EXPECT_EQ(FinishPageAddress(choice, 1, base, base),
              L"https://www.ornlabs.example/support/installer.asp?product_id=1&email=x%26newsletter%3Dno%23&newsletter=yes");
    // Only the product list.
    choice = {};
    choice.products = true;
    choice.email = L"ignored@x.y";
    EXPECT_EQ(FinishPageAddress(choice, 1, base, base), L"https://www.ornlabs.example/products");
    // Nothing chosen, or a build address that is not secure: nothing opens.
    EXPECT_EQ(FinishPageAddress(FinishChoice{}, 1, base, base), L"");
    EXPECT_EQ(FinishPageAddress(choice, 1, base, L"http://www.ornlabs.example"), L"");
    // The e-mail is cut to 254 characters.
    choice = {};
    choice.updates = true;
    choice.email = std::wstring(2000, L'e');
    const std::wstring address = FinishPageAddress(choice, 1, base, base);
    // The letter e needs no encoding, and the & right after the run shows that exactly 254 are
    // kept.
    EXPECT_NE(address.find(L"email=" + std::wstring(254, L'e') + L"&updates=yes"), std::wstring::npos);
}

TEST(MakerAddresses, LinesByName)
{
    const std::wstring lines = L"site=https://a.example\r\nsubscribe=https://b.example\r\n";
    EXPECT_EQ(FindMakerAddress(lines, L"site"), L"https://a.example");
    EXPECT_EQ(FindMakerAddress(lines, L"subscribe"), L"https://b.example");
    EXPECT_EQ(FindMakerAddress(lines, L"products"), L"");
    // A name must match in full: "sit" is only the beginning of "site".
    EXPECT_EQ(FindMakerAddress(lines, L"sit"), L"");
}
