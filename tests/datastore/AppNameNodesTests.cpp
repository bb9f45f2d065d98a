// Application name nodes in the shared heap, the reserved node and the start-up check.
#include "AppNameNodes.h"
#include "DataStoreFixture.h"
#include "SharedHeap.h"
#include <vector>

TEST(AppNameNodes, InterningIgnoresCaseAndKeepsTheFirstSpelling)
{
    const AppNameNode* first = InternAppName(L"\\Windows\\CaseTest.exe");
    EXPECT_EQ(first, InternAppName(L"\\WINDOWS\\casetest.EXE"));
    EXPECT_EQ(first, FindAppName(L"\\windows\\CASETEST.exe"));
    EXPECT_EQ(L"\\Windows\\CaseTest.exe", GetAppNodeName(first));
    EXPECT_TRUE(SharedHeapContains(first, sizeof(AppNameNode)));
}

TEST(AppNameNodes, LongNameIsStoredAsItsFirst259Characters)
{
    const std::wstring name = L"\\Program Files\\" + std::wstring(285, L'x');
    const AppNameNode* node = InternAppName(name);
    EXPECT_EQ(name.substr(0, 259), GetAppNodeName(node));
    EXPECT_EQ(L'\0', node->name[259]);
    EXPECT_EQ(node, InternAppName(name));
    EXPECT_EQ(node, FindAppName(name));
}

TEST(AppNameNodes, NewNodesAreLinkedRightAfterTheHead)
{
    // The node reserved before any other is the head for the life of the program.
    const AppNameNode* head = GetAppNameListHead();
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(L"system", GetAppNodeName(head));
    EXPECT_EQ(head, GetReservedAppNode());

    const AppNameNode* a = InternAppName(L"\\Windows\\link-a.exe");
    EXPECT_EQ(a, GetNextAppNameNode(head));
    const AppNameNode* b = InternAppName(L"\\Windows\\link-b.exe");
    EXPECT_EQ(b, GetNextAppNameNode(head));
    EXPECT_EQ(a, GetNextAppNameNode(b));
    EXPECT_EQ(head, GetAppNameListHead());
}

TEST(AppNameNodes, UnknownNameIsNotFound)
{
    EXPECT_EQ(nullptr, FindAppName(L"\\Windows\\never-interned.exe"));
}

TEST(AppNameNodes, FullHeapGivesTheReservedNode)
{
    ASSERT_TRUE(StartAppNameNodes());
    const AppNameNode* before = InternAppName(L"\\Windows\\before-full.exe");
    std::vector<void*> blocks;
    for (DWORD size = 64 * 1024; size >= 8; size /= 2)
        while (void* block = SharedHeapAlloc(size))
            blocks.push_back(block);

    const AppNameNode* after = InternAppName(L"\\Windows\\after-full.exe");
    EXPECT_EQ(GetReservedAppNode(), after);
    EXPECT_EQ(L"system", GetAppNodeName(after));
    EXPECT_EQ(nullptr, FindAppName(L"\\Windows\\after-full.exe"));
    EXPECT_EQ(before, InternAppName(L"\\Windows\\before-full.exe"));

    for (void* block : blocks)
        SharedHeapFree(block);
    EXPECT_NE(GetReservedAppNode(), InternAppName(L"\\Windows\\after-full.exe"));
}

TEST(AppNameNodes, StartUpCheckFailsWhileAnotherProgramHoldsTheHeap)
{
    ASSERT_TRUE(StartAppNameNodes());
    ASSERT_EQ(0u, RunInChildProcess(L"AppNameNodesChild.DISABLED_HeapTaken"));
    // A name that matches no test must not pass for a child that ran it.
    EXPECT_EQ(kChildRanNoTest, RunInChildProcess(L"AppNameNodesChild.DISABLED_NoSuchTest"));
}

// Run only by the test above, in a process of its own.
TEST(AppNameNodesChild, DISABLED_HeapTaken)
{
    std::wstring reason;
    EXPECT_FALSE(StartAppNameNodes(&reason));
    EXPECT_NE(std::wstring::npos, reason.find(L"report heap"));
    // Callers still get a node for every name.
    EXPECT_NE(nullptr, InternAppName(L"\\Windows\\tmail.exe"));
}
