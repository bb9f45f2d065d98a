// Registry change notification as the device's kernel offers it: a waitable handle that is
// signalled when the watched key changes, re-armed after each wait.
#pragma once
#include <windows.h>

// Watches the key (and its subtree when asked) for the changes in `filter`
// (REG_NOTIFY_CHANGE_*). Returns INVALID_HANDLE_VALUE on failure.
HANDLE CeFindFirstRegChange(HKEY key, BOOL watchSubtree, DWORD filter);
// Re-arms the notification after a wait returned; FALSE when the handle is not one of ours or
// the key cannot be watched any more.
BOOL CeFindNextRegChange(HANDLE change);
BOOL CeFindCloseRegChange(HANDLE change);
