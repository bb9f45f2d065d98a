// Application name nodes: one 524-byte node per application name in the shared heap, never
// freed, read in place by clients; a node's address is the application's key in the service.
#pragma once
#include "ReportHeap.h"
#include <string>

// Makes the shared heap and reserves the node that InternAppName falls back on. FALSE when the
// heap could not be made (another running program owns it, a second service, or its base
// address is taken): the reason goes to the debug output and into `reason`. The service must
// not run without its heap, since clients would read its tables at addresses that are not its.
BOOL StartAppNameNodes(std::wstring* reason = nullptr);

// The first node whose name equals the name (without regard to case), or null. Names are
// compared as they are stored: up to a zero character and at most 259 characters.
const AppNameNode* FindAppName(const std::wstring& name);
// The node of the name, made (after the head) when there is none. Never null: when the heap is
// full the node reserved at start-up ("system") stands for every new name.
const AppNameNode* InternAppName(const std::wstring& name);
const AppNameNode* GetReservedAppNode();

// The first node of the list, or null before the first name was interned.
const AppNameNode* GetAppNameListHead();
const AppNameNode* GetNextAppNameNode(const AppNameNode* node);
// The node's name; empty for null.
std::wstring GetAppNodeName(const AppNameNode* node);
