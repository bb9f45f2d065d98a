// Reflection of child notifications and superclass registration.
#include "Reflection.h"
#include "WinLib.h"

// Lets a control handle its own notifications and lets a system control class be extended. The
// first function finds the child that a parent's message came from and sends the message back to
// it; the second registers a class that starts from a copy of an existing one and returns the
// procedure to forward to.
BOOL ReflectChildMessage(HWND parent, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    HWND child = nullptr;
    switch (msg) {
    case WM_COMMAND:
        child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_NOTIFY:
        child = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
        break;
    case WM_DRAWITEM:
        if (wParam)
            child = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_MEASUREITEM:
        // This structure carries no window handle, so the child is looked up by its id.
        if (wParam)
            child = GetDlgItem(parent, static_cast<int>(reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam)->CtlID));
        break;
    case WM_DELETEITEM:
        if (wParam)
            child = reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_COMPAREITEM:
        if (wParam)
            child = reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam)->hwndItem;
        break;
    default:
        return FALSE;
    }
    // Menu and accelerator commands, which have no child window, end here.
    if (!child || !IsWindow(child) || GetParent(child) != parent)
        return FALSE;
    result = SendMessageW(child, OCM_BASE + msg, wParam, lParam);
    return TRUE;
}

WNDPROC RegisterSuperclass(LPCWSTR className, LPCWSTR baseClass, WNDPROC startProc)
{
    WNDCLASSW base = {};
    if (!GetClassInfoW(nullptr, baseClass, &base))
        return nullptr;
    HINSTANCE instance = _Module.GetModuleInstance();
    WNDCLASSW mine = {};
    if (!GetClassInfoW(instance, className, &mine)) {
        // Copying the base class keeps its style and extra window bytes, which its procedure
        // relies on.
        mine = base;
        mine.lpfnWndProc = startProc;
        mine.hInstance = instance;
        mine.lpszClassName = className;
        if (!RegisterClassW(&mine))
            return nullptr;
    }
    return base.lpfnWndProc;
}
