// Application name nodes over the shared heap.
#include "AppNameNodes.h"
#include "KernelHeap.h"
#include "KernelMode.h"
#include "SharedHeap.h"
#include <cwchar>

namespace {

constexpr size_t kMaxNameChars = 259;
constexpr wchar_t kReservedName[] = L"system";

AppNameNode* g_pHead = nullptr;
AppNameNode* g_pReserved = nullptr;
// Stands in only when the heap could not be made at all, which StartAppNameNodes reports; the
// service's callers then still get a node, though no client can read it.
AppNameNode g_fallbackNode = {L"system", 0};

// The name as a node stores it.
std::wstring StoredForm(const std::wstring& name)
{
    // Keep this the same cut as StoredName in AppIdTable.cpp, since names pass between the nodes
    // and the id table in both directions.
    const size_t end = name.find(L'\0');
    std::wstring stored = end == std::wstring::npos ? name : name.substr(0, end);
    if (stored.size() > kMaxNameChars)
        stored.resize(kMaxNameChars);
    return stored;
}

AppNameNode* NextOf(const AppNameNode* node)
{
    // The link is an address word rather than a pointer, so it is written through AddressOf and
    // read back here. The walk in FindStored ends when this gives null.
    return static_cast<AppNameNode*>(KWordToAddress(node->next, sizeof(AppNameNode), kReportHeapBase, kReportHeapSize));
}

DWORD AddressOf(const AppNameNode* node)
{
    return KAddressToWord(node);
}

bool NodeNameEquals(const AppNameNode* node, const std::wstring& stored)
{
    // Reads at most 260 characters, even if no zero character ends the name.
    const size_t length = wcsnlen(node->name, kMaxNameChars + 1);
    return CompareStringOrdinal(node->name, static_cast<int>(length), stored.c_str(),
                                static_cast<int>(stored.size()), TRUE)
           == CSTR_EQUAL;
}

AppNameNode* FindStored(const std::wstring& stored)
{
    for (AppNameNode* node = g_pHead; node; node = NextOf(node))
        if (NodeNameEquals(node, stored))
            return node;
    return nullptr;
}

AppNameNode* MakeNode(const std::wstring& stored)
{
    CKernelModeScope kernelMode;
    auto* node = static_cast<AppNameNode*>(SharedHeapAlloc(sizeof(AppNameNode)));
    if (!node)
        return nullptr;
    stored.copy(node->name, stored.size());
    if (!g_pHead) {
        g_pHead = node;
    } else {
        // A new node goes second, so the head stays put: after A, B and C the list runs A, C, B.
        // The node's own link is set first, because changing the head first would cut off the rest
        // of the list for a client reading it in between.
        node->next = g_pHead->next;
        g_pHead->next = AddressOf(node);
    }
    return node;
}

bool EnsureReserved()
{
    if (!g_pReserved) {
        const std::wstring stored = kReservedName;
        // A node of this name may already exist if it was interned after an earlier attempt to
        // reserve one failed; it is then used instead of a second one.
        g_pReserved = FindStored(stored);
        if (!g_pReserved && GetSharedHeap())
            g_pReserved = MakeNode(stored);
    }
    return g_pReserved != nullptr;
}

} // namespace

BOOL StartAppNameNodes(std::wstring* reason)
{
    // Asked before EnsureReserved, which also fails without a heap, so that the reason names the
    // right cause.
    if (!GetSharedHeap()) {
        const wchar_t* text = L"LinktallySrv: the report heap cannot be made: another running program owns it "
                              L"(a second service) or its base address is taken.\n";
        OutputDebugStringW(text);
        if (reason)
            *reason = text;
        return FALSE;
    }
    if (!EnsureReserved()) {
        const wchar_t* text = L"LinktallySrv: the report heap has no room for the reserved name node.\n";
        OutputDebugStringW(text);
        if (reason)
            *reason = text;
        return FALSE;
    }
    return TRUE;
}

const AppNameNode* FindAppName(const std::wstring& name)
{
    return FindStored(StoredForm(name));
}

const AppNameNode* InternAppName(const std::wstring& name)
{
    // Reserves the fallback before a new name can take the heap's last room. Once the heap is
    // full, different new names share that node and can no longer be told apart.
    EnsureReserved();
    const std::wstring stored = StoredForm(name);
    if (AppNameNode* node = FindStored(stored))
        return node;
    if (AppNameNode* node = MakeNode(stored))
        return node;
    return GetReservedAppNode();
}

const AppNameNode* GetReservedAppNode()
{
    return EnsureReserved() ? g_pReserved : &g_fallbackNode;
}

const AppNameNode* GetAppNameListHead()
{
    return g_pHead;
}

const AppNameNode* GetNextAppNameNode(const AppNameNode* node)
{
    return node ? NextOf(node) : nullptr;
}

std::wstring GetAppNodeName(const AppNameNode* node)
{
    if (!node)
        return std::wstring();
    return std::wstring(node->name, wcsnlen(node->name, kMaxNameChars + 1));
}
